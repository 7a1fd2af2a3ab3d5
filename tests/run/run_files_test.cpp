// The capture log of a run restarted into its night's folder: continued after what is there (a cut last
// line ended first), never truncated, and held locked while open.
#include "run/run_files.h"

#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CaptureLog, ARestartContinuesItAfterWhatIsThere) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kvr_capturelog_" + std::to_string(getpid()))).string();
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"", " next\n"},
        {" Write1 finis\n", " Write1 finis\n next\n"},
        {" Write1 fin", " Write1 fin\n next\n"}, // cut by a power cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        std::remove(path.c_str());
        if (c.before[0]) std::ofstream(path, std::ios::binary) << c.before;
        std::FILE* f = run::OpenCaptureLog(path);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(platform::FileLockedByOther(path));
        std::fputs(" next\n", f);
        std::fclose(f);
        EXPECT_EQ(ReadAll(path), c.after);
    }
    std::remove(path.c_str());
}

} // namespace
