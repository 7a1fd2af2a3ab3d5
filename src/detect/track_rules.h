// The rules that keep a block's detections out of the log, in one ordered table: what each rule is
// called, what it decides and how. The search of a block (SearchBlock, detection_worker.h) measures its
// candidates, takes in the planes' faint tracks, then applies the table row after row:
//
// - a track rule looks at one detection still to be written; in a run of track rules the first that
//   holds drops the detection with its verdict, and the detection keeps the rule's name;
// - a table rule compares the detections with each other: it drops duplicates, joins the pieces of one
//   meteor (the dropped piece giving its entries to the one kept), takes the tracks inside a fireball's
//   head into it, and drops the pieces of a craft's light; each detection it drops keeps the name of
//   the rule that decided (its own name, or the other name it lists).
//
// Two rules sit outside the table because they need what the table has not: the faint tracks' intake
// (kRuleFaintCraftLight, kRuleFaintEngineTrack: a faint track is weighed against the engine's tracks as
// it is taken in) and the camera's next block (kRuleCraftOverBlockEnd, held_detections.h).
#pragma once
#include <cstdint>

#include "detect/block_before.h"
#include "detect/detection_thresholds.h"
#include "detect/verdict.h"

namespace capture {
struct FourProduct;
}

namespace detect {

struct MeteorDetection;
struct ReprocessParameters;
struct SkyMask;
struct TrackFeatures;

// What the rules look at besides the detections, measured once for the block.
struct RuleBlock {
    const capture::FourProduct* ff;    // the block read
    BlockContext block;                // its planes, length and the thresholds' times in its frames
    const PlaneView* blockBefore;      // the camera's block before when it is known, else null
    const SkyMask* mask;               // the camera's mask when it fits the block, else null
    const ReprocessParameters* params; // the duplicates' tolerances
    double skyDeviation;               // the sky's typical deviation: the deviation plane's median, DN (>= 1)
};

// The block's figures for the rules: block is ff's context (MakeBlockContext), and ff's stdMedian must
// have been measured (FourProduct_StdMedian).
RuleBlock MakeRuleBlock(const capture::FourProduct* ff, const BlockContext& block,
                        const PlaneView* blockBefore, const SkyMask* mask, const ReprocessParameters* params);

// One row of the table: a track rule sets `track`, a table rule `table`.
struct DetectionRule {
    const char* name; // the rule's name (verdict.h)
    const char* also; // a table rule's other name for what it drops, or null
    Verdict verdict;  // what a detection it drops becomes
    // features: what the track rules measured of d so far (its motion, its light followed), shared by the
    // rules of one run so that each is measured once.
    bool (*track)(const RuleBlock& b, const MeteorDetection& d, TrackFeatures* features);
    void (*table)(const RuleBlock& b, MeteorDetection* table, int32_t count);
};

extern const DetectionRule kDetectionRules[];
extern const int32_t kDetectionRuleCount;

// Applies the table's rows in order to the block's count detections.
void ApplyDetectionRules(const RuleBlock& b, MeteorDetection* table, int32_t count);

} // namespace detect
