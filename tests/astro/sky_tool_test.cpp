// The KVR_Sky commands: their one-line results and their usage and error messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "astro/sky_tool.h"

namespace {

// The tests call the command-line tool inside the test process and compare its exit status and its
// two text streams. RunSky builds the argument vector, gives the tool temporary files as output
// and error streams, and ReadAll turns each into a string. Status 0 goes with a result, 1 with a
// well-formed command that has no result to give, and 2 with a faulty command line.
struct ToolResult {
    int status;
    std::string out, err;
};

// Takes over the file: it rewinds first, since the tool's writing left the position at the end,
// and closes it afterwards, which also deletes a file made by tmpfile.
std::string ReadAll(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

ToolResult RunSky(std::vector<std::string> args) {
    args.insert(args.begin(), "KVR_Sky");
    std::vector<char*> argv;
    // The pointers refer to the strings inside args, so args must not grow or change from here
    // until the tool returns.
    for (std::string& a : args) argv.push_back(a.data());
    // Ends the vector with a null as for main. The count passed below comes from args and leaves
    // it out.
    argv.push_back(nullptr);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ToolResult r;
    r.status = astro::SkyToolRun(static_cast<int>(args.size()), argv.data(), out, err);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
}

// The path starts from the source folder, so the tests do not depend on the working directory.
const std::string kSampleCal =
    std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/CAL001_20191201_030000_000.txt";

} // namespace

TEST(KVR_Sky, NightPrintsBothCrossingsOfTheDay) {
    ToolResult r = RunSky({"night", "2011-08-12", "39", "77", "-12"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The evening crossing comes first. At 77 degrees west, 01:11 UT is early evening local time
    // and 09:13 is before dawn.
    EXPECT_EQ(r.out, "2011-08-12T01:11:47.627 2011-08-12T09:13:23.633\n");
    r = RunSky({"night", "2011-12-21T15:00:00", "51.5", "0", "-18"}); // a full time names its day
    // Both crossings belong to the named day, so here the second time is earlier than the first:
    // 05:57 is the morning before the evening at 17:56, not the one after.
    EXPECT_EQ(r.out, "2011-12-21T17:56:08.798 2011-12-21T05:57:54.251\n");
}

TEST(KVR_Sky, NightWhereTheSunNeverCrosses) {
    // At latitude 70 in June the midnight sun stands near 23.4 - 20 = 3.4 degrees, above -12. At
    // latitude 80 in December the noon sun reaches only about 10 - 23.4 = -13.4 degrees.
    ToolResult r = RunSky({"night", "2011-06-21", "70", "0", "-12"});
    EXPECT_EQ(r.status, 1);
    // The explanation goes to the output stream although the status is 1.
    EXPECT_EQ(r.out, "The sun stays above -12 degrees all day\n");
    r = RunSky({"night", "2011-12-21", "80", "0", "-12"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "The sun stays below -12 degrees all day\n");
}

TEST(KVR_Sky, MoonPrintsPositionAndPhase) {
    // 1992-04-12 0h TD is 23:58:53.816 UT on the 11th.
    ToolResult r = RunSky({"moon", "1992-04-11T23:58:53.816"});
    EXPECT_EQ(r.status, 0) << r.err;
    double ra, dec, fraction;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf %lf %lf", &ra, &dec, &fraction), 3) << r.out;
    EXPECT_NEAR(ra, 134.68841, 1e-4);
    EXPECT_NEAR(dec, 13.76813, 1e-4);
    EXPECT_NEAR(fraction, 0.6801, 1e-4);
    // Three points mean that three decimal numbers were printed and nothing else with a point.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '.'), 3);
    // Compares the point and the seven characters after it with the same text cut after six and a
    // space added, so the first number must end exactly there.
    EXPECT_EQ(r.out.substr(r.out.find('.'), 8), r.out.substr(r.out.find('.'), 7) + " "); // six decimals
}

TEST(KVR_Sky, PixelFollowsTheMeteorPositionChain) {
    // The sample camera's centre pixel at its calibration time is its calibrated centre.
    ToolResult r = RunSky({"pixel", kSampleCal, "2019-12-01T03:00:00", "320", "240"});
    EXPECT_EQ(r.status, 0) << r.err;
    double v[6];
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]),
              6)
        << r.out;
    // Six decimals turn 7.67e-06 into 0.000008, which is off by about 3e-07 and so within the
    // tolerance.
    EXPECT_NEAR(v[0], 7.673644e-06, 1e-6); // xi, eta (six decimals): the plate's constant terms
    EXPECT_NEAR(v[1], -7.900494e-06, 1e-6);
    EXPECT_NEAR(v[2], 185.028795, 0.01); // right ascension, declination of the centre
    EXPECT_NEAR(v[3], 59.886074, 0.01);
    EXPECT_NEAR(v[4], 44.787243, 0.01); // azimuth, elevation of the centre
    EXPECT_NEAR(v[5], 49.863237, 0.01);
}

// The message is looked for anywhere in the error text, so a case needs only the part that
// identifies it.
struct BadLine {
    std::vector<std::string> args;
    int status;
    const char* message;
};

TEST(KVR_Sky, BadCommandLinesSayWhatIsWrong) {
    // Besides missing arguments, the cases cover values that parse in part or look plausible: 30
    // February, a latitude above 90, a number with a letter behind it and a time with a space in
    // place of the T. The unreadable file gives 1, since its command line is well formed.
    const BadLine cases[] = {
        {{}, 2, "Usage:"},
        {{"sun"}, 2, "KVR_Sky: unknown command \"sun\""},
        {{"night", "2011-08-12", "39", "77"}, 2, "KVR_Sky: night takes DATE LAT LON ALT"},
        {{"night", "2011-02-30", "39", "77", "-12"}, 2, "KVR_Sky: bad date \"2011-02-30\""},
        {{"night", "2011-08-12", "95", "77", "-12"}, 2, "KVR_Sky: bad latitude \"95\""},
        {{"night", "2011-08-12", "39", "77W", "-12"}, 2, "KVR_Sky: bad longitude \"77W\""},
        {{"night", "2011-08-12", "39", "77", "x"}, 2, "KVR_Sky: bad sun altitude \"x\""},
        {{"moon", "1992-04-12 00:00:00"}, 2, "KVR_Sky: bad time \"1992-04-12 00:00:00\""},
        {{"pixel", kSampleCal, "2019-12-01T03:00:00", "320"}, 2, "KVR_Sky: pixel takes CALFILE TIME COL ROW"},
        {{"pixel", kSampleCal, "2019-12-01T03:00:00", "a", "240"}, 2, "KVR_Sky: bad column \"a\""},
        {{"pixel", "/nonexistent/CAL001.txt", "2019-12-01T03:00:00", "1", "2"},
         1,
         "KVR_Sky: cannot open calibration file /nonexistent/CAL001.txt"},
    };
    for (const BadLine& c : cases) {
        ToolResult r = RunSky(c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A failed command must leave the output stream empty, so that a script reading it never
        // takes an error for a result.
        EXPECT_EQ(r.out, "");
    }
}
