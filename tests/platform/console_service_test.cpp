// The service console: quiet mode's blank-line filter over pieces of output as threads write them, the
// record of the last warning, and the KVR_QUIET values.
#include "platform/console_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Passes the pieces in order through one filter that remembers, between calls, the blanks it is
// still holding back, so how a text is split matters as much as the text itself.
std::string Filter(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& p : pieces) {
        // A call can write more than it was given, because blanks held from earlier pieces come
        // out in front of the text that follows: after "  ", the piece " b\n" has 3 characters but
        // yields 5.
        std::vector<char> buf(p.size() + platform::kConsoleHeldBlanks);
        out.append(buf.data(), platform::ConsoleFilterBlankLines(p.data(), p.size(), buf.data()));
    }
    return out;
}

struct FilterCase {
    const char* what;
    std::vector<std::string> pieces;
    // A nullptr here means the expected text is built from kConsoleHeldBlanks in the test.
    const char* quiet; // what quiet mode prints
};

TEST(ConsoleService, QuietModeDropsBlankLinesAndKeepsEveryOtherLineWhole) {
    // Every case ends its last piece with a newline, so no held blanks run over into the next
    // case.
    const FilterCase cases[] = {
        {"empty lines between lines", {"a\n\n\nb\n"}, "a\nb\n"},
        {"the detection's file banner",
         {"\n\n#########\n\n", " Processing File = FF001.bin \n"},
         "#########\n Processing File = FF001.bin \n"},
        {"a line of blanks only", {"a\n   \n\t\nb\n"}, "a\nb\n"},
        {"indent kept on a line with text", {"   x\n"}, "   x\n"},
        {"indent split over pieces", {"a\n", "  ", " b\n"}, "a\n   b\n"},
        {"blank line split over pieces", {"a\n", "  ", "\n", "\n", "c\n"}, "a\nc\n"},
        {"a line printed in pieces", {" Camera 1 ", "dropped = 0", "\n"}, " Camera 1 dropped = 0\n"},
        {"longer indent than held", {std::string(100, ' ') + "x\n"}, nullptr},
    };
    platform::ConsoleSetQuiet(true);
    for (const FilterCase& c : cases) {
        std::string got = Filter(c.pieces);
        // Of the 100 blanks only kConsoleHeldBlanks are expected back, and the text after them is
        // kept.
        if (c.quiet)
            EXPECT_EQ(got, c.quiet) << c.what;
        else
            EXPECT_EQ(got, std::string(platform::kConsoleHeldBlanks, ' ') + "x\n") << c.what;
    }
    platform::ConsoleSetQuiet(false);
    for (const FilterCase& c : cases) {
        std::string all;
        for (const std::string& p : c.pieces) all += p;
        EXPECT_EQ(Filter(c.pieces), all) << c.what << " (not quiet: unchanged)";
    }
}

TEST(ConsoleService, TheLastWarningIsTheLastLineWithAWarningMark) {
    struct Step {
        const char* text;
        const char* last; // the last warning after it
    };
    // The steps run in order on one record: a text without a warning must leave the earlier one
    // standing, and of two warnings in one text the later wins. Blanks before the mark are
    // dropped, and a last line needs no newline.
    const Step steps[] = {
        {" Copying LASTSETTINGS.txt file\n", ""},
        {" CAPTURE STARTED \n ====> No frame grab complete signal on camera 2 for 2 minutes\n Done\n",
         "====> No frame grab complete signal on camera 2 for 2 minutes"},
        {"2026-12-15 02:00:03.000 FF detection done for  FF001_x.bin\n",
         "====> No frame grab complete signal on camera 2 for 2 minutes"},
        {"Wrong size file at 12 bytes for FF002_y.bin\n", "Wrong size file at 12 bytes for FF002_y.bin"},
        {" Cannot write the night summary /x/NightSummary.txt",
         "Cannot write the night summary /x/NightSummary.txt"},
        {"\tERROR: one\n ====> WARNING: two\n", "====> WARNING: two"},
    };
    for (const Step& s : steps) {
        platform::ConsoleNoteWarnings(s.text, std::string(s.text).size());
        char last[512];
        platform::ConsoleLastWarning(last, sizeof last);
        EXPECT_STREQ(last, s.last) << s.text;
    }
    // A long warning is cut to what the caller has room for.
    char small[8];
    // The record still holds "====> WARNING: two" from the last step; 8 bytes leave room for 7
    // characters and the terminator.
    platform::ConsoleLastWarning(small, sizeof small);
    EXPECT_STREQ(small, "====> W");
}

TEST(ConsoleService, KvrQuietTakesZeroOrOneOnly) {
    struct Case {
        const char* value; // nullptr: unset
        bool ok;
        bool quiet;
    };
    // Unset and empty both count as valid and not quiet.
    const Case cases[] = {{nullptr, true, false}, {"", true, false},     {"0", true, false},
                          {"1", true, true},      {"yes", false, false}, {"2", false, false}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("KVR_QUIET", c.value, 1);
        else
            unsetenv("KVR_QUIET");
        // Cleared for each case, so that a quiet mode seen below comes from this value and not
        // from the "1" before it.
        platform::ConsoleSetQuiet(false);
        char message[128] = {};
        EXPECT_EQ(platform::ConsoleQuietFromEnvironment(message, sizeof message), c.ok) << c.value;
        if (c.ok)
            EXPECT_EQ(platform::ConsoleQuiet(), c.quiet) << c.value;
        else
            EXPECT_NE(std::string(message).find(std::string("KVR_QUIET=") + c.value), std::string::npos)
                << message;
    }
    // The environment and the quiet flag outlive the test, so both are put back for whatever runs
    // next in this process.
    unsetenv("KVR_QUIET");
    platform::ConsoleSetQuiet(false);
}

} // namespace
