// The live status file: JSON strings a strict reader takes whatever bytes a message or file name holds,
// the whole object with its figures, and the replacement of the file as a whole.
#include "run/status_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Follows the status from single strings to the file on disk: AppendJsonString quotes and escapes
// bytes, StatusJson builds the whole object as one line, and ReplaceFileAtomically puts text under
// a name by way of a ".tmp" file beside it. The first two are tested in memory, the last in a
// folder of its own for each test. Json() passes the length along with the pointer, so a zero byte
// does not end the input.
std::string Json(const std::string& s) {
    std::string out;
    run::AppendJsonString(&out, s.data(), s.size());
    return out;
}

TEST(StatusFile, JsonStringsAreEscapedAndAlwaysValidUtf8) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // Some literals are split because a hex escape takes in all hex digits after it: "\x01b" would
    // be one character, not 01 followed by b. Inputs with a zero byte need an explicit length.
    const Case cases[] = {
        {"plain", "FF001_x.bin", "\"FF001_x.bin\""},
        {"quote and backslash", "a \"b\" c\\d", "\"a \\\"b\\\" c\\\\d\""},
        {"line end, tab, carriage return", "a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
        {"other control characters",
         std::string("a\x01"
                     "b\x1f"
                     "c\x7f",
                     6),
         "\"a\\u0001b\\u001fc\\u007f\""},
        {"a zero byte", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"valid UTF-8 kept",
         "Ond\xC5\x99"
         "ejov \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"Ond\xC5\x99"
         "ejov \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"a Latin-1 byte",
         "Ond\xF8"
         "ejov",
         "\"Ond\\ufffdejov\""},
        {"a cut sequence at the end", "x\xE2\x82", "\"x\\ufffd\\ufffd\""},
        {"an over-long form", "\xC0\xAF", "\"\\ufffd\\ufffd\""},
        {"a surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
    };
    for (const Case& c : cases) EXPECT_EQ(Json(c.in), c.out) << c.what;
}

TEST(StatusFile, TheObjectHoldsTheNightsFigures) {
    run::StationStatus s;
    s.station = "KVA";
    s.time = "2026-12-15T02:01:00Z";
    s.state = run::NightState::Capturing;
    s.archiveFolder = "/var/lib/kvr/ORVE/ArchivedFiles/2026_12_15_02_00_00/";
    // The totals are set apart from the camera figures but agree with them: 7 + 5 files, 2 + 1
    // meteors, 0 + 7 dropped frames.
    s.filesWritten = 12;
    s.meteors = 3;
    s.droppedFrames = 7;
    s.camera[0] = {1, "running", 7, 2, 0};
    s.camera[1] = {2, "silent", 5, 1, 7};
    s.lastWarning = "====> No frame grab complete signal on camera 2 \"x\"";
    std::string j = run::StatusJson(s);
    // Comparing the whole text fixes key order, spacing and the closing line end, and shows that
    // no after_night key appears before the program has run.
    EXPECT_EQ(j, "{\"station\": \"KVA\", \"time\": \"2026-12-15T02:01:00Z\", \"state\": \"capturing\", "
                 "\"archive_folder\": \"/var/lib/kvr/ORVE/ArchivedFiles/2026_12_15_02_00_00/\", "
                 "\"files_written\": 12, \"meteors\": 3, \"dropped_frames\": 7, \"cameras\": ["
                 "{\"camera\": 1, \"state\": \"running\", \"files_written\": 7, \"meteors\": 2, "
                 "\"dropped_frames\": 0}, "
                 "{\"camera\": 2, \"state\": \"silent\", \"files_written\": 5, \"meteors\": 1, "
                 "\"dropped_frames\": 7}], "
                 "\"last_warning\": \"====> No frame grab complete signal on camera 2 \\\"x\\\"\"}\n");
    s.state = run::NightState::Done;
    // With this set, after_night is written between the cameras and last_warning; the rest of the
    // object is kept from above.
    s.afterNightRan = true;
    s.afterNightProgram = "/usr/local/bin/upload";
    s.afterNightExit = 3;
    s.afterNightEnding = "exit status 3";
    j = run::StatusJson(s);
    EXPECT_NE(j.find("\"state\": \"done\""), std::string::npos) << j;
    EXPECT_NE(
        j.find("\"after_night\": {\"program\": \"/usr/local/bin/upload\", \"ending\": \"exit status 3\", "
               "\"exit_code\": 3}, \"last_warning\""),
        std::string::npos)
        << j;
}

// Opens the path anew, so it reads whichever file the name leads to now. A path that cannot be
// opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class StatusFolder : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        // The process id keeps test programs running at the same time apart. The closing slash is
        // needed because the tests append bare file names.
        dir = (fs::temp_directory_path() / ("kvr_status_" + std::to_string(getpid()))).string() + "/";
        // Clears what an earlier process with the same id may have left, so each test starts with
        // an empty folder.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(StatusFolder, TheFileIsReplacedWholeAndNoTemporaryFileStays) {
    const std::string path = dir + "status.json";
    std::string error;
    ASSERT_TRUE(run::ReplaceFileAtomically(path, "{\"state\": \"waiting\"}\n", &error)) << error;
    // A reader holding the old file keeps reading the old one whole: the new one is another file.
    std::ifstream old(path);
    ASSERT_TRUE(run::ReplaceFileAtomically(path, "{\"state\": \"capturing\"}\n", &error)) << error;
    std::stringstream oldText;
    // Read only after the replacement: had the file been rewritten in place, the new text would
    // show up here.
    oldText << old.rdbuf();
    EXPECT_EQ(oldText.str(), "{\"state\": \"waiting\"}\n");
    EXPECT_EQ(ReadAll(path), "{\"state\": \"capturing\"}\n");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(StatusFolder, AFileThatCannotBeWrittenIsNamedAndTheOldOneStays) {
    std::string error;
    // No such folder: the temporary file cannot be made.
    EXPECT_FALSE(run::ReplaceFileAtomically(dir + "missing/status.json", "{}\n", &error));
    // The message names the temporary file, the one that could not be made, rather than the final
    // path.
    EXPECT_NE(error.find(dir + "missing/status.json.tmp"), std::string::npos) << error;
    // The name is taken by a folder: the rename fails, the folder and what is in it stay, no temporary.
    const std::string taken = dir + "taken";
    // The folder is given contents so that a replacement which deleted it first would be noticed.
    fs::create_directories(taken + "/inside");
    // Emptied so that the text checked next can only come from the second call.
    error.clear();
    EXPECT_FALSE(run::ReplaceFileAtomically(taken, "{}\n", &error));
    EXPECT_NE(error.find(taken), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(taken + "/inside"));
    // Here the temporary file could be made and only the rename failed, so the failure path has to
    // remove it.
    EXPECT_FALSE(fs::exists(taken + ".tmp"));
}

} // namespace
