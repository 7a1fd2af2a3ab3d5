// The frame sizes the station takes from camera to detection log: the detection engine's limits on the
// image size, with the reason given for each refused size. The camera set-up, KVR_Video2FF and
// KVR_Reprocess check a size with FrameSizeRefusal before they fold or search anything.
#pragma once
#include <cstdint>
#include <string>

namespace capture {

constexpr int32_t kFrameMaxCols = 1920;   // widest frame the detection engine takes
constexpr int32_t kFrameMaxRows = 1080;   // tallest
constexpr int32_t kFrameMinCols = 320;    // narrowest
constexpr int32_t kFrameMinRows = 240;    // lowest
constexpr int32_t kFrameSizeMultiple = 4; // width and height are whole 4 x 4 pixel blocks

// "" when frames of cols x rows are taken; otherwise why not, naming the size and the limit, e.g.
// "2560 x 1440 frames are wider than the detection engine takes (at most 1920 columns)".
std::string FrameSizeRefusal(int32_t cols, int32_t rows);

} // namespace capture
