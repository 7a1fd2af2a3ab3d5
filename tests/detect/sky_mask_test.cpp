// The camera's sky mask read from the pictures a user draws: 8-bit BMP with its palette (stored bottom-up
// or top-down), 24-bit BMP and PNG, white sky and black ground, in the frame's orientation; a mask of
// another size, or a file that is no such picture, refused with a message naming it.
#include "detect/sky_mask.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ff_fixture.h"
#include "platform/window_kit.h"

namespace {

// The test picture: 5 columns x 3 rows, sky except the bottom row and the top row's last pixel.
constexpr int kCols = 5, kRows = 3;
bool SkyAt(int r, int c) {
    return r < kRows - 1 && !(r == 0 && c == kCols - 1);
}

void Le(std::vector<uint8_t>& d, size_t at, uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) d[at + k] = (uint8_t)(v >> (8 * k));
}

// A BMP written byte by byte: 8 bits with a palette whose entry 7 is white and 200 black (so a reader
// that took the index for the grey level would be caught), or 24 bits; topDown stores a negative height.
std::vector<uint8_t> Bmp(int bits, bool topDown, uint32_t compression = 0) {
    const uint32_t stride = (kCols * (bits / 8) + 3) / 4 * 4, palette = bits == 8 ? 256 * 4 : 0;
    const uint32_t offset = 54 + palette;
    std::vector<uint8_t> d(offset + stride * kRows, 0);
    d[0] = 'B', d[1] = 'M';
    Le(d, 2, (uint32_t)d.size(), 4);
    Le(d, 10, offset, 4);
    Le(d, 14, 40, 4);
    Le(d, 18, kCols, 4);
    Le(d, 22, topDown ? (uint32_t)-kRows : (uint32_t)kRows, 4);
    Le(d, 26, 1, 2);
    Le(d, 28, (uint32_t)bits, 2);
    Le(d, 30, compression, 4);
    if (bits == 8) {
        for (int k = 0; k < 256; ++k) d[54 + 4 * k] = d[55 + 4 * k] = d[56 + 4 * k] = 90;
        d[54 + 4 * 7] = d[55 + 4 * 7] = d[56 + 4 * 7] = 255;
        d[54 + 4 * 200] = d[55 + 4 * 200] = d[56 + 4 * 200] = 0;
    }
    for (int r = 0; r < kRows; ++r) {
        const size_t row = offset + stride * (size_t)(topDown ? r : kRows - 1 - r);
        for (int c = 0; c < kCols; ++c) {
            if (bits == 8)
                d[row + c] = SkyAt(r, c) ? 7 : 200;
            else
                for (int k = 0; k < 3; ++k) d[row + 3 * c + k] = SkyAt(r, c) ? 250 : 10;
        }
    }
    return d;
}

std::string WriteBytes(const std::vector<uint8_t>& d, const std::string& name) {
    const std::string path = fixture::TempFolder() + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(d.data(), 1, d.size(), f);
    std::fclose(f);
    return path;
}

TEST(SkyMask, BmpAndPngMasksReadWithSkyWhiteAndTheTopRowFirst) {
    platform::Image png;
    png.width = kCols, png.height = kRows;
    png.pixels.assign((size_t)kCols * kRows * 4, 0);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
            for (int k = 0; k < 3; ++k) png.pixels[((size_t)r * kCols + c) * 4 + k] = SkyAt(r, c) ? 255 : 0;
    const std::string pngPath = fixture::TempFolder() + "MASK001.png";
    std::string error;
    ASSERT_TRUE(platform::ImageWritePNG(png, pngPath, &error)) << error;
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"an 8-bit BMP stored bottom-up", WriteBytes(Bmp(8, false), "MASK002.bmp")},
        {"an 8-bit BMP stored top-down", WriteBytes(Bmp(8, true), "MASK003.bmp")},
        {"a 24-bit BMP", WriteBytes(Bmp(24, false), "MASK004.bmp")},
        {"a PNG", pngPath},
    };
    for (const Case& c : cases) {
        detect::SkyMask mask;
        ASSERT_TRUE(detect::ReadSkyMask(c.path, &mask, &error)) << c.what << ": " << error;
        ASSERT_EQ(mask.nrows, kRows) << c.what;
        ASSERT_EQ(mask.ncols, kCols) << c.what;
        for (int r = 0; r < kRows; ++r)
            for (int col = 0; col < kCols; ++col)
                EXPECT_EQ(mask.sky[(size_t)r * kCols + col], SkyAt(r, col) ? 1 : 0)
                    << c.what << " row " << r << " column " << col;
        EXPECT_TRUE(detect::SkyMaskFits(mask, kRows, kCols, &error)) << c.what;
    }
}

TEST(SkyMask, AMaskOfAnotherSizeOrNoMaskPictureIsRefusedNamingTheFile) {
    detect::SkyMask mask;
    std::string error;
    const std::string path = WriteBytes(Bmp(8, false), "MASK005.bmp");
    ASSERT_TRUE(detect::ReadSkyMask(path, &mask, &error)) << error;
    EXPECT_FALSE(detect::SkyMaskFits(mask, 480, 640, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("5x3"), std::string::npos) << error;
    EXPECT_NE(error.find("640x480"), std::string::npos) << error;

    std::vector<uint8_t> cut = Bmp(8, false);
    cut.resize(cut.size() - 4);
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"a missing file", fixture::TempFolder() + "MASK404.bmp"},
        {"a text file", WriteBytes({'s', 'k', 'y', '\n'}, "MASK006.bmp")},
        {"a run-length compressed BMP", WriteBytes(Bmp(8, false, 1), "MASK007.bmp")},
        {"a BMP cut short", WriteBytes(cut, "MASK008.bmp")},
        {"a BMP of 4 bits a pixel", WriteBytes(
                                        [] {
                                            std::vector<uint8_t> d = Bmp(8, false);
                                            Le(d, 28, 4, 2);
                                            return d;
                                        }(),
                                        "MASK009.bmp")},
        // The most negative height (top-down rows) has no positive 32-bit size: found by the fuzz target.
        {"a BMP of the most negative height", WriteBytes(
                                                  [] {
                                                      std::vector<uint8_t> d = Bmp(24, true);
                                                      Le(d, 22, 0x80000000u, 4);
                                                      return d;
                                                  }(),
                                                  "MASK010.bmp")},
    };
    for (const Case& c : cases) {
        error.clear();
        EXPECT_FALSE(detect::ReadSkyMask(c.path, &mask, &error)) << c.what;
        EXPECT_NE(error.find(c.path), std::string::npos) << c.what << ": " << error;
    }
}

// The night finds each camera's mask in its CAL folder by the camera's number, PNG before BMP, once per
// camera; a damaged picture there leaves that camera searched whole rather than ending the night.
TEST(SkyMask, TheNightsMasksAreFoundByCameraInTheCalFolder) {
    const std::string folder = fixture::TempFolder() + "masks_cal/";
    std::filesystem::create_directories(folder);
    WriteBytes(Bmp(8, false), "masks_cal/MASK001.bmp");
    WriteBytes(Bmp(24, true), "masks_cal/MASK002.bmp");
    WriteBytes({'B', 'M', 1, 2, 3}, "masks_cal/MASK002.png"); // a damaged PNG beside a good BMP
    WriteBytes({'n', 'o', 'p', 'e'}, "masks_cal/MASK003.bmp");
    detect::CameraMasks masks;
    const detect::SkyMask* one = detect::CameraSkyMask(&masks, folder, 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->path, folder + "MASK001.bmp");
    EXPECT_EQ(one->ncols, kCols);
    EXPECT_EQ(one->sky[0], 1);
    EXPECT_EQ(one->sky[(kRows - 1) * kCols], 0);
    EXPECT_EQ(detect::CameraSkyMask(&masks, folder, 1), one) << "looked for once, kept";
    EXPECT_EQ(detect::CameraSkyMask(&masks, folder, 2), nullptr) << "its PNG is damaged: searched whole";
    EXPECT_EQ(detect::CameraSkyMask(&masks, folder, 3), nullptr) << "no mask picture";
    EXPECT_EQ(detect::CameraSkyMask(&masks, folder, 4), nullptr) << "no file";
    EXPECT_EQ(detect::CameraSkyMask(&masks, "", 1), nullptr) << "no folder: no masks";
    EXPECT_EQ(detect::CameraSkyMask(&masks, folder, -1), nullptr);
    // More cameras than slots: each still gets its own mask.
    for (int camera = 5; camera <= 9; ++camera)
        WriteBytes(Bmp(8, false), "masks_cal/MASK00" + std::to_string(camera) + ".bmp");
    for (int camera = 5; camera <= 9; ++camera) {
        const detect::SkyMask* m = detect::CameraSkyMask(&masks, folder, camera);
        ASSERT_NE(m, nullptr) << camera;
        EXPECT_EQ(m->path, folder + "MASK00" + std::to_string(camera) + ".bmp");
    }
}

TEST(SkyMask, MaskedShareCountsPlacesOnTheGroundAndOffTheFrame) {
    detect::SkyMask mask;
    mask.nrows = kRows, mask.ncols = kCols;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) mask.sky.push_back(SkyAt(r, c));
    const double col[] = {0.2, 1.4, 2.0, 3.0, -3.0};
    const double row[] = {0.0, 1.2, 2.3, 1.0, 1.0}; // sky, sky, ground, sky, off the frame
    EXPECT_DOUBLE_EQ(detect::MaskedShare(mask, col, row, 5), 0.4);
    EXPECT_DOUBLE_EQ(detect::MaskedShare(mask, col, row, 2), 0.0);
    EXPECT_DOUBLE_EQ(detect::MaskedShare(mask, col, row, 0), 0.0);
}

} // namespace

namespace {

// A night of 10 files of 40 x 60 pixels: a street light at (10, 20) all night, a flickering sign at
// (30, 45) in 7 files, a star crossing the field (a different pixel each file), a planet at (5, 50) in
// 4 files. The lights are masked with their halo; the star and the planet are not.
TEST(SkyMask, ANightsPersistentLightsAreMaskedAndItsStarsAreNot) {
    constexpr int kR = 40, kC = 60;
    detect::MaskTally tally;
    for (int f = 0; f < 10; ++f) {
        std::vector<uint8_t> ave((size_t)kR * kC, 30), sd((size_t)kR * kC, 4), mx((size_t)kR * kC, 60);
        ave[10 * kC + 20] = 200, mx[10 * kC + 20] = 255;
        if (f < 7) sd[30 * kC + 45] = 14;
        ave[(size_t)(20 * kC + 4 * f + 2)] = 120;
        if (f < 4) ave[5 * kC + 50] = 150;
        ASSERT_TRUE(detect::TallyMaskFile(ave.data(), sd.data(), mx.data(), kR, kC, &tally));
    }
    std::vector<uint8_t> other((size_t)kR * (kC + 1), 30);
    EXPECT_FALSE(detect::TallyMaskFile(other.data(), other.data(), other.data(), kR, kC + 1, &tally))
        << "a file of another size";
    detect::SkyMask mask;
    detect::MaskFromTally(tally, &mask);
    ASSERT_EQ(mask.sky.size(), (size_t)kR * kC);
    const auto sky = [&](int r, int c) { return mask.sky[(size_t)r * kC + c] == 1; };
    EXPECT_FALSE(sky(10, 20)) << "the street light";
    EXPECT_FALSE(sky(10 + detect::kMaskGrow, 20 - detect::kMaskGrow)) << "its halo";
    EXPECT_TRUE(sky(10 + detect::kMaskGrow + 1, 20)) << "beyond its halo";
    EXPECT_FALSE(sky(30, 45)) << "the flickering sign";
    EXPECT_TRUE(sky(20, 10)) << "the star's path";
    EXPECT_TRUE(sky(5, 50)) << "the planet, there for less than half the night";
    size_t masked = 0;
    for (uint8_t s : mask.sky) masked += s == 0;
    const size_t halo = (2 * detect::kMaskGrow + 1) * (2 * detect::kMaskGrow + 1);
    EXPECT_EQ(masked, 2 * halo) << "only the two lights and their halos";
}

} // namespace
