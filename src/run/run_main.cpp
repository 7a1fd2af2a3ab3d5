// Start-up of the night's run. The order matters: the worker threads exist before anything else is set
// up, and nothing after the capture log is opened runs without one.
#include "run/run_main.h"

#include "astro/cal_file.h"
#include "capture/capture_device.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/console_service.h"
#include "platform/exit.h"
#include "platform/fs.h"
#include "platform/priority_probe.h"
#include "platform/signals.h"
#include "platform/sync.h"
#include "platform/video_kit.h"
#include "run/after_night.h"
#include "run/capture_loop.h"
#include "run/night_ops.h"
#include "run/run_files.h"
#include "run/run_state.h"
#include "run/run_usage.h"
#include "run/startup_checks.h"
#include "run/status_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace run {

namespace {

void Fail(const char* message, int code) {
    std::fputs(message, stdout);
    platform::ExitProgram(code);
}

void StartWorkerThreads(RunState& r) {
    for (int k = 0; k < 2; ++k) {
        capture::CaptureChannel& ch = r.channel[k];
        ch.k = k + 1;
        ch.fourProduct = &r.fourProduct[k];
        capture::CreateFrameEvents(ch);
        if (!platform::StartThread([&ch, &r] { capture::CaptureThread(&ch, &r.shared); },
                                   platform::ThreadPriority::AboveNormal,
                                   k == 0 ? "kvr-capture1" : "kvr-capture2"))
            Fail(k == 0 ? "====> ERROR: Capturing thread 1 events not created \n"
                        : "====> ERROR: Capturing thread 2 events not created \n",
                 k == 0 ? 12 : 14);
    }
    r.captureRunning = 1;
    for (int k = 0; k < 2; ++k) {
        capture::CaptureChannel& ch = r.channel[k];
        capture::CreateWriteEvents(ch);
        if (!platform::StartThread([&ch, &r] { capture::WriterThread(&ch, &r.shared); },
                                   platform::ThreadPriority::BelowNormal,
                                   k == 0 ? "kvr-writer1" : "kvr-writer2"))
            Fail("====> ERROR: File writing thread events not created \n", k == 0 ? 16 : 18);
    }
    detect::DetectionHandoffInit(&r.handoff);
    r.handoff.captureRunning = &r.captureRunning;
    detect::DetectionHandoff* h = &r.handoff;
    if (!platform::StartThread([h] { detect::Thread_ReprocessFFfile(h); }, platform::ThreadPriority::Idle,
                               "kvr-detect"))
        Fail("====> ERROR: Processing thread events not created \n", 20);
}

void CopySettingsFiles(RunState& r) {
    const char* names[] = {"LASTSETTINGS.txt", "ReprocessParameters.txt"};
    for (const char* name : names) {
        std::printf(" Copying %s file\n", name);
        std::string src = std::string(r.folders.programFolder) + name;
        std::string dst = std::string(r.folders.archiveFolder) + name;
        // A copy that fails does not stop the night (the detection reads the program folder's files),
        // but it is said and the night ends with kExitDiskFull.
        std::string why;
        if (!platform::CopyFile(src, dst, &why)) {
            ++r.ops.archiveFailures;
            std::printf(" ====> ERROR: %s not copied (%s)\n", name, why.c_str());
        }
    }
}

} // namespace

int RunMain(int argc, char** argv) {
    // Started with a closed standard input, fd 0 would be taken by the first file opened and read as
    // the console: give it an empty input instead.
    platform::ConsoleEnsureInput();
    // Every console line reaches the terminal at once, and a fatal end can repeat its message in the
    // capture log (line buffering stays should the recorder not be available).
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    platform::ConsoleTeeInstall();
    if (argc >= 2 && IsHelpArgument(argv[1])) {
        PrintUsage(stdout);
        platform::ExitProgram(0);
    }
    {
        char quietMessage[128];
        if (!platform::ConsoleQuietFromEnvironment(quietMessage, sizeof quietMessage))
            Fail(quietMessage, kExitBadConfiguration);
    }
    const char* badClock = nullptr;
    if (!platform::ClockInitFromEnvironment(&badClock))
        std::printf(" KVR_UTC_START=%s is not a time YYYY-MM-DDTHH:MM:SS[.mmm]; using the system clock\n",
                    badClock);
    platform::SignalsInstall();

    RunState& r = TheRun();
    r.watchdogMs = WatchdogMillis();
    r.shared.watchdogMs = r.watchdogMs;

    // 1. The block queue.
    r.shared.FFlist = static_cast<char(*)[capture::kFFlistEntrySize]>(
        std::calloc(capture::kFFlistEntries, capture::kFFlistEntrySize));
    r.shared.FFwritten = static_cast<uint8_t*>(std::calloc(capture::kFFlistEntries, 1));
    if (!r.shared.FFlist || !r.shared.FFwritten) Fail("====> ERROR: Memory not allocated for FFlist \n", 10);
    // 2. The three locks are plain mutexes: their construction cannot fail.
    // 3. Events and worker threads.
    StartWorkerThreads(r);
    if (!platform::CanRaiseThreadPriority())
        std::fputs(" Thread priority cannot be raised (run as root or with CAP_SYS_NICE): the capture threads"
                   " run at normal priority\n",
                   stdout);
    // 4. Queue and detection bookkeeping.
    r.shared.FFlistCount = -2;
    r.detectIndex = -2;
    r.savedMeteorCount = 0;

    // 5, 6. Run configuration.
    RunEntries entries;
    TakeRunEntries(argc, argv, &entries);
    if (platform::SignalStopRequested()) Fail("\n Stopped by signal before the run was configured\n", 0);
    char message[512];
    if (RefuseArchiveFlag(entries.archiveFlag, message, sizeof message)) Fail(message, kExitBadConfiguration);
    if (SettleRunConfig(entries, &r.cfg, message, sizeof message)) Fail(message, kExitBadConfiguration);
    if (!NightOps_Configure(r, message, sizeof message)) Fail(message, kExitBadConfiguration);
    if (!AfterNight_Configure(r, message, sizeof message)) Fail(message, kExitBadConfiguration);
    StatusFile_Configure(r);
    for (int k = 0; k < 2; ++k) r.channel[k].writeSwitch = r.cfg.writeSwitch[k];
    // One run per ORVE tree, refused before anything of its night is created.
    LockStationTree(r.cfg.rootFolder);

    // 7. Start time.
    capture::TimeStamp T0;
    capture::GetUTCTimeStamp(&T0);
    // 8 to 10. Folders.
    std::string programFolder = platform::ProgramFolder();
    if (!BuildRunFolders(r.cfg, T0, programFolder.c_str(), &r.folders, message, sizeof message))
        Fail(message, kExitBadConfiguration);
    // Creation is not checked here: opening the capture log in the folder is the check.
    platform::MakeFolders(r.folders.captureFolder);
    if (r.cfg.archiveFlag >= 1) platform::MakeFolders(r.folders.archiveFolder);
    // 11. Copies of the detection settings that stay with the night's files.
    if (r.cfg.archiveFlag >= 0) CopySettingsFiles(r);

    // 12. Start-up calibration of both cameras.
    std::string calFolder;
    astro::StartupCalibration(r.cfg.rootFolder, r.cfg.camera1, r.cfg.camera2, r.folders.T0, &calFolder,
                              &r.sites, &r.cal[0], &r.cal[1]);
    std::snprintf(r.folders.calFolder, sizeof r.folders.calFolder, "%s", calFolder.c_str());
    StartupChecks_CameraRows(r);

    // 13. The detection log.
    if (r.cfg.archiveFlag >= 0) {
        if (!detect::DetectionLogName(r.detectionLogPath, sizeof r.detectionLogPath, r.folders.archiveFolder,
                                      r.cfg.camera1, r.cfg.camera2, r.folders.T0))
            Fail(" ====> ERROR: The detection log's path does not fit 255 characters\n",
                 kExitBadConfiguration);
        detect::OpenOrContinueDetectionLog(&r.detectionLog, r.detectionLogPath, r.folders.archiveFolder,
                                           r.folders.calFolder);
        r.handoff.detectionLog = &r.detectionLog;
        NightOps_OpenExports(r);
        std::snprintf(r.handoff.corruptLogFolder, sizeof r.handoff.corruptLogFolder, "%s",
                      r.folders.captureFolder);
        std::snprintf(r.handoff.maskFolder, sizeof r.handoff.maskFolder, "%s", r.folders.calFolder);
    }

    // 14. The capture log.
    std::string logPath = std::string(r.folders.captureFolder) + "CaptureStats.log";
    r.shared.captureLog = OpenCaptureLog(logPath);
    if (!r.shared.captureLog) {
        std::printf(" Cannot open log file1 %s for writing \n", logPath.c_str());
        platform::ExitProgram(22);
    }
    platform::ExitRegisterFile(r.shared.captureLog);
    // From here on every fatal end also leaves its message in the capture log.
    platform::ExitSetFatalLog(r.shared.captureLog, &r.shared.logLock);
    // A network camera's losses and reconnections go to the capture log too.
    platform::setKitEventSink([](const char* line) { LogLine(TheRun(), line); });

    // 15. Devices. A network camera that is down now is waited for until the night's end.
    platform::setStreamStartupDeadline(NightEndSteadyMillis(r));
    int32_t device1 = 0, device2 = 1;
    capture::SelectCaptureDevices(r.cfg.camera1, r.cfg.camera2, r.shared.captureLog, &device1, &device2);
    capture::SetupCaptureDevices(r.folders.programFolder, device1, device2, r.shared.captureLog,
                                 &r.grabConfig, &r.device[0], &r.device[1]);
    // 16. Live windows.
    LiveDisplay_Open(r.display, r.device[0].cols, r.device[0].rows, r.device[1].cols, r.device[1].rows);
    r.displayOpen = true;
    // 17. Grey frames and compressors.
    capture::SetupCompressors(&r.workerFourProduct, &r.fourProduct[0], &r.fourProduct[1], r.device[0],
                              r.device[1], r.cfg.sense, r.cfg.camera1, r.cfg.camera2, r.folders.captureFolder,
                              &r.grey[0], &r.grey[1]);
    for (int k = 0; k < 2; ++k) {
        r.channel[k].rows = r.device[k].rows;
        r.channel[k].cols = r.device[k].cols;
        r.channel[k].grey = r.grey[k].data();
    }
    // 18. What would otherwise be found after dusk: settings, frame rates, calibration.
    StartupChecks_BeforeCapture(r);

    CaptureRun(r);
    return 0;
}

} // namespace run
