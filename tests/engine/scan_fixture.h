// Scanning tests: an engine started on a settings file of the set-up tests' layout, and synthetic
// frames (deterministic noise plus straight moving streaks) fed to the scan driver in pairs.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/engine_start.h"
#include "engine/engine_state.h"
#include "engine/scan_driver.h"
#include "engine/spin_up.h"
#include "setup_fixture.h"

namespace scan_test {

// Settings of the scanning tests: the set-up tests' defaults with the whole image scanned, no
// exclusion zone, detection thresholds that plain noise of the synthetic frames never passes (mle and
// bin thresholds 8 and 7 half-dB steps higher, tracks of half-length 4 or more, no fallback on the
// Hough ratio alone), and the given items replaced.
inline std::map<int, std::string> ScanItems(const std::map<int, std::string>& overrides) {
    std::map<int, std::string> items = {{26, "16"}, {27, "14"},   {28, "99"}, {45, "0"},    {46, "4"},
                                        {51, "0"},  {52, "9999"}, {53, "0"},  {54, "9999"}, {56, "-1"},
                                        {57, "-1"}, {58, "-1"},   {59, "-1"}};
    for (const auto& [k, v] : overrides) items[k] = v;
    return items;
}

// Starts the engine for an nrow x ncol image as the detection worker does.
inline void StartEngine(int nrow, int ncol, const std::map<int, std::string>& overrides = {},
                        int maxpeaks = 10) {
    static int serial = 0;
    std::string path = setup_test::WriteTempFile("scan_settings_" + std::to_string(serial++) + ".txt",
                                                 setup_test::SettingsText(ScanItems(overrides)));
    engine::state.verbose = 0;
    engine::ResetFrameRing();
    engine::ScanBanner();
    engine::ScanStart((int16_t)nrow, path, (int16_t)ncol, (int16_t)ncol, maxpeaks);
    engine::Reset_Scan_Stages();
}

// A straight streak: during frame n (first <= n <= last) the object moves from p(n) to p(n + 1), with
// p(n) = (row0, col0) + (n - first) x (drow, dcol); its brightness is `amp` at frame `peak` and at
// most 0.6 x amp in the other frames, rising and falling linearly.
struct Streak {
    double row0, col0;
    double drow, dcol;
    int64_t first, last, peak;
    double amp;
};

inline uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Approximately normal deviate from a hash (sum of four uniforms, scaled to unit variance).
inline double HashNormal(uint64_t h) {
    double s = 0.0;
    for (int i = 0; i < 4; ++i) s += (double)((h >> (16 * i)) & 0xFFFF) / 65535.0;
    return (s - 2.0) * std::sqrt(3.0);
}

// Frame n: 1000 + sigma x noise, with the streaks drawn on it, as unsigned 16-bit pixels.
inline void MakeFrame(int nrow, int ncol, int64_t n, const std::vector<Streak>& streaks, double sigma,
                      uint16_t* out, uint64_t seed = 1) {
    for (int r = 0; r < nrow; ++r)
        for (int c = 0; c < ncol; ++c) {
            double v = 1000.0 + sigma * HashNormal(Mix(seed * 0x1000003ull + (uint64_t)n * 1000003ull +
                                                       (uint64_t)(r * ncol + c)));
            out[r * ncol + c] = (uint16_t)std::lround(v);
        }
    for (const Streak& s : streaks) {
        if (n < s.first || n > s.last) continue;
        double half = (double)std::max(s.peak - s.first, s.last - s.peak) + 1.0;
        double a = n == s.peak ? s.amp : 0.6 * s.amp * (1.0 - std::fabs((double)(n - s.peak)) / half);
        double r0 = s.row0 + (double)(n - s.first) * s.drow, c0 = s.col0 + (double)(n - s.first) * s.dcol;
        std::vector<int> done;
        for (int k = 0; k <= 40; ++k) {
            double t = k / 40.0;
            int r = (int)std::lround(r0 + t * s.drow), c = (int)std::lround(c0 + t * s.dcol);
            if (r < 0 || r >= nrow || c < 0 || c >= ncol) continue;
            int idx = r * ncol + c;
            bool seen = false;
            for (int d : done) seen |= d == idx;
            if (seen) continue;
            done.push_back(idx);
            out[idx] = (uint16_t)std::min(65535.0, out[idx] + a);
        }
    }
}

struct Reported {
    engine::StreakCandidate c;
    int call; // index of the Scan_Frame_Pair call (0-based) that reported it
};

struct Run {
    int spinUpCalls = 0; // calls that returned -1
    std::vector<int> results;
    std::vector<Reported> candidates;
};

// Feeds frames 0, 1, 2, ... in pairs for `calls` calls.
inline Run FeedFrames(int nrow, int ncol, int calls, const std::vector<Streak>& streaks, double sigma = 10.0,
                      uint64_t seed = 1) {
    Run run;
    std::vector<uint16_t> a((size_t)nrow * ncol), b((size_t)nrow * ncol);
    for (int i = 0; i < calls; ++i) {
        MakeFrame(nrow, ncol, 2 * i, streaks, sigma, a.data(), seed);
        MakeFrame(nrow, ncol, 2 * i + 1, streaks, sigma, b.data(), seed);
        int r = engine::Scan_Frame_Pair(a.data(), b.data());
        run.results.push_back(r);
        if (r < 0) ++run.spinUpCalls;
        for (int j = 0; j < r; ++j) run.candidates.push_back({engine::Reported_Candidate(j), i});
    }
    return run;
}

} // namespace scan_test
