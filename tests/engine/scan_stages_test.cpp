// The scanning stages one by one on hand-made inputs: the primary filter members and their rounding,
// thresholds of pixels without difference, exceedance voting, peak location at the ends of the angle
// grid, duplicate suppression, swath rasterisation at the border, the speed limit and the statistics
// that need five exceedances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/engine_state.h"
#include "engine/hough.h"
#include "engine/primary_filter.h"
#include "engine/scan_driver.h"
#include "engine/spin_up.h"
#include "engine/track.h"
#include "scan_fixture.h"

namespace {

using engine::state;

constexpr int kRows = 120, kCols = 160;

// ---- Primary filter ---------------------------------------------------------------------------

// The scaled inputs of the members, written out as the table gives them.
int GroupForm(int k, int d) {
    switch (k) {
    case 4:
        return d;
    case 5:
        return d + (d >> 2);
    case 6:
        return d + (d >> 1);
    case 7:
        return 2 * d - (d >> 2);
    case 8:
        return 2 * d;
    case 9:
        return 2 * d + (d >> 2);
    case 10:
        return 2 * d + (d >> 1);
    case 11:
        return 3 * d - (d >> 2);
    case 12:
        return 3 * d;
    default:
        return 3 * d + (d >> 2);
    }
}

// The image-sized tables for a kRows x kCols image, without a whole engine start.
void SizeTables() {
    state.nrow = kRows;
    state.ncol = kCols;
    engine::SizeImageTables();
}

TEST(PrimaryFilter, MembersUseTheGroupFormOnFoursAndTheRemainderFormOnTheRest) {
    SizeTables();
    for (int k = 4; k <= 13; ++k) {
        for (int d : {1, 2, 3, 5, 7, 13, 100, 1001}) {
            SCOPED_TRACE(testing::Message() << "k=" << k << " d=" << d);
            state.settings.kprimary = (int16_t)k;
            state.settings.primaryshift = 0; // thr follows the accumulator exactly
            state.currow = 0;
            for (int c = 0; c < 7; ++c) {
                engine::AbsDiffRow(0)[c] = (uint16_t)d;
                engine::ThrRow(0)[c] = 0;
                engine::ThrAccRow(0)[c] = 0;
            }
            // Columns 0..6: one group of four (0..3), then 4, 5, 6 one by one.
            engine::Primary_Filter_Row_Update(0, 6);
            for (int c = 0; c < 4; ++c) EXPECT_EQ(engine::ThrRow(0)[c], GroupForm(k, d)) << c;
            for (int c = 4; c < 7; ++c) EXPECT_EQ(engine::ThrRow(0)[c], (k * d) >> 2) << c;
            for (int c = 0; c < 7; ++c) EXPECT_EQ(engine::ThrAccRow(0)[c], engine::ThrRow(0)[c]) << c;
        }
    }
}

TEST(PrimaryFilter, OnlySevenAndElevenRoundDifferentlyInGroups) {
    EXPECT_EQ(engine::Primary_Filter_Scaled_Input(7, 3, true), 6);
    EXPECT_EQ(engine::Primary_Filter_Scaled_Input(7, 3, false), 5);
    EXPECT_EQ(engine::Primary_Filter_Scaled_Input(11, 3, true), 9);
    EXPECT_EQ(engine::Primary_Filter_Scaled_Input(11, 3, false), 8);
    for (int k = 4; k <= 13; ++k) {
        if (k == 7 || k == 11) continue;
        for (int d = 0; d < 300; ++d)
            ASSERT_EQ(engine::Primary_Filter_Scaled_Input(k, d, true),
                      engine::Primary_Filter_Scaled_Input(k, d, false))
                << k << " " << d;
    }
}

TEST(PrimaryFilter, SpansOfUpToThreeColumnsUseTheRemainderFormAndZeroDifferenceChangesNothing) {
    SizeTables();
    state.settings.kprimary = 7;
    state.settings.primaryshift = 0;
    state.currow = 0;
    for (int c = 0; c < 8; ++c) {
        engine::AbsDiffRow(0)[c] = c == 1 ? 0 : 3;
        engine::ThrRow(0)[c] = 40;
        engine::ThrAccRow(0)[c] = 40;
    }
    engine::Primary_Filter_Row_Update(0, 2);
    EXPECT_EQ(engine::ThrRow(0)[0], 5);  // remainder form: (7 x 3) >> 2
    EXPECT_EQ(engine::ThrRow(0)[1], 40); // no difference: untouched
    EXPECT_EQ(engine::ThrRow(0)[2], 5);
    EXPECT_EQ(engine::ThrRow(0)[3], 40); // outside the span
}

TEST(PrimaryFilter, ThresholdConvergesToTheMeanDifferenceWithKFour) {
    SizeTables();
    state.settings.kprimary = 4;
    state.settings.primaryshift = 3;
    state.currow = 0;
    engine::AbsDiffRow(0)[0] = 37;
    engine::ThrRow(0)[0] = 5;
    engine::ThrAccRow(0)[0] = 5 << 3;
    for (int i = 0; i < 200; ++i) engine::Primary_Filter_Row_Update(0, 0);
    EXPECT_NEAR(engine::ThrRow(0)[0], 37, 1);
}

TEST(PrimaryFilter, PixelWithoutDifferenceKeepsItsSpinUpThreshold) {
    scan_test::StartEngine(kRows, kCols, {{40, "1"}});
    // Pixel (60, 80) holds the same value in every frame; everything else is noise.
    std::vector<uint16_t> a(kRows * kCols), b(kRows * kCols);
    uint16_t spunUp = 0;
    int32_t spunUpAcc = 0;
    for (int i = 0; i < 200; ++i) {
        scan_test::MakeFrame(kRows, kCols, 2 * i, {}, 10.0, a.data());
        scan_test::MakeFrame(kRows, kCols, 2 * i + 1, {}, 10.0, b.data());
        a[60 * kCols + 80] = b[60 * kCols + 80] = 500;
        engine::Scan_Frame_Pair(a.data(), b.data());
        if (i == 0) {
            spunUp = engine::ThrRow(60)[80];
            spunUpAcc = engine::ThrAccRow(60)[80];
            EXPECT_GT(spunUp, 0);
        }
    }
    EXPECT_EQ(engine::ThrRow(60)[80], spunUp);
    EXPECT_EQ(engine::ThrAccRow(60)[80], spunUpAcc);
    EXPECT_NE(engine::ThrAccRow(60)[81], 0); // a noisy neighbour has moved on
}

TEST(PrimaryFilter, ExclusionZoneHoldsThresholdsAt255AfterEveryUpdate) {
    scan_test::StartEngine(kRows, kCols, {{56, "10"}, {57, "20"}, {58, "30"}, {59, "40"}});
    std::vector<uint16_t> a(kRows * kCols), b(kRows * kCols);
    for (int i = 0; i < 3; ++i) { // the first spin-up step and two later ones
        scan_test::MakeFrame(kRows, kCols, 2 * i, {}, 10.0, a.data());
        scan_test::MakeFrame(kRows, kCols, 2 * i + 1, {}, 10.0, b.data());
        engine::Scan_Frame_Pair(a.data(), b.data());
    }
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            const bool inZone = r >= 10 && r <= 20 && c >= 30 && c <= 40;
            if (inZone)
                ASSERT_EQ(engine::ThrRow(r)[c], 255) << r << " " << c;
            else
                ASSERT_LT(engine::ThrRow(r)[c], 255) << r << " " << c;
        }
}

// ---- Hough stage ------------------------------------------------------------------------------

// Puts exceedances (row, col, excess) into the block table as a pair scan would.
void HashExceedances(const std::vector<std::array<int, 3>>& px, int rows = kRows) {
    engine::Clear_Block_Table();
    for (int row = 0; row < rows; ++row) {
        state.nrowexc = 0;
        for (const auto& p : px)
            if (p[0] == row) state.rowexc[state.nrowexc++] = {(int16_t)p[1], (int16_t)p[2], 0};
        engine::Hash_Row_Exceedances(row);
    }
}

int64_t BankTotal(int bank) {
    int64_t s = 0;
    for (int r = 0; r < state.nrho; ++r)
        for (int m = 0; m < 72; ++m) s += engine::HoughCell(bank, r, m);
    return s;
}

TEST(HoughVote, PairInOneRowVotesAtNinetyDegreesWithBothExcesses) {
    scan_test::StartEngine(kRows, kCols);
    std::memset(state.hough, 0, sizeof state.hough);
    HashExceedances({{{41, 10, 30}}, {{41, 13, 12}}});
    engine::Hough_Vote(0);
    EXPECT_EQ(BankTotal(0), 42);
    // Line along row 41: phi = 90, rho = y = rowcenter - 41.
    const double rho = state.rowcenter - 41.0;
    const int bin = (int)std::floor((rho + state.rhomax) / 0.75 + 0.5);
    EXPECT_EQ(state.phideg[71], 90.0f);
    EXPECT_EQ(engine::HoughCell(0, bin, 71), 42);
}

TEST(HoughVote, PairsOnTheRowsOfA1080LineImageVoteAtTheirOwnAngle) {
    // From row 1023 on, row * 32 + column passes 16 bits: a pair on either side of that point (here
    // columns 30 and 33 of row 1023) still votes along its row, and so does a pair further down.
    scan_test::StartEngine(1080, 1920);
    for (const auto& pair : {std::array<int, 3>{1023, 30, 33}, std::array<int, 3>{1077, 1900, 1902}}) {
        std::memset(state.hough, 0, sizeof state.hough);
        HashExceedances({{{pair[0], pair[1], 30}}, {{pair[0], pair[2], 12}}}, 1080);
        engine::Hough_Vote(0);
        EXPECT_EQ(BankTotal(0), 42) << pair[0];
        const double rho = state.rowcenter - pair[0];
        const int bin = (int)std::floor((rho + state.rhomax) / 0.75 + 0.5);
        EXPECT_EQ(engine::HoughCell(0, bin, 71), 42) << pair[0];
    }
}

TEST(HoughVote, IsolatedExceedancesCastNoVote) {
    scan_test::StartEngine(kRows, kCols);
    std::memset(state.hough, 0, sizeof state.hough);
    // Eight or more pixels apart in both directions: never in adjacent blocks.
    HashExceedances({{{10, 10, 50}}, {{10, 30, 50}}, {{30, 10, 50}}, {{50, 50, 50}}});
    engine::Hough_Vote(0);
    EXPECT_EQ(BankTotal(0), 0);
}

TEST(HoughVote, DisplacementsOfOneDirectionShareTheirAngle) {
    scan_test::StartEngine(kRows, kCols);
    std::memset(state.hough, 0, sizeof state.hough);
    HashExceedances({{{20, 20, 5}}, {{21, 22, 5}}});
    engine::Hough_Vote(0);
    std::memset(state.hough[1], 0, sizeof state.hough[1]);
    HashExceedances({{{60, 60, 5}}, {{62, 64, 5}}});
    engine::Hough_Vote(1);
    int m0 = -1, m1 = -1;
    for (int r = 0; r < state.nrho; ++r)
        for (int m = 0; m < 72; ++m) {
            if (engine::HoughCell(0, r, m)) m0 = m;
            if (engine::HoughCell(1, r, m)) m1 = m;
        }
    ASSERT_GE(m0, 0);
    EXPECT_EQ(m0, m1);
    EXPECT_NEAR(state.phideg[m0], 63.435f, 0.01f);
}

TEST(HoughPeakCentroid, PeakAtTheLastAngleContinuesAcrossTheEnd) {
    scan_test::StartEngine(kRows, kCols);
    std::memset(state.hough, 0, sizeof state.hough);
    for (int r = 0; r < state.nrho; ++r)
        for (int m = 0; m < 72; ++m) engine::CellStats(r, m) = {0, 0, 1, 16};
    const int r = state.nrhohalf + 20;
    const int mirror = state.nrho - 1 - r;
    engine::HoughCell(0, r, 71) = 10;     // phi 90 at rho value of row r
    engine::HoughCell(0, mirror, 0) = 10; // phi -81.87 at -rho: the same as phi 98.13 at +rho
    float rho, phi;
    engine::Hough_Peak_Centroid(0, r, 71, &rho, &phi);
    // Mean angle (90 + 98.13) / 2 = 94.07 lies beyond 90: it is folded to -85.93 with rho negated.
    EXPECT_NEAR(phi, (90.0 + state.phideg[0] + 180.0) / 2.0 - 180.0, 1e-3);
    EXPECT_NEAR(rho, -state.rhovalue[r], 1e-3);

    // Nothing of positive weight: the peak keeps its own cell.
    std::memset(state.hough, 0, sizeof state.hough);
    engine::Hough_Peak_Centroid(0, 1, 0, &rho, &phi);
    EXPECT_FLOAT_EQ(rho, -state.rhovalue[state.nrho - 2]);
    EXPECT_FLOAT_EQ(phi, -state.phideg[0] - 0.0f + 2 * state.phideg[0]);
}

engine::StreakCandidate Candidate(float rho, float phi, float mle, int row, int col) {
    engine::StreakCandidate c{};
    c.status = 1;
    c.rho = rho;
    c.phi = phi;
    c.mle = mle;
    c.peakrow = (int16_t)row;
    c.peakcol = (int16_t)col;
    return c;
}

TEST(DuplicateCandidates, WeakerOfTwoPeaksOfOneStreakIsSuppressed) {
    struct Case {
        const char* name;
        engine::StreakCandidate a, b;
        int statusA, statusB;
    } cases[] = {
        {"same line, later stronger", Candidate(10, 20, 3, 50, 50), Candidate(12, 25, 5, 200, 200), 0, 1},
        {"same line, earlier stronger", Candidate(10, 20, 5, 50, 50), Candidate(12, 25, 3, 200, 200), 1, 0},
        {"equal mle: the later goes", Candidate(10, 20, 4, 50, 50), Candidate(12, 25, 4, 200, 200), 1, 0},
        {"same point, other line", Candidate(10, 20, 3, 50, 50), Candidate(80, -60, 5, 60, 40), 0, 1},
        {"different streaks", Candidate(10, 20, 3, 50, 50), Candidate(30, 20, 5, 80, 50), 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        state.working[0][0] = k.a;
        state.working[0][1] = k.b;
        state.workingcount[0] = 2;
        engine::Suppress_Duplicate_Candidates(0);
        EXPECT_EQ(state.working[0][0].status, k.statusA);
        EXPECT_EQ(state.working[0][1].status, k.statusB);
    }
}

TEST(DuplicateCandidates, SuppressedEntryNoLongerSuppressesOthers) {
    // 1 and 0 are duplicates (1 stronger: 0 goes); 2 duplicates only 0, which is already out.
    state.working[0][0] = Candidate(10, 20, 3, 50, 50);
    state.working[0][1] = Candidate(15, 25, 9, 300, 300);
    state.working[0][2] = Candidate(100, -40, 1, 55, 55);
    state.workingcount[0] = 3;
    engine::Suppress_Duplicate_Candidates(0);
    EXPECT_EQ(state.working[0][0].status, 0);
    EXPECT_EQ(state.working[0][1].status, 1);
    EXPECT_EQ(state.working[0][2].status, 1);
}

// ---- Track measurement --------------------------------------------------------------------------

TEST(LineSwath, SwathAtTheBorderKeepsOnlyPixelsInside) {
    scan_test::StartEngine(kRows, kCols);
    // Vertical line on column 0 (phi 0, rho = -colcenter): half-width 2 would reach columns -2..2.
    int n = engine::Line_Swath_Pixels(-state.colcenter, 0.0f, 2);
    EXPECT_EQ(n, 3 * kRows);
    for (int i = 0; i < n; ++i) {
        EXPECT_GE(state.swath[i].col, 0);
        EXPECT_LE(state.swath[i].col, 2);
    }
    // Horizontal line on the last row (phi 90, rho = rowcenter - (kRows - 1)).
    n = engine::Line_Swath_Pixels(state.rowcenter - (kRows - 1), 90.0f, 1);
    EXPECT_EQ(n, 2 * kCols);
    for (int i = 0; i < n; ++i) {
        EXPECT_LT(state.swath[i].row, kRows);
        EXPECT_GE(state.swath[i].row, kRows - 2);
    }
    // A line outside the image altogether has no pixel.
    EXPECT_EQ(engine::Line_Swath_Pixels(state.colcenter + 20.0f, 0.0f, 1), 0);
}

TEST(LineSwath, ListRunsAlongTheLineAndStaysOnIt) {
    scan_test::StartEngine(kRows, kCols);
    const float rho = 12.0f, phi = 30.0f;
    int n = engine::Line_Swath_Pixels(rho, phi, 0);
    ASSERT_GT(n, 10);
    const double p = phi * M_PI / 180.0;
    for (int i = 0; i < n; ++i) {
        double x = state.swath[i].col - state.colcenter, y = state.rowcenter - state.swath[i].row;
        EXPECT_LT(std::fabs(x * std::cos(p) + y * std::sin(p) - rho), 1.0) << i;
        if (i) {
            EXPECT_EQ(state.swath[i].row, state.swath[i - 1].row + 1);
        }
    }
}

TEST(VelocitySearch, SpeedAtTheSearchLimitGivesStepZero) {
    scan_test::StartEngine(kRows, kCols);
    // Records moving 70 pixels per frame that fit one window only at the trial speed -70 (the first
    // one tried): along = 70 j in frames 0..9, plus 69 in the even frames, so that they span exactly
    // one window of 70 there and more than its window at any slower speed.
    std::memset(state.nframelist, 0, sizeof state.nframelist);
    for (int j = 0; j <= 9; ++j) {
        state.framelist[j][0] = {70 * j - (j % 2) * 69 + 69, 50, 10};
        state.nframelist[j] = 1;
    }
    state.nswath = 0;
    engine::Velocity_Search(0.0f, 60.0f);
    EXPECT_EQ(state.swathstep, 0);
    EXPECT_EQ(state.length, 0);

    // The same records at 7 pixels per frame give that speed.
    for (int j = 0; j <= 10; ++j) state.framelist[j][0] = {100 + 7 * j, 50, 10};
    engine::Velocity_Search(0.0f, 60.0f);
    EXPECT_EQ(state.swathstep, -7);
    EXPECT_EQ(state.length, (int)(14.0f / std::sin(60.0f * 3.1415926f / 180.0f)));
}

// mle and bin of a vertical track whose first frames exceed their threshold.
void TrackWithExceedances(int frames, int extraPixel) {
    scan_test::StartEngine(kRows, kCols);
    for (int k = 0; k < 8; ++k) {
        state.pairtable[0][k].pos[0] = 2 * k;
        state.pairtable[0][k].pos[1] = 2 * k + 1;
        state.pairtable[0][k].filled = 1;
    }
    for (int p = 0; p < 16; ++p) std::memset(engine::RingSlot(p), 0, sizeof(uint16_t) * state.slotpixels);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) engine::ThrRow(r)[c] = 10;
    // Vertical line through column 80; frame j's window holds rows 10 - 2j and 11 - 2j.
    ASSERT_EQ(engine::Line_Swath_Pixels(0.0f, 0.0f, 0), kRows);
    ASSERT_EQ(state.swath[0].col, 80);
    state.swathstep = 2;
    state.swathstart = -10;
    for (int j = 0; j < frames; ++j) {
        engine::RingSlot(j)[(10 - 2 * j) * state.stride + 80] = 100;
        engine::RingSlot(j)[(11 - 2 * j) * state.stride + 80] = 100;
    }
    if (extraPixel) engine::RingSlot(frames)[(10 - 2 * frames) * state.stride + 80] = 100;
    engine::Track_MLE_BIN(0, 0.0f);
}

TEST(TrackStatistics, MleAndBinNeedFiveExceedances) {
    TrackWithExceedances(2, 0); // 4 exceedances
    EXPECT_EQ(state.mle, -99.0);
    EXPECT_EQ(state.bin, -99.0);
    TrackWithExceedances(2, 1); // 5
    EXPECT_GT(state.mle, -90.0);
    // 12 track pixels over frames 0..5, 5 of them exceed; the frame after each bright one has a
    // negative difference that does not exceed (the window moves on).
    EXPECT_NEAR(state.bin, 10.0 * std::log10(5.0 / 12.0), 1e-9);
}

TEST(TrackStatistics, StepZeroSelectsNothing) {
    TrackWithExceedances(6, 0);
    EXPECT_GT(state.mle, -90.0);
    state.swathstep = 0;
    engine::Track_MLE_BIN(0, 0.0f);
    EXPECT_EQ(state.mle, -99.0);
    EXPECT_EQ(state.bin, -99.0);
}

} // namespace
