// The camera-site table: rows, camera files, the fatal rows, and CameraTimeOffsets.txt.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <memory>

#include "astro/astro.h"
#include "astro/astro_test_util.h"

using namespace astro;
using astro_test::ScratchFolder;
using astro_test::WriteText;

namespace {

// Builds the text of a camera file, one "label = value" line for each field. Without weights it
// writes four ones. The plain values all differ (2.5, 3.5, up to 11.5), so a test can tell when a
// line has landed in the wrong field.
std::string CameraFile(double rate, const double weights[4] = nullptr) {
    static const double kEven[4] = {1, 1, 1, 1};
    if (weights == nullptr) weights = kEven;
    char t[1024];
    std::snprintf(
        t, sizeof t,
        "Camera model = sim camera one\nLens = 4.8 mm f/1.0\nFrame rate = %g\nValue 2 = 2.5\nValue 3 = 3.5\n"
        "Value 4 = 4.5\nValue 5 = 5.5\nWeight 6 = %g\nWeight 7 = %g\nWeight 8 = %g\nWeight 9 = %g\n"
        "Value 10 = 10.5\nValue 11 = 11.5\n",
        rate, weights[0], weights[1], weights[2], weights[3]);
    return t;
}

const char kHeader[] = "Cam Lat Lon Height File Code Name\n--- --- --- ------ ---- ---- ----\n";

// Gives each test its own folder, table and error record. Camera files must be written into dir
// before Parse runs, because the rows name them relative to that folder.
struct Sites {
    ScratchFolder dir;
    std::unique_ptr<CameraSiteTable> table = std::make_unique<CameraSiteTable>();
    CameraSitesError err{};
    explicit Sites(const std::string& name) : dir(name) {}
    std::string path() const { return dir.str() + "CameraSites.txt"; }
    // Writes the two header lines and the given rows, then parses the file in this process. A bad
    // row comes back as false with err filled in, so its status and message can be checked without
    // the program ending.
    bool Parse(const std::string& rows) {
        WriteText(path(), std::string(kHeader) + rows);
        std::FILE* f = std::fopen(path().c_str(), "r");
        bool ok = ParseCameraSites(f, dir.str(), table.get(), &err);
        std::fclose(f);
        return ok;
    }
};

} // namespace

TEST(ReadCameraSites, TableListingOneCamera) {
    Sites s("one");
    WriteText(s.dir.str() + "cam7.txt", CameraFile(25.0));
    // The station name is the last column and may contain spaces, so everything after the code
    // belongs to it.
    ASSERT_TRUE(s.Parse("7 39.0 77.0 120.5 cam7.txt ABC Seven Oaks Station\n"));
    EXPECT_EQ(s.table->siteCount, 1);
    const CameraSite& c = s.table->site[7];
    // Angles are stored in radians, converted with pi rounded to 3.141592654. EXPECT_DOUBLE_EQ
    // tolerates only a few units in the last place, so a conversion using a more exact pi would
    // fail here.
    EXPECT_DOUBLE_EQ(c.siteLatitude, 39.0 * 3.141592654 / 180);
    EXPECT_DOUBLE_EQ(c.siteLongitude, 77.0 * 3.141592654 / 180);
    EXPECT_DOUBLE_EQ(c.siteHeight, 120.5);
    EXPECT_DOUBLE_EQ(c.siteFrameRate, 25.0);
    EXPECT_STREQ(c.stationCode, "ABC");
    EXPECT_STREQ(c.stationName, "Seven Oaks Station");
    EXPECT_STREQ(c.cameraText[0], "sim camera one");
    EXPECT_STREQ(c.cameraText[1], "4.8 mm f/1.0");
    // The label number minus two is the index: "Value 2" is cameraValue[0] and "Value 5" is
    // cameraValue[3].
    EXPECT_DOUBLE_EQ(c.cameraValue[0], 2.5);
    EXPECT_DOUBLE_EQ(c.cameraValue[3], 5.5);
    EXPECT_DOUBLE_EQ(c.cameraValue10, 10.5);
    EXPECT_DOUBLE_EQ(c.cameraValue11, 11.5);
    // A camera number without a row keeps the default rate of 29.97. The numbers tried are both
    // ends of the table and the neighbours of row 7.
    for (int cam : {0, 1, 6, 8, 999}) EXPECT_DOUBLE_EQ(s.table->site[cam].siteFrameRate, 29.97) << cam;
}

TEST(ReadCameraSites, CarriageReturnsOfWindowsLineEndsAreNotKept) {
    Sites s("crlf");
    // This camera file stops after the frame rate, and parsing still succeeds, so the values and
    // weights may be left out.
    WriteText(s.dir.str() + "c.txt", "Model = sim\r\nLens = wide\r\nFrame rate = 25\r\n");
    ASSERT_TRUE(s.Parse("4 45 5 100 c.txt AB Name Here\r\n5 45 5 100 c.txt CD Other\r\n"));
    EXPECT_EQ(s.table->siteCount, 2);
    EXPECT_STREQ(s.table->site[4].stationName, "Name Here");
    EXPECT_STREQ(s.table->site[5].stationCode, "CD");
    EXPECT_STREQ(s.table->site[4].cameraText[0], "sim");
    EXPECT_STREQ(s.table->site[4].cameraText[1], "wide");
    EXPECT_DOUBLE_EQ(s.table->site[4].siteFrameRate, 25.0);
}

TEST(ReadCameraSites, WeightsAreDividedByTheirSum) {
    Sites s("weights");
    // The sum is 1 + 1 + 2 + 0 = 4, which gives 0.25, 0.25, 0.5 and 0. The second camera's sum is
    // zero, and dividing by it would give NaN, which the comparison with 0.0 would reject.
    const double w[4] = {1, 1, 2, 0};
    const double zero[4] = {0, 0, 0, 0};
    WriteText(s.dir.str() + "a.txt", CameraFile(25.0, w));
    WriteText(s.dir.str() + "b.txt", CameraFile(25.0, zero));
    ASSERT_TRUE(s.Parse("1 45 5 100 a.txt AA Alpha\n2 45 5 100 b.txt BB Beta\n"));
    const double expected[4] = {0.25, 0.25, 0.5, 0.0};
    for (int i = 0; i < 4; i++) {
        EXPECT_DOUBLE_EQ(s.table->site[1].cameraWeight[i], expected[i]);
        EXPECT_EQ(s.table->site[2].cameraWeight[i], 0.0); // four zeros stay zero
    }
}

TEST(ReadCameraSites, CameraFileRateZeroGivesTheDefaultAndAllowsTheNumberAgain) {
    Sites s("rate0");
    WriteText(s.dir.str() + "zero.txt", CameraFile(0.0));
    // Both rows use number 3. With a rate of 0 the second row replaces the first, while the same
    // repetition with a rate of 25 is refused as duplicated in the bad-table cases below.
    ASSERT_TRUE(s.Parse("3 45 5 100 zero.txt AA Alpha\n3 46 6 100 zero.txt BB Beta\n"));
    // The count goes by rows read, not by distinct camera numbers.
    EXPECT_EQ(s.table->siteCount, 2);
    EXPECT_DOUBLE_EQ(s.table->site[3].siteFrameRate, 29.97);
    EXPECT_STREQ(s.table->site[3].stationCode, "BB");
}

TEST(ReadCameraSites, CodeIsCutToThreeCharacters) {
    Sites s("code");
    WriteText(s.dir.str() + "c.txt", CameraFile(25.0));
    ASSERT_TRUE(s.Parse("4 45 5 100 c.txt ABCD Name\n"));
    EXPECT_STREQ(s.table->site[4].stationCode, "ABC");
}

// One faulty table and what it must produce. The message is compared whole, including its leading
// space and its closing space and newline.
struct BadTable {
    const char* rows;
    CameraSitesStatus status;
    const char* message;
};

class BadCameraSites : public testing::TestWithParam<BadTable> {};

// Each case runs twice: first through Parse, to see the status and message, then through
// ReadCameraSites in a child process, which must print the same message and exit with code 1. The
// second run reads the file that Parse left in the folder, so s has to stay alive until the end.
TEST_P(BadCameraSites, ReportsTheRowAndEndsTheProgram) {
    const BadTable& b = GetParam();
    Sites s("bad");
    WriteText(s.dir.str() + "c.txt", CameraFile(25.0));
    // Only c.txt and r.txt exist, so the row naming nofile.txt reaches the failure to open a
    // camera file.
    WriteText(s.dir.str() + "r.txt", CameraFile(-25.0));
    EXPECT_FALSE(s.Parse(b.rows));
    EXPECT_EQ(s.err.status, b.status);
    EXPECT_STREQ(s.err.message, b.message);

    std::string path = s.path();
    std::string expected = std::string(b.message) + "\n Enter any number and CR to exit program \n";
    // EXPECT_EXIT matches only what the child writes to standard error. The dup2 call sends
    // standard output there too, otherwise text printed to standard output would go unseen.
    EXPECT_EXIT(
        {
            astro_test::EmptyConsole();
            dup2(2, 1);
            static CameraSiteTable table;
            ReadCameraSites(path, &table);
        },
        testing::ExitedWithCode(1), astro_test::Literal(expected));
}

// Valid numbers run from 0 to 999, so 1000 is already refused. Row numbers in messages start after
// the header, which makes "six" row 2. The nan case matters because every ordered comparison with
// NaN is false: a check asking only whether the latitude is below -90 or above 90 would let it
// through.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadCameraSites,
    testing::Values(
        BadTable{"1000 45 5 100 c.txt AA Alpha\n", CameraSitesStatus::OutOfRange,
                 " Camera number 1000 in CameraSites file is out of range 0 to 1000 \n"},
        BadTable{"-1 45 5 100 c.txt AA Alpha\n", CameraSitesStatus::OutOfRange,
                 " Camera number -1 in CameraSites file is out of range 0 to 1000 \n"},
        BadTable{"5 45 5 100 c.txt AA Alpha\n5 45 5 100 c.txt BB Beta\n", CameraSitesStatus::Duplicated,
                 " Camera number 5 in CameraSites file is duplicated \n"},
        BadTable{"5 45 5 100 nofile.txt AA Alpha\n", CameraSitesStatus::CannotOpenCameraFile,
                 " Cannot open the camera file nofile.txt for reading \n"},
        BadTable{"5 45 5 100 c.txt AA Alpha\nsix 45 5 100 c.txt BB Beta\n", CameraSitesStatus::BadRow,
                 " Row 2 of the CameraSites file does not start with a camera number \n"},
        BadTable{"5 45 1e308 100 c.txt AA Alpha\n", CameraSitesStatus::BadValue,
                 " Camera number 5 in CameraSites file: longitude = 1e+308 must be -360 to 360 "
                 "degrees \n"},
        BadTable{"5 91 5 100 c.txt AA Alpha\n", CameraSitesStatus::BadValue,
                 " Camera number 5 in CameraSites file: latitude = 91 must be -90 to 90 degrees \n"},
        BadTable{"5 nan 5 100 c.txt AA Alpha\n", CameraSitesStatus::BadValue,
                 " Camera number 5 in CameraSites file: latitude = nan must be -90 to 90 degrees \n"},
        BadTable{"5 45 5 inf c.txt AA Alpha\n", CameraSitesStatus::BadValue,
                 " Camera number 5 in CameraSites file: height = inf must be a number \n"},
        BadTable{"5 45 5 100 r.txt AA Alpha\n", CameraSitesStatus::BadValue,
                 " Camera file r.txt: frame rate = -25 must be 0 (for the default) or a rate up to "
                 "1000 \n"}));

// The folder itself does not exist, so opening fails whatever rights the test runs with.
TEST(ReadCameraSitesDeathTest, MissingTableEndsTheProgram) {
    EXPECT_EXIT(
        {
            astro_test::EmptyConsole();
            dup2(2, 1);
            static CameraSiteTable table;
            ReadCameraSites("/nonexistent/CameraSites.txt", &table);
        },
        testing::ExitedWithCode(1),
        astro_test::Literal(
            " Cannot open the /nonexistent/CameraSites.txt file for reading \n\n Enter any number"));
}

TEST(WriteCameraTimeOffsets, AlignsNumbersAndCodes) {
    ScratchFolder dir("offsets");
    auto table = std::make_unique<CameraSiteTable>();
    // The size 4 covers three characters and the closing zero.
    std::snprintf(table->site[1].stationCode, 4, "AB");
    std::snprintf(table->site[1].stationName, 256, "Alpha Station");
    std::snprintf(table->site[12].stationCode, 4, "XYZ");
    std::snprintf(table->site[12].stationName, 256, "Xylo");
    std::string path = dir.str() + "CameraTimeOffsets.txt";
    // The range includes both ends. Cameras 2 to 11 have no station filled in and get no line in
    // the file.
    WriteCameraTimeOffsets(path, 1, 12, *table);
    std::ifstream in(path);
    // Stream buffer iterators keep all whitespace, so the comparison covers the padding as well:
    // numbers are aligned left, codes right.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "Cam#  DeltaT(sec)  Code  Station Name    \n"
                    "----  -----------  ----  ----------------\n"
                    "1     +0.00          AB  Alpha Station\n"
                    "12    +0.00         XYZ  Xylo\n");
}

// The prompt differs from the one for reading: here it asks for CR, not for a number.
TEST(WriteCameraTimeOffsetsDeathTest, UnwritablePathEndsTheProgram) {
    EXPECT_EXIT(
        {
            astro_test::EmptyConsole();
            dup2(2, 1);
            static CameraSiteTable table;
            WriteCameraTimeOffsets("/nonexistent/CameraTimeOffsets.txt", 1, 2, table);
        },
        testing::ExitedWithCode(1),
        astro_test::Literal(
            " Cannot open the /nonexistent/CameraTimeOffsets.txt file for writing \n\n Enter CR"));
}
