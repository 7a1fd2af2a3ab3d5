// Tests of the four-product compressor: tables, the fold of single pixels through whole blocks, the
// tie rule, the plane-set swap and names, the fatal set-up and fold paths, and the chunked fold against
// a pixel-by-pixel reference over noise and ties.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "capture/four_product.h"
#include "capture_test_util.h"

using namespace capture;
using capture_test::NewFourProduct;

namespace {

// Folds one block of a single-pixel sequence starting at frame counter `first`.
void FoldPixelBlock(FourProduct* fp, const std::vector<uint8_t>& values, int32_t first = 0) {
    // Each value is passed as a whole 1 x 1 frame with a row pitch of 1, so the frame counter
    // moves on by one per value. No frame of a following block is sent, so the finished planes
    // still lie in set fillIndex when the caller reads them.
    for (size_t f = 0; f < values.size(); ++f)
        FourProduct_Compress(fp, first + static_cast<int32_t>(f), &values[f], 1, 1, 1);
}

// The sign of signedCamera chooses the fold: negative keeps the minimum, anything else the
// maximum. n is the power of two of the block length, so 4 means 16 frames. The fixed clock makes
// the time in the file names the same on every run.
void SetUpPixel(FourProduct* fp, int32_t signedCamera, int32_t n) {
    FourProduct_MemSetup(fp, signedCamera, nullptr, 1, 1, n);
    fp->blockClock = capture_test::FixedClock;
}

} // namespace

TEST(FourProductTables, MatchTheirDefinitions) {
    auto fp = NewFourProduct();
    FourProduct_MemSetup(fp.get(), 1, nullptr, 2, 2, 4);
    const uint8_t firstTies[8] = {1, 40, 3, 2, 1, 148, 1, 63};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(fp->tieTable[i], firstTies[i]) << "entry " << i;
    // Square roots are rounded down, so 143 gives 11 and 144 gives 12. Entry 0 is the exception:
    // it holds 1, and a pixel that does not vary therefore gets a deviation of 1, as the "constant
    // 0" case below expects.
    EXPECT_EQ(fp->sqrtTable[0], 1);
    EXPECT_EQ(fp->sqrtTable[1], 1);
    EXPECT_EQ(fp->sqrtTable[10], 3);
    EXPECT_EQ(fp->sqrtTable[143], 11);
    EXPECT_EQ(fp->sqrtTable[144], 12);
    EXPECT_EQ(fp->sqrtTable[65535], 255);
    EXPECT_EQ(fp->squares[255], 65025);
    // 46340 is the largest number whose square (2147395600) fits in an int32. The square of 65535
    // does not fit, so the next check compares only its low 32 bits, as unsigned values.
    EXPECT_EQ(fp->squares[46340], 46340 * 46340);
    EXPECT_EQ(static_cast<uint32_t>(fp->squares[65535]), 65535u * 65535u); // low 32 bits beyond int32
    // About half the entries must be 1. A tie replaces the chosen frame only if the running count
    // of equal values is no more than the entry read; the first tie already has count 2, so an
    // entry of 1 leaves the earlier frame in place.
    int ones = 0;
    for (int i = 0; i < kTableSize; ++i) ones += fp->tieTable[i] == 1;
    EXPECT_GT(ones, kTableSize * 4 / 10);
    EXPECT_LT(ones, kTableSize * 6 / 10);
    EXPECT_EQ(fp->tieCursor, 0);
    // Set-up leaves set 0 as the one being filled, but the first frame of a block swaps the sets
    // before folding, so the first block lands in set 1.
    EXPECT_EQ(fp->fillIndex, 0);
    EXPECT_EQ(fp->writeIndex, 1);
    EXPECT_STREQ(fp->folder, "./");
}

// One 16-frame block folded in both senses, with results worked out by hand. The cursor steps on
// before each read, so the first tie uses entry 1, not entry 0. For the minimum, ties at frames 8
// to 14 have counts 2 to 8 against entries 40, 3, 2, 1, 148, 1, 63: those at 8, 9, 12 and 14 are
// taken, which leaves frame 14.
TEST(FourProductFold, SixteenFrameTieExample) {
    const std::vector<uint8_t> block = {5, 9, 3, 9, 9, 2, 9, 1, 1, 1, 1, 1, 1, 1, 1, 4};
    struct Case {
        int32_t camera;
        int pixel, frame, ave, sd, cursor;
    } cases[] = {
        {1, 9, 4, 3, 3, 3},   // ties at frames 3 (entry 40, taken), 4 (entry 3, taken), 6 (entry 2, kept)
        {-1, 1, 14, 3, 3, 7}, // minimum 1 from frame 7; ties at 8..14 read entries 1..7
    };
    for (const Case& c : cases) {
        auto fp = NewFourProduct();
        SetUpPixel(fp.get(), c.camera, 4);
        FoldPixelBlock(fp.get(), block);
        const int k = fp->fillIndex;
        EXPECT_EQ(fp->maxPixel[k][0], c.pixel) << "camera " << c.camera;
        EXPECT_EQ(fp->maxFrame[k][0], c.frame) << "camera " << c.camera;
        // The extreme is left out once but the divisor stays 16. For the maximum the sum is 58 - 9
        // = 49, and 49 >> 4 = 3. The squares add up to 386 - 81 = 305, 305 >> 4 = 19, and 19 - 3 x
        // 3 = 10 has the rounded-down root 3.
        EXPECT_EQ(fp->avePixel[k][0], c.ave) << "camera " << c.camera;
        EXPECT_EQ(fp->stdPixel[k][0], c.sd) << "camera " << c.camera;
        EXPECT_EQ(fp->tieCursor, c.cursor) << "camera " << c.camera;
    }
}

// Whole blocks whose planes can be checked by hand. One copy of the extreme is removed while the
// divisor stays at the full block length, so constant 100 averages 25500 >> 8 = 99 over 256 frames
// but 1500 >> 4 = 93 over 16. The deviation picks up the same shortfall: 9960 - 99 x 99 = 159
// gives 12, and 9375 - 93 x 93 = 726 gives 26.
TEST(FourProductFold, WholeBlockCases) {
    struct Case {
        const char* what;
        int32_t camera, n;
        int base, odd, oddFrame; // every frame is base except odd at oddFrame (-1: none)
        int pixel, frame, ave, sd;
    } cases[] = {
        {"bright spike", 1, 8, 50, 200, 77, 200, 77, 49, 9},
        {"dark dip, minimum", -1, 8, 200, 50, 77, 50, 77, 199, 15},
        {"spike ignored by minimum", -1, 8, 50, 200, 77, 50, -1, 50, 11},
        {"constant 0", 1, 8, 0, 0, -1, 0, -1, 0, 1},
        {"constant 255", 1, 8, 255, 0, -1, 255, -1, 254, 15},
        {"constant 100", 1, 8, 100, 0, -1, 100, -1, 99, 12},
        {"constant 100, 16 frames", 1, 4, 100, 0, -1, 100, -1, 93, 26},
    };
    for (const Case& c : cases) {
        auto fp = NewFourProduct();
        SetUpPixel(fp.get(), c.camera, c.n);
        std::vector<uint8_t> block(static_cast<size_t>(1) << c.n, static_cast<uint8_t>(c.base));
        if (c.oddFrame >= 0) block[c.oddFrame] = static_cast<uint8_t>(c.odd);
        FoldPixelBlock(fp.get(), block);
        const int k = fp->fillIndex;
        EXPECT_EQ(fp->maxPixel[k][0], c.pixel) << c.what;
        // A frame of -1 marks cases where the extreme occurs many times, so that the chosen frame
        // depends on the tie table; only a single spike or dip has a frame known beforehand.
        if (c.frame >= 0) {
            EXPECT_EQ(fp->maxFrame[k][0], c.frame) << c.what;
        }
        EXPECT_EQ(fp->avePixel[k][0], c.ave) << c.what;
        EXPECT_EQ(fp->stdPixel[k][0], c.sd) << c.what;
    }
}

// A pixel equal to its maximum in all 256 frames: the count is held wider than 8 bits, so the 256th tie
// never replaces the frame already chosen (an 8-bit count would wrap to 0 and always name frame 255).
TEST(FourProductFold, TwoHundredFiftySixTiesKeepEarlierChoice) {
    auto fp = NewFourProduct();
    SetUpPixel(fp.get(), 1, 8);
    FoldPixelBlock(fp.get(), std::vector<uint8_t>(256, 77));
    int expected = 0;
    // Frame 0 sets the maximum with count 1, and each later frame is a tie. The loop applies the
    // tie rule again and stops at frame 254, because the tie at frame 255 has count 256 and must
    // not be taken.
    for (int f = 1; f <= 254; ++f) // the tie at frame f reads entry f with count f + 1
        if (f + 1 <= fp->tieTable[f]) expected = f;
    EXPECT_EQ(fp->maxFrame[fp->fillIndex][0], expected);
    EXPECT_NE(fp->maxFrame[fp->fillIndex][0], 255);
    // All 255 ties move the cursor, whether or not they replace the frame.
    EXPECT_EQ(fp->tieCursor, 255);
}

TEST(FourProductFold, SwapsSetsAndNamesEachBlock) {
    auto fp = NewFourProduct();
    FourProduct_MemSetup(fp.get(), 1, "/data/cap/", 2, 3, 4);
    fp->blockClock = capture_test::FixedClock;
    std::vector<uint8_t> frame(6, 10);
    // Counters 0 to 15 fill one block exactly. The sets stay as they are after its last frame and
    // change only when frame 16 arrives, which leaves the finished block readable in between.
    for (int32_t f = 0; f < 16; ++f) FourProduct_Compress(fp.get(), f, frame.data(), 2, 3, 3);
    EXPECT_EQ(fp->fillIndex, 1);
    EXPECT_EQ(fp->writeIndex, 0);
    EXPECT_EQ(fp->firstFrame, 0);
    FourProduct_Compress(fp.get(), 16, frame.data(), 2, 3, 3);
    EXPECT_EQ(fp->fillIndex, 0);
    EXPECT_EQ(fp->writeIndex, 1);
    EXPECT_EQ(fp->firstFrame, 16);
    EXPECT_EQ(fp->setFirstFrame[1], 0);
    EXPECT_EQ(fp->setFirstFrame[0], 16);
    EXPECT_STREQ(fp->fileName[1], "FF001_20110812_223015_123_0000000.bin");
    EXPECT_STREQ(fp->fullName[1], "/data/cap/FF001_20110812_223015_123_0000000.bin");
    EXPECT_STREQ(fp->fileName[0], "FF001_20110812_223015_123_0000016.bin");
    // The finished block (set writeIndex) is left alone by the new block's first frame.
    EXPECT_EQ(fp->avePixel[1][0], (15 * 10) >> 4);
}

// The name holds the camera number without its sign, and minimum mode shows as 5000000 added to
// the frame number: counter 256 of camera -1 becomes 5000256.
TEST(FourProductFold, NamesCarryCameraAndSense) {
    struct Case {
        int32_t camera, counter;
        const char* name;
    } cases[] = {
        {1, 256, "FF001_20110812_223015_123_0000256.bin"}, {-1, 256, "FF001_20110812_223015_123_5000256.bin"},
        {2, 0, "FF002_20110812_223015_123_0000000.bin"},   {-2, 0, "FF002_20110812_223015_123_5000000.bin"},
        {0, 0, "FF000_20110812_223015_123_0000000.bin"}, // no sign: maximum mode
    };
    for (const Case& c : cases) {
        auto fp = NewFourProduct();
        SetUpPixel(fp.get(), c.camera, 8);
        uint8_t p = 3;
        FourProduct_Compress(fp.get(), c.counter, &p, 1, 1, 1);
        EXPECT_STREQ(fp->fileName[fp->fillIndex], c.name);
        EXPECT_EQ(strlen(fp->fileName[fp->fillIndex]), static_cast<size_t>(kBareNameLength));
        EXPECT_EQ(fp->sense, c.camera < 0 ? -1 : 1);
    }
}

// With no block clock set, the name must carry the current UTC time. It is parsed back from the
// name and compared with a time taken just before the fold.
TEST(FourProductFold, UtcClockWhenNoBlockClock) {
    auto fp = NewFourProduct();
    FourProduct_MemSetup(fp.get(), 3, nullptr, 1, 1, 4);
    TimeStamp before;
    GetUTCTimeStamp(&before);
    uint8_t p = 1;
    FourProduct_Compress(fp.get(), 0, &p, 1, 1, 1);
    TimeStamp named{};
    int32_t camera = 0, frame = -1;
    ParseFFname(fp->fileName[fp->fillIndex], &camera, &named, &frame);
    EXPECT_EQ(camera, 3);
    EXPECT_EQ(frame, 0);
    EXPECT_EQ(named.year, before.year);
    // Julian dates count in days. The name keeps only milliseconds, so it may read slightly
    // earlier than the time taken before it; 1e-6 day allows about 0.09 s for that. The upper
    // bound is five seconds.
    EXPECT_GE(JulianDate(named), JulianDate(before) - 1e-6);
    EXPECT_LT(JulianDate(named) - JulianDate(before), 5.0 / 86400);
}

// The chunked, two-pass fold against the pixel-by-pixel rules: rows wider than one chunk and not a
// multiple of 8, a row pitch wider than the row, noise and tie-heavy frames, both senses, two blocks so
// that the tie cursor carries over and the sets swap.
TEST(FourProductFold, MatchesReferenceFold) {
    using capture_test::kFlat;
    using capture_test::kNoise;
    using capture_test::kTies;
    struct Case {
        int rows, cols, pitch, n;
        int32_t camera;
        int mode;
    } cases[] = {
        {3, 1030, 1030, 4, 1, kTies},  {3, 1030, 1040, 4, -1, kTies}, {17, 13, 20, 5, 1, kNoise},
        {9, 77, 77, 8, -2, kTies},     {5, 2051, 2051, 4, 1, kNoise}, {2, 1, 1, 6, -1, kTies},
        {16, 1030, 1030, 8, 1, kFlat}, {7, 300, 301, 8, -1, kFlat},
    };
    // The fixed seed gives the same frames on every run, so a mismatch can be repeated.
    std::mt19937 rng(12345);
    for (const Case& c : cases) {
        auto fp = NewFourProduct();
        FourProduct_MemSetup(fp.get(), c.camera, nullptr, c.rows, c.cols, c.n);
        fp->blockClock = capture_test::FixedClock;
        const size_t pixels = static_cast<size_t>(c.rows) * c.cols;
        capture_test::ReferenceFold ref(pixels, c.n, c.camera < 0 ? -1 : 1);
        // The bytes between the end of a row and the next pitch step keep the value 0xEE, so a
        // fold that took them for pixels would differ from the reference, which gets the unpadded
        // frame.
        std::vector<uint8_t> frame, padded(static_cast<size_t>(c.rows) * c.pitch, 0xEE);
        // Two blocks: for n = 4 this is 32 frames.
        const int32_t frames = 2 << c.n;
        for (int32_t f = 0; f < frames; ++f) {
            capture_test::MakeFrame(rng, c.rows, c.cols, c.mode, &frame);
            for (int r = 0; r < c.rows; ++r)
                std::copy(frame.begin() + r * c.cols, frame.begin() + (r + 1) * c.cols,
                          padded.begin() + static_cast<size_t>(r) * c.pitch);
            FourProduct_Compress(fp.get(), f, padded.data(), c.rows, c.cols, c.pitch);
            ref.Fold(f, frame.data());
            // Planes are compared only after the last frame of a block, frames 15 and 31 for n =
            // 4. The set is then complete and still at fillIndex, since the swap waits for the
            // next frame.
            if ((f & ((1 << c.n) - 1)) != (1 << c.n) - 1) continue;
            const int k = fp->fillIndex;
            SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " N=" << c.n << " camera "
                                            << c.camera << " frame " << f);
            ASSERT_EQ(std::vector<uint8_t>(fp->maxPixel[k], fp->maxPixel[k] + pixels), ref.mx);
            ASSERT_EQ(std::vector<uint8_t>(fp->maxFrame[k], fp->maxFrame[k] + pixels), ref.mf);
            ASSERT_EQ(std::vector<uint8_t>(fp->avePixel[k], fp->avePixel[k] + pixels), ref.ave);
            ASSERT_EQ(std::vector<uint8_t>(fp->stdPixel[k], fp->stdPixel[k] + pixels), ref.sd);
            // Equal cursors show that both folds have used the same number of tie entries, which
            // the next block depends on as it reads on from there.
            ASSERT_EQ(fp->tieCursor, ref.cursor);
        }
        // Guards the test itself: flat and tie-heavy frames must have used the tie table, or the
        // comparison would say nothing about the tie rule. Noise is not held to this.
        if (c.mode != kNoise) {
            EXPECT_GT(ref.cursor, 0);
        }
    }
}

// The lengths just outside the range, 3 and 9, end the process with a message, while both ends, 4
// and 8, are accepted. EXPECT_EXIT runs its statement in a child process, so the record here is
// untouched and can be used again.
TEST(FourProductDeath, BlockLengthOutOfRange) {
    auto fp = NewFourProduct();
    EXPECT_EXIT(
        {
            capture_test::ChildConsole();
            FourProduct_MemSetup(fp.get(), 1, nullptr, 4, 4, 3);
        },
        testing::ExitedWithCode(1), "framecount_powerof2 must be greater than 3 in FourProduct_MemSetup");
    EXPECT_EXIT(
        {
            capture_test::ChildConsole();
            FourProduct_MemSetup(fp.get(), 1, nullptr, 4, 4, 9);
        },
        testing::ExitedWithCode(1), "framecount_powerof2 must be no more than 8 in FourProduct_MemSetup");
    for (int n : {4, 8}) {
        FourProduct_MemSetup(fp.get(), 1, nullptr, 4, 4, n);
        EXPECT_EQ(fp->framesPerBlock, 1 << n);
    }
}

TEST(FourProductDeath, FrameSizeMismatch) {
    auto fp = NewFourProduct();
    FourProduct_MemSetup(fp.get(), 1, nullptr, 4, 4, 4);
    // 25 bytes cover both wrong shapes, 5 x 4 and 4 x 5, so the size check is what ends the child
    // and not a read past the buffer.
    std::vector<uint8_t> frame(25, 0);
    EXPECT_EXIT(
        {
            capture_test::ChildConsole();
            FourProduct_Compress(fp.get(), 0, frame.data(), 5, 4, 4);
        },
        testing::ExitedWithCode(1), "Mismatch of number of rows or columns in call to FourProduct_Compress");
    EXPECT_EXIT(
        {
            capture_test::ChildConsole();
            FourProduct_Compress(fp.get(), 0, frame.data(), 4, 5, 5);
        },
        testing::ExitedWithCode(1), "Mismatch of number of rows or columns");
}

// The folder has 231 characters and a bare file name adds 37 more. The refusal must come at
// set-up, before any frame is folded or name built.
TEST(FourProductDeath, FolderTooLongForNames) {
    auto fp = NewFourProduct();
    std::string folder(230, 'a');
    folder += "/";
    EXPECT_EXIT(
        {
            capture_test::ChildConsole();
            FourProduct_MemSetup(fp.get(), 1, folder.c_str(), 4, 4, 4);
        },
        testing::ExitedWithCode(1), "Folder name too long in FourProduct_MemSetup");
}
