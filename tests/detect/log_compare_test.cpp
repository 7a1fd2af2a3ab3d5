// Comparing a detection log with a reference log: the reader of both layouts (the station's and the
// peer's), and the matching of meteors as found, missed or other, with the FITS and .bin names of one
// block matched and the share of each reference meteor's frames measured.
#include "detect/log_compare.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "detect/detection_log_reader.h"

namespace {

// A meteor along a straight line: (c0, r0) at frame f0, moving (dc, dr) a frame, n entries.
struct Track {
    std::string ff;
    double f0, c0, r0, dc, dr;
    int n;
    double frameStep = 1.0;
};

// A log in the station's layout (camera as a number) or the peer's (a station code, fractional frames).
std::string Log(const std::vector<Track>& tracks, bool peer) {
    std::string text =
        "Meteor Count = 000000\n-----------------------------------------------------\n"
        "Processed with KVR 1.3 on Fri Dec 18 01:54:00 2026\n"
        "-----------------------------------------------------\n"
        "FF  folder = /x/\nCAL folder = \n-----------------------------------------------------\n"
        "FF  file processed\nCAL file processed\n"
        "Cam# Meteor# #Segments fps hnr mle bin Pix/fm Rho Phi\n"
        "Per segment:  Frame# Col Row RA Dec Azim Elev Inten\n";
    int number = 0;
    for (const Track& t : tracks) {
        char line[256];
        text += "-------------------------------------------------------\n" + t.ff + "\n";
        text += peer ? "Recalibrated with RMS on: 2023-04-22 04:25:35.897428 UTC\n" : "Uncalibrated\n";
        std::snprintf(line, sizeof line, "%s %04d %04d 0025.00 000.0 000.0  00.0 008.3 0229.2 -164.5\n",
                      peer ? "UK0006" : "0006", ++number, t.n);
        text += line;
        for (int k = 0; k < t.n; ++k) {
            // The peer lists the time within the frame as a fraction of it.
            const double frame = t.f0 + k * t.frameStep + (peer ? 0.56 : 0.0);
            std::snprintf(line, sizeof line,
                          peer ? "%.4f %07.2f %07.2f 000.03 090.00 000.00 -00.00 000194\n"
                               : "%06.1f %07.2f %07.2f 000.03 090.00 000.00 -00.00 000194\n",
                          frame, t.c0 + k * t.dc, t.r0 + k * t.dr);
            text += line;
        }
    }
    return text;
}

std::vector<detect::LoggedMeteor> Parse(const std::string& text) {
    std::vector<detect::LoggedMeteor> m;
    std::string message;
    EXPECT_TRUE(detect::ParseDetectionLog(text, "test log", &m, &message)) << message;
    return m;
}

const std::string kFits1 = "FF_UK0006_20230421_212224_982_0115712.fits";
const std::string kFits2 = "FF_UK0006_20230421_212840_313_0124928.fits";
const std::string kBin1 = "FF006_20230421_212224_982_0115712.bin";
const std::string kBin2 = "FF006_20230421_212840_313_0124928.bin";

TEST(DetectionLogReader, ReadsBothLayoutsAndRefusesABlockCutShort) {
    auto station = Parse(Log({{kBin1, 10, 100, 100, 3, 4, 5}}, false));
    ASSERT_EQ(station.size(), 1u);
    EXPECT_EQ(station[0].ffName, kBin1);
    EXPECT_EQ(station[0].camera, "0006");
    EXPECT_EQ(station[0].meteor, 1);
    ASSERT_EQ(station[0].frame.size(), 5u);
    EXPECT_DOUBLE_EQ(station[0].column[4], 112.0);
    EXPECT_DOUBLE_EQ(station[0].row[4], 116.0);
    auto peer = Parse(Log({{kFits1, 10, 100, 100, 3, 4, 5}, {kFits2, 50, 10, 10, 1, 1, 3}}, true));
    ASSERT_EQ(peer.size(), 2u);
    EXPECT_EQ(peer[0].camera, "UK0006");
    EXPECT_DOUBLE_EQ(peer[0].frame[0], 10.56);
    EXPECT_EQ(peer[1].ffName, kFits2);

    std::string cut = Log({{kBin1, 10, 100, 100, 3, 4, 5}}, false);
    cut.resize(cut.rfind("0014.0")); // the last segment line gone
    std::vector<detect::LoggedMeteor> m;
    std::string message;
    EXPECT_FALSE(detect::ParseDetectionLog(cut, "cut.txt", &m, &message));
    EXPECT_NE(message.find("cut.txt line"), std::string::npos) << message;
    std::string bad = Log({{kBin1, 10, 100, 100, 3, 4, 2}}, false);
    bad.replace(bad.rfind("0011.0"), 6, "eleven");
    EXPECT_FALSE(detect::ParseDetectionLog(bad, "bad.txt", &m, &message));
}

TEST(LogCompare, SameBlockByTimeAndFrameStem) {
    EXPECT_TRUE(detect::SameBlock(kFits1, kBin1));
    EXPECT_TRUE(detect::SameBlock(kBin1, kFits1));
    EXPECT_TRUE(detect::SameBlock(kFits1, kFits1));
    EXPECT_FALSE(detect::SameBlock(kFits1, kBin2));
    // Two names of one form must agree whole: another camera's block of the same time is another block.
    EXPECT_FALSE(detect::SameBlock(kBin1, "FF007_20230421_212224_982_0115712.bin"));
    EXPECT_FALSE(detect::SameBlock(kFits1, "FF_UK0045_20230421_212224_982_0115712.fits"));
}

// Each case: reference tracks (peer layout), detected tracks (station layout), and what is expected.
struct CompareCase {
    const char* what;
    std::vector<Track> reference, detected;
    int found, missed, other;
    double entriesPerFound;
    int covered, referenceFrames; // over the found meteors
};

TEST(LogCompare, FoundMissedAndOtherPerFile) {
    const Track ref1{kFits1, 100, 400, 400, 2, 8, 20};
    const Track ref2{kFits2, 50, 600, 300, -10, 3, 6};
    const std::vector<CompareCase> cases = {
        {"the same track in the .bin of the FITS block",
         {ref1},
         {{kBin1, 100, 400, 400, 2, 8, 20}},
         1,
         0,
         0,
         1,
         20,
         20},
        {"measured in the second half only", {ref1}, {{kBin1, 110, 420, 480, 2, 8, 10}}, 1, 0, 0, 1, 10, 20},
        {"measured in two pieces",
         {ref1},
         {{kBin1, 100, 400, 400, 2, 8, 8}, {kBin1, 112, 424, 496, 2, 8, 8}},
         1,
         0,
         0,
         2,
         16,
         20},
        {"every other frame", {ref1}, {{kBin1, 100, 400, 400, 4, 16, 10, 2.0}}, 1, 0, 0, 1, 10, 20},
        {"along the track but 3 px across it",
         {ref1},
         {{kBin1, 100, 403, 400, 2, 8, 20}},
         1,
         0,
         0,
         1,
         20,
         20},
        {"parallel 20 px away", {ref1}, {{kBin1, 100, 420, 400, 2, 8, 20}}, 0, 1, 1, 0, 0, 0},
        {"on the track but at other frames", {ref1}, {{kBin1, 10, 400, 400, 2, 8, 20}}, 0, 1, 1, 0, 0, 0},
        {"the track in another block", {ref1}, {{kBin2, 100, 400, 400, 2, 8, 20}}, 0, 1, 1, 0, 0, 0},
        {"nothing detected", {ref1, ref2}, {}, 0, 2, 0, 0, 0, 0},
        {"one found, one missed, noise beside",
         {ref1, ref2},
         {{kBin2, 50, 600, 300, -10, 3, 6}, {kBin1, 30, 900, 100, 1, 1, 4}, {kBin1, 200, 50, 600, 0, 1, 5}},
         1,
         1,
         2,
         1,
         6,
         6},
    };
    for (const CompareCase& c : cases) {
        const auto reference = Parse(Log(c.reference, true));
        const auto detected = Parse(Log(c.detected, false));
        const detect::Comparison r = detect::CompareDetections(reference, detected);
        const detect::ComparisonSummary& s = r.summary;
        EXPECT_EQ(s.found, c.found) << c.what;
        EXPECT_EQ(s.missed, c.missed) << c.what;
        EXPECT_EQ(s.other, c.other) << c.what;
        EXPECT_EQ(s.references, (int)c.reference.size()) << c.what;
        if (c.found > 0) {
            EXPECT_DOUBLE_EQ((double)s.entriesOfFound / s.found, c.entriesPerFound) << c.what;
            EXPECT_EQ(s.coveredFramesOfFound, c.covered) << c.what;
            EXPECT_EQ(s.referenceFramesOfFound, c.referenceFrames) << c.what;
        }
    }
}

TEST(LogCompare, AWiderTrackToleranceTakesAWideTrailsMeasures) {
    const auto reference = Parse(Log({{kFits1, 100, 400, 400, 2, 8, 20}}, true));
    const auto detected = Parse(Log({{kBin1, 100, 420, 400, 2, 8, 20}}, false)); // 19.4 px across the track
    EXPECT_EQ(detect::CompareDetections(reference, detected).summary.found, 0);
    EXPECT_EQ(detect::CompareDetections(reference, detected, nullptr, 20.0).summary.found, 1);
    EXPECT_EQ(detect::CompareDetections(reference, detected, nullptr, 19.0).summary.found, 0);
}

TEST(LogCompare, FilesAreListedUnderTheReferencesNameAndSearchedFilesAloneCount) {
    // The reference lists a meteor of a file the run did not search: it is not missed.
    const Track other{"FF_UK0006_20230422_014402_836_0507136.fits", 50, 100, 100, 1, 1, 5};
    const auto reference = Parse(Log({{kFits1, 100, 400, 400, 2, 8, 20}, other}, true));
    const auto detected = Parse(Log({{kBin1, 100, 400, 400, 2, 8, 20}, {kBin2, 10, 10, 10, 1, 1, 3}}, false));
    const std::vector<std::string> searched = {kBin1, kBin2, "FF006_20230421_220000_000_0200000.bin"};
    const detect::Comparison c = detect::CompareDetections(reference, detected, &searched);
    ASSERT_EQ(c.files.size(), 3u);
    EXPECT_EQ(c.files[0].ffName, kFits1); // the reference's name of the block
    EXPECT_EQ(c.files[0].found, 1);
    EXPECT_EQ(c.files[1].ffName, kBin2);
    EXPECT_EQ(c.files[1].other, 1);
    ASSERT_EQ(c.files[1].others.size(), 1u);
    EXPECT_EQ(detected[c.files[1].others[0]].ffName, kBin2);
    EXPECT_EQ(c.files[2].detections, 0); // searched, nothing in either log: still a file
    EXPECT_EQ(c.summary.references, 1);
    EXPECT_EQ(c.summary.missed, 0);
    EXPECT_EQ(c.summary.files, 3);

    // Without the searched list every file of either log counts, and the other file's meteor is missed.
    const detect::Comparison all = detect::CompareDetections(reference, detected);
    EXPECT_EQ(all.summary.references, 2);
    EXPECT_EQ(all.summary.missed, 1);

    // The report: a line per file, a line per reference meteor, the summary line.
    char buffer[4096] = {};
    std::FILE* out = fmemopen(buffer, sizeof buffer - 1, "w");
    detect::PrintComparison(out, c);
    std::fclose(out);
    const std::string text = buffer;
    EXPECT_NE(text.find(kFits1), std::string::npos) << text;
    EXPECT_NE(text.find("found, 1 entry, 20 of its 20 frames (100%)"), std::string::npos) << text;
    EXPECT_NE(
        text.find("Summary: 3 files, 1 reference meteors, 1 found (100.0%), 0 missed, 1 other detections"),
        std::string::npos)
        << text;
}

} // namespace
