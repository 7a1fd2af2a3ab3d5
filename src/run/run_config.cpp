// The night's run configuration from the command line and console prompts, and its folders.
#include "run/run_config.h"

#include "platform/console.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace run {

int32_t ReadInt(const char* s) {
    // atoi semantics without its undefined overflow: saturate at the int32 range.
    long long v = std::strtoll(s, nullptr, 10);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<int32_t>(v);
}

double ReadDouble(const char* s) {
    return std::strtod(s, nullptr);
}

namespace {

void PromptInt(const char* prompt, int32_t* v) {
    std::fputs(prompt, stdout);
    char tok[64];
    // At end of input the value stays 0, as an unanswered prompt would leave it.
    *v = platform::ConsoleReadToken(tok, sizeof tok) ? ReadInt(tok) : 0;
    std::fputs("\n", stdout);
}

void PromptDouble(const char* prompt, double* v) {
    std::fputs(prompt, stdout);
    char tok[64];
    *v = platform::ConsoleReadToken(tok, sizeof tok) ? ReadDouble(tok) : 0.0;
    std::fputs("\n", stdout);
}

void PromptRoot(RunEntries* e) {
    std::fputs(" Enter the ORVE directory location (without \\ORVE): ", stdout);
    if (!platform::ConsoleReadToken(e->root, sizeof e->root)) e->root[0] = '\0';
}

// "0" or "1", with nothing else but surrounding blanks.
bool IsZeroOrOne(const char* text) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || errno != 0) return false;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    return *end == '\0' && (v == 0 || v == 1);
}

} // namespace

void TakeRunEntries(int argc, char** argv, RunEntries* e) {
    int n = argc - 1;
    bool promptFlag = !(n >= 1 && n <= 5) && n != 7;
    bool promptCams = promptFlag || n <= 2;
    bool promptHours = promptFlag || n <= 3;
    bool promptRoot = promptFlag || n <= 4;
    e->hours = 0;
    if (!promptFlag) e->archiveFlag = ReadInt(argv[1]);
    if (!promptCams) {
        e->camera1 = ReadInt(argv[2]);
        e->camera2 = ReadInt(argv[3]);
    }
    if (!promptHours) e->hours = ReadDouble(argv[4]);
    if (!promptRoot) {
        std::snprintf(e->root, sizeof e->root, "%s", argv[5]);
        if (std::strlen(argv[5]) >= sizeof e->root) e->root[sizeof e->root - 1] = '\0';
    }
    if (n == 7) {
        for (int k = 0; k < 2; ++k) {
            e->writeSwitch[k] = ReadInt(argv[6 + k]);
            std::snprintf(e->writeText[k], sizeof e->writeText[k], "%s", argv[6 + k]);
        }
    }

    if (promptFlag)
        PromptInt(" Enter the archive flag (0=NO, 1=COPY, 2=MOVE, -1=NoDetect): ", &e->archiveFlag);
    if (promptCams) {
        PromptInt(" Enter the 1st camera number: ", &e->camera1);
        PromptInt(" Enter the 2nd camera number: ", &e->camera2);
    }
    // The duration is prompted only where the form leaves it open and asks for cameras too or alone.
    if (promptFlag) PromptDouble(" Enter the duration in hours: ", &e->hours);
    if (promptRoot) PromptRoot(e);
}

const char* SettleRunConfig(const RunEntries& e, RunConfig* cfg, char* message, int messageSize) {
    cfg->archiveFlag = e.archiveFlag;
    // A first camera number of 0 has no sign to choose the compression sense, and numbers above 999
    // have no row in the camera-site table: both are refused before anything is created.
    if (e.camera1 == 0 || e.camera2 == 0) {
        std::snprintf(message, messageSize,
                      " ====> ERROR: Camera number 0 is not valid (cameras are 1 to 999)\n");
        return message;
    }
    long long m1 = e.camera1 < 0 ? -static_cast<long long>(e.camera1) : e.camera1;
    long long m2 = e.camera2 < 0 ? -static_cast<long long>(e.camera2) : e.camera2;
    if (m1 > 999 || m2 > 999) {
        std::snprintf(message, messageSize,
                      " ====> ERROR: Camera number %lld is not valid (cameras are 1 to 999)\n",
                      m1 > 999 ? m1 : m2);
        return message;
    }
    // A duration that is not a number would start capture and end it at once (nan) or never (inf).
    if (!std::isfinite(e.hours)) {
        std::snprintf(message, messageSize, " ====> ERROR: Duration %g hours is not valid\n", e.hours);
        return message;
    }
    // Any other write switch would silently write no FF files for that camera.
    for (int k = 0; k < 2; ++k) {
        if (!IsZeroOrOne(e.writeText[k])) {
            std::snprintf(message, messageSize,
                          " ====> ERROR: Write switch \"%.20s\" of camera %d is not valid (0 or 1)\n",
                          e.writeText[k], k + 1);
            return message;
        }
    }
    // An empty root would put the ORVE tree at the file system's root.
    if (e.root[0] == '\0') {
        std::snprintf(message, messageSize, " ====> ERROR: The ORVE directory location \"\" is empty\n");
        return message;
    }
    cfg->sense = e.camera1 < 0 ? -1 : 1;
    cfg->camera1 = static_cast<int32_t>(m1);
    cfg->camera2 = static_cast<int32_t>(m2);
    cfg->durationSeconds = e.hours * 3600.0;
    cfg->sunAltitude = cfg->durationSeconds < 0 ? e.hours : 0.0;
    cfg->writeSwitch[0] = e.writeSwitch[0];
    cfg->writeSwitch[1] = e.writeSwitch[1];

    size_t len = std::strlen(e.root);
    bool needSlash = len == 0 || e.root[len - 1] != '/';
    // The longest folder below the root is "ORVE/ArchivedFiles/yyyy_mm_dd_hh_mm_ss/" (39 characters)
    // followed by a 37-character FF name or "KVRdetectinfo_..." (at most 40): leave room for them.
    const size_t kLongestBelowRoot = 39 + 44;
    if (len + (needSlash ? 1 : 0) + kLongestBelowRoot >= static_cast<size_t>(kPathSize)) {
        std::snprintf(
            message, messageSize,
            " ====> ERROR: The ORVE directory location is too long (%zu characters, at most %zu): %.60s...\n",
            len, static_cast<size_t>(kPathSize) - 1 - kLongestBelowRoot - 1, e.root);
        return message;
    }
    std::memcpy(cfg->rootFolder, e.root, len); // fits: checked above
    if (needSlash) cfg->rootFolder[len++] = '/';
    cfg->rootFolder[len] = '\0';
    return nullptr;
}

bool BuildRunFolders(const RunConfig& cfg, const capture::TimeStamp& T0, const char* programFolder,
                     RunFolders* f, char* message, int messageSize) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d_%02d_%02d_%02d_%02d_%02d", T0.year, T0.month, T0.day, T0.hour,
                  T0.minute, T0.second);
    f->T0 = T0;
    f->J0 = capture::JulianDate(T0);
    int n1 = std::snprintf(f->captureFolder, sizeof f->captureFolder, "%sORVE/CapturedFiles/%s/",
                           cfg.rootFolder, stamp);
    int n2;
    if (cfg.archiveFlag >= 1)
        n2 = std::snprintf(f->archiveFolder, sizeof f->archiveFolder, "%sORVE/ArchivedFiles/%s/",
                           cfg.rootFolder, stamp);
    else
        n2 = std::snprintf(f->archiveFolder, sizeof f->archiveFolder, "%s", f->captureFolder);
    int n3 = std::snprintf(f->calFolder, sizeof f->calFolder, "%sORVE/Cal/", cfg.rootFolder);
    int n4 = std::snprintf(f->programFolder, sizeof f->programFolder, "%s", programFolder);
    if (n1 >= kPathSize || n2 >= kPathSize || n3 >= kPathSize || n4 >= kPathSize) {
        std::snprintf(message, messageSize, " ====> ERROR: A folder of this run does not fit %d characters\n",
                      kPathSize - 1);
        return false;
    }
    return true;
}

} // namespace run
