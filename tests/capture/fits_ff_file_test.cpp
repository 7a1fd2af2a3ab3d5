// The peer's FITS FF files read into the station's FourProduct: the same record the station's own FF
// reader fills for the same planes, from a file or from memory, and every departure from the peer's
// layout refused instead of read.
#include "capture/fits_ff_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture_test_util.h"
#include "fits_writer.h"

namespace {

using capture_test::NewFourProduct;

const char kFitsName[] = "FF_UK0006_20230421_212224_982_0115712.fits";
const char kBinName[] = "FF006_20230421_212224_982_0115712.bin";

// The station's FF file of the same planes: the 20-byte header and the four planes.
void WriteStationFF(const std::string& path, const fits_test::Planes& p, int32_t N, int32_t first,
                    int32_t camera) {
    std::ofstream out(path, std::ios::binary);
    const int32_t header[5] = {p.rows, p.cols, N, first, camera};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    for (const auto& plane : p.plane) out.write(reinterpret_cast<const char*>(plane.data()), plane.size());
}

void ExpectSameRecord(const capture::FourProduct& a, const capture::FourProduct& b) {
    ASSERT_EQ(a.nrows, b.nrows);
    ASSERT_EQ(a.ncols, b.ncols);
    EXPECT_EQ(a.framesPerBlock, b.framesPerBlock);
    EXPECT_EQ(a.framecount_powerof2, b.framecount_powerof2);
    EXPECT_EQ(a.firstFrame, b.firstFrame);
    EXPECT_EQ(a.setFirstFrame[0], b.setFirstFrame[0]);
    EXPECT_EQ(a.cameraNumber, b.cameraNumber);
    const size_t n = (size_t)a.nrows * a.ncols;
    EXPECT_EQ(0, std::memcmp(a.maxPixel[0], b.maxPixel[0], n));
    EXPECT_EQ(0, std::memcmp(a.maxFrame[0], b.maxFrame[0], n));
    EXPECT_EQ(0, std::memcmp(a.avePixel[0], b.avePixel[0], n));
    EXPECT_EQ(0, std::memcmp(a.stdPixel[0], b.stdPixel[0], n));
    // The index by frame, from which frames are rebuilt.
    for (int32_t f = 0; f < a.framesPerBlock; ++f) ASSERT_EQ(a.frameCount[f], b.frameCount[f]) << f;
    EXPECT_EQ(0, std::memcmp(a.pixelsByFrame, b.pixelsByFrame, n * sizeof(int32_t)));
}

TEST(FitsFFFile, FillsTheRecordTheStationsReaderFillsForTheSamePlanes) {
    const std::string folder = capture_test::NewScratchFolder();
    // Rows and columns differ, so that a transposed or upside-down read shows.
    fits_test::Planes p = fits_test::PatternPlanes(9, 14);
    ASSERT_TRUE(fits_test::WriteFITS(folder + kFitsName, p));
    WriteStationFF(folder + kBinName, p, 8, 115712, 6);

    auto fits = NewFourProduct();
    auto bin = NewFourProduct();
    ASSERT_EQ(capture::FourProduct_ReadFITSChecked((folder + kFitsName).c_str(), 6, fits.get()),
              capture::kFFReadOk);
    ASSERT_EQ(capture::FourProduct_ReadFFChecked((folder + kBinName).c_str(), bin.get()), capture::kFFReadOk);
    ExpectSameRecord(*fits, *bin);
    // Its names are the FITS file's own, as the detection log writes them.
    EXPECT_STREQ(fits->fileName[0], kFitsName);
    EXPECT_EQ(std::string(fits->fullName[0]), folder + kFitsName);
    // The first frame is the name's frame number, not the header's FIRST (one block ahead).
    EXPECT_EQ(fits->firstFrame, 115712);
    // A rebuilt frame agrees too.
    capture::FourProduct_RebuildFrame(fits.get(), 40);
    capture::FourProduct_RebuildFrame(bin.get(), 40);
    EXPECT_EQ(0, std::memcmp(fits->tieCount, bin->tieCount, (size_t)p.rows * p.cols));
}

TEST(FitsFFFile, ReadsFromMemoryAsFromTheFile) {
    const std::string folder = capture_test::NewScratchFolder();
    fits_test::Planes p = fits_test::PatternPlanes(8, 12);
    ASSERT_TRUE(fits_test::WriteFITS(folder + kFitsName, p));
    std::ifstream in(folder + kFitsName, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto disk = NewFourProduct();
    auto memory = NewFourProduct();
    ASSERT_EQ(capture::FourProduct_ReadFITSChecked((folder + kFitsName).c_str(), 3, disk.get()),
              capture::kFFReadOk);
    ASSERT_EQ(capture::FourProduct_ReadFITSMemory(bytes.data(), bytes.size(), kFitsName, 3, memory.get()),
              capture::kFFReadOk);
    ExpectSameRecord(*disk, *memory);
    EXPECT_EQ(memory->cameraNumber, 3);
}

TEST(FitsFFFile, HeaderGivesSizeBlockLengthAndFrameRate) {
    const std::string folder = capture_test::NewScratchFolder();
    ASSERT_TRUE(fits_test::WriteFITS(folder + kFitsName, fits_test::PatternPlanes(6, 10)));
    capture::FITSFFHeader h;
    ASSERT_TRUE(capture::ReadFITSFFHeader((folder + kFitsName).c_str(), &h));
    EXPECT_EQ(h.nrows, 6);
    EXPECT_EQ(h.ncols, 10);
    EXPECT_EQ(h.nframes, 256);
    EXPECT_DOUBLE_EQ(h.fps, 25.0);
    EXPECT_FALSE(capture::ReadFITSFFHeader((folder + "absent.fits").c_str(), &h));
}

// Every way a file departs from the peer's layout is refused, without reading past what it holds.
TEST(FitsFFFile, RefusesFilesNotInThePeersLayout) {
    const std::string folder = capture_test::NewScratchFolder();
    const fits_test::Planes p = fits_test::PatternPlanes(6, 10);
    struct Case {
        const char* what;
        fits_test::Layout layout;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto change) {
        fits_test::Layout l;
        change(l);
        cases.push_back({what, l});
    };
    add("no NROWS key", [](fits_test::Layout& l) { l.withNrows = false; });
    add("a block of 100 frames", [](fits_test::Layout& l) { l.nframes = 100; });
    add("a block of 512 frames", [](fits_test::Layout& l) { l.nframes = 512; });
    add("16-bit values announced", [](fits_test::Layout& l) { l.nbits = 16; });
    add("three images", [](fits_test::Layout& l) { l.images = 3; });
    add("images a row taller than NROWS", [](fits_test::Layout& l) { l.imageRowsDelta = 1; });
    add("16-bit images", [](fits_test::Layout& l) { l.bitpix = SHORT_IMG; });
    add("NROWS far beyond the file", [](fits_test::Layout& l) { l.nrowsKey = 1000000; });
    add("NROWS zero", [](fits_test::Layout& l) { l.nrowsKey = 0; });
    for (const Case& c : cases) {
        const std::string path = folder + kFitsName;
        ASSERT_TRUE(fits_test::WriteFITS(path, p, c.layout)) << c.what;
        auto fp = NewFourProduct();
        EXPECT_EQ(capture::FourProduct_ReadFITSChecked(path.c_str(), 6, fp.get()), capture::kFFReadBadFITS)
            << c.what;
    }

    // A key whose value is a long run of bytes that are no number: CFITSIO's own conversion overran a
    // buffer on these, so the reader parses the values itself and refuses the file.
    for (const char* key : {"NROWS   =", "NBITS   =", "NFRAMES ="}) {
        const std::string path = folder + kFitsName;
        ASSERT_TRUE(fits_test::WriteFITS(path, p));
        std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
        std::string head(2880, '\0');
        io.read(head.data(), 2880);
        const size_t at = head.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        io.seekp(static_cast<std::streamoff>(at + 12));
        io << std::string(52, '\xff');
        io.close();
        auto fp = NewFourProduct();
        EXPECT_EQ(capture::FourProduct_ReadFITSChecked(path.c_str(), 6, fp.get()), capture::kFFReadBadFITS)
            << key;
    }

    // Not FITS at all, and a valid file cut short in its third image.
    const std::string text = folder + "FF_UK0006_20230421_212224_982_0115713.fits";
    std::ofstream(text) << "SIMPLE but not a FITS header\n";
    auto fp = NewFourProduct();
    EXPECT_EQ(capture::FourProduct_ReadFITSChecked(text.c_str(), 6, fp.get()), capture::kFFReadBadFITS);
    EXPECT_EQ(capture::FourProduct_ReadFITSChecked((folder + "absent.fits").c_str(), 6, fp.get()),
              capture::kFFReadCannotOpen);

    const std::string whole = folder + kFitsName;
    ASSERT_TRUE(fits_test::WriteFITS(whole, fits_test::PatternPlanes(60, 100)));
    std::ifstream in(whole, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Header units of 2880 bytes each and four images of 6000 bytes (padded to 8640): the third image's
    // data starts after 2880 + 2 x (2880 + 8640) + 2880 bytes.
    const size_t cut = 2880 + 2 * (2880 + 8640) + 2880 + 1000;
    ASSERT_LT(cut, bytes.size());
    const std::string shortPath = folder + "FF_UK0006_20230421_212224_982_0115714.fits";
    std::ofstream(shortPath, std::ios::binary).write(bytes.data(), (std::streamsize)cut);
    EXPECT_NE(capture::FourProduct_ReadFITSChecked(shortPath.c_str(), 6, fp.get()), capture::kFFReadOk);
    // From memory, in a buffer of exactly the bytes that remain (the sanitizer build sees any read past it).
    const std::vector<char> cutBytes(bytes.begin(), bytes.begin() + (std::ptrdiff_t)cut);
    EXPECT_NE(capture::FourProduct_ReadFITSMemory(cutBytes.data(), cutBytes.size(), kFitsName, 6, fp.get()),
              capture::kFFReadOk);
    // Cut in the last record of the last image: its data no longer lies whole in the file.
    const std::vector<char> lastCut(bytes.begin(), bytes.end() - 100);
    EXPECT_NE(capture::FourProduct_ReadFITSMemory(lastCut.data(), lastCut.size(), kFitsName, 6, fp.get()),
              capture::kFFReadOk);
    const std::string lastCutPath = folder + "FF_UK0006_20230421_212224_982_0115715.fits";
    std::ofstream(lastCutPath, std::ios::binary).write(lastCut.data(), (std::streamsize)lastCut.size());
    EXPECT_NE(capture::FourProduct_ReadFITSChecked(lastCutPath.c_str(), 6, fp.get()), capture::kFFReadOk);
}

} // namespace
