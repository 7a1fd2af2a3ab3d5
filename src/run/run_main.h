// The program's entry: the start-up of a night's run, in order, then the capture run.
#pragma once

namespace run {

// Runs the whole night; returns only through ExitProgram.
int RunMain(int argc, char** argv);

// Exit code of a run configuration that is refused before anything is created (camera 0, a camera
// above 999, a root folder too long for the run's paths).
constexpr int kExitBadConfiguration = 28;

} // namespace run
