// Tests of the UTC time stamps and the Julian date conversions in both directions.
#include <gtest/gtest.h>

#include "capture/time_stamp.h"
#include "platform/clock.h"

using namespace capture;

// Julian days start at noon: 12:00 gives a whole number, midnight ends in .5, and 06:00 in .75.
TEST(JulianDate, KnownDates) {
    struct Case {
        TimeStamp ts;
        double jd;
    } cases[] = {
        {{2000, 1, 1, 12, 0, 0, 0}, 2451545.0},  {{1999, 12, 31, 0, 0, 0, 0}, 2451543.5},
        {{2000, 2, 29, 0, 0, 0, 0}, 2451603.5}, // leap day, January/February counted in the year before
        {{1900, 3, 1, 0, 0, 0, 0}, 2415079.5},  // 1900 is not a leap year
        {{2011, 8, 12, 6, 0, 0, 0}, 2455785.75},
    };
    // Both forms of JulianDate, the struct and the separate fields, must give the same day.
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(JulianDate(c.ts), c.jd) << c.ts.year << "-" << c.ts.month << "-" << c.ts.day;
        EXPECT_DOUBLE_EQ(JulianDate(c.ts.year, c.ts.month, c.ts.day, c.ts.hour, c.ts.minute, c.ts.second,
                                    c.ts.millisecond),
                         c.jd);
    }
    // Half a second is about 5.8e-6 day. The tolerance of 1e-9 day is some 86 us, just above what
    // the double can resolve.
    EXPECT_NEAR(JulianDate(2000, 1, 1, 12, 0, 0, 500) - 2451545.0, 0.5 / 86400.0,
                1e-9); // a double near 2.45e6 days resolves ~40 us
}

TEST(CalendarFromJulian, ExactAndRoundTrip) {
    TimeStamp ts{};
    // A quarter day after noon is 18:00. The fraction is exact in binary, so no stray millisecond
    // may appear.
    CalendarFromJulian(2451545.25, &ts);
    EXPECT_EQ(ts.year, 2000);
    EXPECT_EQ(ts.month, 1);
    EXPECT_EQ(ts.day, 1);
    EXPECT_EQ(ts.hour, 18);
    EXPECT_EQ(ts.minute, 0);
    EXPECT_EQ(ts.second, 0);
    EXPECT_EQ(ts.millisecond, 0);

    // The samples sit next to carries, such as the last millisecond of 1999 and the first one of a
    // leap day. The day number is inexact by some tens of microseconds, so cutting instead of
    // rounding could lose a millisecond.
    const TimeStamp samples[] = {
        {2011, 8, 12, 22, 30, 15, 123}, {1999, 12, 31, 23, 59, 59, 999}, {2024, 2, 29, 0, 0, 0, 1},
        {2026, 1, 1, 0, 0, 0, 0},       {2000, 3, 1, 12, 34, 56, 789},
    };
    for (const TimeStamp& s : samples) {
        TimeStamp back{};
        CalendarFromJulian(JulianDate(s), &back.year, &back.month, &back.day, &back.hour, &back.minute,
                           &back.second, &back.millisecond);
        EXPECT_EQ(back.year, s.year);
        EXPECT_EQ(back.month, s.month);
        EXPECT_EQ(back.day, s.day);
        EXPECT_EQ(back.hour, s.hour);
        EXPECT_EQ(back.minute, s.minute);
        EXPECT_EQ(back.second, s.second);
        EXPECT_EQ(back.millisecond, s.millisecond) << s.year << "-" << s.month << "-" << s.day;
    }
}

TEST(TimeStamp, FromMicrosAndShiftedClock) {
    TimeStamp ts{};
    // The 456 us below the millisecond are dropped, not rounded into it.
    TimeStampFromMicros(1313188215123456LL, &ts); // 2011-08-12 22:30:15.123456
    EXPECT_EQ(ts.year, 2011);
    EXPECT_EQ(ts.month, 8);
    EXPECT_EQ(ts.day, 12);
    EXPECT_EQ(ts.hour, 22);
    EXPECT_EQ(ts.minute, 30);
    EXPECT_EQ(ts.second, 15);
    EXPECT_EQ(ts.millisecond, 123);
    // Negative times must round down: cutting towards zero would give 1970 and millisecond 0.
    TimeStampFromMicros(-1, &ts); // one microsecond before 1970
    EXPECT_EQ(ts.year, 1969);
    EXPECT_EQ(ts.second, 59);
    EXPECT_EQ(ts.millisecond, 999);

    platform::ClockSetUtcStart(1313188215); // the station clock shifted to 2011-08-12 22:30:15
    GetUTCTimeStamp(&ts);
    // The shift is shared by the whole process, so it is undone before the checks.
    platform::ClockSetUtcOffset(0);
    EXPECT_EQ(ts.year, 2011);
    EXPECT_EQ(ts.month, 8);
    EXPECT_EQ(ts.day, 12);
    EXPECT_EQ(ts.hour, 22);
    EXPECT_EQ(ts.minute, 30);
    // The shifted clock keeps running, so the second may already have moved from 15 to 16.
    EXPECT_LE(ts.second, 16);
}
