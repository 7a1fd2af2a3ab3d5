// The frame-size limits of the station and their reasons (see frame_size.h).
#include "capture/frame_size.h"

#include <cstdio>

namespace capture {

namespace {

enum class Side { Cols, Rows };
enum class Kind { AtMost, AtLeast, MultipleOf };

// One limit: the side it bounds, how, the limit, and the reason's wording after the frame size.
struct FrameSizeLimit {
    Side side;
    Kind kind;
    int32_t limit;
    const char* reason; // printf format taking the limit
};

// In the order they are checked; the first one broken gives the reason.
constexpr FrameSizeLimit kLimits[] = {
    {Side::Cols, Kind::AtMost, kFrameMaxCols, "wider than the detection engine takes (at most %d columns)"},
    {Side::Rows, Kind::AtMost, kFrameMaxRows, "taller than the detection engine takes (at most %d rows)"},
    {Side::Cols, Kind::AtLeast, kFrameMinCols,
     "narrower than the detection engine takes (at least %d columns)"},
    {Side::Rows, Kind::AtLeast, kFrameMinRows, "lower than the detection engine takes (at least %d rows)"},
    {Side::Cols, Kind::MultipleOf, kFrameSizeMultiple,
     "of a width the detection engine cannot take (a multiple of %d columns)"},
    {Side::Rows, Kind::MultipleOf, kFrameSizeMultiple,
     "of a height the detection engine cannot take (a multiple of %d rows)"},
};

bool Broken(const FrameSizeLimit& l, int32_t value) {
    switch (l.kind) {
    case Kind::AtMost:
        return value > l.limit;
    case Kind::AtLeast:
        return value < l.limit;
    case Kind::MultipleOf:
        return value % l.limit != 0;
    }
    return false;
}

} // namespace

std::string FrameSizeRefusal(int32_t cols, int32_t rows) {
    for (const FrameSizeLimit& l : kLimits) {
        if (!Broken(l, l.side == Side::Cols ? cols : rows)) continue;
        char reason[128], text[192];
        std::snprintf(reason, sizeof reason, l.reason, (int)l.limit);
        std::snprintf(text, sizeof text, "%d x %d frames are %s", (int)cols, (int)rows, reason);
        return text;
    }
    return std::string();
}

} // namespace capture
