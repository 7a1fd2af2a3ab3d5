// The engine's fast paths against the plain ones they stand for: a pair scan that votes block row by
// block row during the scan gives the accumulation of the scan followed by the whole vote; an excess
// image rewritten through its bits holds exactly the pair's exceedances and nothing of what the slot
// held before; frames built in the ring's slots scan as the same frames copied in; outlined frames (a
// base value and listed pixels) scan as the same frames unoutlined.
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

// Two scans' candidates, field by field, in order.
void ExpectSameCandidates(const std::vector<engine::StreakCandidate>& a,
                          const std::vector<engine::StreakCandidate>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        const engine::StreakCandidate &x = a[i], &y = b[i];
        EXPECT_EQ(x.status, y.status) << i;
        EXPECT_EQ(x.rho, y.rho) << i;
        EXPECT_EQ(x.phi, y.phi) << i;
        EXPECT_EQ(x.hnr, y.hnr) << i;
        EXPECT_EQ(x.mle, y.mle) << i;
        EXPECT_EQ(x.bin, y.bin) << i;
        EXPECT_EQ(x.framenumber, y.framenumber) << i;
        EXPECT_EQ(x.peakrow, y.peakrow) << i;
        EXPECT_EQ(x.peakcol, y.peakcol) << i;
        EXPECT_EQ(x.peaksum, y.peaksum) << i;
        EXPECT_EQ(x.prevsum, y.prevsum) << i;
        EXPECT_EQ(x.length, y.length) << i;
    }
}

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
    ExpectSameCandidates(built.candidates, copied.candidates);
}

// Sparse frames as the FF rebuilds are: a dither base of 0 or 1 drawn per frame and about one pixel in
// 23 raised above it, a streak's pixels raised far more in frames 290..305. Each frame's list and
// raises are kept for the whole run, as the engine reads them while the slot holds the frame.
struct OutlinedFrame {
    uint16_t base;
    std::vector<int32_t> pixels;
    std::vector<int16_t> raise;
};

OutlinedFrame MakeOutlinedFrame(int rows, int cols, int64_t n) {
    OutlinedFrame f;
    f.base = (uint16_t)(scan_test::Mix(0xB45Eull + (uint64_t)n) & 1);
    std::vector<int16_t> dense((size_t)rows * cols, -1);
    for (size_t i = 0; i < dense.size(); ++i) {
        const uint64_t h = scan_test::Mix((uint64_t)n * 1000003ull + i);
        if (h % 23 == 0) dense[i] = (int16_t)((h >> 20) % 200);
    }
    if (n >= 290 && n <= 305)
        for (int k = 0; k < 12; ++k) {
            const int r = 30 + (int)(n - 290) * 3 + k / 3, c = 40 + (int)(n - 290) * 5 + k;
            if (r < rows && c < cols) dense[(size_t)r * cols + c] = 600;
        }
    for (size_t i = 0; i < dense.size(); ++i)
        if (dense[i] >= 0) {
            f.pixels.push_back((int32_t)i);
            f.raise.push_back(dense[i]);
        }
    return f;
}

void DrawOutlinedFrame(const OutlinedFrame& f, size_t pixels, uint16_t* out) {
    for (size_t i = 0; i < pixels; ++i) out[i] = f.base;
    for (size_t k = 0; k < f.pixels.size(); ++k) out[f.pixels[k]] = (uint16_t)(f.base + f.raise[k]);
}

TEST(ScanPaths, OutlinedFramesScanAsTheSameFramesUnoutlined) {
    constexpr int rows = 96, cols = 128, calls = 165;
    std::vector<OutlinedFrame> frames;
    for (int n = 0; n < 2 * calls; ++n) frames.push_back(MakeOutlinedFrame(rows, cols, n));

    struct Case {
        const char* name;
        std::map<int, std::string> items;
        bool raises;   // the outlines carry the raised values (else the scan reads the listed pixels)
        bool zeroRows; // thresholds fall to 0 (then noise swamps the streak, and no candidate comes)
    };
    const Case cases[] = {
        {"station settings", {}, true, false},
        {"low thresholds, k 7 (group and remainder forms differ), a window of 123 columns, a zone",
         {{24, "7"},
          {64, "2"},
          {51, "6"},
          {52, "101"},
          {53, "3"},
          {54, "125"},
          {56, "20"},
          {57, "40"},
          {58, "30"},
          {59, "60"}},
         false,
         false},
        {"without threshold updates", {{40, "0"}}, true, false},
        // 2^16 wraps to 0 in the 16-bit power, so thresholds fall to 0 and a base difference of 1
        // exceeds: those rows must be scanned whole.
        {"zero thresholds", {{24, "5"}, {64, "16"}}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Result {
            std::vector<int> returns;
            std::vector<engine::StreakCandidate> candidates;
            std::vector<uint16_t> thr, excess;
            std::vector<int32_t> thracc;
            int zeroRows = 0;
        };
        auto run = [&](bool outlined) {
            Result out;
            scan_test::StartEngine(rows, cols, c.items);
            const size_t pixels = (size_t)rows * cols;
            for (int i = 0; i < calls; ++i) {
                uint16_t *sa, *sb;
                engine::Next_Pair_Slots(&sa, &sb);
                const OutlinedFrame& fa = frames[2 * i];
                const OutlinedFrame& fb = frames[2 * i + 1];
                DrawOutlinedFrame(fa, pixels, sa);
                DrawOutlinedFrame(fb, pixels, sb);
                if (outlined) {
                    auto outline = [&](const OutlinedFrame& f) {
                        return engine::SparseFrame{1, f.base, f.pixels.data(), (int32_t)f.pixels.size(),
                                                   c.raises ? f.raise.data() : nullptr};
                    };
                    engine::Describe_Pair_Slots(outline(fa), outline(fb));
                }
                const int r = engine::Scan_Stored_Pair();
                out.returns.push_back(r);
                for (int j = 0; j < r; ++j) out.candidates.push_back(engine::Reported_Candidate(j));
                for (int row = 0; row < rows; ++row) out.zeroRows += state.thrzero[row];
            }
            out.thr.assign(state.thr, state.thr + pixels);
            out.thracc.assign(state.thracc, state.thracc + pixels);
            for (int bank = 0; bank < 2; ++bank)
                for (int slot = 0; slot < engine::maxframe; ++slot)
                    out.excess.insert(out.excess.end(), engine::ExcessImage(bank, slot),
                                      engine::ExcessImage(bank, slot) + pixels);
            return out;
        };
        const Result whole = run(false);
        const Result outlined = run(true);
        if (c.zeroRows)
            EXPECT_GT(outlined.zeroRows, 0);
        else
            EXPECT_FALSE(whole.candidates.empty());
        EXPECT_EQ(outlined.returns, whole.returns);
        ExpectSameCandidates(outlined.candidates, whole.candidates);
        EXPECT_TRUE(outlined.thr == whole.thr);
        EXPECT_TRUE(outlined.thracc == whole.thracc);
        EXPECT_TRUE(outlined.excess == whole.excess);
    }
}

} // namespace
