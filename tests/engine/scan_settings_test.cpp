// Reading LASTSETTINGS.txt: every item form into its field, the version range, text values and their
// character set, labels of every length, files that end early, and the fatal paths.
#include "engine/scan_settings.h"
#include "setup_fixture.h"

#include <cstring>
#include <fstream>
#include <sstream>

using namespace engine;
using setup_test::SettingsText;

namespace {

// Feeds settings text held in memory to the reader and checks which fields it fills, then puts
// readings through the check against engine limits. Most tests build the text with SettingsText,
// replacing values or labels by item number, and read it into a zeroed record, so an item that was
// not read shows as 0 or an empty string. Tests of values kept from an earlier reading call
// ParseScanSettingsText on a record that is already filled. ReadScanSettings is tested through
// files: it fills the shared state.settings or ends the process, so its failures run as exit
// tests. The limit checks start from the shipped file and change one field per case.
ScanSettings Parse(const std::string& text, bool* ok = nullptr) {
    ScanSettings s{};
    bool r = ParseScanSettingsText(text.data(), text.size(), s);
    if (ok) *ok = r;
    return s;
}

// Many expected values carry their item number: item05 holds 5.25 and item23 holds 123. A reader
// that slips by one item therefore gives a visibly wrong number instead of a plausible one.
TEST(ScanSettingsReader, EveryItemLandsInItsField) {
    bool ok = false;
    ScanSettings s = Parse(SettingsText(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_FLOAT_EQ(s.version, 3.2f);
    EXPECT_DOUBLE_EQ(s.sitelongitude, 3.25);
    EXPECT_DOUBLE_EQ(s.sitelatitude, 4.25);
    EXPECT_DOUBLE_EQ(s.item05, 5.25);
    EXPECT_EQ(s.startmonth, 3);
    EXPECT_EQ(s.startday, 15);
    EXPECT_EQ(s.startyear, 1998);
    EXPECT_EQ(s.starthour, 15);
    EXPECT_EQ(s.startminute, 45);
    EXPECT_EQ(s.startsecond, 7);
    EXPECT_DOUBLE_EQ(s.rahours, 12.5);
    EXPECT_DOUBLE_EQ(s.raminutes, 30.25);
    EXPECT_DOUBLE_EQ(s.decdegrees, -45.5);
    EXPECT_DOUBLE_EQ(s.decminutes, 10.75);
    EXPECT_DOUBLE_EQ(s.colscale, 10.25);
    EXPECT_DOUBLE_EQ(s.rowscale, 11.25);
    EXPECT_DOUBLE_EQ(s.item12, 12.25);
    EXPECT_DOUBLE_EQ(s.item18, 18.25);
    EXPECT_DOUBLE_EQ(s.magslope, 20.25);
    EXPECT_DOUBLE_EQ(s.magzeropoint, 21.25);
    EXPECT_EQ(s.item23, 123);
    EXPECT_EQ(s.kprimary, 10);
    EXPECT_EQ(s.secondaryscale, 3);
    EXPECT_EQ(s.kmle, 6);
    EXPECT_EQ(s.kbin, 7);
    EXPECT_DOUBLE_EQ(s.hnrthreshold, 12.5);
    EXPECT_EQ(s.nband, 50);
    EXPECT_EQ(s.refineswath, 5);
    EXPECT_EQ(s.angleshift, 1);
    EXPECT_EQ(s.nangles, 21);
    EXPECT_DOUBLE_EQ(s.angledegrees, 10.0);
    EXPECT_DOUBLE_EQ(s.item35, 35.25);
    EXPECT_DOUBLE_EQ(s.item37, 37.25);
    EXPECT_EQ(s.inputsource, 2);
    EXPECT_EQ(s.velmleflag, 1);
    EXPECT_EQ(s.item41, 141);
    EXPECT_EQ(s.item43, 143);
    EXPECT_EQ(s.extentbyphi, 1);
    EXPECT_EQ(s.horizontalreject, 0);
    EXPECT_EQ(s.minhalflength, 2);
    EXPECT_EQ(s.item47, 147);
    EXPECT_EQ(s.quietalert, 8);
    EXPECT_EQ(s.item49, 149);
    EXPECT_EQ(s.limittop, 2);
    // The limits are stored as written, even beyond any frame size, because the parser is given no
    // frame to clip them to.
    EXPECT_EQ(s.limitbottom, 9999);
    EXPECT_EQ(s.limitleft, 3);
    EXPECT_EQ(s.limitright, 9998);
    // Four different negative numbers show both that the sign is kept and that no two edges are
    // swapped.
    EXPECT_EQ(s.zonetop, -1);
    EXPECT_EQ(s.zonebottom, -2);
    EXPECT_EQ(s.zoneleft, -3);
    EXPECT_EQ(s.zoneright, -4);
    EXPECT_EQ(s.item61, 161);
    EXPECT_EQ(s.item62, 162);
    EXPECT_EQ(s.primaryshift, 5);
    EXPECT_EQ(s.secondaryshift, 4);
    EXPECT_EQ(s.tertiaryshift, 6);
    EXPECT_EQ(s.item68, 168);
    // Spaces do not end a text value, so all three words must arrive.
    EXPECT_STREQ(s.item69, "text value 69");
    EXPECT_STREQ(s.item70, "text value 70");
    EXPECT_STREQ(s.outputfolder, "no_such_output_prefix");
    EXPECT_STREQ(s.item72, "text value 72");
    EXPECT_STREQ(s.item73, "text value 73");
    EXPECT_EQ(s.item74, 174);
    EXPECT_EQ(s.item79, 179);
}

// As floats, 2.8 lies slightly below its decimal value and 3.2 slightly above, so comparing a
// float version with double constants would refuse both limits. A nan compares false with
// everything, so a check that only looked for values outside the range could let it through.
TEST(ScanSettingsReader, VersionRangeIncludesBothLimits) {
    struct Case {
        const char* version;
        bool accepted;
    } cases[] = {{"2.8", true},  {"3.2", true}, {"3.0", true},   {"2.79", false},
                 {"3.3", false}, {"0", false},  {"-3.2", false}, {"nan", false}};
    for (const Case& c : cases) {
        bool ok = true;
        ScanSettings s = Parse(SettingsText({{1, c.version}}), &ok);
        EXPECT_EQ(ok, c.accepted) << c.version;
        if (!c.accepted) {
            // The text gives kprimary as 10, so a 0 left from the zeroed record shows that reading
            // stopped at the version.
            EXPECT_EQ(s.kprimary, 0) << "nothing after a refused version is read";
        }
    }
}

TEST(ScanSettingsReader, FirstLineWithoutEqualsGivesVersionZero) {
    // The rest of the file still has '=' signs: none of their numbers may become the version.
    std::string text = SettingsText();
    // Only the characters before the line break are replaced, so item 2 still starts on its own
    // line. The new line names 3.2, an accepted version, but without '=' it must not count.
    text.replace(0, text.find('\n'), "KVR engine settings version 3.2");
    bool ok = true;
    ScanSettings s = Parse(text, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.version, 0.0f);
}

// An apostrophe and an opening square bracket end the value too, while the last case lists
// characters that are kept, among them the space, the backslash and '='.
TEST(ScanSettingsReader, TextValueEndsAtTabOrQuotationMark) {
    struct Case {
        std::string value;
        const char* kept;
    } cases[] = {
        {"out\tfolder", "out"},
        {"out\"folder\"", "out"},
        {"it's", "it"},
        {"a[1]", "a"},
        {"C:\\kvr\\out_dir/run-1 {x}=y~!@#$%&*()+|?.,<>;`^",
         "C:\\kvr\\out_dir/run-1 {x}=y~!@#$%&*()+|?.,<>;`^"},
    };
    for (const Case& c : cases) {
        ScanSettings s = Parse(SettingsText({{71, c.value}}));
        EXPECT_STREQ(s.outputfolder, c.kept) << c.value;
        // The rest of the cut value becomes part of the next label; the next items still read.
        EXPECT_STREQ(s.item72, "text value 72") << c.value;
        EXPECT_EQ(s.item79, 179) << c.value;
    }
}

TEST(ScanSettingsReader, OverlongTextValueIsCutAt79Characters) {
    // The value has 79 + 3 + 40 = 122 characters. The part cut off contains '=', so if it were
    // left for the next label to run over, item 72 would read as "c" followed by the d's.
    std::string value = std::string(79, 'a') + "b=c" + std::string(40, 'd');
    ScanSettings s = Parse(SettingsText({{71, value}}));
    EXPECT_EQ(std::string(s.outputfolder), std::string(79, 'a'));
    EXPECT_STREQ(s.item72, "text value 72");
    EXPECT_EQ(s.item74, 174);
}

TEST(ScanSettingsReader, LabelsOf80CharactersOrMoreKeepTheirValueInPlace) {
    // A label of 79 characters (with its line break) is the longest the format holds whole; longer
    // labels, of a value item or of a heading, are cut and skipped, and every item keeps its value.
    std::string long79 = "\n" + std::string(78, 'x');
    std::string long200 = "\n  " + std::string(197, 'y');
    for (const std::string& label : {long79, long200}) {
        ScanSettings s = Parse(SettingsText({}, {{24, label}, {29, label}, {71, label}}));
        // The fields checked lie on both sides of the replaced labels, so a long label that lost
        // its value or swallowed the next item would show as a wrong number here.
        EXPECT_EQ(s.item23, 123);
        EXPECT_EQ(s.kprimary, 10) << label.size();
        EXPECT_EQ(s.secondaryscale, 3);
        EXPECT_DOUBLE_EQ(s.hnrthreshold, 12.5);
        EXPECT_EQ(s.nband, 50) << "heading label of " << label.size();
        EXPECT_STREQ(s.outputfolder, "no_such_output_prefix");
        EXPECT_EQ(s.item79, 179);
    }
}

TEST(ScanSettingsReader, FileEndingEarlyLeavesLaterFieldsAsTheyWere) {
    std::string text = SettingsText();
    // This relies on the fixture's label wording. If the label were not found, substr would keep
    // the whole text and inputsource would read 2 instead of staying 77.
    text = text.substr(0, text.find("  Item 39,")); // items 1..38 only
    ScanSettings s{};
    // The preset values differ from those in the full text (2, 9999 and the output prefix), so a
    // field that was read after all cannot pass for one left alone.
    s.inputsource = 77;
    s.limitbottom = 555;
    std::strcpy(s.outputfolder, "earlier");
    // Running out of text after a valid version counts as success, so the caller gets no sign that
    // later items were absent.
    ASSERT_TRUE(ParseScanSettingsText(text.data(), text.size(), s));
    EXPECT_EQ(s.kprimary, 10);
    EXPECT_DOUBLE_EQ(s.item37, 37.25);
    EXPECT_EQ(s.inputsource, 77);
    EXPECT_EQ(s.limitbottom, 555);
    EXPECT_STREQ(s.outputfolder, "earlier");
}

TEST(ScanSettingsReader, UnreadableValueKeepsPreviousReadingAndLaterItemsStillRead) {
    // The first reading stores 13 rather than the fixture's usual 10, so after "abc" a kept value
    // can be told from a default or a zero.
    ScanSettings s = Parse(SettingsText({{24, "13"}}));
    ASSERT_EQ(s.kprimary, 13);
    std::string text = SettingsText({{24, "abc"}});
    ASSERT_TRUE(ParseScanSettingsText(text.data(), text.size(), s));
    EXPECT_EQ(s.kprimary, 13);
    EXPECT_EQ(s.secondaryscale, 3);
    EXPECT_EQ(s.item79, 179);
}

TEST(ScanSettingsReader, ShippedFileHasShortLabelsAndReads) {
    std::ifstream in(std::string(KVR_SOURCE_DIR) + "/config/program/LASTSETTINGS.txt", std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    // A file that cannot be opened also ends up as empty text, so this stops the test before the
    // line checks, which would have nothing to loop over.
    ASSERT_FALSE(text.empty());

    // Every label (from the end of the previous line to its '=' or ':') is under 80 characters, so the
    // file also reads with unbounded labels.
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        size_t end = line.find('=');
        // A heading line has no '=', so its label ends at the colon. Looking for '=' first keeps a
        // colon elsewhere in a value line from being taken as the end.
        if (end == std::string::npos) end = line.find(':');
        ASSERT_NE(end, std::string::npos) << line;
        // getline drops the line break that belongs to the next label, and the + 1 puts it back:
        // '=' at index 78 gives 79 and passes, index 79 gives 80 and fails.
        EXPECT_LT(end + 1, 80u) << line;
        ++count;
    }
    // Headings are numbered like value items, so the file has one line for each of the 79 items.
    EXPECT_EQ(count, 79);

    bool ok = false;
    ScanSettings s = Parse(text, &ok);
    ASSERT_TRUE(ok);
    EXPECT_FLOAT_EQ(s.version, 3.2f);
    EXPECT_EQ(s.startyear, 2000);
    EXPECT_EQ(s.kprimary, 10);
    EXPECT_EQ(s.nangles, 21);
    EXPECT_EQ(s.inputsource, 2);
    EXPECT_EQ(s.zoneright, -1);
    EXPECT_EQ(s.primaryshift, 5);
    EXPECT_STREQ(s.outputfolder, "engine_output");
    EXPECT_STREQ(s.item73, "none");
    EXPECT_EQ(s.item79, 0);
}

TEST(ScanSettingsReader, ReadScanSettingsFillsTheEngineRecordAgainEachTime) {
    std::string path = setup_test::WriteTempFile("settings_reread.txt", SettingsText({{24, "5"}}));
    ReadScanSettings(path);
    EXPECT_EQ(state.settings.kprimary, 5);
    // The same name overwrites the first file, so path stays valid. state.settings keeps the
    // second reading after this test ends.
    setup_test::WriteTempFile("settings_reread.txt", SettingsText({{24, "12"}}));
    ReadScanSettings(path);
    EXPECT_EQ(state.settings.kprimary, 12);
}

TEST(ScanSettingsReaderDeath, MissingFileStopsWithItsMessage) {
    std::string path = setup_test::TestDir() + "no_such_dir/LASTSETTINGS.txt";
    // The statement runs in a child process, and the pattern is matched against that child's
    // stderr. ConsoleToStderr must therefore come before the read, inside the block, or the
    // message would not be seen.
    EXPECT_EXIT(
        {
            setup_test::ConsoleToStderr();
            ReadScanSettings(path);
        },
        ::testing::ExitedWithCode(1),
        " ====> Could NOT open .*no_such_dir/LASTSETTINGS.txt file \n Enter any number and CR to exit "
        "program \n");
}

TEST(ScanSettingsReaderDeath, WrongVersionStopsWithTheValueRead) {
    std::string path = setup_test::WriteTempFile("settings_279.txt", SettingsText({{1, "2.79"}}));
    EXPECT_EXIT(
        {
            setup_test::ConsoleToStderr();
            ReadScanSettings(path);
        },
        ::testing::ExitedWithCode(1),
        "\n ===> .*settings_279.txt file is NOT version compatible 2.790000 \n\n Enter any number");
    std::string text = SettingsText();
    // With no '=' on the first line the version stays zero, which is why the message ends in
    // 0.000000.
    text.replace(0, text.find('\n'), "no version here");
    path = setup_test::WriteTempFile("settings_noeq.txt", text);
    EXPECT_EXIT(
        {
            setup_test::ConsoleToStderr();
            ReadScanSettings(path);
        },
        ::testing::ExitedWithCode(1), "settings_noeq.txt file is NOT version compatible 0.000000 \n");
}

} // namespace

// --- the start-up check of a reading against the engine's limits ---------------------------------------

namespace {

ScanSettings Shipped() {
    std::ifstream in(std::string(KVR_SOURCE_DIR) + "/config/program/LASTSETTINGS.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    bool ok = false;
    ScanSettings s = Parse(text.str(), &ok);
    // An ASSERT cannot be used in a function that returns a value, so after a failed reading the
    // caller still goes on with the record.
    EXPECT_TRUE(ok);
    return s;
}

} // namespace

// The shipped window reaches to 9999, far past each of these frames, and must still pass: the
// check asks only that some row and column remain inside.
TEST(CheckScanSettings, ShippedSettingsPassForEveryFrameSize) {
    ScanSettings s = Shipped();
    char message[512] = "";
    for (auto [rows, cols] :
         {std::pair{240, 320}, std::pair{480, 640}, std::pair{576, 720}, std::pair{1080, 1920}})
        EXPECT_TRUE(CheckScanSettings("LASTSETTINGS.txt", s, rows, cols, message, sizeof message)) << message;
}

TEST(CheckScanSettings, ValuesTheEngineWouldStopOnAreRefusedNamingItemAndValue) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(ScanSettings&);
        const char* message;
    } cases[] = {
        {"kprimary above", [](ScanSettings& s) { s.kprimary = 99; },
         "item 24 (kprimary, primary filter k) = 99 must be 4 to 13"},
        {"kprimary below", [](ScanSettings& s) { s.kprimary = 3; },
         "item 24 (kprimary, primary filter k) = 3 must be"},
        {"input mode asks the console", [](ScanSettings& s) { s.inputsource = 0; },
         "item 39 (inputsource, input mode) = 0"},
        {"input mode stops", [](ScanSettings& s) { s.inputsource = 5; },
         "item 39 (inputsource, input mode) = 5"},
        {"band count", [](ScanSettings& s) { s.nband = 901; },
         "item 30 (nband, band count) = 901 must be at most 900"},
        {"refine swath", [](ScanSettings& s) { s.refineswath = 11; },
         "item 31 (refineswath, refine swath half-width) = 11"},
        {"negative swath", [](ScanSettings& s) { s.refineswath = -1; },
         "item 31 (refineswath, refine swath half-width) = -1"},
        {"slant angles", [](ScanSettings& s) { s.nangles = 82; },
         "item 33 (nangles, number of slant angles) = 82"},
        {"no slant angle", [](ScanSettings& s) { s.nangles = 0; },
         "item 33 (nangles, number of slant angles) = 0"},
        {"slant angle too wide", [](ScanSettings& s) { s.angledegrees = 46; },
         "item 34 (angledegrees, largest slant angle) = 46"},
        {"slant angle zero", [](ScanSettings& s) { s.angledegrees = 0; },
         "item 34 (angledegrees, largest slant angle) = 0"},
        {"window below the frame", [](ScanSettings& s) { s.limittop = 480; },
         "items 51 to 54 (processing window rows 480 to 9999, columns 0 to 9999) must keep a row and a "
         "column of the 640 x 480 frame"},
        {"window right of the frame", [](ScanSettings& s) { s.limitleft = 700; }, "columns 700 to 9999"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh reading, so the changed field is the only possible cause
        // of the refusal.
        ScanSettings s = Shipped();
        c.change(s);
        char message[512] = "";
        // Rows come before columns in the call, while the message gives the frame as width x
        // height, 640 x 480.
        EXPECT_FALSE(CheckScanSettings("/st/LASTSETTINGS.txt", s, 480, 640, message, sizeof message))
            << c.what;
        EXPECT_NE(std::strstr(message, " Engine settings file /st/LASTSETTINGS.txt: "), nullptr) << message;
        // The expected text is searched for as a part of the message, so a case may give just its
        // item and value.
        EXPECT_NE(std::strstr(message, c.message), nullptr) << c.what << ": " << message;
    }
    // The window is judged on the frame: the last row of a 480-row frame is still a window.
    ScanSettings s = Shipped();
    // Rows count from 0, so 479 is the last row of a 480-row frame and 480 is already outside. For
    // the 240-row frame below, whose last row is 239, the same setting leaves nothing.
    s.limittop = 479;
    char message[512] = "";
    EXPECT_TRUE(CheckScanSettings("LASTSETTINGS.txt", s, 480, 640, message, sizeof message)) << message;
    EXPECT_FALSE(CheckScanSettings("LASTSETTINGS.txt", s, 240, 320, message, sizeof message));
}
