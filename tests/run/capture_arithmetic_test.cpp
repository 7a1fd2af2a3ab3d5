// The capture run's arithmetic: disk limit, dropped frames and the stop keys.
#include "run/capture_loop.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(DiskLimit, TenGigabytesAt640x480) {
    // files = (10e9 - 1e8) / 1228820 = 8056; 256 / 30 s per block; half a block of time per file.
    double spb = 256.0 / 30.0;
    double limit = run::DiskLimitSeconds(10000000000LL, 480, 640, spb, 0);
    EXPECT_NEAR(limit, 34372.2667, 1e-3);
    char text[64];
    std::snprintf(text, sizeof text, "%lf", limit / 3600);
    EXPECT_STREQ(text, "9.547852");
    // Archiving by copy never frees room: the limit stays what the disk holds.
    EXPECT_DOUBLE_EQ(run::DiskLimitSeconds(10000000000LL, 480, 640, spb, 1), limit);
    EXPECT_DOUBLE_EQ(run::DiskLimitSeconds(10000000000LL, 480, 640, spb, 2), limit);
}

TEST(DiskLimit, LessThanTheReserveGivesANegativeLimit) {
    EXPECT_LT(run::DiskLimitSeconds(50000000LL, 480, 640, 256.0 / 30.0, 0), 0.0);
    EXPECT_DOUBLE_EQ(run::DiskLimitSeconds(100000000LL, 480, 640, 256.0 / 30.0, 0), 0.0);
}

TEST(DroppedFrames, WorkedExampleAndNeverNegative) {
    struct Case {
        double rate, seconds;
        int32_t folded, offset, dropped;
    } cases[] = {
        {30, 600, 17900, 0, 82},   // trunc(29.97 x 600) = 17982
        {30, 600, 17770, 128, 84}, // camera 2 with its half-block offset
        {25, 100, 2500, 0, 0},     // a rate other than 30 is used as it is
        {25, 100, 2490, 0, 10},
        {30, 10, 5000, 0, 0}, // more frames than the rate allows: none dropped, never negative
    };
    for (const Case& c : cases)
        EXPECT_EQ(run::DroppedFrames(c.rate, c.seconds, c.folded, c.offset), c.dropped)
            << c.rate << " " << c.seconds << " " << c.folded;
}

TEST(DroppedFrames, PerMinuteOfARunOfNoLengthIsZero) {
    char text[32];
    std::snprintf(text, sizeof text, "%9.2lf", run::DropsPerMinute(0, 0.0)); // stopped during set-up
    EXPECT_STREQ(text, "     0.00");
    EXPECT_DOUBLE_EQ(run::DropsPerMinute(5, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(run::DropsPerMinute(82, 600.0), 8.2);
}

TEST(CaptureKey, CtrlPAsksThenStopsAndAnotherKeyContinues) {
    using run::KeyAction;
    EXPECT_EQ(run::CaptureKey(16, 1), KeyAction::AskConfirm);
    EXPECT_EQ(run::CaptureKey(16, 0), KeyAction::Stop);
    EXPECT_EQ(run::CaptureKey('x', 0), KeyAction::Continue);
    EXPECT_EQ(run::CaptureKey('x', 1), KeyAction::None);
    EXPECT_EQ(run::CaptureKey(-1, 0), KeyAction::None);
}

} // namespace
