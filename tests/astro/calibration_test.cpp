// KVR_Calibrate on simulated star fields with a known answer: the catalogue's stars drawn through a
// known CAL record by the simulated camera, folded into an FF file, calibrated, and the written CAL
// file compared with the known one over a grid of pixels through the station's own pixel-to-sky chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "astro/astro.h"
#include "astro/cal_writer.h"
#include "astro/calibrate_tool.h"
#include "astro/camera_calibration.h"
#include "astro/sky_tool.h"
#include "astro_test_util.h"
#include "sim_field.h"

using namespace astro;
using astro_test::ScratchFolder;

namespace {

const capture::TimeStamp kNight{2019, 12, 1, 3, 0, 0, 0};

struct ToolRun {
    int status = -1;
    std::string out, err;
};

ToolRun RunTool(int (*tool)(int, char**, std::FILE*, std::FILE*), std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    char *outText = nullptr, *errText = nullptr;
    size_t outSize = 0, errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    ToolRun r;
    r.status = tool((int)argv.size(), argv.data(), out, err);
    std::fclose(out);
    std::fclose(err);
    r.out = outText;
    r.err = errText;
    std::free(outText);
    std::free(errText);
    return r;
}

// A Cal folder with the sample station's site table (camera 1 at 45.25 N, 5.5 E).
void CopySites(const std::string& calFolder) {
    for (const char* name : {"CameraSites.txt", "Camera001.txt", "Camera002.txt"})
        std::filesystem::copy_file(std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/" + name,
                                   calFolder + name);
}

std::vector<std::string> CalFiles(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind("CAL", 0) == 0) out.push_back(e.path().string());
    return out;
}

// The largest separation (arcminutes) between the two records' sky positions over a 9 x 9 grid of
// pixels spanning the image, at the truth's calibration time.
double WorstSeparation(const CalRecord& truth, const CalRecord& fitted, int width, int height) {
    double jd = capture::JulianDate(truth.calTime), worst = 0;
    for (int i = 0; i <= 8; ++i)
        for (int j = 0; j <= 8; ++j) {
            double x = i * (width - 1) / 8.0, y = j * (height - 1) / 8.0;
            MeteorSkyPosition a = MeteorPosition(truth, jd, 0, x, y);
            MeteorSkyPosition b = MeteorPosition(fitted, jd, 0, x, y);
            double sep = AngularSeparation(a.ra / 57.29577951, a.dec / 57.29577951, b.ra / 57.29577951,
                                           b.dec / 57.29577951);
            worst = std::max(worst, sep * 57.29577951 * 60.0);
        }
    return worst;
}

struct FieldCase {
    const char* name;
    int width, height;
    double scaleArcmin; // at the centre; 0: the sample station's camera 1
    double k;           // radial distortion
    int order;
    bool guess;      // start from a first guess 10 degrees and 5 degrees of roll off
    double zeroMag;  // the magnitude drawn 100 grey levels above the sky
    double magLimit; // faintest stars drawn and matched
};

class Calibration : public testing::TestWithParam<FieldCase> {};

TEST_P(Calibration, WrittenCalFileMatchesTheKnownOneOverTheField) {
    const FieldCase& c = GetParam();
    ScratchFolder dir(std::string("calibration_") + c.name);
    const std::string calFolder = dir.str();
    CopySites(calFolder);
    auto truth = std::make_unique<CalRecord>();
    if (c.scaleArcmin == 0) {
        ReadCALfile((std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/CAL001_20191201_030000_000.txt").c_str(),
                    truth.get());
    } else {
        astro_test::MakeTruthCal(c.width, c.height, c.scaleArcmin / 60.0 / 57.29577951, c.k, 40.0, 55.0, 3.0,
                                 45.25, -5.5, kNight, truth.get());
        Compute_Inverse_Poly(truth.get());
    }
    double radius = std::hypot(c.width, c.height) / 2 * c.scaleArcmin / 60.0;
    std::vector<CatalogueStar> stars =
        astro_test::FieldCatalogue(*truth, std::max(radius, 60.0) * 1.5, c.magLimit);
    ASSERT_GT(stars.size(), 50u) << "the Tycho-2 index files of astrometry-data-tycho2-10-19 are needed";
    std::string ff =
        astro_test::RenderStarField(*truth, stars, c.width, c.height, 1, calFolder, 7, c.zeroMag);
    ASSERT_FALSE(ff.empty());

    std::vector<std::string> args = {
        "KVR_Calibrate",           "--cal-folder", calFolder, "--order", std::to_string(c.order), "--mag",
        std::to_string(c.magLimit)};
    if (c.guess) {
        double az, el;
        CentreAzEl(*truth, &az, &el);
        auto summary = std::make_unique<CalRecord>(*truth);
        FillCalSummary(summary.get(), c.width, c.height, PlateFitReport{});
        char guess[128];
        std::snprintf(guess, sizeof guess, "%.4f,%.4f,%.4f,%.4f", az, el - 10.0, summary->fovWidth,
                      summary->calAngle9 + 5.0);
        args.insert(args.end(), {"--guess", guess});
    }
    args.push_back(ff);
    ToolRun r = RunTool(CalibrateToolRun, args);
    std::printf("%s", r.out.c_str());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> written = CalFiles(calFolder);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(std::filesystem::path(written[0]).filename().string(), "CAL001_20191201_030000_000.txt");

    auto fitted = std::make_unique<CalRecord>();
    ReadCALfile(written[0].c_str(), fitted.get());
    EXPECT_EQ(fitted->fitorder, c.order);
    EXPECT_EQ(fitted->wideLens, 0) << "a field the third order describes keeps the third order";
    double worst = WorstSeparation(*truth, *fitted, c.width, c.height);
    std::printf("%s: worst separation over the grid %.3f arcmin, residual %.3f arcmin\n", c.name, worst,
                fitted->fitResidual);
    EXPECT_LT(worst, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Calibration,
    testing::Values(FieldCase{"Sample640x480", 640, 480, 0, 0, 3, false, 4.0, 6.0},
                    FieldCase{"Hd1920x1080", 1920, 1080, 3.0, 2e-8, 3, false, 4.0, 6.0},
                    FieldCase{"NarrowFirstOrder", 640, 480, 1.6, 0, 1, false, 6.5, 8.5},
                    FieldCase{"FisheyeFromGuess", 640, 480, 9.0, 1.875e-6, 3, true, 4.0, 6.0}),
    [](const testing::TestParamInfo<FieldCase>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// The sample camera's field drawn from the catalogue, calibrated; returns the written CAL file.
struct SampleField {
    std::string ff, cal, out;
};

SampleField CalibrateSample(const std::string& calFolder, const std::vector<std::string>& extra = {}) {
    SampleField s;
    CopySites(calFolder);
    auto truth = std::make_unique<CalRecord>();
    ReadCALfile((std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/CAL001_20191201_030000_000.txt").c_str(),
                truth.get());
    s.ff = astro_test::RenderStarField(*truth, astro_test::FieldCatalogue(*truth, 60, 6.0), 640, 480, 1,
                                       calFolder, 11, 4.0);
    std::vector<std::string> args = {"KVR_Calibrate", "--cal-folder", calFolder};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(s.ff);
    ToolRun r = RunTool(CalibrateToolRun, args);
    s.out = r.out + r.err;
    std::vector<std::string> written = CalFiles(calFolder);
    if (r.status == 0 && written.size() == 1) s.cal = written[0];
    return s;
}

TEST(CalibrationFile, ReadsBackUnchangedByTheStationAndByKvrSkyPixel) {
    ScratchFolder dir("calibration_readback");
    SampleField s = CalibrateSample(dir.str());
    ASSERT_FALSE(s.cal.empty()) << s.out;

    // The station's start-up lookup takes it for a later run of camera 1.
    char name[31];
    testing::internal::CaptureStdout();
    int found = FindLatestCalFile(dir.str(), "CAL001", capture::JulianDate({2019, 12, 2, 0, 0, 0, 0}), name);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(found, 0);
    EXPECT_EQ(std::string(name), "CAL001_20191201_030000_000.txt");

    auto cal = std::make_unique<CalRecord>();
    ReadCALfile(s.cal.c_str(), cal.get());
    EXPECT_EQ(cal->fitorder, 3);
    EXPECT_NEAR(cal->latitude, 45.25, 1e-6);
    EXPECT_NEAR(cal->longitude, -5.5, 1e-6);
    EXPECT_NEAR(cal->frameRate, 29.97, 1e-3);
    EXPECT_EQ(cal->calTime.year, 2019);
    EXPECT_EQ(cal->calTime.hour, 3);
    EXPECT_GT(cal->starIndex, 20) << "the stars used are in the star table";
    EXPECT_GT(cal->fitResidual, 0.0);

    // KVR_Sky pixel prints exactly what the station's chain gives for the same file.
    for (auto [x, y] : {std::pair{0.0, 0.0}, {320.0, 240.0}, {639.0, 479.0}, {100.5, 400.25}}) {
        ToolRun sky = RunTool(SkyToolRun, {"KVR_Sky", "pixel", s.cal, "2019-12-01T04:30:00",
                                           std::to_string(x), std::to_string(y)});
        ASSERT_EQ(sky.status, 0) << sky.err;
        MeteorSkyPosition p =
            MeteorPosition(*cal, capture::JulianDate({2019, 12, 1, 4, 30, 0, 0}), 0.0, x, y);
        char expected[256];
        std::snprintf(expected, sizeof expected, "%.6f %.6f %.6f %.6f %.6f %.6f\n", p.xi, p.eta, p.ra, p.dec,
                      p.azimuth, p.elevation);
        EXPECT_EQ(sky.out, expected);
    }
}

TEST(CalibrationFile, AFieldWithoutStarsIsRefusedAndWritesNothing) {
    ScratchFolder dir("calibration_cloudy");
    CopySites(dir.str());
    auto truth = std::make_unique<CalRecord>();
    ReadCALfile((std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/CAL001_20191201_030000_000.txt").c_str(),
                truth.get());
    std::string ff = astro_test::RenderStarField(*truth, {}, 640, 480, 1, dir.str(), 5);
    ToolRun r = RunTool(CalibrateToolRun, {"KVR_Calibrate", "--cal-folder", dir.str(), ff});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("too few to calibrate (clouds, daylight or a covered lens?); no CAL file written"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(CalFiles(dir.str()).empty());
}

TEST(CalibrationFile, AnFFFileWithoutItsDatedNameIsRefused) {
    ScratchFolder dir("calibration_undated");
    CopySites(dir.str());
    auto truth = std::make_unique<CalRecord>();
    ReadCALfile((std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/CAL001_20191201_030000_000.txt").c_str(),
                truth.get());
    std::string ff = astro_test::RenderStarField(*truth, {}, 640, 480, 1, dir.str(), 5);
    std::filesystem::rename(ff, dir.str() + "night.bin");
    ToolRun r = RunTool(CalibrateToolRun, {"KVR_Calibrate", "--cal-folder", dir.str(), "--camera", "1",
                                           dir.str() + "night.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("no date and time in the name of " + dir.str() + "night.bin"), std::string::npos)
        << r.out;
    EXPECT_TRUE(CalFiles(dir.str()).empty());
}

TEST(CalibrationFile, StacksTheMeanPlanesOfSeveralFiles) {
    ScratchFolder dir("calibration_stack");
    ScratchFolder second("calibration_stack_second");
    CopySites(dir.str());
    CopySites(second.str());
    auto truth = std::make_unique<CalRecord>();
    ReadCALfile((std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/CAL001_20191201_030000_000.txt").c_str(),
                truth.get());
    std::vector<CatalogueStar> stars = astro_test::FieldCatalogue(*truth, 60, 6.0);
    std::string a = astro_test::RenderStarField(*truth, stars, 640, 480, 1, dir.str(), 21);
    std::string b = astro_test::RenderStarField(*truth, stars, 640, 480, 1, second.str(), 22);
    ToolRun one =
        RunTool(CalibrateToolRun, {"KVR_Calibrate", "--cal-folder", second.str(), "--camera", "1", a});
    std::filesystem::remove_all(second.str() + "CAL001_20191201_030000_000.txt");
    ToolRun two = RunTool(CalibrateToolRun, {"KVR_Calibrate", "--cal-folder", dir.str(), a, b});
    ASSERT_EQ(two.status, 0) << two.out;
    int foundOne = 0, foundTwo = 0;
    double noiseOne = 0, noiseTwo = 0;
    ASSERT_EQ(std::sscanf(one.out.c_str(), "Stars found: %d (sky noise %lf)", &foundOne, &noiseOne), 2)
        << one.out;
    ASSERT_EQ(std::sscanf(two.out.c_str(), "Stars found: %d (sky noise %lf)", &foundTwo, &noiseTwo), 2)
        << two.out;
    EXPECT_LT(noiseTwo, 0.85 * noiseOne) << "the mean of two files is less noisy than one";
    EXPECT_GT(foundTwo, foundOne) << "and brings out fainter stars";
    ASSERT_EQ(CalFiles(dir.str()).size(), 1u);
}

TEST(CalibrationFile, AResidualAboveTheLimitWritesNothing) {
    ScratchFolder dir("calibration_limit");
    SampleField s = CalibrateSample(dir.str(), {"--max-residual", "0.05"});
    EXPECT_TRUE(s.cal.empty());
    EXPECT_NE(s.out.find("is above the limit"), std::string::npos) << s.out;
    EXPECT_TRUE(CalFiles(dir.str()).empty());
}

} // namespace

namespace {

// The simulated camera drawing the catalogue through the sample station's CAL file (KVR_Calibrate
// stars, then the camera's stars= option) shows the sky that CAL file describes: calibrating its
// picture gives the sample CAL file back.
TEST(CalibrationFile, SimulatedCameraShowsTheSkyOfTheSampleCalFile) {
    ScratchFolder dir("calibration_simcamera");
    CopySites(dir.str());
    const std::string sample =
        std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/CAL001_20191201_030000_000.txt";
    ToolRun stars = RunTool(CalibrateToolRun, {"KVR_Calibrate", "stars", sample, "2019-12-01T03:00:00"});
    ASSERT_EQ(stars.status, 0) << stars.err;
    astro_test::WriteText(dir.str() + "stars.txt", stars.out);
    platform::SimSkyOptions o;
    std::string error;
    ASSERT_TRUE(platform::SimSkyParseOptions("seed=3,meteors=0,satellites=0,stars=" + dir.str() + "stars.txt",
                                             &o, &error))
        << error;
    EXPECT_GT(o.fixedStars.size(), 100u);

    auto truth = std::make_unique<CalRecord>();
    ReadCALfile(sample.c_str(), truth.get());
    std::string ff = astro_test::RenderFromOptions(o, truth->calTime, 1, dir.str());
    ToolRun r = RunTool(CalibrateToolRun, {"KVR_Calibrate", "--cal-folder", dir.str(), ff});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> written = CalFiles(dir.str());
    ASSERT_EQ(written.size(), 1u);
    auto fitted = std::make_unique<CalRecord>();
    ReadCALfile(written[0].c_str(), fitted.get());
    EXPECT_LT(WorstSeparation(*truth, *fitted, 640, 480), 1.0);
}

// KVR_Calibrate stars --motion: each star's motion carries it, ten minutes on, to where the stars of
// that later time are (the sky turns 2.5 degrees; the straight line strays from the arc by a few tenths
// of a pixel at most on the sample camera, while the stars themselves move by 10 to 20 pixels).
TEST(CalibrationFile, StarsMotionFollowsTheTurningSky) {
    const std::string sample =
        std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/CAL001_20191201_030000_000.txt";
    ToolRun now = RunTool(CalibrateToolRun, {"KVR_Calibrate", "stars", sample, "2026-12-15T01:00:00", "--mag",
                                             "4", "--motion"});
    ToolRun later =
        RunTool(CalibrateToolRun, {"KVR_Calibrate", "stars", sample, "2026-12-15T01:10:00", "--mag", "4"});
    ASSERT_EQ(now.status, 0) << now.err;
    ASSERT_EQ(later.status, 0) << later.err;
    struct Spot {
        double x, y, amplitude, vx, vy;
    };
    auto read = [](const std::string& text, int columns) {
        std::vector<Spot> spots;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            Spot s = {};
            if (line[0] != '#' && std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf", &s.x, &s.y, &s.amplitude,
                                              &s.vx, &s.vy) == columns)
                spots.push_back(s);
        }
        return spots;
    };
    const std::vector<Spot> a = read(now.out, 5), b = read(later.out, 3);
    ASSERT_GT(a.size(), 10u) << now.out;
    int matched = 0;
    for (const Spot& s : a) {
        const double x = s.x + 600.0 * s.vx, y = s.y + 600.0 * s.vy;
        const Spot* best = nullptr;
        for (const Spot& t : b)
            if (t.amplitude == s.amplitude &&
                (!best || std::hypot(t.x - x, t.y - y) < std::hypot(best->x - x, best->y - y)))
                best = &t;
        if (!best) continue; // left the field
        matched++;
        EXPECT_LT(std::hypot(best->x - x, best->y - y), 0.5) << s.x << " " << s.y;
        EXPECT_GT(std::hypot(best->x - s.x, best->y - s.y), 5.0) << "the sky turned";
    }
    EXPECT_GT(matched, (int)a.size() / 2);
}

} // namespace

namespace {

// Fields a calibration must refuse: each ends with exit code 1, the failed limit named, and no CAL file.
struct PoorField {
    const char* name;
    double magLimit;     // faintest stars drawn (the catalogue is cut here)
    bool topLeftOnly;    // only the stars of the image's top-left quarter are drawn
    bool otherCamera;    // started from the other camera's CAL file of the sample station
    const char* message; // part of the message
};

class PoorFit : public testing::TestWithParam<PoorField> {};

TEST_P(PoorFit, EndsWithExitOneAndNoCalFile) {
    const PoorField& c = GetParam();
    ScratchFolder dir(std::string("calibration_poor_") + c.name);
    CopySites(dir.str());
    const std::string cal1 = std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/CAL001_20191201_030000_000.txt";
    const std::string cal2 = std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/CAL002_20191201_030000_000.txt";
    auto truth = std::make_unique<CalRecord>();
    ReadCALfile(cal1.c_str(), truth.get());
    std::vector<CatalogueStar> stars = astro_test::FieldCatalogue(*truth, 60, c.magLimit), drawn;
    for (const CatalogueStar& s : stars) {
        double x, y;
        if (c.topLeftOnly &&
            !(RaDecToPixel(*truth, s.ra / 57.29577951, s.dec / 57.29577951, &x, &y) && x < 320 && y < 240))
            continue;
        drawn.push_back(s);
    }
    std::string ff = astro_test::RenderStarField(*truth, drawn, 640, 480, 1, dir.str(), 31, 4.0);
    std::vector<std::string> args = {"KVR_Calibrate", "--cal-folder", dir.str()};
    if (c.otherCamera) args.insert(args.end(), {"--start-cal", cal2});
    args.push_back(ff);
    ToolRun r = RunTool(CalibrateToolRun, args);
    std::printf("%s", r.out.c_str());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no CAL file written"), std::string::npos) << r.out;
    EXPECT_TRUE(CalFiles(dir.str()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, PoorFit,
    testing::Values(PoorField{"WrongCamera", 6.0, false, true, "pixels rms above the limit 1.00"},
                    PoorField{"Clouds", 4.4, false, false, "stars used, fewer than the limit 40"},
                    PoorField{"OneCorner", 6.0, true, false, "quarter, fewer than the limit 5"}),
    [](const testing::TestParamInfo<PoorField>& i) { return std::string(i.param.name); });

TEST(CalibrationFile, FilesOfTwoCamerasAreNotStackedTogether) {
    ScratchFolder dir("calibration_two_cameras");
    CopySites(dir.str());
    auto truth = std::make_unique<CalRecord>();
    ReadCALfile((std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal/CAL001_20191201_030000_000.txt").c_str(),
                truth.get());
    std::vector<CatalogueStar> stars = astro_test::FieldCatalogue(*truth, 60, 6.0);
    std::string a = astro_test::RenderStarField(*truth, stars, 640, 480, 1, dir.str(), 41);
    std::string b = astro_test::RenderStarField(*truth, stars, 640, 480, 2, dir.str(), 42);
    ToolRun r = RunTool(CalibrateToolRun, {"KVR_Calibrate", "--cal-folder", dir.str(), a, b});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("is of camera 2, the first file of camera 1"), std::string::npos) << r.out;
    EXPECT_TRUE(CalFiles(dir.str()).empty());
}

} // namespace

namespace {

// A wide lens whose distortion goes beyond the third order (a fifth-power radial term as large as a
// real 89-degree lens shows): the fit chooses the wide-lens radial model, the CAL file carries it as its
// extension and the station's chain, its inverse and KVR_Sky read it; a reader that stops at the
// star table still finds a whole third-order file.
TEST(CalibrationFile, AWideLensIsFittedWithItsRadialTermsAndReadBack) {
    ScratchFolder dir("calibration_wide");
    CopySites(dir.str());
    const int width = 1280, height = 720;
    auto truth = std::make_unique<CalRecord>();
    astro_test::MakeTruthCal(width, height, 3.8 / 60.0 / 57.29577951, 2e-7, 40.0, 45.0, 3.0, 45.25, -5.5,
                             kNight, truth.get());
    const double k5 = -1.4e-13; // 40 pixels at the corners, 734 pixels from the centre
    truth->xiWide[2] = k5 * truth->xiCoef[1];
    truth->xiWide[3] = k5 * truth->xiCoef[2];
    truth->etaWide[2] = k5 * truth->etaCoef[1];
    truth->etaWide[3] = k5 * truth->etaCoef[2];
    truth->wideLens = 1;
    std::vector<CatalogueStar> stars = astro_test::FieldCatalogue(*truth, 70, 6.0);
    std::string ff = astro_test::RenderStarField(*truth, stars, width, height, 1, dir.str(), 51, 4.0);
    ToolRun r = RunTool(CalibrateToolRun, {"KVR_Calibrate", "--cal-folder", dir.str(), ff});
    std::printf("%s", r.out.c_str());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> written = CalFiles(dir.str());
    ASSERT_EQ(written.size(), 1u);
    auto fitted = std::make_unique<CalRecord>();
    ReadCALfile(written[0].c_str(), fitted.get());
    EXPECT_EQ(fitted->fitorder, 3);
    EXPECT_EQ(fitted->wideLens, 2) << "the radial model of wide_lens.h";
    double worst = WorstSeparation(*truth, *fitted, width, height);
    std::printf("wide lens: worst separation over the grid %.3f arcmin\n", worst);
    // Half a pixel of 3.8 arcminutes: the grid's corners lie beyond the farthest stars (0.9 of the way).
    EXPECT_LT(worst, 1.9);

    // The inverse: the pixel of a sky position given by the chain.
    for (auto [x, y] : {std::pair{5.0, 5.0}, {640.0, 360.0}, {1270.0, 700.0}}) {
        double ra, dec, px, py;
        PixelToRaDec(*fitted, x, y, &ra, &dec);
        ASSERT_TRUE(RaDecToPixel(*fitted, ra, dec, &px, &py));
        EXPECT_NEAR(px, x, 0.01);
        EXPECT_NEAR(py, y, 0.01);
    }
    // KVR_Sky prints what the chain gives with the wide-lens terms.
    ToolRun sky = RunTool(SkyToolRun, {"KVR_Sky", "pixel", written[0], "2019-12-01T03:00:00", "10", "10"});
    ASSERT_EQ(sky.status, 0) << sky.err;
    MeteorSkyPosition p = MeteorPosition(*fitted, capture::JulianDate(kNight), 0.0, 10, 10);
    char expected[256];
    std::snprintf(expected, sizeof expected, "%.6f %.6f %.6f %.6f %.6f %.6f\n", p.xi, p.eta, p.ra, p.dec,
                  p.azimuth, p.elevation);
    EXPECT_EQ(sky.out, expected);

    // Without the extension (a reader that stops at the star table) the file is a third-order one
    // with all its stars, good near the centre.
    std::FILE* f = std::fopen(written[0].c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr && std::strncmp(line, kWideLensTitle, 10) != 0)
        text += line;
    std::fclose(f);
    const std::string plain = dir.str() + "plain.cal";
    astro_test::WriteText(plain, text);
    auto third = std::make_unique<CalRecord>();
    ReadCALfile(plain.c_str(), third.get());
    EXPECT_EQ(third->wideLens, 0);
    EXPECT_EQ(third->starIndex, fitted->starIndex);
    MeteorSkyPosition a = MeteorPosition(*truth, capture::JulianDate(kNight), 0, 700, 400);
    MeteorSkyPosition b = MeteorPosition(*third, capture::JulianDate(kNight), 0, 700, 400);
    EXPECT_LT(
        AngularSeparation(a.ra / 57.29577951, a.dec / 57.29577951, b.ra / 57.29577951, b.dec / 57.29577951) *
            57.29577951 * 60,
        5.0);
}

} // namespace
