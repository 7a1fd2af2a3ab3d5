// UTC time stamps from the platform clock, and the calendar <-> Julian date conversions.
#include "capture/time_stamp.h"

#include "platform/clock.h"

namespace capture {

// Splits a count of microseconds since 1970 into calendar fields, and converts such fields to and
// from Julian dates. GetUTCTimeStamp passes the platform clock's count to TimeStampFromMicros,
// which leaves the date itself to platform::CivilFromDays. The Julian conversions do their own
// arithmetic in doubles and int64_t, and the overloads taking a TimeStamp only unpack it for the
// ones taking single fields. Nothing is kept between calls.
void TimeStampFromMicros(int64_t micros, TimeStamp* ts) {
    int64_t secs = micros / 1000000;
    int64_t rem = micros % 1000000;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder and a
    // second is borrowed: -1 becomes second -1 with 999999 left, and below that day -1 at
    // 23:59:59.999.
    if (rem < 0) {
        rem += 1000000;
        secs -= 1;
    }
    int64_t days = secs / 86400;
    int64_t sod = secs % 86400;
    if (sod < 0) {
        sod += 86400;
        days -= 1;
    }
    int y, m, d;
    platform::CivilFromDays(days, &y, &m, &d);
    ts->year = y;
    ts->month = m;
    ts->day = d;
    ts->hour = static_cast<int32_t>(sod / 3600);
    ts->minute = static_cast<int32_t>((sod / 60) % 60);
    ts->second = static_cast<int32_t>(sod % 60);
    ts->millisecond = static_cast<int32_t>(rem / 1000);
}

void GetUTCTimeStamp(TimeStamp* ts) {
    TimeStampFromMicros(platform::UtcMicros(), ts);
}

double JulianDate(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                  int32_t millisecond) {
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year.
    if (month == 1 || month == 2) {
        year -= 1;
        month += 12;
    }
    int32_t a = year / 100;
    // For 2000-01-01 the year is 1999 and the month 13, so a = 19 and the sum is 2452653 + 428 + 1
    // + 4 - 19 - 1522 = 2451545; at 12:00 the result is 2451545.0.
    int32_t dayNumber = static_cast<int32_t>(365.25 * (year + 4716)) +
                        static_cast<int32_t>(30.6001 * (month + 1)) + day + a / 4 - a - 1522;
    return dayNumber - 0.5 + hour / 24.0 + minute / 1440.0 + second / 86400.0 + millisecond / 86400000.0;
}

double JulianDate(const TimeStamp& ts) {
    return JulianDate(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, ts.millisecond);
}

void CalendarFromJulian(double jd, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
                        int32_t* minute, int32_t* second, int32_t* millisecond) {
    // A Julian day begins at noon; the added half day makes z change at midnight and leaves in f
    // the part of the day since then.
    int64_t z = static_cast<int64_t>(jd + 0.5);
    double f = jd + 0.5 - static_cast<double>(z);
    int64_t alpha = static_cast<int64_t>((z - 1867216.25) / 36524.25);
    int64_t b = z + alpha - alpha / 4 + 1525;
    int64_t c = static_cast<int64_t>((b - 122.1) / 365.25);
    int64_t d = static_cast<int64_t>(365.25 * c);
    int64_t e = static_cast<int64_t>((b - d) / 30.6001);
    *day = static_cast<int32_t>(b - d - static_cast<int64_t>(30.6001 * e));
    *month = static_cast<int32_t>(e < 14 ? e - 1 : e - 13);
    *year = static_cast<int32_t>(*month > 2 ? c - 4716 : c - 4715);
    // The added 0.1 ms keeps a time that rounding left just below a full millisecond from being
    // truncated to the one before.
    double hours = (f + 1.1574074074074074e-9) * 24.0;
    *hour = static_cast<int32_t>(hours);
    double minutes = (hours - *hour) * 60.0;
    *minute = static_cast<int32_t>(minutes);
    double seconds = (minutes - *minute) * 60.0;
    *second = static_cast<int32_t>(seconds);
    *millisecond = static_cast<int32_t>((seconds - *second) * 1000.0);
}

void CalendarFromJulian(double jd, TimeStamp* ts) {
    CalendarFromJulian(jd, &ts->year, &ts->month, &ts->day, &ts->hour, &ts->minute, &ts->second,
                       &ts->millisecond);
}

} // namespace capture
