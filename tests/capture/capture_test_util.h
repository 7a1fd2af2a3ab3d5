// Helpers shared by the capture tests: a heap-held FourProduct, a fixed block clock, a reference fold
// written pixel by pixel from the compressor's rules, and per-test scratch folders.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "temp_cleanup.h"

#include "capture/four_product.h"

namespace capture_test {

struct FourProductDeleter {
    void operator()(capture::FourProduct* fp) const {
        capture::FourProduct_MemFree(fp);
        delete fp;
    }
};
using FourProductPtr = std::unique_ptr<capture::FourProduct, FourProductDeleter>;

inline FourProductPtr NewFourProduct() {
    FourProductPtr fp(new capture::FourProduct());
    capture::FourProduct_MemClear(fp.get());
    return fp;
}

// Every block is dated 2011-08-12 22:30:15.123 UTC.
inline void FixedClock(void*, int32_t, capture::TimeStamp* ts) {
    *ts = {2011, 8, 12, 22, 30, 15, 123};
}

// In a death-test child: no console input (the fatal wait returns at once) and console output on
// stderr, where the death test matches the message.
inline void ChildConsole() {
    if (!std::freopen("/dev/null", "r", stdin)) std::abort();
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

// A fresh scratch folder for the running test, ending in '/'.
inline std::string NewScratchFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("kvr_capture_" + std::to_string(getpid()) + "_" + name);
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    temp_cleanup::RemoveAtExit(p.string());
    return p.string() + "/";
}

// A scratch folder removed again when the test ends.
struct Scratch {
    std::string path = NewScratchFolder();
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// The compressor's rules applied one pixel at a time, with its own tie table, as a check on the
// chunked fold.
struct ReferenceFold {
    int n2 = 8, sense = 1, cursor = 0;
    std::vector<uint8_t> tie;
    std::vector<uint8_t> mx, mf, tc, ave, sd;
    std::vector<uint32_t> sum, sq;

    ReferenceFold(size_t pixels, int n2_, int sense_) : n2(n2_), sense(sense_), tie(65536) {
        int64_t b = 1;
        for (int i = 0; i < 65536; ++i) {
            b = (b * 32719 + 3) % 32749;
            tie[i] = static_cast<uint8_t>(static_cast<int>(32767.0 / (b + 1)) & 0xFF);
        }
        mx.assign(pixels, 0), mf = tc = ave = sd = mx;
        sum.assign(pixels, 0), sq = sum;
    }
    static uint8_t Isqrt(uint32_t v) {
        if (v == 0) return 1;
        uint32_t r = 0;
        while ((r + 1) * (r + 1) <= v) ++r;
        return static_cast<uint8_t>(r);
    }
    void Fold(int32_t counter, const uint8_t* p) {
        const int frames = 1 << n2, d = counter % frames;
        for (size_t i = 0; i < mx.size(); ++i) {
            const int v = p[i], m = mx[i];
            if (d == 0) {
                mx[i] = p[i], mf[i] = 0, tc[i] = 1, sum[i] = v, sq[i] = v * v;
                continue;
            }
            if (d < frames - 1) sum[i] += v, sq[i] += v * v;
            if (sense > 0 ? v > m : v < m) {
                mx[i] = p[i], mf[i] = static_cast<uint8_t>(d), tc[i] = 1;
            } else if (v == m) {
                cursor = (cursor + 1) % 65536;
                int count = tc[i] + 1; // held wider: 256 never passes
                tc[i] = static_cast<uint8_t>(count);
                if (count <= tie[cursor]) mf[i] = static_cast<uint8_t>(d);
            }
            if (d == frames - 1) {
                const uint32_t mm = mx[i];
                const uint32_t a = ((sum[i] + v - mm) >> n2) & 0xFF;
                ave[i] = static_cast<uint8_t>(a);
                sd[i] = Isqrt(((sq[i] + v * v - mm * mm) >> n2) - a * a);
            }
        }
    }
};

// Test frames: kNoise is uniform noise; kTies mixes narrow noise around region levels with saturated
// and black columns (scattered ties); kFlat is constant regions with a few jittered pixels (long runs of
// ties in every frame, the table cursor wrapping many times).
enum FrameMode { kNoise = 0, kTies = 1, kFlat = 2 };

inline void MakeFrame(std::mt19937& rng, int rows, int cols, int mode, std::vector<uint8_t>* frame) {
    frame->resize(static_cast<size_t>(rows) * cols);
    std::uniform_int_distribution<int> wide(0, 255), narrow(0, 2), rare(0, 49);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            int v;
            if (mode == kNoise)
                v = wide(rng);
            else if (mode == kFlat)
                v = (r / 8 + c / 16) % 3 == 0 ? 255 : 60 + 40 * ((r / 8 + c / 16) % 3) + (rare(rng) == 0);
            else if (c % 7 == 0)
                v = 255;
            else if (c % 11 == 0)
                v = 0;
            else
                v = 40 + 30 * ((r / 4 + c / 5) % 3) + narrow(rng);
            (*frame)[static_cast<size_t>(r) * cols + c] = static_cast<uint8_t>(v);
        }
}

} // namespace capture_test
