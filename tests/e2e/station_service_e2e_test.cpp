// A short simulated night run as the service runs it: quiet console (KVR_QUIET=1), live status file
// (KVR_STATUS_FILE=1) and an after-night program (KVR_AFTER_NIGHT). The console holds one line per FF
// file and no blank line, the capture log keeps its full lines, the status file ends with the night's
// figures, and the after-night program got the archive folder; its failing exit status is reported and
// leaves the station's exit code at 0.
#include "e2e/run_harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

namespace {

namespace fs = std::filesystem;

// The figure "name": N of the part of the status text (from its start, or after from).
long Figure(const std::string& json, const std::string& name, size_t from = 0) {
    std::smatch m;
    std::string rest = json.substr(from);
    if (!std::regex_search(rest, m, std::regex("\"" + name + "\": (-?[0-9]+)"))) return -99;
    return std::stol(m[1].str());
}

TEST(StationServiceE2E, QuietNightWithStatusFileAndAfterNightProgram) {
    std::string root = e2e::StationRoot("service");
    const std::string argFile = root + "after_night_argument.txt";
    const std::string program = root + "after_night.sh";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > " << argFile << "\nexit 3\n";
    chmod(program.c_str(), 0755);
    std::string devices = "sim:speed=8,seed=61,meteors=600;sim:speed=8,seed=62,meteors=600";
    e2e::Program p = e2e::Start(e2e::Bin("KVR_CaptureTwoAndDetect"), {"1", "1", "2", "0.002", root},
                                {"KVR_VIDEO_DEVICES=" + devices, "KVR_DISPLAY=none", "KVR_WATCHDOG_MS=900000",
                                 "KVR_UTC_START=2026-12-15T02:00:00", "KVR_QUIET=1", "KVR_STATUS_FILE=1",
                                 "KVR_AFTER_NIGHT=" + program},
                                false);
    e2e::CloseInput(p);
    // The states the status file shows while the night runs never go back.
    const std::string statusPath = root + "ORVE/status.json";
    const char* order[] = {"waiting", "capturing", "draining", "done"};
    int lastState = -1;
    bool backwards = false;
    const auto giveUp = std::chrono::steady_clock::now() + e2e::Patient(600000);
    while (!p.exited && std::chrono::steady_clock::now() < giveUp) {
        e2e::WaitFor(p, "\n Done with Processing", 200);
        std::string s = e2e::ReadFile(statusPath);
        for (int i = 0; i < 4; ++i)
            if (s.find(std::string("\"state\": \"") + order[i] + "\", \"archive") != std::string::npos) {
                backwards = backwards || i < lastState;
                lastState = i;
            }
        if (p.output.find("\n Done with Processing") != std::string::npos) break;
        if (p.exited) break;
    }
    ASSERT_EQ(e2e::Finish(p, 600000), 0) << p.output;
    EXPECT_FALSE(backwards);
    EXPECT_EQ(lastState, 3) << "the status file ends with the night done";

    const std::string capture = e2e::NightFolder(root, "CapturedFiles");
    const std::string archive = e2e::NightFolder(root, "ArchivedFiles");
    ASSERT_FALSE(capture.empty());
    ASSERT_FALSE(archive.empty());
    std::vector<std::string> ff = e2e::FFNames(capture);
    ASSERT_GE(ff.size(), 2u);

    // Console: no blank line, no detection banner, and each FF file on exactly one line, its own.
    std::vector<std::string> console = e2e::Lines(p.output);
    std::regex fileLine(" (FF[0-9]{3}_[0-9_]+\\.bin): ([0-9]+) meteors?, [0-9]+\\.[0-9]{2} s");
    std::map<std::string, int> perFile;
    for (const std::string& line : console) {
        EXPECT_FALSE(line.find_first_not_of(" \t\r") == std::string::npos) << "blank line in\n" << p.output;
        EXPECT_EQ(line.find("Processing File"), std::string::npos) << line;
        EXPECT_EQ(line.find("####"), std::string::npos) << line;
        std::smatch m;
        if (std::regex_match(line, m, fileLine)) {
            perFile[m[1].str()] += 1;
            continue;
        }
        for (const std::string& name : ff) EXPECT_EQ(line.find(name), std::string::npos) << line;
    }
    EXPECT_EQ(perFile.size(), ff.size()) << p.output;
    for (const std::string& name : ff) EXPECT_EQ(perFile[name], 1) << name << "\n" << p.output;

    // Capture log: the full lines as without quiet mode, one detection line per file.
    std::string log = e2e::ReadFile(capture + "CaptureStats.log");
    for (const std::string& name : ff)
        EXPECT_NE(log.find(" FF detection done for  " + name + "\n"), std::string::npos) << name;
    EXPECT_NE(log.find("Number of dropped frames = "), std::string::npos);
    EXPECT_NE(log.find("\n\n"), std::string::npos) << "the capture log keeps its blank lines";

    // After the night: the program got the archive folder; its failure is on the console and in the
    // capture log, and the station still ended 0 (above).
    EXPECT_EQ(e2e::ReadFile(argFile), archive + "\n");
    const std::string ending = "After-night program " + program + ": exit status 3";
    EXPECT_NE(p.output.find(ending), std::string::npos) << p.output;
    EXPECT_NE(log.find(ending), std::string::npos);

    // Status file: done, the night's figures, and no temporary file left.
    std::string status = e2e::ReadFile(statusPath);
    EXPECT_FALSE(fs::exists(statusPath + ".tmp"));
    EXPECT_NE(status.find("\"state\": \"done\""), std::string::npos) << status;
    // Written a last time as the program ended, with its exit code (after the after-night object's).
    const size_t lastWarning = status.find("\"last_warning\"");
    ASSERT_NE(lastWarning, std::string::npos) << status;
    EXPECT_EQ(Figure(status, "exit_code", lastWarning), 0) << status;
    EXPECT_NE(status.find("\"station\": \"KVA\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"archive_folder\": \"" + archive + "\""), std::string::npos) << status;
    EXPECT_EQ(Figure(status, "files_written"), static_cast<long>(ff.size())) << status;
    // Meteors: the detection log's count.
    std::string detectLog;
    for (auto& e : fs::directory_iterator(archive))
        if (e.path().filename().string().rfind("KVRdetectinfo_", 0) == 0 && e.path().extension() == ".txt")
            detectLog = e2e::ReadFile(e.path().string());
    long blocks = 0;
    std::map<int, long> blocksOf;
    std::vector<std::string> logLines = e2e::Lines(detectLog);
    for (size_t i = 0; i + 1 < logLines.size(); ++i)
        if (logLines[i] == std::string(55, '-')) {
            ++blocks;
            blocksOf[std::stoi(logLines[i + 1].substr(2, 3))] += 1;
        }
    EXPECT_EQ(Figure(status, "meteors"), blocks) << status;
    EXPECT_GT(blocks, 0);
    // Per camera: its files, its meteors, stopped.
    for (int camera = 1; camera <= 2; ++camera) {
        size_t at = status.find("{\"camera\": " + std::to_string(camera) + ",");
        ASSERT_NE(at, std::string::npos) << status;
        long files = 0;
        for (const std::string& name : ff)
            if (std::stoi(name.substr(2, 3)) == camera) ++files;
        EXPECT_EQ(Figure(status, "files_written", at), files) << status;
        EXPECT_EQ(Figure(status, "meteors", at), blocksOf[camera]) << status;
        EXPECT_EQ(status.compare(at, std::string("{\"camera\": 1, \"state\": \"stopped\"").size(),
                                 "{\"camera\": " + std::to_string(camera) + ", \"state\": \"stopped\""),
                  0)
            << status;
    }
    EXPECT_NE(status.find("\"after_night\": {\"program\": \"" + program +
                          "\", \"ending\": \"exit status 3\", \"exit_code\": 3}"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("\"last_warning\": \"====> WARNING: " + ending + "\""), std::string::npos)
        << status;
}

} // namespace
