// What the search decided of each detection of a file, and the rule that decided it. A detection goes to
// the log unless one of the rules keeps it out: as a duplicate or a piece of another detection, as a
// craft's light, or as the sky's noise. The rule's name stays with the detection, so that a benchmark can
// say how often each rule fired on a night (RuleTally).
#pragma once
#include <cstdint>
#include <cstdio>

namespace detect {

enum class Verdict : int32_t {
    Written = 0, // goes to the log
    Joined = 1,  // lost a duplicate comparison, or is a piece of another detection (whose entries it may
                 // have given to it)
    Craft = 2,   // a light that is no meteor: an aeroplane's blinking or steady light, a satellite's, or
                 // one on the mask's ground; no meteor's piece either
    Noise = 3,   // the sky's noise
};

// The rules' names, one for each place that drops a detection. Each name is one static text, so a
// detection keeps a pointer to it.
inline constexpr char kRuleSameLine[] = "duplicate: same line and time";
inline constexpr char kRuleSamePlace[] = "duplicate: same place and frame";
inline constexpr char kRuleMaskGround[] = "on the mask's ground";
inline constexpr char kRuleFaintCraftLight[] = "faint track: craft light";
inline constexpr char kRuleFaintEngineTrack[] = "faint track: the engine's";
inline constexpr char kRulePieceOfAnother[] = "piece of another";
inline constexpr char kRuleOnLongerTrack[] = "on a longer track";
inline constexpr char kRuleFireballHead[] = "inside a fireball's head";
inline constexpr char kRuleBlinkingLight[] = "blinking light";
inline constexpr char kRuleSteadyLight[] = "steady light";
inline constexpr char kRuleFlashesOverDimLight[] = "flashes over a dim light";
inline constexpr char kRuleFlashesAgain[] = "flashes again";
inline constexpr char kRuleFlashesInSeries[] = "flashes in series";
inline constexpr char kRuleCraftPiece[] = "piece of a craft's light";
inline constexpr char kRuleCraftOverBlockEnd[] = "craft over block end";
inline constexpr char kRuleSlowGlimpse[] = "slow glimpse";
inline constexpr char kRuleSkyNoise[] = "sky noise";

// How many detections each rule kept out of the log, in the order the rules first fired.
constexpr int32_t kMaxTalliedRules = 32;
struct RuleTally {
    const char* rule[kMaxTalliedRules];
    int32_t dropped[kMaxTalliedRules];
    int32_t rules = 0;
};

// Counts one detection that rule dropped (a null rule is not counted; past kMaxTalliedRules distinct
// names the rest share the last row).
void CountRule(RuleTally* t, const char* rule);
// Prints the tally as a small table under title, most frequent rule first.
void PrintRuleTally(std::FILE* out, const RuleTally& t, const char* title);

} // namespace detect
