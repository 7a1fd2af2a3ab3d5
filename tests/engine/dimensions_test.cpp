// Dimension checks of the engine: which sizes and settings pass, which error numbers they raise, the
// boxes and messages of a failed start, the derived values, and the random generator with its table.
#include "engine/dimensions.h"
#include "engine/engine_state.h"
#include "setup_fixture.h"

#include <cmath>
#include <set>

using namespace engine;
using setup_test::PrepareEngine;

namespace {

// Checks the engine's validation through its global state: PrepareEngine sets an image size and
// numbered settings, ScanDimensionsValidate returns how many checks failed and leaves a flag for
// each, and this helper gathers the flags into a set to compare. ScanDimensions is the variant
// that reports the failures and ends the process, so its failing case runs as a death test.
// Validation also refills the random table, which the later tests read. Since the state outlives
// each test, those that validate prepare the engine first.
std::set<int> RaisedFlags() {
    std::set<int> raised;
    for (int n = 0; n < nerrorflags; ++n)
        if (state.errorflag[n]) raised.insert(n);
    return raised;
}

TEST(ScanDimensions, Image480x640PassesWithItsDerivedValues) {
    PrepareEngine(480, 640);
    EXPECT_EQ(ScanDimensionsValidate(), 0);
    EXPECT_TRUE(RaisedFlags().empty());
    const EngineState& e = state;
    // Centres lie between pixels counted from 0: (480 - 1) / 2 = 239.5.
    EXPECT_FLOAT_EQ(e.rowcenter, 239.5f);
    EXPECT_FLOAT_EQ(e.colcenter, 319.5f);
    EXPECT_EQ(e.nblkrow, 120);
    EXPECT_EQ(e.nblkcol, 160);
    // Cells are counted with the fixed row length maxblkcol, not with the 160 block columns in
    // use.
    EXPECT_EQ(e.nblkcells, 120 * maxblkcol);
    // Blocks are 4 pixels wide, so row 479 falls in block 479 / 4 = 119.
    EXPECT_EQ(e.rowblk[479], 119);
    EXPECT_EQ(e.colblk[638], 159);
    // The offset is the block number times 16: column 7 is in block 1, column 639 in block 159.
    EXPECT_EQ(e.colblkoffset[7], 16);
    EXPECT_EQ(e.colblkoffset[639], 159 * 16);
    EXPECT_EQ(e.hashbase, 231);
    EXPECT_EQ(e.hashbits, 5);
    EXPECT_EQ(e.primarypower, 32);   // primaryshift 5
    EXPECT_EQ(e.secondarypower, 16); // secondaryshift 4
    EXPECT_EQ(e.maginteglimit, 4);   // velmleflag 1
    EXPECT_EQ(e.velmlelimit, 1);
    EXPECT_EQ(e.nrho, 1067);
    // The first bank pairs positions 0 to 15 and the second 16 to 31, without overlap: k = 3 gives
    // 6 and 7, then 22 and 23.
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(e.pairtable[0][k].pos[0], 2 * k);
        EXPECT_EQ(e.pairtable[0][k].pos[1], 2 * k + 1);
        EXPECT_EQ(e.pairtable[1][k].pos[0], 16 + 2 * k);
        EXPECT_EQ(e.pairtable[1][k].pos[1], 17 + 2 * k);
        EXPECT_EQ(e.pairtable[0][k].filled, 1);
        EXPECT_EQ(e.pairtable[1][k].filled, 1);
    }
}

// Setting 40 at 0 lowers maginteglimit from 4 to 2 and velmlelimit from 1 to 0. Settings 64 and 65
// are the two shifts, and even these extreme values raise no error.
TEST(ScanDimensions, DerivedLimitsFollowTheSettings) {
    PrepareEngine(480, 640, {{40, "0"}, {64, "-1"}, {65, "15"}});
    EXPECT_EQ(ScanDimensionsValidate(), 0);
    EXPECT_EQ(state.maginteglimit, 2);
    EXPECT_EQ(state.velmlelimit, 0);
    EXPECT_EQ(state.primarypower, 0);        // 1/2 truncated
    EXPECT_EQ(state.secondarypower, -32768); // 2^15 in 16 bits
}

// One size with its changed settings, keyed by setting number, and the complete set of errors
// expected, so that an extra error fails the case as well as a missing one.
struct FailureCase {
    const char* name;
    int nrow, ncol;
    std::map<int, std::string> values;
    std::set<int> raised;
};

TEST(ScanDimensions, EachCheckRaisesItsNumber) {
    // Many cases sit on both sides of a limit. 1080 rows make 270 blocks and pass; 1084 make 271
    // and break the row limit (1) and the block limit (10). 481 rows are odd (3) and leave 1 over
    // from 4 (8), while 642 columns are even and raise only 9. Window bounds are inclusive, so
    // rows 7 to 7 are a valid window. From 90 degrees on, error 34 stands alone, without the 23
    // that 89.9 raises.
    const FailureCase cases[] = {
        {"488x720", 488, 720, {}, {}},
        {"576x720", 576, 720, {}, {}},
        {"720x1280", 720, 1280, {}, {}},
        {"1080x1920 largest", 1080, 1920, {}, {}},
        {"642 columns", 480, 642, {}, {9}},
        {"642 columns in built-in test", 480, 642, {{39, "1"}}, {0, 9}},
        {"odd rows", 481, 640, {}, {3, 8}},
        {"odd columns", 480, 641, {}, {4, 9}},
        {"1084 rows: too many block rows", 1084, 640, {}, {1, 10}},
        {"1924 columns: too many block columns", 480, 1924, {}, {2, 11}},
        {"band count", 480, 640, {{30, "901"}}, {14}},
        {"band count at the limit", 480, 640, {{30, "900"}}, {}},
        {"refine swath", 480, 640, {{31, "11"}}, {22}},
        {"45 degrees", 480, 640, {{34, "45"}}, {}},
        {"45.1 degrees", 480, 640, {{34, "45.1"}}, {23}},
        {"89.9 degrees", 480, 640, {{34, "89.9"}}, {23}},
        {"90 degrees", 480, 640, {{34, "90"}}, {34}},
        {"120 degrees: a negative tangent", 480, 640, {{34, "120"}}, {34}},
        {"0 degrees", 480, 640, {{34, "0"}}, {34}},
        {"negative degrees", 480, 640, {{34, "-10"}}, {34}},
        {"degrees not a number", 480, 640, {{34, "nan"}}, {34}},
        {"smallest window", 480, 640, {{51, "7"}, {52, "7"}, {53, "9"}, {54, "9"}}, {}},
        {"window left of its right", 480, 640, {{51, "0"}, {52, "479"}, {53, "600"}, {54, "599"}}, {33}},
        {"window top below its bottom", 480, 640, {{51, "300"}, {52, "299"}, {53, "0"}, {54, "639"}}, {33}},
        {"81 angles", 480, 640, {{33, "81"}}, {}},
        {"82 angles", 480, 640, {{33, "82"}}, {25}},
        {"windows outside the image",
         480,
         640,
         {{51, "-1"}, {52, "480"}, {53, "-2"}, {54, "640"}},
         {29, 30, 31, 32}},
        {"kprimary is not checked here", 480, 640, {{24, "99"}}, {}},
    };
    for (const FailureCase& c : cases) {
        PrepareEngine(c.nrow, c.ncol, c.values);
        // The return value must equal the number of distinct flags raised, 0 for a case that
        // passes.
        EXPECT_EQ(ScanDimensionsValidate(), (int)c.raised.size()) << c.name;
        EXPECT_EQ(RaisedFlags(), c.raised) << c.name;
    }
}

// 642 columns leave 2 over from 4, so the first validation fails; a flag surviving into the second
// would refuse a good image.
TEST(ScanDimensions, FlagsAreClearedAtEveryValidation) {
    PrepareEngine(576, 642);
    EXPECT_GT(ScanDimensionsValidate(), 0);
    PrepareEngine(480, 640);
    EXPECT_EQ(ScanDimensionsValidate(), 0);
    EXPECT_TRUE(RaisedFlags().empty());
}

// ScanErrorReport prints the message of the number it is given without testing the condition,
// hence "482 > 1080" for error 1 here. Number 35 has no message and gives the box alone.
TEST(ScanDimensions, ErrorReportPrintsTheBoxAndTheNumberedMessage) {
    PrepareEngine(482, 640);
    const std::string box = "                                                   \n"
                            "////////////////////////////////////////////////// \n"
                            "///////////// Skyrake Error Message /////////// \n"
                            "////////////////////////////////////////////////// \n"
                            "                                                   \n";
    struct Case {
        int n;
        std::string message;
    } cases[] = {
        {8, " nrow % blksize must equal zero: 482 % 4\n"},
        {6, " Exceeded # of available fg buffers:  32 > 32\n"},
        {1, " Exceeded maxrow dimension:  482 > 1080\n"},
        {17, " No hough cells found = HIGHHOUGH\n"},
        {33, " Processing window is empty:  rows 0 to 481, columns 0 to 639\n"},
        {35, ""},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        ScanErrorReport(c.n);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), box + c.message) << c.n;
    }
}

// Rows 0 to 239 are 240 of 480 at full width, which makes the 50%.
TEST(ScanDimensions, ProcessingRegionLineOnlyWithConsoleOutput) {
    PrepareEngine(480, 640, {{51, "0"}, {52, "239"}, {53, "0"}, {54, "639"}});
    ::testing::internal::CaptureStdout();
    ScanDimensionsValidate();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    state.verbose = 1;
    ::testing::internal::CaptureStdout();
    ScanDimensionsValidate();
    // Switched off again because the state is shared with the tests that follow.
    state.verbose = 0;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), " Processing region is 50% of image size \n");
}

// The death test's child process takes the exit, and the pattern is matched against stderr, so the
// console output is sent there first. Both errors must be reported before the stop, not just the
// first.
TEST(ScanDimensionsDeath, TwoFailuresGiveTwoBoxesInNumberOrderThenTheStop) {
    // 482 rows (error 8, not a multiple of 4) and 45.1 degrees (error 23).
    EXPECT_EXIT(
        {
            PrepareEngine(482, 640, {{34, "45.1"}});
            setup_test::ConsoleToStderr();
            ScanDimensions();
        },
        ::testing::ExitedWithCode(1),
        "Skyrake Error Message /////////// \n/+ \n +\n nrow % blksize must equal zero: 482 % 4\n"
        " +\n/+ \n/+ Skyrake Error Message /////////// \n/+ \n +\n Increase maxpresum dimension:  721\n"
        "  \n\n Skyrake processing complete \n\n Enter any number and CR to exit program \n$");
}

// A failure would end the process, so reaching the comparison already shows that ScanDimensions
// returned.
TEST(ScanDimensions, PassingValidationPrintsNothingAndReturns) {
    PrepareEngine(480, 640);
    ::testing::internal::CaptureStdout();
    ScanDimensions();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(EngineRandom, TableIsTheSameAtEveryStartWithoutRestartMessage) {
    PrepareEngine(480, 640);
    ScanDimensionsValidate();
    int firstStart = state.startcount;
    // A copy, since the next validations write the same table again.
    std::vector<uint8_t> first(state.randomtable, state.randomtable + randomtablesize);
    // Something else disturbing the sequence between files (and a kept deviate) must not matter.
    EngineSeed(99);
    GaussianDraw();
    ::testing::internal::CaptureStdout();
    ScanDimensionsValidate();
    ScanDimensionsValidate();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The counter rises by one at each validation, which shows that both later ones ran.
    EXPECT_EQ(state.startcount, firstStart + 2);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), state.randomtable));
}

TEST(EngineRandom, TableHoldsPercentagesSpreadOverTheirRange) {
    PrepareEngine(480, 640);
    ScanDimensionsValidate();
    // 256 counters cover every value of a table byte, so a wrong percentage is counted rather than
    // written out of bounds.
    int histogram[256] = {};
    double sum = 0;
    for (int k = 0; k < randomtablesize; ++k) {
        ++histogram[state.randomtable[k]];
        sum += state.randomtable[k];
    }
    for (int v = 101; v < 256; ++v) EXPECT_EQ(histogram[v], 0) << v;
    // A byte of 0 drops an exceedance: about 1 in 100 (u below 328 of 32768).
    EXPECT_NEAR(histogram[0] / (double)randomtablesize, 0.01, 0.003);
    // The mean of 0 to 99 is 49.5.
    EXPECT_NEAR(sum / randomtablesize, 49.5, 1.0);
    // A value of 100 is neither required here nor forbidden by the loop from 101.
    for (int v = 1; v < 100; ++v) EXPECT_GT(histogram[v], 200) << v;
}

TEST(EngineRandom, GeneratorGivesFifteenBitsAndUnitGaussians) {
    // 100000 draws over 32768 values could miss an end of the range by chance, about 1 time in 20;
    // a fixed seed makes the outcome repeatable.
    EngineSeed(13579);
    // Both start outside the range, so the first draw replaces them.
    int lowest = 1 << 30, highest = -1;
    for (int k = 0; k < 100000; ++k) {
        int u = EngineRand();
        lowest = std::min(lowest, u);
        highest = std::max(highest, u);
    }
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(highest, 32767);
    double sum = 0, squares = 0;
    const int n = 100000;
    for (int k = 0; k < n; ++k) {
        double g = GaussianDraw();
        sum += g;
        squares += g * g;
    }
    // The mean of 100000 unit deviates scatters by about 0.003, so 0.02 leaves ample room.
    EXPECT_NEAR(sum / n, 0.0, 0.02);
    EXPECT_NEAR(squares / n, 1.0, 0.03);
}

} // namespace
