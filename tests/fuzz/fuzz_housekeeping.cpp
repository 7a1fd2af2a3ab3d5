// Fuzz target of the housekeeping settings (KVR_HOUSEKEEPING): any bytes as the rule's text.
#include "run/housekeeping.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size); // the environment's text ends at a 0
    run::HousekeepingRule rule;
    char message[256];
    std::memset(message, 'x', sizeof message);
    if (run::ParseHousekeepingRule(text.c_str(), &rule, message, sizeof message)) {
        // A rule taken is one housekeeping can act on: no negative or non-finite figure.
        if (rule.keepNights < 0 || !(rule.minFreeGB >= 0) || rule.minFreeGB > 1e12) std::abort();
    } else if (std::memchr(message, '\0', sizeof message) == nullptr || message[0] == '\0') {
        std::abort(); // a refusal says why, in a message that ends inside its buffer
    }
    return 0;
}
