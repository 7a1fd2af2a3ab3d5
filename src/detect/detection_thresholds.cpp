// The detection's thresholds and their frames at a file's rate (see detection_thresholds.h).
#include "detect/detection_thresholds.h"

#include <algorithm>
#include <cmath>

namespace detect {

double UsableFrameRate(double fps) {
    // A rate missing from the CAL record (0), garbled, or beyond any video camera falls back to the rate
    // the thresholds were set on.
    return fps > 0.0 && fps <= 1000.0 ? fps : kFallbackFrameRate;
}

int32_t FramesIn(double seconds, double fps) {
    return (int32_t)std::lround(seconds * UsableFrameRate(fps));
}

FrameThresholds ThresholdsInFrames(double fps, const DetectionThresholds& t) {
    auto in = [fps](double seconds) { return FramesIn(seconds, fps); };
    // A join's gap is compared in one byte (slow_streaks.cpp, KeepPixelsInStep); 1 frame at least, or
    // neighbours in consecutive frames would not join at a slow rate.
    auto gap = [&](double seconds) { return std::clamp(in(seconds), 1, 127); };
    FrameThresholds f;
    f.slowTimeGap = gap(t.slowTimeGapSeconds);
    f.faintTimeGap = gap(t.faintTimeGapSeconds);
    f.edgeTrackBlockMargin = in(t.edgeTrackBlockMarginSeconds);
    f.runOnSkip = in(t.runOnSkipSeconds);
    f.runOn = in(t.runOnSeconds);
    f.coherentMax = in(t.coherentMaxSeconds);
    f.steadyTrail = in(t.steadyTrailSeconds);
    f.steadyEdgeTrail = t.steadyEdgeTrailFrames;
    f.steadyLongTrail = in(t.steadyLongTrailSeconds);
    f.steadyBlockEdge = in(t.steadyBlockEdgeSeconds);
    f.steadyCrossing = in(t.steadyCrossingSeconds);
    f.craftBefore = in(t.craftBeforeSeconds);
    f.craftAfter = in(t.craftAfterSeconds);
    f.craftBothBlocks = in(t.craftBothBlocksSeconds);
    f.craftAcrossEnd = in(t.craftAcrossEndSeconds);
    f.meteorStart = in(t.meteorStartSeconds);
    f.flash = t.flashFrames;
    f.minFlashSpacing = in(t.minFlashSpacingSeconds);
    f.blinkTrail = in(t.blinkTrailSeconds);
    f.flashAgainMin = in(t.flashAgainMinSeconds);
    f.flashAgainMax = in(t.flashAgainMaxSeconds);
    f.flashAgain = in(t.flashAgainSeconds);
    f.flashAgainSpan = in(t.flashAgainSpanSeconds);
    f.pieceGap = in(t.pieceGapSeconds);
    f.craftSlack = in(t.craftSlackSeconds);
    return f;
}

BlockContext MakeBlockContext(const capture::FourProduct* ff, double fps) {
    BlockContext b;
    b.planes = PlanesOf(ff);
    b.fps = UsableFrameRate(fps);
    b.framesPerBlock = std::clamp(b.planes.framesPerBlock, 1, 256);
    b.frames = ThresholdsInFrames(b.fps);
    return b;
}

} // namespace detect
