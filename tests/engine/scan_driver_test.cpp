// The scan driver end to end on synthetic frame pairs: spin-up length, quiet noise, one streak giving
// one candidate with the right line, speed sign and peak frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/engine_state.h"
#include "engine/scan_driver.h"
#include "engine/spin_up.h"
#include "scan_fixture.h"

namespace {

using scan_test::FeedFrames;
using scan_test::StartEngine;
using scan_test::Streak;

constexpr int kRows = 240, kCols = 320;

// rho and phi (degrees) of the line through (row, col) with direction (drow, dcol), in the engine's
// geometry: x = col - colcenter, y = rowcenter - row, rho = x cos phi + y sin phi.
void TrueLine(double row, double col, double drow, double dcol, double* rho, double* phi) {
    double p = drow == 0.0 ? 90.0 : std::atan(dcol / drow) * 180.0 / M_PI;
    double x = col - (kCols - 1) * 0.5, y = (kRows - 1) * 0.5 - row;
    *rho = x * std::cos(p * M_PI / 180.0) + y * std::sin(p * M_PI / 180.0);
    *phi = p;
}

TEST(ScanDriver, SpinUpTakes141CallsAndNoiseAloneReportsNothing) {
    for (int velmle : {0, 1}) {
        SCOPED_TRACE(velmle);
        StartEngine(kRows, kCols, {{40, std::to_string(velmle)}});
        scan_test::Run run = FeedFrames(kRows, kCols, engine::kSpinUpCalls + 60, {});
        EXPECT_EQ(run.spinUpCalls, 141);
        for (int i = 0; i < 141; ++i) ASSERT_EQ(run.results[i], -1) << i;
        for (size_t i = 141; i < run.results.size(); ++i) EXPECT_EQ(run.results[i], 0) << i;
        EXPECT_TRUE(run.candidates.empty());
    }
}

struct StreakCase {
    const char* name;
    int velmle;
    double row0, col0, drow, dcol;
    int expectedStep; // sign of the along-line motion as the engine reports it
};

class ScanDriverStreak : public ::testing::TestWithParam<StreakCase> {};

TEST_P(ScanDriverStreak, OneStreakGivesOneCandidateOnItsLine) {
    const StreakCase& k = GetParam();
    StartEngine(kRows, kCols, {{40, std::to_string(k.velmle)}});
    // Frames 0..283 are taken by the spin-up; the streak crosses frames 320..335, brightest at 328.
    Streak s{k.row0, k.col0, k.drow, k.dcol, 320, 335, 328, 120.0};
    scan_test::Run run = FeedFrames(kRows, kCols, 200, {s});
    ASSERT_EQ(run.candidates.size(), 1u);
    const engine::StreakCandidate& c = run.candidates[0].c;
    double rho, phi;
    TrueLine(k.row0 + 0.5 * k.drow, k.col0 + 0.5 * k.dcol, k.drow, k.dcol, &rho, &phi);
    EXPECT_NEAR(c.phi, phi, 3.0);
    EXPECT_NEAR(c.rho, rho, 3.5);
    EXPECT_EQ(c.status, 1);
    EXPECT_GT(c.swathstep * k.expectedStep, 0) << c.swathstep;
    // Along-line motion per frame: rows for steep lines, columns for shallow ones.
    EXPECT_NEAR(std::abs(c.swathstep), std::fabs(phi) < 45 ? std::fabs(k.drow) : std::fabs(k.dcol), 1.0);
    EXPECT_EQ(c.framenumber, 328);
    EXPECT_GT(c.mle, -90.0f);
    EXPECT_GT(c.bin, -90.0f);
}

INSTANTIATE_TEST_SUITE_P(Streaks, ScanDriverStreak,
                         ::testing::Values(StreakCase{"DownSteepFixed", 0, 40, 100, 4, 1.5, -1},
                                           StreakCase{"UpSteepRefined", 1, 200, 200, -4, -1.5, +1},
                                           StreakCase{"RightShallowFixed", 0, 150, 60, -1.0, 5, -1},
                                           StreakCase{"LeftShallowRefined", 1, 60, 260, 1.5, -5, +1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The same frames give the same candidates, whatever the engine scanned before (another image size,
// other thresholds left behind, another peak frame carried over).
TEST(ScanDriver, SameFramesGiveTheSameCandidatesAfterAnyOtherFile) {
    const Streak s{40, 100, 4, 1.5, 320, 335, 328, 120.0};
    StartEngine(kRows, kCols, {{40, "1"}});
    scan_test::Run first = FeedFrames(kRows, kCols, 200, {s});
    ASSERT_EQ(first.candidates.size(), 1u);

    StartEngine(120, 160, {{40, "1"}, {51, "10"}, {52, "100"}});
    FeedFrames(120, 160, 200, {Streak{10, 10, 3, 3, 300, 330, 310, 200.0}}, 10.0, 9);

    StartEngine(kRows, kCols, {{40, "1"}});
    scan_test::Run again = FeedFrames(kRows, kCols, 200, {s});
    ASSERT_EQ(again.candidates.size(), first.candidates.size());
    EXPECT_EQ(again.results, first.results);
    const engine::StreakCandidate &a = again.candidates[0].c, &b = first.candidates[0].c;
    EXPECT_EQ(a.rho, b.rho);
    EXPECT_EQ(a.phi, b.phi);
    EXPECT_EQ(a.hnr, b.hnr);
    EXPECT_EQ(a.mle, b.mle);
    EXPECT_EQ(a.bin, b.bin);
    EXPECT_EQ(a.peaksum, b.peaksum);
    EXPECT_EQ(a.swathstep, b.swathstep);
    EXPECT_EQ(a.framenumber, b.framenumber);
    EXPECT_EQ(a.peakrow, b.peakrow);
    EXPECT_EQ(a.peakcol, b.peakcol);
}

} // namespace

namespace {

TEST(ScanDriver, SharedPairsBringTheirExcessImagesToTheFinishedAccumulation) {
    // With velmleflag 1 the track measurement and refinement read each slot's excess image. Slots 6 and
    // 7 of the finished accumulation are the current cycle's first two pairs: after those pairs are
    // processed, their images must be the ones the pair entries name, not stale spin-up images.
    StartEngine(kRows, kCols, {{40, "1"}});
    const std::vector<Streak> streaks = {{40, 30, 2.5, 4.0, 150, 260, 200, 300}};
    std::vector<uint16_t> a((size_t)kRows * kCols), b((size_t)kRows * kCols);
    const size_t bytes = sizeof(uint16_t) * (size_t)engine::state.slotpixels;
    int checked = 0, withExcess = 0;
    for (int i = 0; i < engine::kSpinUpCalls + 48; ++i) {
        scan_test::MakeFrame(kRows, kCols, 2 * i, streaks, 10.0, a.data());
        scan_test::MakeFrame(kRows, kCols, 2 * i + 1, streaks, 10.0, b.data());
        engine::Scan_Frame_Pair(a.data(), b.data());
        const engine::EngineState& E = engine::state;
        if (E.spinning || E.pairphase != 2) continue;
        for (int s : {0, 1}) {
            SCOPED_TRACE(i);
            const uint16_t* from = engine::ExcessImage(E.curbank, s);
            EXPECT_EQ(std::memcmp(engine::ExcessImage(E.donebank, 6 + s), from, bytes), 0)
                << "slot " << 6 + s;
            // The bits that mark the image's nonzero pixels go over with it: the swath reads and the
            // next clear go through them.
            EXPECT_EQ(std::memcmp(engine::ExcessBitsRow(E.donebank, 6 + s, 0),
                                  engine::ExcessBitsRow(E.curbank, s, 0),
                                  sizeof(uint64_t) * (size_t)E.nrow * (size_t)E.excesswords),
                      0)
                << "bits of slot " << 6 + s;
            EXPECT_EQ(E.pairtable[E.donebank][6 + s].pos[0], E.pairtable[E.curbank][s].pos[0]);
            for (size_t p = 0; p < (size_t)E.slotpixels; ++p)
                if (from[p] != 0) {
                    ++withExcess;
                    break;
                }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 14); // two slots in each of the seven cycles after the fill
    EXPECT_GT(withExcess, 0);
}

} // namespace
