// The engine's fast paths against the plain ones they stand for: a pair scan that votes block row by
// block row during the scan gives the accumulation of the scan followed by the whole vote; an excess
// image rewritten through its bits holds exactly the pair's exceedances and nothing of what the slot
// held before; frames built in the ring's slots scan as the same frames copied in.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "engine/hough.h"
#include "engine/primary_filter.h"
#include "engine/scan_driver.h"
#include "scan_fixture.h"

namespace {

using engine::state;

// Noise frames n and n + 1 in ring slots 0 and 1, a bright diagonal streak in the second, and the
// first spin-up step's thresholds from them.
void LoadPairWithThresholds(int rows, int cols, int64_t n) {
    std::vector<scan_test::Streak> streak = {{5.0, 7.0, 3.0, 4.0, n + 1, n + 1, n + 1, 400.0}};
    scan_test::MakeFrame(rows, cols, n, {}, 10.0, engine::RingSlot(0));
    scan_test::MakeFrame(rows, cols, n + 1, streak, 10.0, engine::RingSlot(1));
    state.ringpos = 2;
    engine::Primary_Filter_Spin_Up();
}

struct PerPixelTables {
    std::vector<uint16_t> thr, absdiff;
    std::vector<int32_t> thracc;
};

PerPixelTables SaveTables() {
    const size_t n = (size_t)state.slotpixels;
    return {{state.thr, state.thr + n}, {state.absdiff, state.absdiff + n}, {state.thracc, state.thracc + n}};
}

void RestoreTables(const PerPixelTables& t) {
    std::memcpy(state.thr, t.thr.data(), t.thr.size() * sizeof(uint16_t));
    std::memcpy(state.absdiff, t.absdiff.data(), t.absdiff.size() * sizeof(uint16_t));
    std::memcpy(state.thracc, t.thracc.data(), t.thracc.size() * sizeof(int32_t));
}

std::vector<int32_t> Bank(int bank) {
    const int32_t* b = state.hough[bank];
    return {b, b + (size_t)state.nrho * engine::maxnphi};
}

struct WindowCase {
    const char* name;
    int rows, cols;
    std::map<int, std::string> items; // settings replaced (40 velmleflag, 51..54 the window)
    int slot;
};

TEST(ScanPaths, VotingDuringTheScanGivesTheAccumulationOfTheWholeVote) {
    // kprimary 5: thresholds low enough that a quarter of the pixels exceed, many to a block.
    const WindowCase cases[] = {
        {"whole image", 120, 160, {{24, "5"}}, 0},
        {"window not on block rows",
         120,
         160,
         {{24, "5"}, {51, "13"}, {52, "101"}, {53, "5"}, {54, "150"}},
         3},
        {"without thresholds updates", 120, 160, {{24, "5"}, {40, "0"}}, 2},
        {"window of one block row", 64, 96, {{24, "5"}, {51, "20"}, {52, "23"}}, 1},
        {"band-less slot", 96, 128, {{24, "5"}}, 6},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        scan_test::StartEngine(c.rows, c.cols, c.items);
        LoadPairWithThresholds(c.rows, c.cols, 40);
        const PerPixelTables before = SaveTables();

        std::memset(state.hough, 0, sizeof state.hough);
        engine::Clear_Block_Table();
        const int32_t occupied = engine::Pair_Row_Scan(0, 1, c.slot, 0);
        engine::Hough_Vote(0);
        const std::vector<int32_t> whole = Bank(0);
        const PerPixelTables afterWhole = SaveTables();

        RestoreTables(before);
        std::memset(state.hough, 0, sizeof state.hough);
        engine::Clear_Block_Table();
        EXPECT_EQ(engine::Pair_Row_Scan_Vote(0, 1, c.slot, 0), occupied);
        const PerPixelTables afterRows = SaveTables();

        // Enough blocks that an early or a missing vote would show.
        EXPECT_GT(occupied, 15);
        int64_t total = 0;
        for (int32_t v : whole) total += v;
        EXPECT_GT(total, 0);
        EXPECT_TRUE(Bank(0) == whole);
        EXPECT_TRUE(afterRows.thr == afterWhole.thr);
        EXPECT_TRUE(afterRows.thracc == afterWhole.thracc);
    }
}

// The excess image of a pair as its description gives it, from the frames and the thresholds before
// the scan: signhalf of every exceedance kept by the random thinning, 0 elsewhere.
// (A row's thresholds are updated only after its exceedances are taken, so those before the scan
// serve.)
std::vector<uint16_t> ExpectedExcess(const std::vector<uint16_t>& thr) {
    const engine::ScanSettings& s = state.settings;
    const int32_t cols = state.ncol, rows = state.nrow;
    std::vector<uint16_t> out((size_t)rows * cols, 0);
    int32_t cursor = 0;
    for (int32_t r = s.limittop; r <= s.limitbottom; ++r) {
        const uint16_t* a = engine::RingSlot(0) + (size_t)r * cols;
        const uint16_t* b = engine::RingSlot(1) + (size_t)r * cols;
        for (int32_t c = s.limitleft; c <= s.limitright; ++c) {
            const int32_t d = (int32_t)a[c] - (int32_t)b[c];
            const int32_t excess = (d < 0 ? -d : d) - thr[(size_t)r * cols + c];
            if (excess <= 0) continue;
            if (state.randomtable[cursor++] <= state.thinlevel) continue;
            out[(size_t)r * cols + c] = (uint16_t)((a[c] < b[c] ? 0x8000 : 0) | ((excess >> 1) & 0x7FFF));
        }
        if (cursor > 32000) cursor = 0;
    }
    return out;
}

TEST(ScanPaths, RewrittenExcessImageHoldsOnlyTheNewPairsExceedances) {
    // A slot scanned twice, on two different pairs: the second image must be the second pair's alone,
    // whatever the first left in the rows, and every pixel's bit must say whether it is nonzero.
    const WindowCase cases[] = {
        {"whole image, width not a multiple of 64", 120, 168, {}, 2},
        {"narrow window", 120, 160, {{51, "9"}, {52, "70"}, {53, "60"}, {54, "130"}}, 0},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        scan_test::StartEngine(c.rows, c.cols, c.items);
        LoadPairWithThresholds(c.rows, c.cols, 10);
        engine::Clear_Block_Table();
        engine::Pair_Row_Scan(0, 1, c.slot, 1);
        // The second pair: other noise, the streak elsewhere (frames 70 and 71).
        scan_test::MakeFrame(c.rows, c.cols, 70, {}, 10.0, engine::RingSlot(0));
        scan_test::MakeFrame(c.rows, c.cols, 71, {{60.0, 150.0, 2.0, -5.0, 71, 71, 71, 300.0}}, 10.0,
                             engine::RingSlot(1));
        const std::vector<uint16_t> expected =
            ExpectedExcess(std::vector<uint16_t>(state.thr, state.thr + state.slotpixels));
        engine::Clear_Block_Table();
        engine::Pair_Row_Scan(0, 1, c.slot, 1);

        const uint16_t* image = engine::ExcessImage(1, c.slot);
        int nonzero = 0, wrong = 0, wrongBits = 0;
        for (int r = 0; r < c.rows; ++r)
            for (int col = 0; col < c.cols; ++col) {
                const uint16_t v = image[(size_t)r * c.cols + col];
                nonzero += v != 0;
                wrong += v != expected[(size_t)r * c.cols + col];
                wrongBits += engine::ExcessBit(engine::ExcessBitsRow(1, c.slot, r), col) != (v != 0);
            }
        EXPECT_GT(nonzero, 50);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(wrongBits, 0);
    }
}

TEST(ScanPaths, FramesBuiltInTheRingScanAsTheSameFramesCopiedIn) {
    // Frames 0..283 are taken by the spin-up; the streak crosses frames 320..335.
    constexpr int rows = 240, cols = 320, calls = 200;
    const std::vector<scan_test::Streak> streak = {{40.0, 100.0, 4.0, 1.5, 320, 335, 328, 120.0}};
    std::vector<uint16_t> a((size_t)rows * cols), b((size_t)rows * cols);

    struct Result {
        std::vector<int> returns;
        std::vector<engine::StreakCandidate> candidates;
    };
    auto run = [&](bool inPlace) {
        Result out;
        scan_test::StartEngine(rows, cols);
        for (int i = 0; i < calls; ++i) {
            int r;
            if (inPlace) {
                uint16_t *sa, *sb;
                engine::Next_Pair_Slots(&sa, &sb);
                EXPECT_NE(sa, sb);
                scan_test::MakeFrame(rows, cols, 2 * i, streak, 10.0, sa);
                scan_test::MakeFrame(rows, cols, 2 * i + 1, streak, 10.0, sb);
                r = engine::Scan_Stored_Pair();
            } else {
                scan_test::MakeFrame(rows, cols, 2 * i, streak, 10.0, a.data());
                scan_test::MakeFrame(rows, cols, 2 * i + 1, streak, 10.0, b.data());
                r = engine::Scan_Frame_Pair(a.data(), b.data());
            }
            out.returns.push_back(r);
            for (int j = 0; j < r; ++j) out.candidates.push_back(engine::Reported_Candidate(j));
        }
        return out;
    };
    const Result copied = run(false);
    const Result built = run(true);
    ASSERT_FALSE(copied.candidates.empty());
    EXPECT_EQ(built.returns, copied.returns);
    ASSERT_EQ(built.candidates.size(), copied.candidates.size());
    for (size_t i = 0; i < built.candidates.size(); ++i) {
        const engine::StreakCandidate &x = built.candidates[i], &y = copied.candidates[i];
        EXPECT_EQ(x.rho, y.rho) << i;
        EXPECT_EQ(x.phi, y.phi) << i;
        EXPECT_EQ(x.mle, y.mle) << i;
        EXPECT_EQ(x.bin, y.bin) << i;
        EXPECT_EQ(x.framenumber, y.framenumber) << i;
        EXPECT_EQ(x.peakrow, y.peakrow) << i;
        EXPECT_EQ(x.peakcol, y.peakcol) << i;
        EXPECT_EQ(x.peaksum, y.peaksum) << i;
    }
}

} // namespace
