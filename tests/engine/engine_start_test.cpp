// Per-file engine start: what it prints in each input mode, the clamping of the windows, the peaks per
// call, the reset of the scanning state, and the sizes it refuses.
#include "engine/engine_start.h"
#include "engine/engine_state.h"
#include "engine/hough.h"
#include "setup_fixture.h"

#include <cmath>
#include <cstring>

using namespace engine;
using setup_test::SettingsText;
using setup_test::WriteTempFile;

namespace {

// Starts the engine on settings files written for each test and checks what a start leaves in the
// global state or prints. StartFile makes the start calls in order; tests that call it repeatedly
// show what is read again or cleared between files. Starts that may end the process go through
// StartWithInput in a death test's child, where the given text serves as the console input. There
// exit code 0 means that the start returned, and 1 that the engine stopped.
std::string SettingsFile(const std::string& name, const std::map<int, std::string>& values = {}) {
    return WriteTempFile(name, SettingsText(values));
}

// The three start operations of the detection worker, with the engine's console output off.
void StartFile(int nrow, int ncol, const std::string& path, int maxpeaks = 10) {
    state.verbose = 0;
    ResetFrameRing();
    ScanBanner();
    ScanStart((int16_t)nrow, path, (int16_t)ncol, (int16_t)ncol, maxpeaks);
}

// Only for starts that return: one that stops the engine would end the whole test program.
std::string StartOutput(int nrow, int ncol, const std::string& path) {
    ::testing::internal::CaptureStdout();
    StartFile(nrow, ncol, path);
    return ::testing::internal::GetCapturedStdout();
}

// Setting 39 selects the input mode, 2 being live. The second pass shows that the line is printed
// for each file and not just once per process.
TEST(EngineStart, LiveModePrintsOnlyItsStartLineAtEveryFile) {
    std::string path = SettingsFile("start_live.txt", {{39, "2"}});
    for (int file = 0; file < 2; ++file)
        EXPECT_EQ(StartOutput(480, 640, path), "\n\n Beginning Live Scanning \n\n") << file;
    EXPECT_EQ(state.autoflag, 1);
    EXPECT_FLOAT_EQ(state.engineversion, 3.2f);
    EXPECT_DOUBLE_EQ(state.pi, std::acos(-1.0));
}

// The two newlines also open the live output, so these modes lack only the start line. An unknown
// mode such as 9 is no error.
TEST(EngineStart, BuiltInTestAndUnknownModesPrintNoStartLine) {
    std::string path = SettingsFile("start_bit.txt", {{39, "1"}});
    EXPECT_EQ(StartOutput(480, 640, path), "\n\n");
    // Element 2 of the date is the year, which the built-in test sets by itself.
    EXPECT_EQ(state.imagerydate[2], 1998);
    path = SettingsFile("start_mode9.txt", {{39, "9"}});
    EXPECT_EQ(StartOutput(480, 640, path), "\n\n");
}

TEST(EngineStart, WindowsAreClampedAndReadAgainForTheNextFile) {
    // Settings 51 to 54 are the processing window and 56 to 59 the zone, each as top, bottom,
    // left, right. In a 480 x 640 image 999 becomes 479, 700 becomes 639 and negative values
    // become 0, while 10 is in range and stays.
    std::string path = SettingsFile(
        "start_clamp.txt",
        {{51, "-3"}, {52, "999"}, {53, "-1"}, {54, "700"}, {56, "-7"}, {57, "600"}, {58, "-5"}, {59, "10"}});
    StartFile(480, 640, path);
    // A reference, so the checks after each later start see the new values.
    const ScanSettings& s = state.settings;
    EXPECT_EQ(s.limittop, 0);
    EXPECT_EQ(s.limitbottom, 479);
    EXPECT_EQ(s.limitleft, 0);
    EXPECT_EQ(s.limitright, 639);
    EXPECT_EQ(s.zonetop, 0);
    EXPECT_EQ(s.zonebottom, 479);
    EXPECT_EQ(s.zoneleft, 0);
    EXPECT_EQ(s.zoneright, 10);
    // The next file, smaller, clamps the file's values again (not the previous clamped ones).
    StartFile(240, 320, path);
    EXPECT_EQ(s.limitbottom, 239);
    EXPECT_EQ(s.limitright, 319);
    EXPECT_EQ(s.zonebottom, 239);
    EXPECT_EQ(s.zoneright, 10);
    // Back at 480 rows the bottom is 479 again, from the file's 999; a kept clamp would have left
    // it at 239.
    StartFile(480, 640, path);
    EXPECT_EQ(s.limitbottom, 479);
}

// The wanted peaks are divided by 4 and rounded up, with at least 1 per call, and an accumulation
// takes 4 calls' worth: 10 gives 3 and 12, 41 gives 11 and 44, 0 gives 1 and 4.
TEST(EngineStart, PeaksPerCallFromTheWantedPeaks) {
    struct Case {
        int maxpeaks, perCall, perAccumulation;
    } cases[] = {{1, 1, 4}, {10, 3, 12}, {0, 1, 4}, {4, 1, 4}, {5, 2, 8}, {41, 11, 44}};
    std::string path = SettingsFile("start_peaks.txt");
    for (const Case& c : cases) {
        StartFile(480, 640, path, c.maxpeaks);
        EXPECT_EQ(state.peaks_per_call, c.perCall) << c.maxpeaks;
        EXPECT_EQ(state.peaks_per_accumulation, c.perAccumulation) << c.maxpeaks;
    }
}

// Each trace differs from the value a start sets, so a field that the start forgets keeps its
// trace and fails its check.
TEST(EngineStart, ScanningStateIsResetForEveryFile) {
    std::string path = SettingsFile("start_reset.txt");
    StartFile(480, 640, path);
    EngineState& e = state;
    // A file's scanning leaves its traces...
    e.ringpos = 17;
    e.filecount = 300;
    e.spinning = 0;
    e.curbank = 1;
    e.donebank = 0;
    e.pairphase = 3;
    e.workingcount[0] = 5;
    e.workingcount[1] = 7;
    e.outputcount[1] = 2;
    e.found = 1;
    e.primarysteps = 100;
    e.secondarysteps = 40;
    e.tertiarydone = 1;
    e.thinlevel = 9;
    e.randomcursor = 1234;
    // The first cell of one bank and the last of the other (1067 rho by 72 phi values), so
    // clearing only part of the array would show.
    HoughCell(0, 0, 0) = 5;
    HoughCell(1, 1066, 71) = 6;
    // ...and traces in the scanning stages' own work areas: block grid, track lists, peak frame.
    e.blkcount[17] = 3;
    e.noccupied = 12;
    e.nswath = 40;
    e.nrowexc = 1;
    // One exceedance in column 200 with value 99, stored as row 100 of the excess image that
    // ExcessImage(1, 7) returns.
    e.rowexc[0] = {200, 198, 99};
    Store_Excess_Row(100, 7, 1);
    // Makes sure the trace is really there; otherwise the later check for 0 would prove nothing.
    ASSERT_EQ(ExcessImage(1, 7)[100 * e.stride + 200], 99);
    e.nframelist[5] = 7;
    e.peakframe = 11;
    // ...which the next start clears, on its own, as any caller of the start gets it.
    StartFile(480, 640, path);
    EXPECT_EQ(e.ringpos, 0);
    EXPECT_EQ(e.filecount, 0);
    // The banks swap back: the start works on bank 0 and counts bank 1 as done, the reverse of the
    // traces.
    EXPECT_EQ(e.spinning, 1);
    EXPECT_EQ(e.curbank, 0);
    EXPECT_EQ(e.donebank, 1);
    // The phase begins below zero, so clearing it to 0 with the other counters would be wrong.
    EXPECT_EQ(e.pairphase, -6);
    EXPECT_EQ(e.workingcount[0] + e.workingcount[1] + e.outputcount[1], 0);
    EXPECT_EQ(e.found, 0);
    EXPECT_EQ(e.primarysteps + e.secondarysteps + e.tertiarydone, 0);
    EXPECT_EQ(e.thinlevel, 0);
    EXPECT_EQ(e.randomcursor, 0);
    EXPECT_EQ(HoughCell(0, 0, 0), 0);
    EXPECT_EQ(HoughCell(1, 1066, 71), 0);
    EXPECT_EQ(e.blkcount[17], 0);
    EXPECT_EQ(e.noccupied, 0);
    EXPECT_EQ(e.nswath, 0);
    EXPECT_EQ(e.nrowexc, 0);
    EXPECT_EQ(e.nframelist[5], 0);
    EXPECT_EQ(e.peakframe, 0);
    EXPECT_EQ(ExcessImage(1, 7)[100 * e.stride + 200], 0);
    // From here on the sizes derived from the image and settings, which must be in place again
    // after the clearing.
    EXPECT_EQ(e.nframe, 8);
    EXPECT_EQ(e.nhough, 8);
    EXPECT_EQ(e.noverlap, 2);
    EXPECT_EQ(e.width, 640);
    EXPECT_EQ(e.nphi, 72);
    EXPECT_EQ(e.nrho, 1067);
}

TEST(EngineStart, NextFileTakesTheEditedSettings) {
    std::string path = SettingsFile("start_edit.txt", {{24, "6"}});
    StartFile(480, 640, path);
    EXPECT_EQ(state.settings.kprimary, 6);
    // Writes over the same file name, so the path kept from the first call now leads to the new
    // text.
    SettingsFile("start_edit.txt", {{24, "11"}});
    StartFile(480, 640, path);
    EXPECT_EQ(state.settings.kprimary, 11);
}

// Runs a start whose console input is the given text (stdout to stderr for matching) and ends the
// process with 0 when the start returns.
void StartWithInput(int nrow, int ncol, const std::string& settings, const std::string& input) {
    std::string in = WriteTempFile("start_input.txt", input);
    // Text still buffered must leave before the redirection, or it would reach stderr and upset
    // patterns anchored at the start.
    std::fflush(stdout);
    dup2(2, 1);
    // An abort ends by signal, so it matches neither expected exit code and a setup failure cannot
    // pass for a result.
    if (!std::freopen(in.c_str(), "r", stdin)) std::abort();
    StartFile(nrow, ncol, settings);
    // _exit does not flush stdio, so the last output would be lost without this.
    std::fflush(stdout);
    _exit(0);
}

// The dates with a two-digit year and without any date are refused, and the third is taken. The
// date in the expected output belongs to the prompt: it reads the same before every answer.
TEST(EngineStartDeath, VideotapeModeAsksForTheDateUntilAFourDigitYear) {
    std::string prefix = setup_test::TestDir() + "kvr_tape_out";
    // An existing .met file under the output prefix makes the name count as taken. The start
    // prints its notice and still goes on to the playback prompt.
    WriteTempFile("kvr_tape_out.met", "");
    std::string path = SettingsFile("start_tape.txt", {{39, "0"}, {71, prefix}});
    EXPECT_EXIT(
        StartWithInput(480, 640, path, "3/15/98 15:45:00\nnot a date\n3/15/1998 15:45:00\n"),
        ::testing::ExitedWithCode(0),
        "^\n Enter imagery date & UT   3/15/1998 15:45:00\n =====> Use a four digit year designation \n"
        "\n Enter imagery date & UT   3/15/1998 15:45:00\n =====> Use a four digit year designation \n"
        "\n Enter imagery date & UT   3/15/1998 15:45:00\n"
        "\n\n ====> File name already exists, try another\n\n"
        " Start the videotape playback unit then \n"
        " Press RETURN at your desired time reference point to begin scanning \n\n$");
}

// The single answer is refused and the second prompt meets the end of input, which must end the
// process with 1 rather than repeat the prompt.
TEST(EngineStartDeath, VideotapeModeAtEndOfInputStopsInsteadOfAskingForever) {
    std::string path = SettingsFile("start_tape_eof.txt", {{39, "0"}});
    EXPECT_EXIT(
        StartWithInput(480, 640, path, "3/15/98 15:45:00\n"), ::testing::ExitedWithCode(1),
        "Use a four digit year designation \n\n Enter imagery date.*\n\n Enter any number and CR to exit "
        "program \n$");
}

TEST(EngineStartDeath, FileModesStopForWantOfTheAutomaticRunDate) {
    // Mode 5 with an existing output name: the missing automatic-run date stops the engine before the
    // name check and the start line.
    std::string prefix = setup_test::TestDir() + "kvr_u1_out";
    // Would bring up the notice of a taken name if that check were reached; the pattern, anchored
    // at both ends, has no room for it.
    WriteTempFile("kvr_u1_out.met", "");
    for (const char* mode : {"5", "3", "7"}) {
        std::string path =
            SettingsFile(std::string("start_mode") + mode + ".txt", {{39, mode}, {71, prefix}});
        EXPECT_EXIT(StartWithInput(480, 640, path, ""), ::testing::ExitedWithCode(1),
                    "^ =====> Use a four digit year designation in autorun.txt file\n"
                    "\n Enter any number and CR to exit program \n$")
            << mode;
    }
}

// The ring checks come first and print their line without an error box, hence the anchored
// patterns. 1078 is below the ring's limit but leaves 2 over from 4, so it fails only in the later
// dimension checks, whose box precedes the message.
TEST(EngineStartDeath, ImagesBeyondTheFrameRingOrTheLimitsStop) {
    std::string path = SettingsFile("start_sizes.txt");
    EXPECT_EXIT(
        StartWithInput(1084, 640, path, ""), ::testing::ExitedWithCode(1),
        "^ Number of data rows exceeds FG internal circular buffer dimension fg_maxrow \n\n Enter any");
    EXPECT_EXIT(
        StartWithInput(480, 1924, path, ""), ::testing::ExitedWithCode(1),
        "^ Number of data columns exceeds FG internal circular buffer dimension fg_maxcol \n\n Enter any");
    // 1078 rows fit the ring but not the block grid.
    EXPECT_EXIT(StartWithInput(1078, 640, path, ""), ::testing::ExitedWithCode(1),
                "nrow % blksize must equal zero: 1078 % 4\n"
                "  \n\n Skyrake processing complete \n");
}

TEST(EngineStartDeath, SettingsTheScanCannotUseStopWithTheirMessage) {
    struct Case {
        const char* what;
        std::map<int, std::string> values;
        const char* message;
    };
    // Each clamp touches only the side that is out of range: a left column of 700 stays while the
    // right one is held at 639, which leaves nothing between them. Rows 200 to 100 are both inside
    // the image, so no clamp changes them. The other bounds shown, such as row 2 and column 3,
    // come from the default settings text.
    const Case cases[] = {
        // Settings written for a wider or taller camera: nothing of the window is left after the clamps.
        {"left column beyond the image",
         {{53, "700"}},
         " Processing window is empty:  rows 2 to 479, columns 700 to 639\n"},
        {"top row beyond the image",
         {{51, "500"}},
         " Processing window is empty:  rows 500 to 479, columns 3 to 639\n"},
        {"bottom row above the top",
         {{51, "200"}, {52, "100"}},
         " Processing window is empty:  rows 200 to 100, columns 3 to 639\n"},
        {"negative slant angle",
         {{34, "-30"}},
         " Slant angle range must lie between 0 and 90 degrees:  -30.000000\n"},
        {"slant angle of 90 degrees",
         {{34, "90"}},
         " Slant angle range must lie between 0 and 90 degrees:  90.000000\n"},
        {"slant angle past 90 degrees",
         {{34, "135"}},
         " Slant angle range must lie between 0 and 90 degrees:  135.000000\n"},
        {"slant angle not a number",
         {{34, "nan"}},
         " Slant angle range must lie between 0 and 90 degrees:  nan\n"},
    };
    for (const Case& c : cases) {
        std::string path = SettingsFile("start_unusable.txt", c.values);
        // The completion text must follow the message directly, so a second error box would fail
        // the match.
        EXPECT_EXIT(StartWithInput(480, 640, path, ""), ::testing::ExitedWithCode(1),
                    std::string("Skyrake Error Message.*\n.*\n.*\n") + c.message +
                        "  \n\n Skyrake processing complete \n\n Enter any number and CR to exit program \n$")
            << c.what;
    }
}

TEST(EngineStart, ImagesTheEngineTakes) {
    // EngineTakesImage answers with a bool where a start would end the process. 0 and -4 are
    // multiples of 4 and need their own refusal. 65536 + 480 would turn into 480 in 16 bits, so
    // the size has to be judged before it is narrowed.
    struct Case {
        int nrow, ncol;
        bool takes;
    } cases[] = {{480, 640, true},    {488, 720, true},    {1080, 1920, true},       {48, 96, true},
                 {1084, 1920, false}, {1080, 1924, false}, {482, 640, false},        {480, 642, false},
                 {0, 640, false},     {480, -4, false},    {65536 + 480, 640, false}};
    for (const Case& c : cases)
        EXPECT_EQ(EngineTakesImage(c.nrow, c.ncol), c.takes) << c.nrow << "x" << c.ncol;
}

TEST(EngineStartDeath, MissingSettingsFileStops) {
    // No SettingsFile call here, so the test itself writes nothing at this path. The start must
    // stop instead of going on with the settings of an earlier file.
    std::string path = setup_test::TestDir() + "missing_dir/LASTSETTINGS.txt";
    EXPECT_EXIT(StartWithInput(480, 640, path, ""), ::testing::ExitedWithCode(1),
                "^ ====> Could NOT open .*missing_dir/LASTSETTINGS.txt file \n Enter any number");
}

} // namespace
