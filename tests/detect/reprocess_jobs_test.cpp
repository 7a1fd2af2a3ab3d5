// KVR_Reprocess with worker processes (-j), with shards of the file list (--shard K/N) and the merge of
// shard logs (--merge): the same detection log as one process, and the command line's refusals; the
// merge refuses what is not one run's whole logs; a stopped or crashed -j run loses no finished shard
// and leaves no worker behind.
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e/run_harness.h"
#include "platform/fs.h"
#include "platform/sim_sky.h"
#include "sim_night.h"

namespace {

namespace fs = std::filesystem;

const std::string kTool = std::string(KVR_BIN_DIR) + "/KVR_Reprocess";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int RunTool(const std::string& args, std::string* output) {
    std::FILE* p = popen((kTool + " " + args + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The log without its creation line (the only line that depends on when it was written).
std::string WithoutCreationLine(const std::string& log) {
    size_t at = log.find("Processed with");
    if (at == std::string::npos) return log;
    return log.substr(0, at) + log.substr(log.find('\n', at));
}

class ReprocessJobs : public ::testing::Test {
  protected:
    static std::string root;
    static std::string night;

    // Two cameras' files of one synthetic night, interleaved by time as a night's folder is.
    static void SetUpTestSuite() {
        root = (fs::temp_directory_path() / ("kvr_jobs_" + std::to_string(getpid()))).string() + "/";
        night = root + "night/";
        platform::MakeFolders(night);
        for (int camera : {3, 4}) {
            platform::SimSky sky;
            platform::SimSkyOptions o;
            o.seed = 20 + camera;
            o.width = 320;
            o.height = 240;
            o.rate = 25.0;
            o.meteorsPerHour = 2000.0;
            o.satellitesPerHour = 0.0;
            platform::SimSkyInit(sky, o);
            fixture::WriteSimNight(sky, camera, 8, 4, night, (1313188200LL + camera) * 1000000);
        }
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};
std::string ReprocessJobs::root;
std::string ReprocessJobs::night;

// The lines of a text file, sorted (the workers' rows come in worker order, one process's in file order).
std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(ReprocessJobs, WorkersAndShardsGiveTheLogOfOneProcess) {
    ASSERT_EQ(platform::ListFiles(night, "FF", ".bin").size(), 8u);
    std::string out;
    ASSERT_EQ(RunTool("--out " + root + "one.txt " + night, &out), 0) << out;
    std::string one = ReadAll(root + "one.txt");
    // The night has meteors in both cameras' files, so the order of the blocks is put to the test.
    ASSERT_NE(one.find("\nFF003_"), std::string::npos) << one;
    ASSERT_NE(one.find("\nFF004_"), std::string::npos) << one;

    out.clear();
    ASSERT_EQ(RunTool("-j 2 --out " + root + "two.txt " + night, &out), 0) << out;
    EXPECT_EQ(WithoutCreationLine(ReadAll(root + "two.txt")), WithoutCreationLine(one));
    // The workers' exports are joined beside the log: the rows of one process, under one header.
    for (const char* suffix : {".csv", ".jsonl", "_meteors.csv"}) {
        std::vector<std::string> oneRows = SortedLines(ReadAll(root + "one" + suffix));
        std::vector<std::string> twoRows = SortedLines(ReadAll(root + "two" + suffix));
        ASSERT_GT(oneRows.size(), 1u) << suffix;
        EXPECT_EQ(twoRows, oneRows) << suffix;
    }
    // Nothing of the workers is left behind beside the log.
    for (auto& e : fs::directory_iterator(root))
        EXPECT_EQ(e.path().filename().string().find("KVR_Reprocess_jobs"), std::string::npos) << e.path();

    // Files given out of name order (camera 4's before camera 3's): the workers' log keeps the order
    // of one process, not the names'.
    std::string given;
    for (const char* prefix : {"FF004", "FF003"})
        for (const std::string& n : platform::ListFiles(night, prefix, ".bin")) given += " " + night + n;
    out.clear();
    ASSERT_EQ(RunTool("--out " + root + "one_given.txt" + given, &out), 0) << out;
    std::string oneGiven = ReadAll(root + "one_given.txt");
    ASSERT_LT(oneGiven.find("\nFF004_"), oneGiven.find("\nFF003_"));
    out.clear();
    ASSERT_EQ(RunTool("-j 2 --out " + root + "two_given.txt" + given, &out), 0) << out;
    EXPECT_EQ(WithoutCreationLine(ReadAll(root + "two_given.txt")), WithoutCreationLine(oneGiven));

    // Three shards, as three array jobs would run them, then the merge.
    std::string shards;
    for (int k = 1; k <= 3; ++k) {
        std::string part = root + "shard" + std::to_string(k) + ".txt";
        out.clear();
        ASSERT_EQ(RunTool("--shard " + std::to_string(k) + "/3 --out " + part + " " + night, &out), 0) << out;
        shards += " " + part;
    }
    out.clear();
    ASSERT_EQ(RunTool("--merge --out " + root + "merged.txt" + shards, &out), 0) << out;
    EXPECT_EQ(WithoutCreationLine(ReadAll(root + "merged.txt")), WithoutCreationLine(one));
}

TEST_F(ReprocessJobs, ShardLogsGetTheirOwnDefaultNamesAndBadOptionsAreRefused) {
    std::string out;
    ASSERT_EQ(RunTool("--shard 2/5 " + night, &out), 0) << out;
    bool found = false;
    for (auto& e : fs::directory_iterator(night)) {
        std::string n = e.path().filename().string();
        if (n.rfind("KVRreprocessed_", 0) == 0) {
            // The shard's log and the corrupt-file log named after it.
            EXPECT_NE(n.find(".shard2-of-5"), std::string::npos) << n;
            if (n.size() > 16 && n.compare(n.size() - 16, 16, ".shard2-of-5.txt") == 0) found = true;
            fs::remove(e.path());
        }
    }
    EXPECT_TRUE(found);
    for (const char* bad : {"--shard 0/2", "--shard 3/2", "--shard 1", "-j 0", "-j x", "-j 2 --shard 1/2"}) {
        out.clear();
        EXPECT_EQ(RunTool(std::string(bad) + " " + night, &out), 2) << bad << ": " << out;
    }
    out.clear();
    EXPECT_EQ(RunTool("--merge --out " + root + "m.txt " + root + "missing.txt", &out), 1) << out;
    EXPECT_NE(out.find(root + "missing.txt"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(root + "m.txt"));
}

// A detection log laid out as the writer lays it out: the header with its folders, then one block per
// (FF name, meteor number) with two segment rows. count < 0: the number of blocks.
std::string FakeLog(const std::string& ffFolder, const std::vector<std::pair<std::string, int>>& blocks,
                    long count = -1) {
    const std::string h53(53, '-'), h55(55, '-');
    char line[256];
    std::snprintf(line, sizeof line, "Meteor Count = %06ld\n", count < 0 ? (long)blocks.size() : count);
    std::string t = line + h53 + "\nProcessed with KVR 1.3 on Thu Dec 17 22:00:00 2026\n" + h53 +
                    "\nFF  folder = " + ffFolder + "\nCAL folder = \n" + h53 +
                    "\nFF  file processed\nCAL file processed\n"
                    "Cam# Meteor# #Segments fps hnr mle bin Pix/fm Rho Phi\n"
                    "Per segment:  Frame# Col Row RA Dec Azim Elev Inten\n";
    for (const auto& [ff, meteor] : blocks) {
        std::snprintf(line, sizeof line,
                      "%-38s\n%-27s\n0003 %04d 0002 0025.00 034.6 033.9 -04.7 015.5 0015.8 0063.2\n",
                      ff.c_str(), "Uncalibrated", meteor);
        t += h55 + "\n" + line + "0106.0 0106.53 0075.93 000.02 090.00 000.00 000.00 000131\n" +
             "0107.0 0120.38 0081.84 000.02 090.00 000.00 000.00 000287\n";
    }
    return t;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every log in a merge belongs to one run and is whole; the merge never replaces a file without --force.
TEST(ReprocessMerge, RefusesLogsThatAreNotOneRunsWholeLogsAndNeverReplacesAFile) {
    const std::string dir = e2e::TempFolder("merge_refusals");
    const std::string a1 = "FF003_20110812_223000_000_0000000.bin",
                      a2 = "FF004_20110812_223010_000_0000256.bin";
    const std::string b1 = "FF003_20110812_223020_000_0000512.bin";
    WriteText(dir + "a.txt", FakeLog("/night/", {{a1, 1}, {a2, 1}}));
    WriteText(dir + "b.txt", FakeLog("/night/", {{b1, 1}, {b1, 2}}));
    WriteText(dir + "overlap.txt", FakeLog("/night/", {{a2, 1}, {b1, 3}}));
    WriteText(dir + "killed.txt", FakeLog("/night/", {{b1, 1}, {b1, 2}}, 0));
    const std::string whole = FakeLog("/night/", {{b1, 1}, {b1, 2}});
    WriteText(dir + "cut_row.txt", whole.substr(0, whole.size() - 20));
    WriteText(dir + "cut_line.txt", whole.substr(0, whole.rfind("0107.0")));
    WriteText(dir + "other_night.txt", FakeLog("/other_night/", {{b1, 1}}));

    struct Case {
        const char* what;
        std::string logs;
        int code;
        std::string named; // the message names this log
    };
    const std::vector<Case> refused = {
        {"the same log twice", dir + "a.txt " + dir + "a.txt", 1, dir + "a.txt"},
        {"a meteor in two logs", dir + "a.txt " + dir + "overlap.txt", 1, dir + "overlap.txt"},
        {"a count that is not the blocks'", dir + "a.txt " + dir + "killed.txt", 1, dir + "killed.txt"},
        {"a log cut inside a row", dir + "a.txt " + dir + "cut_row.txt", 1, dir + "cut_row.txt"},
        {"a log cut between rows", dir + "a.txt " + dir + "cut_line.txt", 1, dir + "cut_line.txt"},
        {"logs of different runs", dir + "a.txt " + dir + "other_night.txt", 1, dir + "other_night.txt"},
    };
    for (const Case& c : refused) {
        std::string out;
        EXPECT_EQ(RunTool("--merge --out " + dir + "m.txt " + c.logs, &out), c.code) << c.what << ": " << out;
        EXPECT_NE(out.find(c.named), std::string::npos) << c.what << ": " << out;
        EXPECT_FALSE(fs::exists(dir + "m.txt")) << c.what;
    }

    // One run's whole logs: the blocks in file-name order under the summed count.
    std::string out;
    ASSERT_EQ(RunTool("--merge --out " + dir + "m.txt " + dir + "b.txt " + dir + "a.txt", &out), 0) << out;
    const std::string merged = ReadAll(dir + "m.txt");
    EXPECT_EQ(merged.rfind("Meteor Count = 000004\n", 0), 0u) << merged;
    EXPECT_LT(merged.find(a1), merged.find(b1));
    EXPECT_LT(merged.find(b1), merged.find(a2));

    // An existing output is a refused command line (2) and stays as it was; --force replaces it.
    out.clear();
    EXPECT_EQ(RunTool("--merge --out " + dir + "m.txt " + dir + "a.txt", &out), 2) << out;
    EXPECT_NE(out.find(dir + "m.txt"), std::string::npos) << out;
    EXPECT_EQ(ReadAll(dir + "m.txt"), merged);
    out.clear();
    EXPECT_EQ(RunTool("--merge --force --out " + dir + "m.txt " + dir + "a.txt", &out), 0) << out;
    EXPECT_EQ(ReadAll(dir + "m.txt").rfind("Meteor Count = 000002\n", 0), 0u);

    // Logs of different nights joined on purpose: their folder lines, which fit no single folder, are
    // left empty.
    out.clear();
    ASSERT_EQ(RunTool("--merge --mixed-nights --out " + dir + "mixed.txt " + dir + "a.txt " + dir +
                          "other_night.txt",
                      &out),
              0)
        << out;
    const std::string mixed = ReadAll(dir + "mixed.txt");
    EXPECT_EQ(mixed.rfind("Meteor Count = 000003\n", 0), 0u) << mixed;
    EXPECT_NE(mixed.find("\nFF  folder = \n"), std::string::npos) << mixed;
}

// The processes whose parent is pid, by their command lines (arguments joined by spaces).
std::vector<std::pair<pid_t, std::string>> ChildrenOf(pid_t pid) {
    std::vector<std::pair<pid_t, std::string>> children;
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = ReadAll("/proc/" + name + "/stat");
        size_t close = stat.rfind(')');
        long ppid = 0;
        char state = 0;
        if (close == std::string::npos ||
            std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2)
            continue;
        if (ppid != pid || state == 'Z') continue;
        std::string cmd = ReadAll("/proc/" + name + "/cmdline");
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        children.emplace_back(static_cast<pid_t>(std::stol(name)), cmd);
    }
    return children;
}

bool Alive(pid_t pid) {
    std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits (bounded only against a hang) until the -j run's workers of shards 1/2 and 2/2 have started.
bool WaitForWorkers(e2e::Program& p, pid_t* first, pid_t* second) {
    auto end = std::chrono::steady_clock::now() + e2e::Patient(60000);
    while (std::chrono::steady_clock::now() < end) {
        *first = *second = 0;
        for (const auto& [pid, cmd] : ChildrenOf(p.pid)) {
            if (cmd.find("--shard 1/2 ") != std::string::npos) *first = pid;
            if (cmd.find("--shard 2/2 ") != std::string::npos) *second = pid;
        }
        if (*first > 0 && *second > 0) return true;
        e2e::Pump(p, 10);
    }
    return false;
}

// The workers read their parameters from a named pipe, so they wait there until the test lets them on:
// what happens to them does not depend on how fast they run.
TEST_F(ReprocessJobs, StopSignalEndsTheWorkersWithTheirParent) {
    const std::string fifo = root + "params_stop.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    e2e::Program p =
        e2e::Start(kTool, {"-j", "2", "--params", fifo, "--out", root + "stopped.txt", night}, {}, false);
    pid_t first = 0, second = 0;
    ASSERT_TRUE(WaitForWorkers(p, &first, &second)) << p.output;
    kill(p.pid, SIGTERM);
    e2e::Finish(p, 60000);
    const bool firstAlive = Alive(first), secondAlive = Alive(second);
    for (pid_t w : {first, second})
        if (Alive(w)) kill(w, SIGKILL);
    EXPECT_FALSE(firstAlive) << p.output;
    EXPECT_FALSE(secondAlive) << p.output;
    EXPECT_EQ(p.exitCode, 128 + SIGTERM) << p.output;
    EXPECT_FALSE(fs::exists(root + "stopped.txt"));
}

TEST_F(ReprocessJobs, ACrashedWorkerLosesNotTheOtherShardsFinishedLog) {
    const std::string fifo = root + "params_crash.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    e2e::Program p =
        e2e::Start(kTool, {"-j", "2", "--params", fifo, "--out", root + "crashed.txt", night}, {}, false);
    pid_t first = 0, second = 0;
    ASSERT_TRUE(WaitForWorkers(p, &first, &second)) << p.output;
    kill(second, SIGKILL);
    // Once the second worker is gone, the parameters reach the first alone.
    auto end = std::chrono::steady_clock::now() + e2e::Patient(60000);
    while (Alive(second) && std::chrono::steady_clock::now() < end) e2e::Pump(p, 10);
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < end) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) e2e::Pump(p, 10);
    }
    ASSERT_GE(fd, 0) << p.output;
    const std::string params =
        ReadAll(std::string(KVR_SOURCE_DIR) + "/config/program/ReprocessParameters.txt");
    ASSERT_EQ(write(fd, params.data(), params.size()), static_cast<ssize_t>(params.size()));
    close(fd);
    EXPECT_NE(e2e::Finish(p, 120000), 0) << p.output;
    EXPECT_FALSE(Alive(first));
    EXPECT_FALSE(fs::exists(root + "crashed.txt"));
    // The message names the failed shard and where the finished shard's log is kept; that log is whole.
    EXPECT_NE(p.output.find("shard 2/2"), std::string::npos) << p.output;
    const std::string kept = root + ".KVR_Reprocess_jobs_" + std::to_string(p.pid) + "/1/crashed.txt";
    EXPECT_NE(p.output.find(kept), std::string::npos) << p.output;
    const std::string log = ReadAll(kept);
    long count = -1;
    ASSERT_EQ(std::sscanf(log.c_str(), "Meteor Count = %ld", &count), 1) << log;
    size_t blocks = 0;
    for (size_t at = log.find(std::string(55, '-')); at != std::string::npos;
         at = log.find(std::string(55, '-'), at + 1))
        ++blocks;
    EXPECT_EQ(static_cast<size_t>(count), blocks) << log;
    std::string out;
    EXPECT_EQ(RunTool("--merge --out " + root + "crash_first_shard.txt " + kept, &out), 0) << out;
}

} // namespace
