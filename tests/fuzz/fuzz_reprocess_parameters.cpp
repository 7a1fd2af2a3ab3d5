// Fuzz target of the reprocess parameters reader: any bytes as ReprocessParameters.txt.
#include "detect/reprocess_parameters.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    detect::ReprocessParameters p{};
    int n = detect::ParseReprocessParametersText(reinterpret_cast<const char*>(data), size, p);
    if (n < 0 || n > 11) std::abort();
    return 0;
}
