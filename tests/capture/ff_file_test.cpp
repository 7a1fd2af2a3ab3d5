// Tests of FF files: name parsing, the write/read round trip, frame rebuild, mean-removed frames,
// excess images, medians, the fatal read and write paths, and damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "capture/four_product.h"
#include "capture_test_util.h"
#define SYNC_PROBE_DEFINE
#include "sync_probe.h"

using namespace capture;
using capture_test::NewFourProduct;

namespace {

// Folds two blocks of random frames (with ties) into fp, so that the first block is set writeIndex.
void FoldTwoBlocks(FourProduct* fp, int rows, int cols, int n, const std::string& folder, uint32_t seed) {
    // Setup gives the object its camera, folder, size and block length, so it has to come before
    // the first Compress call. The clock is replaced before that call too, so the block names
    // carry the fixed date 20110812_223015_123 that the tests compare with.
    FourProduct_MemSetup(fp, 1, folder.c_str(), rows, cols, n);
    fp->blockClock = capture_test::FixedClock;
    std::mt19937 rng(seed);
    std::vector<uint8_t> frame;
    // The upper bound is inclusive on purpose. For n = 4 the frames are 0 to 16: the first 16 fill
    // a block, and frame 16 opens the next one, which turns the finished set into the one at
    // writeIndex.
    for (int32_t f = 0; f <= (1 << n); ++f) {
        // The comparison doubles as the frame mode: even frames pass 1 (kTies) and odd frames 0
        // (kNoise), so each block mixes saturated and black columns with plain noise.
        capture_test::MakeFrame(rng, rows, cols, f % 2 == 0, &frame);
        FourProduct_Compress(fp, f, frame.data(), rows, cols, cols);
    }
}

// A file that cannot be opened comes back as an empty vector, so callers check the size before
// they index into the bytes.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads four bytes, lowest first, so 37 is stored as 37, 0, 0, 0. The top byte is widened to
// unsigned before its shift because a value of 128 or more would not fit a signed int. The caller
// must make sure that at + 4 bytes exist.
int32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                static_cast<uint32_t>(b[at + 3]) << 24);
}

// The inverse of Le32. Going through uint32_t keeps the shifts well defined for negative values:
// -5 becomes the bytes FB FF FF FF.
void PutLe32(std::vector<uint8_t>* b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// A valid FF file image of rows x cols with N = n, every plane filled by fill(plane, pixel).
template <typename Fill> std::vector<uint8_t> MakeFile(int rows, int cols, int n, Fill fill) {
    const size_t r = static_cast<size_t>(rows) * cols;
    // A 20-byte header of five 32-bit fields, then four planes of one byte per pixel. A 4 x 5
    // image therefore takes 20 + 4 * 20 = 100 bytes.
    std::vector<uint8_t> b(20 + 4 * r);
    PutLe32(&b, 0, rows);
    PutLe32(&b, 4, cols);
    PutLe32(&b, 8, n);
    // First frame 256 and camera 4 are the same in each image. The tests save these images under
    // FF001 or FF002 names, so a reader that took the camera from the header would return a 4.
    PutLe32(&b, 12, 256);
    PutLe32(&b, 16, 4);
    // Plane order is maximum, frame of the maximum, average, deviation. The fill functions below
    // choose their values by this plane number.
    for (int p = 0; p < 4; ++p)
        for (size_t i = 0; i < r; ++i) b[20 + p * r + i] = fill(p, i);
    return b;
}

} // namespace

// The frame field is not always taken as it stands: 5000256 gives 256 and 5000000 gives 0, while
// 1234567 is kept whole. The 5000000 is a mark in the name, which the writer adds for a negative
// camera number, as the VGA test shows.
TEST(ParseFFname, FieldsFromNamesAndPaths) {
    struct Case {
        const char* name;
        int32_t camera, frame;
        TimeStamp ts;
    } cases[] = {
        {"FF001_20110812_223015_123_0000256.bin", 1, 256, {2011, 8, 12, 22, 30, 15, 123}},
        {"FF001_20110812_223015_123_5000256.bin", 1, 256, {2011, 8, 12, 22, 30, 15, 123}},
        {"FF002_20260101_000000_000_0000000.bin", 2, 0, {2026, 1, 1, 0, 0, 0, 0}},
        {"FF002_20260101_000000_000_5000000.bin", 2, 0, {2026, 1, 1, 0, 0, 0, 0}},
        {"/ORVE/CapturedFiles/FFdir/FF017_19991231_235959_999_1234567.bin",
         17,
         1234567,
         {1999, 12, 31, 23, 59, 59, 999}},
    };
    for (const Case& c : cases) {
        // Starting at -1, which no case expects, shows up a camera or frame that the parser never
        // set.
        int32_t camera = -1, frame = -1;
        TimeStamp ts{};
        ParseFFname(c.name, &camera, &ts, &frame);
        EXPECT_EQ(camera, c.camera) << c.name;
        EXPECT_EQ(frame, c.frame) << c.name;
        // The whole struct is compared as bytes, which relies on TimeStamp having no padding
        // between or after its fields.
        EXPECT_EQ(std::memcmp(&ts, &c.ts, sizeof ts), 0) << c.name;
        // The same name behind a folder gives the same fields.
        std::string path = std::string("/data/ORVE/CapturedFiles/20110812_223000/") + c.name;
        int32_t camera2 = -1, frame2 = -1;
        TimeStamp ts2{};
        // The added folder has a date and time of its own, and one case also has a folder called
        // FFdir. Parsing must therefore start from the file name, not from the first digits or the
        // first FF in the path.
        ParseFFname(path.c_str(), &camera2, &ts2, &frame2);
        EXPECT_EQ(camera2, camera);
        EXPECT_EQ(frame2, frame);
        EXPECT_EQ(std::memcmp(&ts, &ts2, sizeof ts), 0) << path;
    }
}

// Scanning stops at the first field that fails. In the first case camera 3 and year 2011 are
// stored, then the month meets "xx", so the month and the frame keep their old values. Without a
// leading FF nothing is stored, even when a valid date follows.
TEST(ParseFFname, FieldsThatDoNotScanStayUnchanged) {
    struct Case {
        const char* name;
        int32_t camera, year, month, frame;
    } cases[] = {
        {"FF003_2011xx12_223015_123_0000256.bin", 3, 2011, -5, -5},
        {"no name here", -5, -5, -5, -5},
        {"F", -5, -5, -5, -5},
        {"", -5, -5, -5, -5},
        {"XF009_20110812", -5, -5, -5, -5},
    };
    for (const Case& c : cases) {
        int32_t camera = -5, frame = -5;
        TimeStamp ts{-5, -5, -5, -5, -5, -5, -5};
        ParseFFname(c.name, &camera, &ts, &frame);
        EXPECT_EQ(camera, c.camera) << c.name;
        EXPECT_EQ(ts.year, c.year) << c.name;
        EXPECT_EQ(ts.month, c.month) << c.name;
        EXPECT_EQ(frame, c.frame) << c.name;
    }
}

TEST(FFFile, WriteReadRoundTrip) {
    capture_test::Scratch scratchDir;
    const std::string folder = scratchDir.path;
    auto fp = NewFourProduct();
    FoldTwoBlocks(fp.get(), 37, 53, 4, folder, 7);
    // The index is kept because the object has already moved on: firstFrame is 16, the start of
    // the next block, while set w still holds the block that began at frame 0. The file must
    // describe set w.
    const int w = fp->writeIndex;
    ASSERT_EQ(fp->firstFrame, 16);
    FourProduct_WriteFF(fp.get());
    const std::string path = fp->fullName[w];
    EXPECT_EQ(path, folder + "FF001_20110812_223015_123_0000000.bin");

    const size_t r = 37 * 53;
    std::vector<uint8_t> bytes = ReadBytes(path);
    // This has to stop the test on failure, since the reads below run up to the last of the 20 + 4
    // * 1961 = 7864 bytes.
    ASSERT_EQ(bytes.size(), 20 + 4 * r);
    EXPECT_EQ(Le32(bytes, 0), 37);
    EXPECT_EQ(Le32(bytes, 4), 53);
    EXPECT_EQ(Le32(bytes, 8), 4);
    EXPECT_EQ(Le32(bytes, 12), 0); // the block's own first frame, not the next block's
    EXPECT_EQ(Le32(bytes, 16), 1);
    // These pointers are in the order the planes have in the file, so plane p starts at byte 20 +
    // p * r.
    const uint8_t* planes[4] = {fp->maxPixel[w], fp->maxFrame[w], fp->avePixel[w], fp->stdPixel[w]};
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(std::memcmp(bytes.data() + 20 + p * r, planes[p], r), 0) << "plane " << p;

    // Reading into a new object makes sure that no value checked below is left over from the
    // writer. The planes land in set 0, whichever set they were written from.
    auto rd = NewFourProduct();
    FourProduct_ReadFF(path.c_str(), rd.get());
    EXPECT_EQ(rd->nrows, 37);
    EXPECT_EQ(rd->ncols, 53);
    EXPECT_EQ(rd->framesPerBlock, 16);
    EXPECT_EQ(rd->firstFrame, 0);
    EXPECT_EQ(rd->cameraNumber, 1);
    EXPECT_EQ(rd->sense, 1);
    EXPECT_EQ(rd->fillIndex, 0);
    EXPECT_EQ(rd->tieCursor, 0);
    EXPECT_STREQ(rd->folder, folder.c_str());
    EXPECT_STREQ(rd->fullName[0], path.c_str());
    const uint8_t* read[4] = {rd->maxPixel[0], rd->maxFrame[0], rd->avePixel[0], rd->stdPixel[0]};
    for (int p = 0; p < 4; ++p) EXPECT_EQ(std::memcmp(read[p], planes[p], r), 0) << "plane " << p;

    // The index: every pixel once, ascending within its frame's run.
    int64_t total = 0;
    // Frame f owns frameCount[f] entries of pixelsByFrame, starting at frameStart[f]. Strictly
    // rising entries rule out duplicates within a run, the maxFrame check puts each pixel in its
    // right run, and a total of 1961 then leaves no pixel out.
    for (int f = 0; f < 16; ++f) {
        total += rd->frameCount[f];
        for (int k = 0; k < rd->frameCount[f]; ++k) {
            int32_t i = rd->pixelsByFrame[rd->frameStart[f] + k];
            EXPECT_EQ(rd->maxFrame[0][i], f);
            if (k > 0) {
                EXPECT_GT(i, rd->pixelsByFrame[rd->frameStart[f] + k - 1]);
            }
        }
    }
    EXPECT_EQ(total, static_cast<int64_t>(r));
}

// A written FF file is on the disk, whole, and its name in the folder, before the write reports success:
// a power cut after the capture log names a file must not lose it.
TEST(FFFile, WrittenFileAndItsNameAreSyncedToTheDisk) {
    capture_test::Scratch scratchDir;
    auto fp = NewFourProduct();
    FoldTwoBlocks(fp.get(), 37, 53, 4, scratchDir.path, 7);
    const int w = fp->writeIndex;
    // The result is dropped, so that syncs recorded during the setup are not mistaken for those of
    // the write below.
    sync_probe::Take();
    ASSERT_TRUE(FourProduct_WriteFFset(fp.get(), w));
    std::vector<sync_probe::Sync> syncs = sync_probe::Take();
    long data = sync_probe::Find(syncs, fp->fullName[w], false);
    // The test must end here if nothing was found, because data is used as an index on the next
    // line.
    ASSERT_GE(data, 0) << "the FF file's data was never synced";
    EXPECT_EQ(syncs[data].size, 20 + 4 * 37 * 53) << "synced before it was whole";
    // The search starts at the position of the file's own sync, so a folder sync made before it
    // does not count.
    EXPECT_GE(sync_probe::Find(syncs, scratchDir.path, true, static_cast<size_t>(data)), 0)
        << "the folder holding the new name was not synced after the file";
}

TEST(FFFile, VgaFileLengthAndCameraFromName) {
    capture_test::Scratch scratchDir;
    const std::string folder = scratchDir.path;
    auto fp = NewFourProduct();
    // The negative camera number appears in the name as 012 together with 5000000 added to the
    // first frame, here 0. The length below is 20 + 4 * 640 * 480 = 1228820 bytes.
    FourProduct_MemSetup(fp.get(), -12, folder.c_str(), 480, 640, 4);
    fp->blockClock = capture_test::FixedClock;
    std::vector<uint8_t> frame(640 * 480, 9);
    for (int32_t f = 0; f <= 16; ++f) FourProduct_Compress(fp.get(), f, frame.data(), 480, 640, 640);
    FourProduct_WriteFF(fp.get());
    const std::string path = fp->fullName[fp->writeIndex];
    EXPECT_EQ(path, folder + "FF012_20110812_223015_123_5000000.bin");
    EXPECT_EQ(ReadBytes(path).size(), 1228820u);
    // A copy under another camera's name is read as that camera, in the maximum sense.
    const std::string renamed = folder + "FF005_20110812_223015_123_5000000.bin";
    std::rename(path.c_str(), renamed.c_str());
    auto rd = NewFourProduct();
    FourProduct_ReadFF(renamed.c_str(), rd.get());
    EXPECT_EQ(rd->cameraNumber, 5);
    EXPECT_EQ(rd->sense, 1);
    // The frames are constant, so every pixel ties in every frame. The run lengths must still add
    // up to the whole image, which means each pixel's frame lies within 0 to 15.
    int64_t indexed = 0;
    for (int f = 0; f < 16; ++f) indexed += rd->frameCount[f];
    EXPECT_EQ(indexed, 640 * 480);
}

TEST(FFFile, RebuildMeanRemovedAndExcess) {
    capture_test::Scratch scratchDir;
    const std::string folder = scratchDir.path;
    auto fp = NewFourProduct();
    FoldTwoBlocks(fp.get(), 24, 31, 5, folder, 99);
    FourProduct_WriteFF(fp.get());
    auto rd = NewFourProduct();
    FourProduct_ReadFF(fp->fullName[fp->writeIndex], rd.get());
    const size_t r = 24 * 31;
    const uint8_t* mx = rd->maxPixel[0];
    const uint8_t* mf = rd->maxFrame[0];
    const uint8_t* ave = rd->avePixel[0];
    const uint8_t* sd = rd->stdPixel[0];
    std::vector<int16_t> out(r);

    // With N = 5 the block's frames are 0 to 31, so these three lie outside it and no pixel has
    // its maximum there. The rebuilt frame, which is left in tieCount, is then the average plane
    // alone.
    for (int f : {-1, 32, 1000}) {
        FourProduct_RebuildFrame(rd.get(), f);
        EXPECT_EQ(std::memcmp(rd->tieCount, ave, r), 0) << "frame " << f;
    }
    for (int f : {0, 1, 17, 31}) {
        FourProduct_RebuildFrame(rd.get(), f);
        // This call takes no frame number: it works on the frame rebuilt just before it, so the
        // two calls must stay in this order.
        FourProduct_MeanRemovedFrame(rd.get(), out.data());
        int nonzero = 0;
        for (size_t i = 0; i < r; ++i) {
            EXPECT_EQ(rd->tieCount[i], mf[i] == f ? mx[i] : ave[i]) << "frame " << f << " pixel " << i;
            EXPECT_EQ(out[i], mf[i] == f ? mx[i] - ave[i] : 0) << "frame " << f << " pixel " << i;
            nonzero += out[i] != 0;
        }
        // Guards against an empty pass: if no pixel had its maximum in frame 0, the comparisons
        // above would hold with nothing but zeros.
        if (f == 0) {
            EXPECT_GT(nonzero, 0);
        }
    }

    // Excess images: a base of 0 then 1 (table entries 1 and 2), the normalised excess on the run.
    const int16_t bases[3] = {static_cast<int16_t>(rd->tieTable[1] & 1),
                              static_cast<int16_t>(rd->tieTable[2] & 1),
                              static_cast<int16_t>(rd->tieTable[3] & 1)};
    EXPECT_EQ(bases[0], 0);
    EXPECT_EQ(bases[1], 1);
    for (int call = 0; call < 3; ++call) {
        const int f = call * 5;
        FourProduct_ExcessImage(rd.get(), out.data(), f);
        // One draw serves the whole image. The cursor moves first and the entry is read after
        // that, so call 0 uses entry 1 and leaves the cursor at 1.
        EXPECT_EQ(rd->tieCursor, call + 1);
        for (size_t i = 0; i < r; ++i) {
            int expected = bases[call];
            // Multiplying before the integer division keeps the fraction's weight. The largest
            // result, 128 * 255 / 1 plus a base of 1, is 32641 and still fits int16_t.
            if (mf[i] == f) expected += 128 * std::abs(mx[i] - ave[i]) / sd[i];
            ASSERT_EQ(out[i], expected) << "call " << call << " pixel " << i;
        }
    }
    // A frame outside the block still uses up a draw, so this fourth call takes its base from
    // entry 4.
    FourProduct_ExcessImage(rd.get(), out.data(), 40); // beyond the block: the base alone
    for (size_t i = 0; i < r; ++i) ASSERT_EQ(out[i], rd->tieTable[4] & 1);
    // A new read restarts the draws.
    FourProduct_ReadFF(fp->fullName[fp->writeIndex], rd.get());
    FourProduct_ExcessImage(rd.get(), out.data(), -1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(rd->tieCursor, 1);
}

// The median is the first value at which the running count exceeds half the pixels. For 9, 2, 1, 1
// the count is 2 at value 1, which is not more than 2, and 3 at value 2, so the median is 2.
TEST(FFFile, Medians) {
    capture_test::Scratch scratchDir;
    const std::string folder = scratchDir.path;
    struct Case {
        int rows, cols;
        std::vector<uint8_t> plane;
        int median;
    } cases[] = {
        {2, 3, {7, 7, 7, 7, 7, 7}, 7},
        {2, 2, {1, 1, 2, 9}, 2}, // the running count first exceeds 2 at value 2
        {1, 4, {9, 2, 1, 1}, 2},
        {1, 5, {0, 255, 255, 3, 255}, 255},
        {1, 1, {0}, 0},
    };
    int k = 0;
    for (const Case& c : cases) {
        // The deviation plane gets the average plane's values in reverse order, so both medians
        // must come out equal whatever the order of the pixels.
        std::vector<uint8_t> bytes = MakeFile(c.rows, c.cols, 4, [&](int p, size_t i) -> uint8_t {
            return p == 2 ? c.plane[i] : p == 3 ? c.plane[c.plane.size() - 1 - i] : 1;
        });
        const std::string path = folder + "FF001_20110812_223015_123_000000" + std::to_string(k++) + ".bin";
        WriteBytes(path, bytes);
        auto rd = NewFourProduct();
        FourProduct_ReadFF(path.c_str(), rd.get());
        FourProduct_AveMedian(rd.get());
        FourProduct_StdMedian(rd.get());
        EXPECT_EQ(rd->aveMedian, c.median) << path;
        // The single-pixel case expects 0 here as well: the median uses the stored deviation,
        // while the excess image counts a 0 as 1.
        EXPECT_EQ(rd->stdMedian, c.median) << path;
    }
}

// Damaged files are refused before anything is allocated from their header or read past their end.
TEST(FFFileDamaged, RefusedWithReason) {
    capture_test::Scratch scratchDir;
    const std::string folder = scratchDir.path;
    // A 4 x 5 image of 100 bytes with frames within 0 to 15 and no zero deviation. Each damaged
    // case differs from it in its length or its header, so the refusal can be traced to that one
    // change.
    const std::vector<uint8_t> good = MakeFile(
        4, 5, 4, [](int p, size_t i) -> uint8_t { return static_cast<uint8_t>(p == 1 ? i % 16 : 1 + i); });
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        FFReadResult result;
    };
    auto withHeader = [&](size_t at, int32_t v) {
        std::vector<uint8_t> b = good;
        PutLe32(&b, at, v);
        return b;
    };
    std::vector<Case> cases = {
        {"empty", {}, kFFReadShortHeader},
        {"half header", std::vector<uint8_t>(good.begin(), good.begin() + 10), kFFReadShortHeader},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 20), kFFReadSizeMismatch},
        {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), kFFReadSizeMismatch},
        {"one byte long", good, kFFReadSizeMismatch},
        {"N of 3", withHeader(8, 3), kFFReadBadHeader},
        {"N of 9", withHeader(8, 9), kFFReadBadHeader},
        {"no rows", withHeader(0, 0), kFFReadBadHeader},
        {"negative columns", withHeader(4, -5), kFFReadBadHeader},
        {"huge rows", withHeader(0, 0x7FFFFFFF), kFFReadSizeMismatch},
        {"huge rows and columns",
         [&] {
             // Both sizes are positive as int32_t, so the length comparison has to refuse them.
             // Their product is about 3.1e18, and four planes of that come to about 1.25e19, more
             // than a signed 64-bit integer can hold.
             auto b = withHeader(0, 0x69696969);
             PutLe32(&b, 4, 0x6969E069);
             return b;
         }(),
         kFFReadSizeMismatch},
        {"rows disagree with length", withHeader(0, 10), kFFReadSizeMismatch},
    };
    // Index 4 is the "one byte long" case, which becomes 101 bytes against the 100 its header
    // calls for. A case inserted ahead of it would shift this index.
    cases[4].bytes.push_back(0);
    int k = 0;
    for (const Case& c : cases) {
        const std::string path = folder + "FF001_20110812_223015_123_000000" + std::to_string(k++) + ".bin";
        WriteBytes(path, c.bytes);
        auto rd = NewFourProduct();
        EXPECT_EQ(FourProduct_ReadFFChecked(path.c_str(), rd.get()), c.result) << c.what;
    }
    // One object goes through two refusals and then a good read, so a refused read must leave it
    // usable.
    auto rd = NewFourProduct();
    EXPECT_EQ(FourProduct_ReadFFChecked((folder + "missing.bin").c_str(), rd.get()), kFFReadCannotOpen);
    // No such file exists either, yet the expected result is the length error, so the length is
    // checked before the file is opened.
    std::string longPath = folder + std::string(300, 'a') + "FF001.bin";
    EXPECT_EQ(FourProduct_ReadFFChecked(longPath.c_str(), rd.get()), kFFReadPathTooLong);
    const std::string goodPath = folder + "FF001_20110812_223015_123_0000256.bin";
    WriteBytes(goodPath, good);
    EXPECT_EQ(FourProduct_ReadFFChecked(goodPath.c_str(), rd.get()), kFFReadOk);
    EXPECT_EQ(rd->firstFrame, 256);
    EXPECT_EQ(rd->cameraNumber, 1); // from the name, not the header's 4
}

// Frames outside the block and deviations of 0 (never written by the compressor) are read without
// going out of bounds or dividing by zero: such pixels belong to no frame, a deviation of 0 counts as 1.
TEST(FFFileDamaged, WildFramesAndZeroDeviation) {
    capture_test::Scratch scratchDir;
    const std::string folder = scratchDir.path;
    const int rows = 3, cols = 7;
    const std::vector<uint8_t> bytes = MakeFile(rows, cols, 4, [](int p, size_t i) -> uint8_t {
        switch (p) {
        case 0:
            return 200;
        case 1:
            // Pixels 0, 3, ... 18 get frames 16, 49, ... 214, all past the last frame, 15, and all
            // within a byte. The others get i % 16, so frame 1 holds pixels 1 and 17.
            return static_cast<uint8_t>(i % 3 == 0 ? 16 + 11 * i : i % 16); // 16.. are outside the block
        case 2:
            return 10;
        default:
            return i % 2 == 0 ? 0 : 5;
        }
    });
    const std::string path = folder + "FF002_20110812_223015_123_0000000.bin";
    WriteBytes(path, bytes);
    auto rd = NewFourProduct();
    ASSERT_EQ(FourProduct_ReadFFChecked(path.c_str(), rd.get()), kFFReadOk);
    int64_t indexed = 0;
    for (int f = 0; f < 16; ++f) indexed += rd->frameCount[f];
    EXPECT_EQ(indexed, rows * cols - 7); // the 7 pixels with i % 3 == 0 belong to no frame
    std::vector<int16_t> out(rows * cols);
    for (int f = 0; f < 16; ++f) {
        FourProduct_RebuildFrame(rd.get(), f);
        FourProduct_ExcessImage(rd.get(), out.data(), f);
        // The cursor is read after the call because ExcessImage moves it on and leaves it at the
        // entry it used.
        const int16_t base = rd->tieTable[rd->tieCursor] & 1;
        for (int i = 0; i < rows * cols; ++i) {
            const bool inRun = i % 3 != 0 && i % 16 == f;
            EXPECT_EQ(rd->tieCount[i], inRun ? 200 : 10);
            // The excess is 128 * 190 / 5 = 4864 for odd pixels. For even ones the stored 0 is
            // replaced by 1, giving 24320, which still fits int16_t.
            EXPECT_EQ(out[i], inRun ? base + 128 * 190 / (i % 2 == 0 ? 1 : 5) : base) << "pixel " << i;
        }
    }
}

TEST(FFFileDeath, ReadAndWriteFailuresEndTheProgram) {
    capture_test::Scratch scratchDir;
    const std::string folder = scratchDir.path;
    auto rd = NewFourProduct();
    const std::string missing = folder + "FF001_20110812_223015_123_0000000.bin";
    // The message goes to the console (stdout): check it through a child whose stdout is a file.
    const std::string log = folder + "console.txt";
    // The read runs in a child process, so its exit leaves this process and its copy of rd as they
    // were. With stdin on /dev/null, the wait for a key at a fatal error returns at once.
    EXPECT_EXIT(
        {
            std::freopen("/dev/null", "r", stdin);
            std::freopen(log.c_str(), "w", stdout);
            FourProduct_ReadFF(missing.c_str(), rd.get());
        },
        testing::ExitedWithCode(1), "");
    std::vector<uint8_t> text = ReadBytes(log);
    // The whole console text is compared, so any extra output before the exit fails the test too.
    EXPECT_EQ(std::string(text.begin(), text.end()),
              " Cannot open input file " + missing + " for reading \n");

    const std::string damaged = folder + "FF001_20110812_223015_123_0000016.bin";
    // Thirty bytes are enough for a complete header, but every field reads 0x01010101, so the file
    // is opened and then refused for its content. The check below asks just that the message names
    // the file.
    WriteBytes(damaged, std::vector<uint8_t>(30, 1));
    EXPECT_EXIT(
        {
            std::freopen("/dev/null", "r", stdin);
            std::freopen(log.c_str(), "w", stdout);
            FourProduct_ReadFF(damaged.c_str(), rd.get());
        },
        testing::ExitedWithCode(1), "");
    text = ReadBytes(log);
    EXPECT_NE(std::string(text.begin(), text.end()).find(damaged), std::string::npos);

    auto fp = NewFourProduct();
    FourProduct_MemSetup(fp.get(), 1, (folder + "no/such/folder/").c_str(), 2, 2, 4);
    fp->blockClock = capture_test::FixedClock;
    std::vector<uint8_t> frame(4, 1);
    // Setup and folding run in this process, outside the child, so neither may fail because the
    // folder is missing. Frame 16 closes the first block and gives WriteFF something to write.
    for (int32_t f = 0; f <= 16; ++f) FourProduct_Compress(fp.get(), f, frame.data(), 2, 2, 2);
    EXPECT_EXIT(
        {
            std::freopen("/dev/null", "r", stdin);
            std::freopen(log.c_str(), "w", stdout);
            FourProduct_WriteFF(fp.get());
        },
        testing::ExitedWithCode(1), "");
    // Each child reopens the log for writing, which empties it, so this text comes from the failed
    // write alone.
    text = ReadBytes(log);
    EXPECT_EQ(std::string(text.begin(), text.end()),
              " Cannot open output file " + folder +
                  "no/such/folder/FF001_20110812_223015_123_0000000.bin for writing \n");
}
