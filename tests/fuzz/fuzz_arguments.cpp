// Fuzz target of the command lines: KVR_Video2FF's options and the station's run arguments. The input's
// first byte chooses the program, the rest is split at NUL bytes into up to 12 arguments. A command
// line that is accepted must leave every value in its range; a refused one must say why. Prompts for
// what the arguments leave open read an empty standard input.
#include "capture/video2ff_options.h"
#include "run/run_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxArguments = 12;

void CheckVideo2FF(int argc, const char* const* argv) {
    capture::Video2FFOptions o;
    o.startMicros = 1313188215123000LL;
    std::string error;
    bool usage = false;
    switch (capture::ParseVideo2FFOptions(argc, argv, &o, &error, &usage)) {
    case capture::Video2FFParse::Error:
        if (error.empty()) std::abort();
        break;
    case capture::Video2FFParse::Help:
        if (!o.help) std::abort();
        break;
    case capture::Video2FFParse::Run:
        if (o.camera < 1 || o.camera > 999 || o.powerof2 < 4 || o.powerof2 > 8) std::abort();
        if (!std::isfinite(o.rate) || !(o.rate > 0)) std::abort();
        if (o.cols < 0 || o.rows < 0 || o.cols > 65536 || o.rows > 65536 || (o.cols == 0) != (o.rows == 0))
            std::abort();
        if (!capture::FFNameHoldsTime(o.startMicros)) std::abort();
        if (o.cols == 0 && o.input == "-") std::abort();
        // Every frame time is either inside what a name holds or refused; never a wrapped value.
        for (int64_t frame : {int64_t(0), int64_t(1), int64_t(255), int64_t(9999999)}) {
            int64_t t = 0;
            if (capture::RecordedFrameMicros(o.startMicros, o.rate, frame, &t) &&
                !capture::FFNameHoldsTime(t))
                std::abort();
        }
        break;
    }
}

void CheckStation(int argc, char** argv) {
    run::RunEntries e;
    run::TakeRunEntries(argc, argv, &e);
    if (std::memchr(e.root, 0, sizeof e.root) == nullptr) std::abort();
    run::RunConfig cfg;
    char message[512];
    if (run::SettleRunConfig(e, &cfg, message, sizeof message) != nullptr) {
        if (message[0] == '\0') std::abort();
        return;
    }
    if (cfg.camera1 < 1 || cfg.camera1 > 999 || cfg.camera2 < 1 || cfg.camera2 > 999) std::abort();
    if (cfg.sense != 1 && cfg.sense != -1) std::abort();
    size_t len = strnlen(cfg.rootFolder, sizeof cfg.rootFolder);
    if (len == 0 || len == sizeof cfg.rootFolder || cfg.rootFolder[len - 1] != '/') std::abort();
    capture::TimeStamp T0 = {2011, 8, 12, 22, 30, 15, 123};
    run::RunFolders folders;
    if (!run::BuildRunFolders(cfg, T0, "/opt/kvr/", &folders, message, sizeof message)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The station's prompts read an empty input and print nowhere.
    int null = open("/dev/null", O_RDWR);
    if (null < 0) std::abort();
    dup2(null, 0);
    dup2(null, 1);
    close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool station = (data[0] & 1) != 0;
    std::vector<std::string> args{station ? "KVR_CaptureTwoAndDetect" : "KVR_Video2FF"};
    const char* p = reinterpret_cast<const char*>(data + 1);
    const char* end = reinterpret_cast<const char*>(data + size);
    while (p < end && args.size() <= kMaxArguments) {
        const char* zero = static_cast<const char*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
        const char* stop = zero != nullptr ? zero : end;
        args.emplace_back(p, stop);
        p = stop + 1;
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());
    if (station)
        CheckStation(argc, argv.data());
    else
        CheckVideo2FF(argc, argv.data());
    return 0;
}
