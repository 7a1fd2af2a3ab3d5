// An installed station: `cmake --install` into a temporary prefix, a night run from there with the
// operator's settings folder and the installed service values (housekeeping and night pictures on), the
// systemd units and the service's user as installed, the service's stop signal reaching the wrap-up,
// and the command line's help and refused archive flags.
#include "e2e/run_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

namespace {

namespace fs = std::filesystem;

// Removes a test's folder however the test ends.
struct FolderGuard {
    std::string path;
    ~FolderGuard() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A file's detection may wait long for the CPU on a busy machine (and under the sanitizers): the
// watchdogs are lengthened so that only a stuck worker, not a slow one, ends the night.
const std::string kPatientWatchdog = "KVR_WATCHDOG_MS=900000";

std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class InstalledStation : public ::testing::Test {
  protected:
    static std::string prefix;
    static FolderGuard* guard;
    static std::string installOutput;
    static int installCode;

    static void SetUpTestSuite() {
        prefix = e2e::TempFolder("prefix");
        guard = new FolderGuard{prefix};
        std::string buildDir = fs::path(KVR_BIN_DIR).parent_path().string();
        std::string log = prefix + "install.log";
        std::string cmd = ShellQuote(KVR_CMAKE_COMMAND) + " --install " + ShellQuote(buildDir) +
                          " --prefix " + ShellQuote(prefix + "usr") + " >" + ShellQuote(log) + " 2>&1";
        installCode = std::system(cmd.c_str());
        installOutput = e2e::ReadFile(log);
    }
    static void TearDownTestSuite() {
        delete guard;
        guard = nullptr;
    }
    void SetUp() override { ASSERT_EQ(installCode, 0) << installOutput; }

    // A station root with the installed sample station's Cal folder, and an operator's settings folder
    // copied from the installed one with a marker line after the settings.
    void MakeStation(const std::string& name, std::string* root, std::string* settings) {
        *root = prefix + name + "/station/";
        *settings = prefix + name + "/settings/";
        fs::create_directories(*root + "ORVE");
        fs::copy(prefix + "usr/share/kvr/sample-station/ORVE/Cal", *root + "ORVE/Cal",
                 fs::copy_options::recursive);
        fs::create_directories(*settings);
        for (const char* f : {"FrameGrabConfig.txt", "LASTSETTINGS.txt", "ReprocessParameters.txt"})
            fs::copy_file(prefix + "usr/etc/kvr/" + f, *settings + f);
        std::ofstream(*settings + "LASTSETTINGS.txt", std::ios::app) << "operator settings folder marker\n";
    }

    // The NAME=value lines of the installed service values template, as the service's environment.
    static std::vector<std::string> ServiceValues() {
        std::vector<std::string> values;
        for (const std::string& l : e2e::Lines(e2e::ReadFile(prefix + "usr/etc/default/kvr-station")))
            if (!l.empty() && l[0] != '#' && l.find('=') != std::string::npos) values.push_back(l);
        return values;
    }
};
std::string InstalledStation::prefix;
FolderGuard* InstalledStation::guard = nullptr;
std::string InstalledStation::installOutput;
int InstalledStation::installCode = -1;

TEST_F(InstalledStation, ProgramsSettingsSampleStationAndUnitsAreInTheirPlaces) {
    for (const char* f :
         {"bin/KVR_CaptureTwoAndDetect", "bin/KVR_Reprocess", "bin/KVR_FFView", "bin/KVR_Sky",
          "bin/KVR_Video2FF", "bin/KVR_Calibrate", "bin/KVR_MakeMask", "etc/kvr/LASTSETTINGS.txt",
          "etc/kvr/ReprocessParameters.txt", "etc/kvr/FrameGrabConfig.txt", "etc/default/kvr-station",
          "share/kvr/sample-station/ORVE/Cal/CameraSites.txt", "share/doc/kvr/README.md",
          "share/doc/kvr/docs/detection.md", "lib/systemd/system/kvr-station.service",
          "lib/systemd/system/kvr-station.timer", "lib/sysusers.d/kvr-station.conf"})
        EXPECT_TRUE(fs::exists(prefix + "usr/" + f)) << f;
    // The service names the installed program and values template by their paths under this prefix.
    std::string unit = e2e::ReadFile(prefix + "usr/lib/systemd/system/kvr-station.service");
    EXPECT_NE(unit.find("ExecStart=" + prefix + "usr/bin/KVR_CaptureTwoAndDetect "), std::string::npos)
        << unit;
    EXPECT_NE(unit.find("KVR_PROGRAM_DIR=" + prefix + "usr/etc/kvr"), std::string::npos) << unit;
    EXPECT_NE(unit.find("EnvironmentFile=-" + prefix + "usr/etc/default/kvr-station\n"), std::string::npos)
        << unit;
    EXPECT_EQ(unit.find('@'), std::string::npos) << unit;
    // The user the service runs as is the one the installed sysusers file makes.
    std::smatch user;
    ASSERT_TRUE(std::regex_search(unit, user, std::regex("\nUser=([a-z_][a-z0-9_-]*)\n"))) << unit;
    if (std::system("command -v systemd-sysusers >/dev/null 2>&1") == 0) {
        const std::string users = prefix + "sysusers/";
        fs::create_directories(users + "etc");
        for (const char* f : {"/etc/passwd", "/etc/group"}) fs::copy_file(f, users + f);
        std::string cmd = "systemd-sysusers --root=" + ShellQuote(users) + " " +
                          ShellQuote(prefix + "usr/lib/sysusers.d/kvr-station.conf") + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        bool made = false;
        for (const std::string& l : e2e::Lines(e2e::ReadFile(users + "etc/passwd")))
            made |= l.rfind(user[1].str() + ":", 0) == 0;
        EXPECT_TRUE(made) << user[1].str();
    }
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    std::string log = prefix + "verify.log";
    std::string cmd =
        "systemd-analyze verify " + ShellQuote(prefix + "usr/lib/systemd/system/kvr-station.service") + " " +
        ShellQuote(prefix + "usr/lib/systemd/system/kvr-station.timer") + " >" + ShellQuote(log) + " 2>&1";
    int code = std::system(cmd.c_str());
    std::string said = e2e::ReadFile(log);
    EXPECT_EQ(code, 0) << said;
    EXPECT_EQ(said.find("kvr-station"), std::string::npos) << said;
}

TEST_F(InstalledStation, NightRunsFromThePrefixWithTheOperatorsSettingsFolder) {
    std::string root, settings;
    MakeStation("night", &root, &settings);
    std::vector<std::string> env = ServiceValues();
    ASSERT_FALSE(env.empty());
    for (const std::string& v :
         {std::string("KVR_VIDEO_DEVICES=sim:speed=4,seed=41,meteors=1200;sim:speed=4,seed=42,meteors=1200"),
          std::string("KVR_DISPLAY=none"), "KVR_PROGRAM_DIR=" + settings, kPatientWatchdog})
        env.push_back(v);
    e2e::Program p = e2e::RunPiped(prefix + "usr/bin/KVR_CaptureTwoAndDetect", {"1", "1", "2", "0.004", root},
                                   env, "", 300000);
    SCOPED_TRACE(p.output.substr(p.output.size() > 3000 ? p.output.size() - 3000 : 0));
    ASSERT_EQ(p.exitCode, 0);
    std::string archive = e2e::NightFolder(root, "ArchivedFiles");
    ASSERT_FALSE(archive.empty());
    // The settings that stay with the night are the operator's, not the installed defaults.
    EXPECT_NE(e2e::ReadFile(archive + "LASTSETTINGS.txt").find("operator settings folder marker"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(archive + "ReprocessParameters.txt"));
    EXPECT_FALSE(e2e::FFNames(e2e::NightFolder(root, "CapturedFiles")).empty());
    bool logFound = false;
    for (auto& e : fs::directory_iterator(archive))
        logFound |= e.path().filename().string().rfind("KVRdetectinfo_00010002_", 0) == 0;
    EXPECT_TRUE(logFound);
    // The installed service values take (a refused housekeeping item would have ended the run with 28):
    // the night's pictures are written.
    EXPECT_TRUE(fs::exists(archive + "pictures/night_montage.png"));
}

// What `systemctl stop` does to the service: the unit's stop signal sent to the program started with the
// unit's arguments (twilight mode, here inside the night) reaches the wrap-up and ends with exit 0.
TEST_F(InstalledStation, TheServicesStopSignalWindsTheNightDownWithExitZero) {
    std::string unit = e2e::ReadFile(prefix + "usr/lib/systemd/system/kvr-station.service");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(unit, m, std::regex("\nKillSignal=SIG([A-Z]+)\n"))) << unit;
    const std::string signalName = m[1].str();
    const int signal = signalName == "TERM" ? SIGTERM : signalName == "INT" ? SIGINT : -1;
    ASSERT_NE(signal, -1) << "the program winds down on SIGTERM or SIGINT, not SIG" << signalName;
    ASSERT_TRUE(std::regex_search(unit, m, std::regex("\nEnvironment=KVR_SUN_ALTITUDE=(-[0-9]+)\n"))) << unit;
    const std::string altitude = m[1].str();
    ASSERT_NE(unit.find("\nSuccessExitStatus=0\n"), std::string::npos);

    std::string root, settings;
    MakeStation("stop", &root, &settings);
    e2e::Program p =
        e2e::Start(prefix + "usr/bin/KVR_CaptureTwoAndDetect", {"1", "1", "2", altitude, root},
                   {"KVR_VIDEO_DEVICES=sim:speed=4,seed=43;sim:speed=4,seed=44", "KVR_DISPLAY=none",
                    "KVR_PROGRAM_DIR=" + settings, "KVR_UTC_START=2026-12-15T01:00:00", kPatientWatchdog},
                   false);
    ASSERT_TRUE(e2e::WaitFor(p, " Enter CTRL-P twice anytime to stop capture ", 60000)) << p.output;
    std::string night = e2e::NightFolder(root, "CapturedFiles");
    for (int i = 0; i < 600 && e2e::FFNames(night).size() < 2; ++i) e2e::Pump(p, 100);
    kill(p.pid, signal);
    int code = e2e::Finish(p, 300000);
    SCOPED_TRACE(p.output);
    EXPECT_EQ(code, 0);
    EXPECT_NE(p.output.find(" Done with Processing "), std::string::npos);
    std::string log = e2e::ReadFile(night + "CaptureStats.log");
    EXPECT_NE(log.find(" Capture/Writing Threads Completed \n"), std::string::npos);
    EXPECT_NE(log.find(" Finishing Detection Processing \n"), std::string::npos);
    EXPECT_TRUE(fs::exists(e2e::NightFolder(root, "ArchivedFiles") + "CaptureStats.log"));
}

TEST(CommandLine, HelpPrintsTheUsageAndArchiveFlagsOutsideTheirRangeAreRefused) {
    const std::string program = e2e::Bin("KVR_CaptureTwoAndDetect");
    for (const char* help : {"--help", "-h"}) {
        e2e::Program p = e2e::RunPiped(program, {help}, {"KVR_DISPLAY=none"}, "", 20000);
        EXPECT_EQ(p.exitCode, 0) << p.output;
        EXPECT_EQ(p.output.rfind("Usage: KVR_CaptureTwoAndDetect [archiveFlag", 0), 0u) << p.output;
        EXPECT_EQ(p.output.find("Enter the archive flag"), std::string::npos) << p.output;
    }
    std::string root = e2e::TempFolder("archiveflag");
    FolderGuard g{root};
    for (const char* flag : {"7", "3", "-2", "-100"}) {
        e2e::Program p = e2e::RunPiped(program, {flag, "1", "2", "0.1", root},
                                       {"KVR_VIDEO_DEVICES=sim;sim", "KVR_DISPLAY=none"}, "", 20000);
        EXPECT_EQ(p.exitCode, 28) << p.output;
        EXPECT_NE(p.output.find(std::string("Archive flag ") + flag + " is not valid"), std::string::npos)
            << p.output;
        EXPECT_FALSE(fs::exists(root + "ORVE")) << flag;
    }
    // The same refusal for a flag answered at the prompt.
    e2e::Program p = e2e::RunPiped(program, {}, {"KVR_VIDEO_DEVICES=sim;sim", "KVR_DISPLAY=none"},
                                   "5\n1\n2\n0.1\n" + root + "\n", 20000);
    EXPECT_EQ(p.exitCode, 28) << p.output;
    EXPECT_NE(p.output.find("Archive flag 5 is not valid"), std::string::npos) << p.output;
}

// Without CAP_SYS_NICE (dropped by setpriv) the capture threads cannot be raised: the run says so at
// start-up instead of running silently at normal priority.
TEST(CommandLine, StartUpSaysWhenThreadPriorityCannotBeRaised) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is not installed";
    const std::string line = " Thread priority cannot be raised (run as root or with CAP_SYS_NICE)";
    std::string root = e2e::StationRoot("priority");
    FolderGuard g{root};
    // A file where the capture folder goes ends the run at the capture log (exit 22), after the line.
    std::ofstream(root + "ORVE/CapturedFiles") << "not a folder";
    e2e::Program dropped = e2e::RunPiped("/usr/bin/setpriv",
                                         {"--bounding-set=-sys_nice", "--inh-caps=-sys_nice", "--",
                                          e2e::Bin("KVR_CaptureTwoAndDetect"), "-1", "1", "2", "0.1", root},
                                         {"KVR_VIDEO_DEVICES=sim;sim", "KVR_DISPLAY=none"}, "", 30000);
    EXPECT_EQ(dropped.exitCode, 22) << dropped.output;
    EXPECT_NE(dropped.output.find(line), std::string::npos) << dropped.output;
    if (geteuid() == 0) {
        e2e::Program asRoot =
            e2e::RunPiped(e2e::Bin("KVR_CaptureTwoAndDetect"), {"-1", "1", "2", "0.1", root},
                          {"KVR_VIDEO_DEVICES=sim;sim", "KVR_DISPLAY=none"}, "", 30000);
        EXPECT_EQ(asRoot.exitCode, 22) << asRoot.output;
        EXPECT_EQ(asRoot.output.find(line), std::string::npos) << asRoot.output;
    }
}

} // namespace
