// A camera's sky mask: a picture of the frame's size beside the camera's CAL files, white where the
// camera sees sky, black where it sees ground, trees or buildings. Masked pixels are never searched and
// never start a track: the FF-plane search marks none of them, and a candidate whose measured track lies
// mostly on them is not written. Without a mask nothing changes.
//
// The picture is an uncompressed BMP (8-bit with its palette, or 24-bit) or a PNG (grey or colour); a
// pixel is sky when its grey level is at least kMaskSkyLevel. By custom the file is MASK<ccc>.bmp or
// MASK<ccc>.png for camera ccc (three digits).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace detect {

// Grey level at or above which a mask pixel is sky: the middle of the byte's range, so that a mask drawn
// in black and white, or saved with antialiasing or lossy colour, reads as drawn.
constexpr int32_t kMaskSkyLevel = 128;

// A track is not written when more than this share of its measured places lie on masked pixels: a meteor
// seen against the sky for most of its track is kept though it ends behind a roof or a tree line.
constexpr double kMaskedTrackShare = 0.5;

struct SkyMask {
    std::string path;
    int32_t nrows = 0, ncols = 0;
    std::vector<uint8_t> sky; // per pixel, first row the top of the picture: 1 sky, 0 masked
};

// Reads a mask picture (BMP or PNG, told by its first bytes). On failure returns false with a message
// naming the file in *error.
bool ReadSkyMask(const std::string& path, SkyMask* mask, std::string* error);
// Whether the mask fits frames of nrows x ncols; when not, a message naming the file and both sizes.
bool SkyMaskFits(const SkyMask& mask, int32_t nrows, int32_t ncols, std::string* error);
// Share of the points (col[k], row[k]) that lie on masked pixels (points outside the frame count as
// masked). 0 when count is 0.
double MaskedShare(const SkyMask& mask, const double* col, const double* row, int32_t count);
// Writes the mask as an 8-bit BMP with a grey palette (white sky, black masked). False with a message
// naming the file when it cannot be written.
bool WriteSkyMaskBMP(const SkyMask& mask, const std::string& path, std::string* error);

} // namespace detect
