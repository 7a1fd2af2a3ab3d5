// The tally of the rules that kept detections out of the log (see verdict.h).
#include "detect/verdict.h"

#include <algorithm>
#include <cstring>

namespace detect {

// Names are compared by their text, so equal names at different addresses share one slot; a null
// rule is not counted.
void CountRule(RuleTally* t, const char* rule) {
    if (rule == nullptr) return;
    for (int32_t i = 0; i < t->rules; ++i)
        if (std::strcmp(t->rule[i], rule) == 0) {
            t->dropped[i] += 1;
            return;
        }
    // With every slot taken, a further name adds to the last slot, which keeps the total complete
    // without writing past the arrays.
    if (t->rules == kMaxTalliedRules) {
        t->dropped[kMaxTalliedRules - 1] += 1;
        return;
    }
    // The pointer is kept, not a copy, so the name must outlive the tally.
    t->rule[t->rules] = rule;
    t->dropped[t->rules] = 1;
    t->rules += 1;
}

void PrintRuleTally(std::FILE* out, const RuleTally& t, const char* title) {
    int32_t order[kMaxTalliedRules];
    int32_t total = 0;
    for (int32_t i = 0; i < t.rules; ++i) order[i] = i, total += t.dropped[i];
    // Sorts indices and leaves the tally untouched; ties stay in the order first counted, so drops
    // of 2, 5, 2 print as slots 1, 0, 2.
    std::stable_sort(order, order + t.rules,
                     [&t](int32_t a, int32_t b) { return t.dropped[a] > t.dropped[b]; });
    std::fprintf(out, "%s\n", title);
    std::fprintf(out, " %-34s %8s\n", "rule", "dropped");
    for (int32_t k = 0; k < t.rules; ++k)
        std::fprintf(out, " %-34s %8d\n", t.rule[order[k]], t.dropped[order[k]]);
    std::fprintf(out, " %-34s %8d\n", "all rules", total);
}

} // namespace detect
