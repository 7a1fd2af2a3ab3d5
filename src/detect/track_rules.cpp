// The ordered table of the rules that keep a block's detections out of the log (see track_rules.h).
#include "detect/track_rules.h"

#include <algorithm>

#include "capture/four_product.h"
#include "detect/blinking_light.h"
#include "detect/detection_log.h"
#include "detect/detection_worker.h"
#include "detect/fireball_head.h"
#include "detect/meteor_pieces.h"
#include "detect/sky_mask.h"
#include "detect/steady_light.h"
#include "detect/track_contrast.h"

namespace detect {

namespace {

// A track whose measured places lie mostly (more than maskedTrackShare of them) on the mask's ground:
// it started and ran where the camera sees no sky (a light on the ground, a lit building).
bool OnMaskGround(const RuleBlock& b, const MeteorDetection& d, TrackFeatures*) {
    return b.mask != nullptr &&
           MaskedShare(*b.mask, d.column, d.row, d.segments) > kThresholds.maskedTrackShare;
}

void Duplicates(const RuleBlock& b, MeteorDetection* t, int32_t count) {
    MergeDuplicates(t, count, *b.params);
}

void Pieces(const RuleBlock& b, MeteorDetection* t, int32_t count) {
    JoinMeteorPieces(t, count, b.block.frames);
}

void HeadTracks(const RuleBlock& b, MeteorDetection* t, int32_t count) {
    MergeHeadTracks(b.block.planes, t, count);
}

bool Blinking(const RuleBlock& b, const MeteorDetection& d, TrackFeatures* f) {
    return BlinkingCraftLight(b.ff, d, b.block.frames, f);
}

bool Steady(const RuleBlock& b, const MeteorDetection& d, TrackFeatures* f) {
    return SteadyLight(b.ff, d, b.block.frames, b.blockBefore, f);
}

bool OverDimLight(const RuleBlock& b, const MeteorDetection& d, TrackFeatures*) {
    return FlashesOverDimLight(b.ff, d, b.block.frames);
}

bool Again(const RuleBlock& b, const MeteorDetection& d, TrackFeatures* f) {
    return FlashesAgain(b.ff, d, b.block.frames, f);
}

bool InSeries(const RuleBlock& b, const MeteorDetection& d, TrackFeatures*) {
    return FlashesInSeries(b.ff, d, b.block.frames);
}

void CraftPieces(const RuleBlock& b, MeteorDetection* t, int32_t count) {
    DropCraftPieces(t, count, b.block.frames);
}

bool Glimpse(const RuleBlock&, const MeteorDetection& d, TrackFeatures*) {
    return SlowGlimpse(d);
}

bool Noise(const RuleBlock& b, const MeteorDetection& d, TrackFeatures*) {
    return SkyNoise(MeasureTrackContrast(b.block.planes, d, b.skyDeviation));
}

} // namespace

// In this order: the ground first (nothing there is a meteor), then the duplicates, so that one meteor
// is one detection before its pieces are joined; the whole track before the craft rules look at its
// light; the crafts' lights before their pieces; the noise last, on what is left.
const DetectionRule kDetectionRules[] = {
    {kRuleMaskGround, nullptr, Verdict::Craft, OnMaskGround, nullptr},
    // An engine track found twice: the same line at nearly the same time, or an entry at the same place
    // in the same frame; the weaker goes (MergeDuplicates).
    {kRuleSameLine, kRuleSamePlace, Verdict::Joined, nullptr, Duplicates},
    // A meteor reported in pieces (a long one over several cycles, a walk ended where it faded for a
    // moment) becomes one detection covering its whole track (JoinMeteorPieces).
    {kRulePieceOfAnother, kRuleOnLongerTrack, Verdict::Joined, nullptr, Pieces},
    // The tracks the walks measured across a fireball's lit head, in its frames, are that fireball's.
    {kRuleFireballHead, nullptr, Verdict::Joined, nullptr, HeadTracks},
    // An aeroplane's light that flashes on and off along a slow track.
    {kRuleBlinkingLight, nullptr, Verdict::Craft, Blinking, nullptr},
    // A satellite's or an aeroplane's light goes on along its track long before and after the piece
    // that was detected; an aeroplane's strobe flashes over a dim light, again a period later, in series.
    {kRuleSteadyLight, nullptr, Verdict::Craft, Steady, nullptr},
    {kRuleFlashesOverDimLight, nullptr, Verdict::Craft, OverDimLight, nullptr},
    {kRuleFlashesAgain, nullptr, Verdict::Craft, Again, nullptr},
    {kRuleFlashesInSeries, nullptr, Verdict::Craft, InSeries, nullptr},
    // An aeroplane's flash that the walk measured apart lies on the light of the rest of it.
    {kRuleCraftPiece, nullptr, Verdict::Craft, nullptr, CraftPieces},
    // Two places a few pixels apart, and a chance alignment of the noise where the block's maxima crowd,
    // standing out no more than the sky beside it.
    {kRuleSlowGlimpse, nullptr, Verdict::Noise, Glimpse, nullptr},
    {kRuleSkyNoise, nullptr, Verdict::Noise, Noise, nullptr},
};
const int32_t kDetectionRuleCount = (int32_t)(sizeof kDetectionRules / sizeof kDetectionRules[0]);

RuleBlock MakeRuleBlock(const capture::FourProduct* ff, const BlockContext& block,
                        const PlaneView* blockBefore, const SkyMask* mask,
                        const ReprocessParameters* params) {
    RuleBlock b{};
    b.ff = ff;
    b.block = block;
    b.blockBefore = blockBefore;
    b.mask = mask;
    b.params = params;
    b.skyDeviation = std::max(1.0, (double)ff->stdMedian);
    return b;
}

void ApplyDetectionRules(const RuleBlock& b, MeteorDetection* table, int32_t count) {
    for (int32_t r = 0; r < kDetectionRuleCount;) {
        if (kDetectionRules[r].table) {
            kDetectionRules[r].table(b, table, count);
            ++r;
            continue;
        }
        // A run of track rules: each detection still to be written is dropped by the first that holds.
        int32_t end = r;
        while (end < kDetectionRuleCount && kDetectionRules[end].track) ++end;
        for (int32_t i = 0; i < count; ++i) {
            TrackFeatures features{};
            for (int32_t k = r; k < end && table[i].verdict == Verdict::Written; ++k)
                if (kDetectionRules[k].track(b, table[i], &features))
                    Drop(&table[i], kDetectionRules[k].verdict, kDetectionRules[k].name);
        }
        r = end;
    }
}

} // namespace detect
