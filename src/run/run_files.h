// The files a run holds for its whole night: the lock on its ORVE tree (one run per tree: a second run
// would take the live night for an old one and its housekeeping would remove it), and its capture log,
// continued rather than replaced when a run is restarted into the same night folder.
#pragma once
#include <cstdio>
#include <string>

namespace run {

// Exit code of a run refused because another run holds its ORVE tree.
constexpr int kExitTreeLocked = 30;

// Takes rootFolder + "ORVE/KVR_station.lock" for this process (the ORVE folder is created when missing)
// and holds it to the end. Another run holding it ends this one, before anything of the night is
// created, with a message naming it and kExitTreeLocked. A lock file that cannot be created is said on
// the console and the night runs without housekeeping.
void LockStationTree(const char* rootFolder);

// True when this run holds its tree's lock: housekeeping removes nothing otherwise.
bool StationTreeLocked();

// The capture log at path, opened for appending (created when missing) and locked for the run, so that
// housekeeping elsewhere knows the night is live; a log whose last line was cut gets a line end first.
// nullptr when it cannot be opened.
std::FILE* OpenCaptureLog(const std::string& path);

} // namespace run
