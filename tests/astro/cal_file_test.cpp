// CAL files: every field of the reader, the fit orders, the star table, the latest-file lookup and the
// start-up calibration with its uncalibrated cameras.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>

#include "astro/astro.h"
#include "astro/astro_test_util.h"

using namespace astro;
using astro_test::CalText;
using astro_test::CoefRowsFor;
using astro_test::ScratchFolder;
using astro_test::WriteText;

namespace {

// Tests the reading of CAL files at three depths. ParseText feeds a text in memory to the parser
// alone, the ReadCALfile tests with a path add the value checks and the inverse fit, and the
// start-up tests run StartupCalibration on a whole station folder. Most texts come from CalText
// with one thing changed, so a failure points at that change. Paths that end the program run as
// death tests in a child process, where standard output is joined to standard error for matching
// and the console is empty or holds a prepared answer.
std::unique_ptr<CalRecord> ParseText(const std::string& text, bool* ok,
                                     const char* path = "/cal/CAL001_20110812_031500_250.txt") {
    // The record starts out zeroed, and tests that expect 0 in fields the parser does not reach
    // depend on that. It sits on the heap because its star table has room for a thousand rows.
    auto rec = std::make_unique<CalRecord>();
    // The stream reads straight from text's memory, so text has to outlive it. Mode "r" means
    // nothing is written through the cast pointer.
    std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    *ok = ParseCALfile(f, path, rec.get());
    std::fclose(f);
    return rec;
}

} // namespace

TEST(ReadCALfile, FillsEveryFieldItReads) {
    bool ok;
    auto rec = ParseText(CalText(3, 10, {1, 2, 3}), &ok);
    ASSERT_TRUE(ok);
    EXPECT_STREQ(rec->calPath, "/cal/CAL001_20110812_031500_250.txt");
    // The name is the path without its folder; both are stored, since messages and later checks
    // use the name alone.
    EXPECT_STREQ(rec->calName, "CAL001_20110812_031500_250.txt");
    const capture::TimeStamp& t = rec->calTime;
    EXPECT_EQ(t.year, 2011);
    EXPECT_EQ(t.month, 8);
    EXPECT_EQ(t.day, 12);
    EXPECT_EQ(t.hour, 3);
    EXPECT_EQ(t.minute, 15);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.millisecond, 250);
    EXPECT_DOUBLE_EQ(rec->longitude, 77.5);
    EXPECT_DOUBLE_EQ(rec->latitude, 39.25);
    EXPECT_DOUBLE_EQ(rec->height, 120.5);
    EXPECT_DOUBLE_EQ(rec->fovWidth, 60.0);
    EXPECT_DOUBLE_EQ(rec->fovHeight, 45.0);
    EXPECT_DOUBLE_EQ(rec->plateScale, 5.625);
    EXPECT_DOUBLE_EQ(rec->calAngle9, 2.5);
    EXPECT_DOUBLE_EQ(rec->calValue10, 1.01);
    EXPECT_DOUBLE_EQ(rec->frameRate, 25.0);
    EXPECT_DOUBLE_EQ(rec->raCenter, 120.0);
    EXPECT_DOUBLE_EQ(rec->decCenter, 45.0);
    EXPECT_DOUBLE_EQ(rec->calValue14, 30.0);
    EXPECT_DOUBLE_EQ(rec->calValue15, 55.0);
    EXPECT_DOUBLE_EQ(rec->xCenter, 320.0);
    EXPECT_DOUBLE_EQ(rec->yCenter, 240.0);
    EXPECT_EQ(rec->fitorder, 3);
    for (int i = 0; i < 10; i++) {
        EXPECT_DOUBLE_EQ(rec->xiCoef[i], 0.001 * (i + 1)) << i;
        EXPECT_DOUBLE_EQ(rec->etaCoef[i], -0.002 * (i + 1)) << i;
    }
    EXPECT_DOUBLE_EQ(rec->fitResidual, 0.46);
    EXPECT_DOUBLE_EQ(rec->fitResidualSigma, 0.289);
    EXPECT_DOUBLE_EQ(rec->fitValueA[0], 11.85);
    EXPECT_DOUBLE_EQ(rec->fitValueA[1], -2.5);
    EXPECT_DOUBLE_EQ(rec->fitValueB[0], 0.03);
    EXPECT_DOUBLE_EQ(rec->fitValueB[1], 0.21);
    // The divisor has to be this rounded figure. An exact 180 / pi differs from it by about 5
    // parts in 100 000 000 000, far more than EXPECT_DOUBLE_EQ lets pass.
    EXPECT_DOUBLE_EQ(rec->calAngle9Rad, 2.5 / 57.29577951);
    // The file gives arc minutes: 5.625 / 60 = 0.09375 degrees, or about 0.001636 radians.
    EXPECT_DOUBLE_EQ(rec->plateScaleRad, 5.625 / 60 / 57.29577951);
    EXPECT_DOUBLE_EQ(rec->raCenterRad, 120.0 / 57.29577951);
    EXPECT_DOUBLE_EQ(rec->decCenterRad, 45.0 / 57.29577951);
    EXPECT_EQ(rec->inverseReady, 0); // the parse alone does not fit the inverse

    // Star rows: the twelve numbers go to slots 0, 1, 4, 5, 7, 8, 9, 10, 12, 13, 14, 6.
    EXPECT_EQ(rec->starIndex, 3);
    // The position in this list is the column in the file and the value is the slot. The last
    // column goes back to slot 6, so star 1 has 1.12 there.
    const int slot[12] = {0, 1, 4, 5, 7, 8, 9, 10, 12, 13, 14, 6};
    for (int row = 0; row < 3; row++) {
        for (int c = 0; c < 12; c++)
            EXPECT_DOUBLE_EQ(rec->star[row][slot[c]], row + 1 + 0.01 * (c + 1)) << row << c;
        // These four slots have no column in the file. Together with the twelve above they cover
        // slots 0 to 15, so a stray write into the row would show.
        for (int unfilled : {2, 3, 11, 15}) EXPECT_EQ(rec->star[row][unfilled], 0.0);
    }
    // The row after the last star stays untouched.
    EXPECT_EQ(rec->star[3][0], 0.0);
}

TEST(ReadCALfile, ReadsTheCoefficientRowsOfEachFitOrderAndStaysInStep) {
    for (int order = 1; order <= 3; order++) {
        SCOPED_TRACE(order);
        bool ok;
        auto rec = ParseText(CalText(order, CoefRowsFor(order), {1, 2}), &ok);
        ASSERT_TRUE(ok);
        // Order 2 has six rows, so entries 0 to 5 hold values and 6 to 9 must still be 0.
        int rows = CoefRowsFor(order);
        for (int i = 0; i < 10; i++) EXPECT_DOUBLE_EQ(rec->xiCoef[i], i < rows ? 0.001 * (i + 1) : 0.0) << i;
        // What follows the coefficient rows is still found.
        EXPECT_DOUBLE_EQ(rec->fitResidual, 0.46);
        // Reading one row too many or too few would shift the lines that follow, so a late value
        // like this one shows whether the parser kept its place.
        EXPECT_DOUBLE_EQ(rec->fitValueB[1], 0.21);
        EXPECT_EQ(rec->starIndex, 2);
    }
}

TEST(ReadCALfile, UnsupportedFitOrdersAreReportedAfterTheirCoefficientRows) {
    bool ok;
    // Order 0 comes with no coefficient rows, so the first coefficient keeps its starting 0 when
    // the parser gives up.
    auto rec0 = ParseText(CalText(0, 0, {1}), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(rec0->fitorder, 0);
    EXPECT_EQ(rec0->xiCoef[0], 0.0);

    // Order 4 is treated like order 3 as far as the rows go: ten are read, and only then is the
    // order refused.
    auto rec4 = ParseText(CalText(4, 10, {1}), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(rec4->fitorder, 4);
    EXPECT_DOUBLE_EQ(rec4->etaCoef[9], -0.02); // all ten rows were read
    EXPECT_EQ(rec4->fitResidual, 0.0);         // nothing after them
}

TEST(ReadCALfileDeathTest, UnsupportedFitOrderEndsTheProgram) {
    ScratchFolder dir("fitorder");
    // One unsupported order below the valid range and one above it. Both rounds write the same
    // path, so the second text replaces the first.
    for (int order : {0, 4}) {
        std::string path = dir.str() + "CAL001_20110812_031500_250.txt";
        WriteText(path, CalText(order, CoefRowsFor(order), {1}));
        // This is matched as a regular expression. It holds no special characters, so it needs no
        // escaping.
        std::string expected = " fitorder " + std::to_string(order) + " is not implemented in ReadCALfile";
        // The message goes to the console (stdout), joined to stderr in the child so it can be checked.
        EXPECT_EXIT(
            {
                astro_test::EmptyConsole();
                dup2(2, 1);
                static CalRecord rec{};
                ReadCALfile(path.c_str(), &rec);
            },
            testing::ExitedWithCode(1), expected);
    }
}

// The CAL text with the value of one labelled line replaced.
std::string CalWith(const std::string& label, const std::string& value) {
    std::string text = CalText(2, 6, {1});
    // The first match is taken, so a label must not occur earlier in the text than the line meant.
    size_t at = text.find(label);
    EXPECT_NE(at, std::string::npos) << label;
    // Only the part between "= " and the line end is exchanged. "Frame rate" with "0" turns "=
    // 25.000" into "= 0", and the line count stays the same, which the line numbers in the
    // messages need.
    size_t eq = text.find("= ", at) + 2, end = text.find('\n', at);
    return text.substr(0, eq) + value + text.substr(end);
}

TEST(ReadCALfile, ValuesThatMakeNoSenseAreRefusedWithTheirLabel) {
    struct Case {
        std::string label, value, message;
    };
    // An empty message means the value is accepted. The first case puts in the value the text
    // already has, to show that the changed text is otherwise usable.
    const Case cases[] = {
        {"Frame rate", "25.000", ""},
        {"Frame rate", "0", "frame rate (line 11) = 0 must be above 0, at most 1000 frames per second"},
        {"Frame rate", "-25", "frame rate (line 11) = -25 must be above 0, at most 1000 frames per second"},
        {"RA at center", "nan", "plate centre right ascension (line 12) = nan must be -360 to 720 degrees"},
        {"Dec at center", "inf", "plate centre declination (line 13) = inf must be -90 to 90 degrees"},
        {"Dec at center", "95", "plate centre declination (line 13) = 95 must be -90 to 90 degrees"},
        {"Longitude", "1e308", "longitude (line 4) = 1e+308 must be -360 to 360 degrees"},
        {"Latitude", "-nan", "latitude (line 5) = -nan must be -90 to 90 degrees"},
        {"X center", "nan", "plate centre column (line 16) = nan must be a number of pixels"},
    };
    for (const Case& c : cases) {
        bool ok;
        auto rec = ParseText(CalWith(c.label, c.value), &ok);
        // The parser itself takes nan, inf and values out of range. Refusing them is left to
        // CheckCALvalues, so a parse failure here would mean the wrong stage stopped.
        ASSERT_TRUE(ok) << c.label;
        char message[600] = "";
        bool usable = CheckCALvalues("C.txt", *rec, message, sizeof message);
        // The result and the message have to agree: usable exactly when no message is expected.
        EXPECT_EQ(usable, c.message.empty()) << c.label << " " << c.value;
        if (!c.message.empty()) {
            EXPECT_EQ(std::string(message), " Calibration file C.txt: " + c.message + " \n");
        }
    }
    // A plate coefficient that is not a number.
    std::string text = CalText(1, 3, {1});
    // The spaces on both sides single out the coefficient row of the x term, the second row, which
    // the message calls term 2.
    size_t at = text.find(" x  ");
    // A coefficient is 19 characters long, as in "+2.000000000000e-03", so this swaps out the
    // whole xi value and leaves the eta value alone.
    text.replace(text.find_first_of("+-", at), 19, "nan");
    bool ok;
    auto rec = ParseText(text, &ok);
    ASSERT_TRUE(ok);
    char message[600] = "";
    EXPECT_FALSE(CheckCALvalues("C.txt", *rec, message, sizeof message));
    EXPECT_NE(std::string(message).find("plate coefficients of term 2 = nan"), std::string::npos) << message;
}

TEST(ReadCALfileDeathTest, FrameRateOfZeroEndsTheProgramBeforeTheNightUsesIt) {
    ScratchFolder dir("rate0");
    std::string path = dir.str() + "CAL001_20110812_031500_250.txt";
    WriteText(path, CalWith("Frame rate", "0"));
    EXPECT_EXIT(
        {
            astro_test::EmptyConsole();
            dup2(2, 1);
            static CalRecord rec{};
            ReadCALfile(path.c_str(), &rec);
        },
        testing::ExitedWithCode(1),
        "Calibration file .*CAL001_20110812_031500_250.txt: frame rate .line 11. = 0 must be above 0, at "
        "most "
        "1000 frames per second \n\n Enter CR to exit program \n");
}

TEST(ReadCALfileDeathTest, MissingFileEndsTheProgram) {
    // The prompt at the end of the message normally waits for the operator. With the empty console
    // it returns at once and the child can exit with code 1.
    EXPECT_EXIT(
        {
            astro_test::EmptyConsole();
            dup2(2, 1);
            static CalRecord rec{};
            ReadCALfile("/nonexistent/CAL001_20110812_031500_250.txt", &rec);
        },
        testing::ExitedWithCode(1),
        "Cannot open calibration file /nonexistent/CAL001_20110812_031500_250.txt for reading \n\n Enter CR "
        "to exit");
}

TEST(ReadCALfile, FitsTheInversePolynomial) {
    ScratchFolder dir("inverse");
    std::string path = dir.str() + "CAL001_20110812_031500_250.txt";
    WriteText(path, CalText(1, 3, {1}));
    auto rec = std::make_unique<CalRecord>();
    ReadCALfile(path.c_str(), rec.get());
    // ParseCALfile alone leaves this at 0, so the 1 shows that ReadCALfile went on to the inverse
    // fit after parsing and checking.
    EXPECT_EQ(rec->inverseReady, 1);
    EXPECT_EQ(rec->fitorder, 1);
}

TEST(ReadCALfile, StarTableStopsAtTheFirstIndexOutOfSequence) {
    bool ok;
    // The fourth row carries 5 where 4 is due, which ends the table there; rows 6 and 7 are not
    // read.
    auto rec = ParseText(CalText(1, 3, {1, 2, 3, 5, 6, 7}), &ok);
    ASSERT_TRUE(ok);
    // starIndex holds the last index read and not a row count: it is 5 although four rows are
    // stored.
    EXPECT_EQ(rec->starIndex, 5);
    EXPECT_DOUBLE_EQ(rec->star[3][0], 5.01); // the row out of sequence is still stored
    EXPECT_EQ(rec->star[4][0], 0.0);         // and nothing after it
}

TEST(ReadCALfile, StarTableHoldsAtMostAThousandRows) {
    std::vector<int> indices;
    // Three rows more than the table holds. A reader without the limit would write past its last
    // row.
    for (int i = 1; i <= 1003; i++) indices.push_back(i);
    bool ok;
    auto rec = ParseText(CalText(1, 3, indices), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(rec->starIndex, 1000);
    // Row 999 is the last one and holds star 1000, so the table is filled to its end before
    // reading stops.
    EXPECT_DOUBLE_EQ(rec->star[999][0], 1000.01);
}

TEST(ReadCALfile, NameIsTakenFromTheLastCapitalC) {
    bool ok;
    // The folder "Cal" also begins with a capital C. A search for the first one would give
    // "Cal/CAL002_..." as the name.
    auto rec = ParseText(CalText(1, 3, {}), &ok, "/data/Cal/CAL002_20200101_000000_000.txt");
    EXPECT_STREQ(rec->calName, "CAL002_20200101_000000_000.txt");
}

// --- latest CAL file --------------------------------------------------------------------------------

struct LookupCase {
    const char* what;
    std::vector<const char*> files;
    // The start of the run that the files' dates are compared with, as year, month, day, hour,
    // minute, second and millisecond.
    capture::TimeStamp reference;
    const char* expected; // nullptr: none found
};

// Adds nothing to the base class; it only gives the parameterised test its name and its case type.
class FindLatestCalFileTest : public testing::TestWithParam<LookupCase> {};

TEST_P(FindLatestCalFileTest, ChoosesTheLatestBeforeTheRun) {
    const LookupCase& c = GetParam();
    ScratchFolder dir("lookup");
    // The content is no CAL text at all, so the choice can rest only on the names.
    for (const char* f : c.files) WriteText(dir.str() + f, "x\n");
    // Room for 30 characters and the closing zero, the exact length of a name such as
    // CAL001_20110801_030000_000.txt.
    char name[31] = "";
    testing::internal::CaptureStdout();
    int result = FindLatestCalFile(dir.str(), "CAL001", capture::JulianDate(c.reference), name);
    std::string out = testing::internal::GetCapturedStdout();
    if (c.expected == nullptr) {
        // Result 2 stands for no file found, and both lines are expected whether the folder is
        // empty or holds only other cameras' files.
        EXPECT_EQ(result, 2);
        EXPECT_EQ(out, " FindFirstFile: Invalid handle returned searching for CAL001 files\n"
                       " No CAL001* file found with valid time\n");
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_STREQ(name, c.expected);
        EXPECT_EQ(out, std::string(" Latest cal filename is ") + c.expected + " \n");
    }
}

// The dates surround each choice: a run between two files takes the earlier one, a run after both
// the later one, and a run before both still gets the earliest. Equal times count as before the
// run. The generated names use the case number, because test names may not contain the blanks of
// the descriptions.
INSTANTIATE_TEST_SUITE_P(
    ByDate, FindLatestCalFileTest,
    testing::Values(LookupCase{"mid August takes the August file",
                               {"CAL001_20110801_030000_000.txt", "CAL001_20110901_030000_000.txt"},
                               {2011, 8, 15, 0, 0, 0, 0},
                               "CAL001_20110801_030000_000.txt"},
                    LookupCase{"mid September takes the September file",
                               {"CAL001_20110801_030000_000.txt", "CAL001_20110901_030000_000.txt"},
                               {2011, 9, 15, 0, 0, 0, 0},
                               "CAL001_20110901_030000_000.txt"},
                    LookupCase{"a run before every file takes the first",
                               {"CAL001_20110801_030000_000.txt", "CAL001_20110901_030000_000.txt"},
                               {2011, 7, 1, 0, 0, 0, 0},
                               "CAL001_20110801_030000_000.txt"},
                    LookupCase{"only a later file is still taken",
                               {"CAL001_20111001_030000_000.txt"},
                               {2011, 9, 15, 0, 0, 0, 0},
                               "CAL001_20111001_030000_000.txt"},
                    LookupCase{"a file made at the run's start counts as before it",
                               {"CAL001_20110801_030000_000.txt", "CAL001_20110915_000000_000.txt"},
                               {2011, 9, 15, 0, 0, 0, 0},
                               "CAL001_20110915_000000_000.txt"},
                    LookupCase{"other cameras' files are not looked at",
                               {"CAL002_20110801_030000_000.txt", "CAL010_20110801_030000_000.txt"},
                               {2011, 9, 15, 0, 0, 0, 0},
                               nullptr},
                    LookupCase{"names without a calibration time are passed over",
                               {"CAL001_notes.txt", "CAL001_20111001_030000_000.txt"},
                               {2011, 9, 15, 0, 0, 0, 0},
                               "CAL001_20111001_030000_000.txt"},
                    LookupCase{"no file", {}, {2011, 9, 15, 0, 0, 0, 0}, nullptr}),
    [](const testing::TestParamInfo<LookupCase>& info) { return "case" + std::to_string(info.index); });

TEST(FindLatestCalFile, FieldOfViewPrefixPrintsTheFovLine) {
    ScratchFolder dir("fov");
    WriteText(dir.str() + "FOV001_20110801_030000_000.txt", "x\n");
    char name[31];
    testing::internal::CaptureStdout();
    // The same lookup serves both kinds of file; the prefix selects the files and also the word in
    // the printed line, "fov" here and "cal" for CAL001.
    int result = FindLatestCalFile(dir.str(), "FOV001", capture::JulianDate(2011, 9, 1, 0, 0, 0, 0), name);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " Latest fov filename is FOV001_20110801_030000_000.txt \n");
    EXPECT_EQ(result, 0);
}

// --- start-up calibration ---------------------------------------------------------------------------

namespace {

// A root folder with ORVE/Cal/, a site table for cameras 1 and 2 (frame rates 25 and 0) and the CAL
// files given as name -> text.
struct Station {
    // Must stay declared before cal: members are initialised in the order of declaration, and cal
    // is built from this folder's path.
    ScratchFolder root;
    std::string cal;
    explicit Station(const std::string& name) : root(name), cal(root.str() + "ORVE/Cal/") {
        std::filesystem::create_directories(cal);
        // Two heading lines come before the rows. The fifth entry of a row names the camera file,
        // which has to match the files written below.
        WriteText(cal + "CameraSites.txt", "header 1\nheader 2\n"
                                           "1 45.0 -5.0 400 cam1.txt ST1 Station one\n"
                                           "2 45.5 -5.5 410 cam2.txt ST2 Station two\n");
        WriteText(cal + "cam1.txt", CameraFileText(25.0));
        // The rate of 0 is deliberate: it makes the start-up fall back on its standard rate for
        // camera 2.
        WriteText(cal + "cam2.txt", CameraFileText(0.0));
    }
    static std::string CameraFileText(double rate) {
        std::string t = "Model = sim\nLens = 4.8 mm\n";
        // std::to_string writes six decimals, so 25 appears as 25.000000.
        t += "Frame rate = " + std::to_string(rate) + "\n";
        for (int i = 2; i <= 11; i++) t += "Value " + std::to_string(i) + " = 1\n";
        return t;
    }
};

// A readable CAL text padded with trailing blanks to exactly size bytes.
std::string CalTextOfSize(size_t size) {
    std::string t = CalText(1, 3, {1, 2});
    // size must be larger than the text. The difference below is unsigned and would wrap round to
    // a huge count otherwise.
    EXPECT_LT(t.size(), size);
    t.append(size - t.size(), ' ');
    return t;
}

// Holds what one start-up run returns and prints. The large tables are behind pointers, so
// returning the struct by value moves them cheaply.
struct Calibration {
    std::string calFolder;
    std::unique_ptr<CameraSiteTable> sites = std::make_unique<CameraSiteTable>();
    std::unique_ptr<CalRecord> cal1 = std::make_unique<CalRecord>();
    std::unique_ptr<CalRecord> cal2 = std::make_unique<CalRecord>();
    std::string out;
};

// The cameras are fixed at 1 and 2, the two that Station sets up. Output is captured around the
// call alone, so c.out holds only what the start-up printed.
Calibration RunStartup(const std::string& root, const capture::TimeStamp& T0) {
    Calibration c;
    testing::internal::CaptureStdout();
    StartupCalibration(root, 1, 2, T0, &c.calFolder, c.sites.get(), c.cal1.get(), c.cal2.get());
    c.out = testing::internal::GetCapturedStdout();
    return c;
}

void ExpectUncalibrated(const CalRecord& rec, const capture::TimeStamp& T0, double frameRate) {
    EXPECT_STREQ(rec.calName, "Uncalibrated");
    // Compares the whole time stamp as bytes, so the calibration time must be an unchanged copy of
    // the run's start.
    EXPECT_EQ(std::memcmp(&rec.calTime, &T0, sizeof T0), 0);
    EXPECT_DOUBLE_EQ(rec.frameRate, frameRate);
    EXPECT_EQ(rec.fitorder, 1);
    // The position is 0 and not the one from the camera's row in the site table.
    EXPECT_EQ(rec.longitude, 0.0);
    EXPECT_EQ(rec.latitude, 0.0);
    EXPECT_EQ(rec.plateScale, 3.0);
    EXPECT_EQ(rec.raCenter, 0.0);
    EXPECT_EQ(rec.decCenter, 90.0);
    EXPECT_EQ(rec.raCenterRad, 0.0);
    // Compared for equality with pi / 2 in full precision. The rounded divisor used for values
    // from a file would give a slightly different number for 90 degrees.
    EXPECT_EQ(rec.decCenterRad, 1.5707963267948966);
    EXPECT_EQ(rec.xCenter, 1.0);
    EXPECT_EQ(rec.yCenter, 1.0);
    EXPECT_EQ(rec.fovHeight, 0.0);
    EXPECT_EQ(rec.inverseReady, 0);
}

// Later than the August 2011 dates in the names of the CAL files below, so those files count as
// made before the run.
const capture::TimeStamp kRunStart = {2011, 9, 15, 21, 30, 0, 0};

} // namespace

// One run tests both sides of the limit, one byte apart: camera 1 gets the largest size that is
// refused and camera 2 the smallest that is read.
TEST(StartupCalibration, FileOf2447BytesLeavesTheCameraUncalibratedAndOf2448IsRead) {
    Station st("size");
    WriteText(st.cal + "CAL001_20110801_030000_000.txt", CalTextOfSize(2447));
    WriteText(st.cal + "CAL002_20110801_030000_000.txt", CalTextOfSize(2448));
    Calibration c = RunStartup(st.root.str(), kRunStart);
    EXPECT_EQ(c.calFolder, st.cal);
    EXPECT_NE(c.out.find(" =========> CORRUPT Cal file size for camera 1\n\n"), std::string::npos) << c.out;
    ExpectUncalibrated(*c.cal1, kRunStart, 25.0);
    EXPECT_STREQ(c.cal2->calName, "CAL002_20110801_030000_000.txt");
    EXPECT_EQ(c.cal2->fitorder, 1);
    // Camera 2 went through the full reader, inverse fit included, although camera 1 was turned
    // down in the same run.
    EXPECT_EQ(c.cal2->inverseReady, 1);
    EXPECT_EQ(c.out.find("CORRUPT Cal file size for camera 2"), std::string::npos);
    EXPECT_EQ(c.sites->siteCount, 2);
}

TEST(StartupCalibration, MissingCalFileLeavesTheCameraUncalibrated) {
    Station st("missing");
    // Well above the size limit, so camera 1 is read normally and only camera 2 lacks a file.
    WriteText(st.cal + "CAL001_20110801_030000_000.txt", CalTextOfSize(3000));
    Calibration c = RunStartup(st.root.str(), kRunStart);
    EXPECT_STREQ(c.cal1->calName, "CAL001_20110801_030000_000.txt");
    EXPECT_NE(c.out.find(" =========> MISSING Cal file for camera 2\n\n"), std::string::npos) << c.out;
    ExpectUncalibrated(*c.cal2, kRunStart, 29.97); // camera file rate 0 -> 29.97
}

TEST(StartupCalibration, CalFileWhoseSizeCannotBeReadLeavesTheCameraUncalibrated) {
    // A 31-character name is cut to 30 by the lookup, and the cut name has no size.
    Station st("nosize");
    // The letter after the number still fits the prefix CAL001, so the lookup picks this file.
    WriteText(st.cal + "CAL001x_20110801_030000_000.txt", CalTextOfSize(3000));
    Calibration c = RunStartup(st.root.str(), kRunStart);
    EXPECT_NE(c.out.find("Cannot read the size of Cal file"), std::string::npos) << c.out;
    ExpectUncalibrated(*c.cal1, kRunStart, 25.0);
}

TEST(StartupCalibrationDeathTest, SiteTableStaysUnderTheRootWhenAnotherCalFolderIsChosen) {
    ScratchFolder root("nocal");
    ScratchFolder chosen("chosen");
    std::string answer = root.str() + "answer.txt";
    // The line the operator would type. The child process reads it as its console when asked for
    // the folder.
    WriteText(answer, chosen.str() + "\n");
    // Neither folder holds a CameraSites.txt, so the program ends either way. The path in the last
    // message tells where it looked: under the root, not in the folder chosen.
    EXPECT_EXIT(
        {
            std::freopen(answer.c_str(), "r", stdin);
            dup2(2, 1);
            static CameraSiteTable sites;
            static CalRecord cal1;
            static CalRecord cal2;
            std::string calFolder;
            StartupCalibration(root.str(), 1, 2, kRunStart, &calFolder, &sites, &cal1, &cal2);
        },
        testing::ExitedWithCode(1),
        "The CAL folder .*ORVE/Cal/ does not exist\n\n           Navigate to the Calibration folder\n\n"
        ".* Cannot open the .*kvr_astro_nocal.*/ORVE/Cal/CameraSites.txt file for reading");
}

TEST(StartupCalibrationDeathTest, NoFolderGivenKeepsTheOldOne) {
    ScratchFolder root("nocal2");
    // With the console empty no folder is given. The start-up reports that, goes on with the
    // folder it had and ends only when the site table cannot be opened.
    EXPECT_EXIT(
        {
            astro_test::EmptyConsole();
            dup2(2, 1);
            static CameraSiteTable sites;
            static CalRecord cal1;
            static CalRecord cal2;
            std::string calFolder;
            StartupCalibration(root.str(), 1, 2, kRunStart, &calFolder, &sites, &cal1, &cal2);
        },
        testing::ExitedWithCode(1), " ERROR getting CAL files folder pathname \n Cannot open the ");
}

namespace {

// The blocks a CAL file may carry after its star table. The wide-lens plate polynomial of earlier
// files stays readable beside the radial model that the calibration writes now; a block that is not
// whole leaves the third order in use.
std::string PolynomialBlock() {
    std::string t = std::string(kWideLensTitle) + "\nreplaces the terms above\nTerm xi eta\n-----\n";
    // Sixteen terms with xi values of 1.0e-12 to 16.0e-12, so a value gives away its row: k = 10
    // writes +11.0e-12.
    for (int k = 0; k < 16; ++k)
        t += std::string(" ") + kWideLensTerm[k] + "  +" + std::to_string(k + 1) + ".0e-12  -1.0e-12\n";
    return t + "-----\n";
}

// rows cuts the block short and firstValue spoils its first entry, the two ways the test makes a
// block unusable. rows must not be larger than kWideLensModelValues.
std::string RadialBlock(int rows, const char* firstValue = "+6.0e+02") {
    // The order must follow kWideLensModelLabel, since value and label are paired by position. The
    // last three, 0, 0.8 and 0.6, form a vector of length 1.
    const char* const value[kWideLensModelValues] = {
        firstValue, "+3.9e+02", "+1.0e-02", "-2.0e-02", "+1.7e-03", "-2.0e-04", "+2.0e-04",
        "+1.7e-03", "+1.5e-07", "+1.3e-13", "-1.0e-19", "+0.0e+00", "+8.0e-01", "+6.0e-01"};
    std::string t = std::string(kWideLensModelTitle) + "\ntext\ntext\n-----\n";
    for (int k = 0; k < rows; ++k) t += std::string(kWideLensModelLabel[k]) + "= " + value[k] + "\n";
    return t + "-----\n";
}

TEST(ReadCALfile, WideLensBlocksOfBothKindsAreReadAndAnIncompleteOneIsNot) {
    struct Case {
        const char* name;
        std::string blocks;
        int wideLens;
    };
    // The number is the wideLens expected: 0 for the plain third order, 1 for the polynomial and 2
    // for the radial model, which wins when both blocks are present.
    const Case cases[] = {
        {"polynomial", PolynomialBlock(), 1},
        {"radial model", RadialBlock(kWideLensModelValues), 2},
        {"both, the radial model taken", PolynomialBlock() + RadialBlock(kWideLensModelValues), 2},
        {"radial model without its last row", RadialBlock(kWideLensModelValues - 1), 0},
        {"radial model with a value that is not a number", RadialBlock(kWideLensModelValues, "nan"), 0},
        {"radial model with a garbled value", RadialBlock(kWideLensModelValues, "x6.0e+02"), 0},
    };
    for (const Case& c : cases) {
        bool ok;
        auto rec = ParseText(CalText(3, 10, {1, 2}) + c.blocks, &ok);
        // A broken block does not fail the parse; the file stays usable and just gets wideLens 0.
        ASSERT_TRUE(ok) << c.name;
        EXPECT_EQ(rec->wideLens, c.wideLens) << c.name;
        // The star table has to end at its second row, so the block's lines were not taken for
        // stars.
        EXPECT_EQ(rec->starIndex, 2) << c.name;
        if (c.wideLens == 1) {
            // xiWide begins with the eleventh row, after the ten terms a third-order fit has, so
            // its first value is 11.0e-12 and index 5 is the sixteenth row.
            EXPECT_DOUBLE_EQ(rec->xiWide[0], 11.0e-12);
            EXPECT_DOUBLE_EQ(rec->etaWide[5], -1.0e-12);
        }
        if (c.wideLens == 2) {
            // The four values checked come from rows 1, 4, 11 and 14, spread over the block so
            // that a shift by one row would show.
            EXPECT_DOUBLE_EQ(rec->lens.centreX, 600.0);
            EXPECT_DOUBLE_EQ(rec->lens.axisEta, -0.02);
            EXPECT_DOUBLE_EQ(rec->lens.radial[2], -1.0e-19);
            EXPECT_DOUBLE_EQ(rec->lens.zenith[2], 0.6);
            double xi, eta, mxi, meta;
            // One pixel offset is converted through the general routine and through the lens model
            // directly. Exact equality is asked for, because the general routine should do nothing
            // but pass the work on.
            Polyxy2Standard(*rec, &xi, &eta, 100.0, 50.0);
            WideLensToStandard(rec->lens, 100.0, 50.0, &mxi, &meta);
            EXPECT_EQ(xi, mxi) << "the chain takes the radial model";
            EXPECT_EQ(eta, meta);
        }
    }
    // A third-order file without a block is read as before.
    bool ok;
    // The same text without a block is the counterpart to the cases above: wideLens is set by a
    // block and not by the fit order.
    auto plain = ParseText(CalText(3, 10, {1, 2}), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(plain->wideLens, 0);
}

} // namespace
