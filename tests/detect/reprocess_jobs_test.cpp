// KVR_Reprocess with worker processes (-j), with shards of the file list (--shard K/N) and the merge of
// shard logs (--merge): the same detection log as one process, and the command line's refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

} // namespace
