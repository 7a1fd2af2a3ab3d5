// UTC time stamps and Julian dates.
//
// TimeStamp is always UTC. Julian dates are days (UT) in the Gregorian calendar; INT is truncation
// toward zero throughout, as the calendar formulas require.
#pragma once
#include <cstdint>

namespace capture {

struct TimeStamp {
    int32_t year;        // four digits
    int32_t month;       // 1..12
    int32_t day;         // 1..31
    int32_t hour;        // 0..23
    int32_t minute;      // 0..59
    int32_t second;      // 0..59
    int32_t millisecond; // 0..999
};

// The current UTC time from the platform clock (shifted in tests).
void GetUTCTimeStamp(TimeStamp* ts);

// A TimeStamp for a given count of microseconds since 1970-01-01 UTC.
void TimeStampFromMicros(int64_t micros, TimeStamp* ts);

double JulianDate(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                  int32_t millisecond);
double JulianDate(const TimeStamp& ts);

void CalendarFromJulian(double jd, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                        int32_t* minute, int32_t* second, int32_t* millisecond);
void CalendarFromJulian(double jd, TimeStamp* ts);

} // namespace capture
