// Reading and writing a camera's sky mask (see sky_mask.h).
#include "detect/sky_mask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "capture/four_product.h"
#include "platform/window_kit.h"

namespace detect {

namespace {

// Builds the value from the highest byte down, so the byte order of the machine doesn't matter:
// the bytes 36 04 00 00 (hex) give 0x436 = 1078. At most 4 bytes fit the 32-bit result.
uint32_t GetLE(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | p[k];
    return v;
}

// The inverse of GetLE; bits of v above the given number of bytes are dropped.
void PutLE(uint8_t* p, uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) p[k] = (uint8_t)(v >> (8 * k));
}

// Largest side a mask may have: far beyond any camera's, and small enough that rows x columns x 3 fits.
constexpr int32_t kMaskMaxSide = 20000;

// Takes the whole file into memory and reads the header by fixed offsets, so each size check must
// come before the indexing it covers. The mask's size and pixels are written only after every
// check has passed; on failure only *error is set. f must stand at the start of the file, and the
// caller closes it.
bool ReadBMP(const std::string& path, std::FILE* f, SkyMask* mask, std::string* error) {
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
    const auto bad = [&](const char* why) {
        *error = path + " is not a mask this station reads: " + why;
        return false;
    };
    if (data.size() < 54) return bad("shorter than a BMP header");
    const uint32_t offset = GetLE(&data[10], 4), headerSize = GetLE(&data[14], 4);
    const int32_t width = (int32_t)GetLE(&data[18], 4), height = (int32_t)GetLE(&data[22], 4);
    const uint32_t bits = GetLE(&data[28], 2), compression = GetLE(&data[30], 4);
    // The sum is made in 64 bits because a header size near the 32-bit limit would otherwise wrap
    // to a small number and pass.
    if (headerSize < 40 || 14 + (uint64_t)headerSize > data.size())
        return bad("a BMP header it does not know");
    if (compression != 0) return bad("a compressed BMP (only uncompressed ones are read)");
    if (bits != 8 && bits != 24) return bad("a BMP of neither 8 nor 24 bits a pixel");
    // The height's sign tells the row order; its size is taken in 64 bits (the most negative height has
    // no positive 32-bit counterpart).
    const int64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
    if (width <= 0 || rows <= 0 || width > kMaskMaxSide || rows > kMaskMaxSide)
        return bad("a BMP of no size");
    uint8_t grey[256];
    std::memset(grey, 0, sizeof grey);
    if (bits == 8) {
        uint32_t colours = GetLE(&data[46], 4);
        // A count of 0 means the full 256 entries. With a shorter palette, the pixel values beyond
        // it keep the grey level 0 set above.
        if (colours == 0 || colours > 256) colours = 256;
        const uint64_t palette = 14 + (uint64_t)headerSize;
        if (palette + 4 * (uint64_t)colours > data.size()) return bad("a BMP whose palette is cut short");
        for (uint32_t k = 0; k < colours; ++k) {
            const uint8_t* e = &data[palette + 4 * k]; // blue, green, red, unused
            grey[k] = (uint8_t)((e[0] + e[1] + e[2]) / 3);
        }
    }
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, and (15 + 3) /
    // 4 * 4 = 16.
    const uint64_t stride = ((uint64_t)width * (bits / 8) + 3) / 4 * 4;
    if ((uint64_t)offset + stride * rows > data.size()) return bad("a BMP whose pixels are cut short");
    mask->nrows = static_cast<int32_t>(rows), mask->ncols = width;
    mask->sky.assign((size_t)rows * width, 0);
    for (int32_t r = 0; r < rows; ++r) {
        // Rows are stored from the bottom up unless the height is negative.
        const uint8_t* p = &data[offset + stride * (uint64_t)(height < 0 ? r : rows - 1 - r)];
        uint8_t* out = &mask->sky[(size_t)r * width];
        for (int32_t c = 0; c < width; ++c) {
            // 8-bit pixels are palette indices, so their level comes from the palette's grey and
            // not from the index itself; 24-bit pixels average their three colour bytes.
            const int32_t level = bits == 8 ? grey[p[c]] : (p[3 * c] + p[3 * c + 1] + p[3 * c + 2]) / 3;
            out[c] = level >= kMaskSkyLevel;
        }
    }
    return true;
}

} // namespace

// Chooses the reader by the file's first bytes, not by its extension. In the result, 1 is sky and
// 0 is masked.
bool ReadSkyMask(const std::string& path, SkyMask* mask, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = "cannot open the mask " + path;
        return false;
    }
    uint8_t magic[8] = {};
    const size_t got = std::fread(magic, 1, sizeof magic, f);
    mask->path = path;
    if (got >= 2 && magic[0] == 'B' && magic[1] == 'M') {
        // ReadBMP's offsets count from the start of the file, so the bytes taken for the signature
        // must be read again.
        std::rewind(f);
        const bool ok = ReadBMP(path, f, mask, error);
        std::fclose(f);
        return ok;
    }
    std::fclose(f);
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got != sizeof magic || std::memcmp(magic, kPng, sizeof magic) != 0) {
        *error = path + " is not a mask this station reads: neither a BMP nor a PNG picture";
        return false;
    }
    platform::Image image;
    if (!platform::ImageReadPNG(path, image, error)) return false;
    mask->nrows = image.height, mask->ncols = image.width;
    mask->sky.assign((size_t)image.height * image.width, 0);
    // The picture holds four bytes a pixel; the first three are averaged and the fourth is
    // ignored.
    for (size_t i = 0; i < mask->sky.size(); ++i) {
        const uint8_t* p = &image.pixels[4 * i];
        mask->sky[i] = (p[0] + p[1] + p[2]) / 3 >= kMaskSkyLevel;
    }
    return true;
}

// Looks a camera's mask up on disk once and then answers from its slot, including the answer that
// there is none. The pointer returned leads into masks, so it holds only until another camera
// takes that slot. folder is joined to the name as it is and must end with its separator; camera 7
// gives MASK007.png.
const SkyMask* CameraSkyMask(CameraMasks* masks, const std::string& folder, int32_t camera) {
    if (folder.empty() || camera < 0 || camera > 999) return nullptr;
    for (int32_t i = 0; i < masks->used; ++i)
        if (masks->camera[i] == camera) return masks->usable[i] ? &masks->mask[i] : nullptr;
    // More cameras than slots: the oldest slot is looked up again (reprocessing many cameras at once).
    const int32_t slot = masks->used < kCameraMaskSlots ? masks->used++ : camera % kCameraMaskSlots;
    masks->camera[slot] = camera;
    // Set before the search so that each return without a mask leaves "none" on record for this
    // camera.
    masks->usable[slot] = false;
    char name[16];
    // The PNG is tried first. The BMP is reached only if the PNG cannot be opened: a PNG that
    // opens but fails to read ends the search.
    for (const char* kind : {"png", "bmp"}) {
        std::snprintf(name, sizeof name, "MASK%03d.%s", static_cast<int>(camera), kind);
        const std::string path = folder + name;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) continue;
        std::fclose(f);
        std::string error;
        SkyMask& m = masks->mask[slot];
        if (!ReadSkyMask(path, &m, &error)) {
            std::printf(" ====> WARNING: %s; camera %03d is searched without a mask\n", error.c_str(),
                        static_cast<int>(camera));
            return nullptr;
        }
        size_t masked = 0;
        for (uint8_t v : m.sky) masked += v == 0;
        std::printf(" Sky mask of camera %03d: %s (%.1f%% of the field masked)\n", static_cast<int>(camera),
                    path.c_str(), m.sky.empty() ? 0.0 : 100.0 * masked / m.sky.size());
        masks->usable[slot] = true;
        return &m;
    }
    return nullptr;
}

// Must hold before the mask is indexed with a frame's rows and columns, since both sides have to
// agree. The message gives columns before rows.
bool SkyMaskFits(const SkyMask& mask, int32_t nrows, int32_t ncols, std::string* error) {
    if (mask.nrows == nrows && mask.ncols == ncols) return true;
    char text[128];
    std::snprintf(text, sizeof text, " is %dx%d pixels, the frames %dx%d", (int)mask.ncols, (int)mask.nrows,
                  (int)ncols, (int)nrows);
    *error = "the mask " + mask.path + text;
    return false;
}

// Share of the points, from 0 to 1, that fall on masked pixels; no points give 0.
double MaskedShare(const SkyMask& mask, const double* col, const double* row, int32_t count) {
    if (count <= 0) return 0.0;
    int32_t masked = 0;
    for (int32_t k = 0; k < count; ++k) {
        const long c = std::lround(col[k]), r = std::lround(row[k]);
        // A point outside the field counts as masked: with 10 columns, column 9.6 rounds to 10 and
        // is outside. These tests come first so that the pixel is looked up only for a point
        // inside.
        masked += c < 0 || r < 0 || c >= mask.ncols || r >= mask.nrows ||
                  mask.sky[(size_t)r * mask.ncols + (size_t)c] == 0;
    }
    return (double)masked / count;
}

// Writes an uncompressed 8-bit BMP with a grey palette, rows from the bottom up, a form ReadBMP
// accepts. The image is built whole in memory, and header fields not set here stay 0.
bool WriteSkyMaskBMP(const SkyMask& mask, const std::string& path, std::string* error) {
    const uint32_t stride = ((uint32_t)mask.ncols + 3) / 4 * 4;
    // The pixels start after the 14-byte file header, the 40-byte info header and 256 palette
    // entries of 4 bytes: 1078.
    const uint32_t offset = 14 + 40 + 4 * 256, size = offset + stride * (uint32_t)mask.nrows;
    std::vector<uint8_t> data(size, 0);
    data[0] = 'B', data[1] = 'M';
    PutLE(&data[2], size, 4);
    PutLE(&data[10], offset, 4);
    PutLE(&data[14], 40, 4);
    PutLE(&data[18], (uint32_t)mask.ncols, 4);
    PutLE(&data[22], (uint32_t)mask.nrows, 4);
    PutLE(&data[26], 1, 2);
    PutLE(&data[28], 8, 2);
    PutLE(&data[34], stride * (uint32_t)mask.nrows, 4);
    PutLE(&data[46], 256, 4);
    // Blue, green and red all equal the index, so ReadBMP's average (k + k + k) / 3 gives k back.
    for (uint32_t k = 0; k < 256; ++k) data[54 + 4 * k] = data[55 + 4 * k] = data[56 + 4 * k] = (uint8_t)k;
    for (int32_t r = 0; r < mask.nrows; ++r)
        for (int32_t c = 0; c < mask.ncols; ++c)
            data[offset + stride * (uint32_t)(mask.nrows - 1 - r) + (uint32_t)c] =
                mask.sky[(size_t)r * mask.ncols + c] ? 255 : 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Buffered bytes may reach the disk only at the close, so a failed close counts as a failed
    // write. The close stands first in the expression so that it runs even after a short write.
    if (f != nullptr) ok = (std::fclose(f) == 0) && ok;
    if (!ok) *error = "cannot write the mask " + path;
    return ok;
}

// Adds one file's planes to the tally: each pixel that looks like ground in this file gains 1. The
// first file sets the size; a later file of another size is refused and leaves the tally
// unchanged.
bool TallyMaskFile(const uint8_t* avePixel, const uint8_t* stdPixel, const uint8_t* maxPixel, int32_t nrows,
                   int32_t ncols, MaskTally* tally) {
    const size_t pixels = (size_t)nrows * ncols;
    if (tally->files == 0) {
        tally->nrows = nrows, tally->ncols = ncols;
        tally->ground.assign(pixels, 0);
    } else if (tally->nrows != nrows || tally->ncols != ncols) {
        return false;
    }
    // The sky's typical mean and deviation: the medians of the planes.
    const double skyMean = capture::PlaneMedian(avePixel, pixels);
    // The floor of 1 matters when the median deviation is 0: the flicker limit would then be 0 and
    // every pixel would pass it.
    const double skyDev = std::max<double>(1.0, capture::PlaneMedian(stdPixel, pixels));
    // A pixel meeting several of the tests still adds only 1, so its count never exceeds the
    // number of files.
    const double light = skyMean + kMaskLightSigmas * skyDev, flicker = kMaskFlickerShare * skyDev;
    for (size_t i = 0; i < pixels; ++i)
        tally->ground[i] += avePixel[i] >= light || stdPixel[i] >= flicker || maxPixel[i] == 255;
    tally->files += 1;
    return true;
}

// Turns the counts into a mask: a pixel is ground when its count is strictly above the persistent
// share of the files.
void MaskFromTally(const MaskTally& tally, SkyMask* mask) {
    mask->nrows = tally.nrows, mask->ncols = tally.ncols;
    const size_t pixels = (size_t)tally.nrows * tally.ncols;
    mask->sky.assign(pixels, 1);
    std::vector<uint8_t> ground(pixels);
    for (size_t i = 0; i < pixels; ++i) ground[i] = tally.ground[i] > kMaskPersistentShare * tally.files;
    for (int32_t r = 0; r < tally.nrows; ++r)
        for (int32_t c = 0; c < tally.ncols; ++c) {
            if (!ground[(size_t)r * tally.ncols + c]) continue;
            // Each ground pixel masks a square of 2 * kMaskGrow + 1 pixels a side, cut at the
            // field's border. Ground is read from its own array, so pixels masked here do not grow
            // in turn.
            for (int32_t dr = -kMaskGrow; dr <= kMaskGrow; ++dr)
                for (int32_t dc = -kMaskGrow; dc <= kMaskGrow; ++dc) {
                    const int32_t r2 = r + dr, c2 = c + dc;
                    if (r2 >= 0 && r2 < tally.nrows && c2 >= 0 && c2 < tally.ncols)
                        mask->sky[(size_t)r2 * tally.ncols + c2] = 0;
                }
        }
}

} // namespace detect
