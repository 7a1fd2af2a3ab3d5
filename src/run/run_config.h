// The night's run configuration: archive mode, cameras, duration, root folder and write switches, from
// the command line or from console prompts, and the dated folders derived from it.
#pragma once
#include "capture/time_stamp.h"

#include <cstdint>

namespace run {

constexpr int kPathSize = 256; // every folder and path of the run fits 255 characters

struct RunConfig {
    int32_t archiveFlag = 0;    // -1 capture only, 0 detection, 1 detection + copy, 2 detection + move
    int32_t camera1 = 0;        // 1..999
    int32_t camera2 = 0;        // 1..999
    int32_t sense = 1;          // +1 maximum, -1 minimum (sign of the first camera number)
    double durationSeconds = 0; // 0 open, negative: twilight mode
    double sunAltitude = 0;     // twilight mode: the sun altitude bounding the night (degrees)
    char rootFolder[kPathSize] = {};
    int32_t writeSwitch[2] = {1, 1};
};

struct RunFolders {
    char captureFolder[kPathSize] = {};
    char archiveFolder[kPathSize] = {};
    char calFolder[kPathSize] = {};
    char programFolder[kPathSize] = {};
    capture::TimeStamp T0 = {};
    double J0 = 0;
};

// Raw values as entered, before signs and folders are settled.
struct RunEntries {
    int32_t archiveFlag = 0;
    int32_t camera1 = 0; // signed as entered
    int32_t camera2 = 0;
    double hours = 0;
    char root[1024] = {};
    int32_t writeSwitch[2] = {1, 1};
    char writeText[2][32] = {"1", "1"}; // the write switches as given
};

// Fills entries from the arguments (argv[1..argc-1]) and, for what the argument form leaves open, from
// the console prompts.
void TakeRunEntries(int argc, char** argv, RunEntries* e);

// Settles the configuration from the entries: signs, magnitudes, duration in seconds, twilight altitude,
// the root folder with its trailing separator. Returns nullptr when the entries are usable, else a
// message naming the bad value (camera 0, camera above 999, a duration that is not a number, a write
// switch other than 0 or 1, an empty root folder or one that does not fit).
const char* SettleRunConfig(const RunEntries& e, RunConfig* cfg, char* message, int messageSize);

// Builds the dated capture and archive folders from the start stamp T0 and the root folder, and the
// program folder. False (with a message) when a folder would not fit its buffer.
bool BuildRunFolders(const RunConfig& cfg, const capture::TimeStamp& T0, const char* programFolder,
                     RunFolders* f, char* message, int messageSize);

// Leading numeric text as C atoi/atof read it (0 when there is none).
int32_t ReadInt(const char* s);
double ReadDouble(const char* s);

} // namespace run
