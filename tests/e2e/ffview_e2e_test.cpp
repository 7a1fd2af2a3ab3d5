// KVR_FFView run as the operator runs it: pictures of a synthetic FF file with one meteor, with and
// without the meteors of a detection log drawn, and its errors for missing or damaged input and an
// output folder that cannot be made.
#include "astro/cal_writer.h"
#include "astro/plate_fit.h"
#include "astro/sky_coords.h"
#include "capture/four_product.h"
#include "platform/window_kit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 120, kCols = 160;

// Meteor of the synthetic block: a 2 x 2 spot from frame 100 to 119, 5 columns and 3 rows per frame.
int MeteorCol(int f) {
    return 20 + 5 * (f - 100);
}
int MeteorRow(int f) {
    return 30 + 3 * (f - 100);
}

struct RunResult {
    int code = -1;
    std::string output;
};

RunResult RunFFView(const std::string& args) {
    RunResult r;
    std::string cmd = std::string(KVR_BIN_DIR) + "/KVR_FFView " + args + " 2>&1";
    std::FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) r.output += buf;
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

platform::Image Read(const std::string& path) {
    platform::Image im;
    std::string error;
    EXPECT_TRUE(platform::ImageReadPNG(path, im, &error)) << error;
    return im;
}

const uint8_t* At(const platform::Image& im, int x, int y) {
    return &im.pixels[(static_cast<size_t>(y) * im.width + x) * 4];
}

bool IsTrackRed(const uint8_t* p) {
    return p[2] == 255 && p[1] == 40 && p[0] == 40;
}

class FFView : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(testing::TempDir() + "kvr_ffview_" + std::to_string(getpid()) + "/");
        std::filesystem::remove_all(*dir_);
        std::filesystem::create_directories(*dir_);
        // One 256-frame block: a noisy background of about 30 and the meteor.
        static capture::FourProduct fp;
        capture::FourProduct_MemClear(&fp);
        capture::FourProduct_MemSetup(&fp, 1, dir_->c_str(), kRows, kCols, 8);
        std::vector<uint8_t> frame(kRows * kCols);
        uint32_t seed = 12345;
        for (int f = 0; f < 256; ++f) {
            for (int i = 0; i < kRows * kCols; ++i) {
                seed = seed * 1664525u + 1013904223u;
                frame[i] = static_cast<uint8_t>(28 + (seed >> 29));
            }
            if (f >= 100 && f < 120)
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        frame[(MeteorRow(f) + dy) * kCols + MeteorCol(f) + dx] = 220;
            capture::FourProduct_Compress(&fp, f, frame.data(), kRows, kCols, kCols);
        }
        ASSERT_TRUE(capture::FourProduct_WriteFFset(&fp, fp.fillIndex));
        ffPath_ = new std::string(fp.fullName[fp.fillIndex]);
        ffName_ = new std::string(fp.fileName[fp.fillIndex]);
        capture::FourProduct_MemFree(&fp);

        // A detection log with this file's meteor and a meteor of another file.
        logPath_ = new std::string(*dir_ + "KVRdetectinfo_00010002_2011_08_12.txt");
        std::FILE* log = std::fopen(logPath_->c_str(), "w");
        const char* hy53 = "-----------------------------------------------------";
        std::fprintf(log,
                     "Meteor Count = 000002\n%s\nProcessed with KVR 1.3 on Fri Aug 12 22:30:15 2011\n%s\n",
                     hy53, hy53);
        std::fprintf(log, "FF  folder = %s\nCAL folder = %s\n%s\n", dir_->c_str(), dir_->c_str(), hy53);
        std::fprintf(log, "FF  file processed\nCAL file processed\n"
                          "Cam# Meteor# #Segments fps hnr mle bin Pix/fm Rho Phi\n"
                          "Per segment:  Frame# Col Row RA Dec Azim Elev Inten\n");
        auto block = [&](const char* name, long meteor, const std::vector<int>& fr, int colShift) {
            std::fprintf(log, "-------------------------------------------------------\n");
            std::fprintf(
                log,
                "%-38s\n%-27s\n%04li %04li %04li %07.2lf %05.1lf %05.1lf %05.1lf %05.1lf %06.1lf %06.1lf\n",
                name, "Uncalibrated", 1L, meteor, static_cast<long>(fr.size()), 29.97, 12.3, 8.5, 3.2, 2.9,
                -123.4, 45.0);
            for (int f : fr)
                std::fprintf(log, "%06.1lf %07.2lf %07.2lf %06.2lf %06.2lf %06.2lf %06.2lf %06li\n",
                             static_cast<double>(f), MeteorCol(f) + 0.5 + colShift, MeteorRow(f) + 0.5, 0.0,
                             0.0, 0.0, 0.0, 1234L);
        };
        block("FF001_20110812_223015_123_0000256.bin", 1, {100, 104, 108}, 60);
        block(ffName_->c_str(), 3, {100, 105, 110, 115, 119}, 0);
        std::fclose(log);
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*dir_);
        delete dir_;
        delete ffPath_;
        delete ffName_;
        delete logPath_;
    }
    static std::string Base(const std::string& folder) {
        return folder + ffName_->substr(0, ffName_->size() - 4);
    }
    static std::string* dir_;
    static std::string* ffPath_;
    static std::string* ffName_;
    static std::string* logPath_;
};
std::string* FFView::dir_ = nullptr;
std::string* FFView::ffPath_ = nullptr;
std::string* FFView::ffName_ = nullptr;
std::string* FFView::logPath_ = nullptr;

TEST_F(FFView, PicturesOfTheFourPlanesAndARebuiltFrame) {
    std::string out = *dir_ + "plain/";
    RunResult r = RunFFView("--frame 110 " + *ffPath_ + " " + out);
    ASSERT_EQ(r.code, 0) << r.output;
    const char* kinds[] = {"_max.png", "_mean.png", "_std.png", "_maxframe.png", "_frame110.png"};
    for (const char* k : kinds) {
        platform::Image im = Read(Base(out) + k);
        EXPECT_EQ(im.width, kCols) << k;
        EXPECT_EQ(im.height, kRows) << k;
    }
    // The maximum shows the meteor at every frame's place; the mean does not.
    platform::Image mx = Read(Base(out) + "_max.png"), mean = Read(Base(out) + "_mean.png");
    for (int f = 100; f < 120; ++f) {
        EXPECT_EQ(At(mx, MeteorCol(f), MeteorRow(f))[1], 220) << f;
        EXPECT_LT(At(mean, MeteorCol(f), MeteorRow(f))[1], 40) << f;
    }
    EXPECT_LT(At(mx, 150, 5)[1], 40);
    // The frame of the maximum at the meteor: frame 110 of 0..255 lies between cyan and green.
    platform::Image ramp = Read(Base(out) + "_maxframe.png");
    const uint8_t* p = At(ramp, MeteorCol(110), MeteorRow(110));
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[1], 255);
    EXPECT_GT(p[0], 40);
    EXPECT_LT(p[0], 100);
    // Rebuilt frame 110: the meteor at its frame-110 place only.
    platform::Image f110 = Read(Base(out) + "_frame110.png");
    EXPECT_EQ(At(f110, MeteorCol(110), MeteorRow(110))[1], 220);
    EXPECT_LT(At(f110, MeteorCol(111), MeteorRow(111))[1], 40);
    EXPECT_LT(At(f110, MeteorCol(109), MeteorRow(109))[1], 40);
}

// Distance of (x, y) from the meteor's track (its centre from frame 100's place to frame 119's).
double FromTrack(double x, double y) {
    double ax = MeteorCol(100) + 0.5, ay = MeteorRow(100) + 0.5;
    double dx = MeteorCol(119) - MeteorCol(100), dy = MeteorRow(119) - MeteorRow(100);
    double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - ax - t * dx, y - ay - t * dy);
}

TEST_F(FFView, DetectionsOfThisFileAreMarkedBesideTheTrackOnTheMaximum) {
    std::string plain = *dir_ + "without/", drawn = *dir_ + "with/";
    RunResult a = RunFFView(*ffPath_ + " " + plain);
    ASSERT_EQ(a.code, 0) << a.output;
    RunResult b = RunFFView("--detections " + *logPath_ + " " + *ffPath_ + " " + drawn);
    ASSERT_EQ(b.code, 0) << b.output;
    EXPECT_NE(b.output.find("1 meteor of " + *ffName_ + " drawn"), std::string::npos) << b.output;
    platform::Image pa = Read(Base(plain) + "_max.png"), pb = Read(Base(drawn) + "_max.png");
    ASSERT_EQ(pb.width, kCols);
    ASSERT_EQ(pb.height, kRows);
    int redA = 0, redB = 0, changedFar = 0, changedOnTrack = 0;
    double nearest = 1e9, farthest = 0;
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kCols; ++x) {
            redA += IsTrackRed(At(pa, x, y));
            bool changed = std::memcmp(At(pa, x, y), At(pb, x, y), 3) != 0;
            double d = FromTrack(x + 0.5, y + 0.5);
            if (IsTrackRed(At(pb, x, y))) {
                ++redB;
                nearest = std::min(nearest, d);
                farthest = std::max(farthest, d);
            }
            // The streak itself (its 2 x 2 spots) is left as it was.
            if (d <= 1.5 && changed) ++changedOnTrack;
            bool nearOther = false; // the other file's meteor: frames 100 to 108, 60 columns on
            for (int f = 100; f <= 108; ++f)
                nearOther = nearOther || std::hypot(x - MeteorCol(f) - 60.5, y - MeteorRow(f) - 0.5) < 6;
            if ((d > 40 || nearOther) && changed) ++changedFar;
        }
    EXPECT_EQ(redA, 0);
    // A mark as long as the track (frame 100's place to frame 119's, 110 pixels), beside it.
    EXPECT_GT(redB, 90);
    EXPECT_GE(nearest, 4.0);
    EXPECT_LE(farthest, 20.0);
    EXPECT_EQ(changedOnTrack, 0);
    // Nothing is drawn away from this file's meteor and its number (the other file's meteor lies there).
    EXPECT_EQ(changedFar, 0);
    // The other pictures are the same with or without the log.
    platform::Image ma = Read(Base(plain) + "_mean.png"), mb = Read(Base(drawn) + "_mean.png");
    EXPECT_EQ(ma.pixels, mb.pixels);
}

// A damaged log whose segments lie near the integer limits and beyond: the tool clips each line to the
// picture and ends at once (before, the walk overflowed and took half a minute).
TEST_F(FFView, SegmentsFarOutsideThePictureAreClipped) {
    std::string log = *dir_ + "far_log.txt", out = *dir_ + "far/";
    {
        std::ofstream f(log);
        f << "-------------------------------------------------------\n"
          << *ffName_ << "\nUncalibrated\n0001 0007 0004 029.97\n"
          << "100.0 -2147483648.00 060.00\n"
          << "101.0 2147483647.00 060.00\n"
          << "102.0 1e300 -1e300\n"
          << "103.0 nan 2147483647.00\n";
    }
    RunResult r = RunFFView("--detections " + log + " " + *ffPath_ + " " + out);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("1 meteor of " + *ffName_ + " drawn"), std::string::npos) << r.output;
    platform::Image im = Read(Base(out) + "_max.png");
    ASSERT_EQ(im.width, kCols);
    // The mark beside a track whose chord lies a billion pixels away is clipped away: the picture is the
    // plain maximum, every pixel (before, the segments were drawn and row 60 crossed the picture).
    ASSERT_EQ(RunFFView(*ffPath_ + " " + *dir_ + "far_plain/").code, 0);
    platform::Image plain = Read(Base(*dir_ + "far_plain/") + "_max.png");
    ASSERT_EQ(plain.pixels.size(), im.pixels.size());
    EXPECT_EQ(plain.pixels, im.pixels);
}

TEST_F(FFView, ErrorsNameTheFileAndEndWithCode) {
    // A missing FF file.
    RunResult r = RunFFView(*dir_ + "FF001_20110812_000000_000_0000000.bin " + *dir_ + "out1/");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("FF001_20110812_000000_000_0000000.bin cannot be opened"), std::string::npos)
        << r.output;
    // The night's page is made from a night, not from one FF file: a wrong command line.
    r = RunFFView("--report " + *ffPath_ + " " + *dir_ + "out_report/");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.output.find("--report takes a detection log or a night folder"), std::string::npos)
        << r.output;
    EXPECT_FALSE(std::filesystem::exists(*dir_ + "out_report/"));
    // A damaged (cut short) FF file.
    std::string cut = *dir_ + "FF002_20110812_000000_000_0000000.bin";
    {
        std::ifstream in(*ffPath_, std::ios::binary);
        std::vector<char> bytes(5000);
        in.read(bytes.data(), bytes.size());
        std::ofstream o(cut, std::ios::binary);
        o.write(bytes.data(), bytes.size());
    }
    r = RunFFView(cut + " " + *dir_ + "out2/");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find(cut + " has a length that disagrees with its header"), std::string::npos)
        << r.output;
    EXPECT_FALSE(std::filesystem::exists(*dir_ + "out2"));
    // An output folder that cannot be made (its parent is a file).
    r = RunFFView(*ffPath_ + " " + *logPath_ + "/pictures");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("cannot create output folder " + *logPath_ + "/pictures/"), std::string::npos)
        << r.output;
    // A missing detection log.
    r = RunFFView("--detections " + *dir_ + "nolog.txt " + *ffPath_ + " " + *dir_ + "out3/");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("Cannot open detection log " + *dir_ + "nolog.txt"), std::string::npos)
        << r.output;
    // Wrong command lines.
    EXPECT_EQ(RunFFView(*ffPath_).code, 2);
    EXPECT_EQ(RunFFView("--frame x " + *ffPath_ + " " + *dir_ + "out4/").code, 2);
    r = RunFFView("--frame 256 " + *ffPath_ + " " + *dir_ + "out4/");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.output.find("frame 256 is outside the block"), std::string::npos) << r.output;
}

} // namespace

namespace {

// A CAL file at the FF file's time whose star table holds one star on the meteor's last spot (bright in
// the maximum) and one on empty sky: circled green and red on NAME_stars.png, and counted.
TEST_F(FFView, StarsOfACalFileAreCircledFoundOrNot) {
    int32_t camera = 0, frame = 0;
    capture::TimeStamp t = {};
    capture::ParseFFname(ffName_->c_str(), &camera, &t, &frame);
    constexpr double rad = 0.017453292519943295, scale = 4.0 / 60.0 * rad;
    auto cal = std::make_unique<astro::CalRecord>();
    std::snprintf(cal->calName, sizeof cal->calName, "CAL001_check.txt");
    cal->calTime = t;
    cal->latitude = 51.0;
    cal->longitude = -1.0;
    cal->height = 50.0;
    cal->frameRate = 25.0;
    cal->raCenter = 100.0;
    cal->decCenter = 50.0;
    cal->raCenterRad = 100.0 * rad;
    cal->decCenterRad = 50.0 * rad;
    cal->xCenter = kCols / 2.0;
    cal->yCenter = kRows / 2.0;
    cal->xiCoef[1] = scale;
    cal->etaCoef[2] = scale;
    cal->fitorder = 3;
    astro::PlateFitReport report;
    const double places[2][2] = {{MeteorCol(119) + 0.5, MeteorRow(119) + 0.5}, {40.0, 60.0}};
    for (const auto& xy : places) {
        astro::PlateStar star = {};
        double ra, dec;
        astro::StandardToRaDec(scale * (xy[0] - cal->xCenter), scale * (cal->yCenter - xy[1]),
                               cal->raCenterRad, cal->decCenterRad, &ra, &dec);
        star.x = xy[0];
        star.y = xy[1];
        star.ra = ra / rad;
        star.dec = dec / rad;
        star.flux = 100.0;
        star.used = true;
        report.stars.push_back(star);
    }
    astro::FillCalSummary(cal.get(), kCols, kRows, report);
    astro::CalFileExtras extras;
    extras.camera = 1;
    extras.width = kCols;
    extras.height = kRows;
    std::string error, calPath = *dir_ + "CAL001_check.txt";
    ASSERT_TRUE(astro::WriteCALfile(calPath, *cal, extras, report, &error)) << error;

    std::string out = *dir_ + "stars/";
    RunResult r = RunFFView("--stars " + calPath + " " + *ffPath_ + " " + out);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find(" 1 of 2 stars of the CAL file found in " + *ffName_), std::string::npos)
        << r.output;
    platform::Image im = Read(Base(out) + "_stars.png");
    ASSERT_EQ(im.width, kCols);
    // The circles' rightmost points, 7 pixels right of the rounded places.
    const uint8_t* found = At(im, MeteorCol(119) + 1 + 7, MeteorRow(119) + 1);
    EXPECT_TRUE(found[0] == 40 && found[1] == 220 && found[2] == 40)
        << (int)found[0] << " " << (int)found[1] << " " << (int)found[2];
    EXPECT_TRUE(IsTrackRed(At(im, 47, 60)));

    RunResult bad = RunFFView("--stars " + *dir_ + "nothing.txt " + *ffPath_ + " " + out);
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.output.find("nothing.txt"), std::string::npos) << bad.output;
}

} // namespace
