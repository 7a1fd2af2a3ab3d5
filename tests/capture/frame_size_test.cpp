// The station's frame-size limits: the sizes of today's cameras pass, every other size gets the reason
// of the first limit it breaks, naming the size and the limit.
#include <gtest/gtest.h>

#include <string>

#include "capture/frame_size.h"

namespace {

TEST(FrameSize, CameraSizesPassAndOthersGetTheirReason) {
    const struct Case {
        int cols, rows;
        std::string reason;
    } cases[] = {
        {320, 240, ""},
        {640, 480, ""},
        {720, 480, ""},
        {720, 488, ""},
        {720, 576, ""},
        {1280, 720, ""},
        {1280, 960, ""},
        {1920, 1080, ""},
        {1924, 1080, "1924 x 1080 frames are wider than the detection engine takes (at most 1920 columns)"},
        {2560, 1440, "2560 x 1440 frames are wider than the detection engine takes (at most 1920 columns)"},
        {1440, 1440, "1440 x 1440 frames are taller than the detection engine takes (at most 1080 rows)"},
        {316, 240, "316 x 240 frames are narrower than the detection engine takes (at least 320 columns)"},
        {320, 236, "320 x 236 frames are lower than the detection engine takes (at least 240 rows)"},
        {1366, 768,
         "1366 x 768 frames are of a width the detection engine cannot take (a multiple of 4 columns)"},
        {720, 486,
         "720 x 486 frames are of a height the detection engine cannot take (a multiple of 4 rows)"},
        {0, 0, "0 x 0 frames are narrower than the detection engine takes (at least 320 columns)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(capture::FrameSizeRefusal(c.cols, c.rows), c.reason) << c.cols << "x" << c.rows;
}

} // namespace
