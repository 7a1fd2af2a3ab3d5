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

// maskedTrackShare (detection_thresholds.h): a track is not written when more than this share of its
// measured places lie on masked pixels: a meteor
// seen against the sky for most of its track is kept though it ends behind a roof or a tree line.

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

// ---- The night's masks: MASK<ccc>.png or MASK<ccc>.bmp in the camera's CAL folder ----
constexpr int32_t kCameraMaskSlots = 4; // a night has two cameras; a few more for reprocessed archives

struct CameraMasks {
    int32_t camera[kCameraMaskSlots] = {-1, -1, -1, -1};
    bool usable[kCameraMaskSlots] = {};
    SkyMask mask[kCameraMaskSlots];
    int32_t used = 0;
};

// The mask of a camera from folder (ending in '/'): MASK<ccc>.png, else MASK<ccc>.bmp. Looked for once
// per camera and kept; said on the console once (the mask's file and its masked share, or why a mask
// there cannot be read: the camera is then searched whole, so a damaged picture never costs the night).
// Null when the camera has none, folder is empty, or the camera number is outside 0..999.
const SkyMask* CameraSkyMask(CameraMasks* masks, const std::string& folder, int32_t camera);

// ---- Making a mask from a night's FF files ----
// Ground lights, lit buildings and glowing ground stay on their pixels all night, while the stars cross
// a pixel of a wide-field camera within minutes. So a pixel is masked when, in more than
// kMaskPersistentShare of the night's files, its mean stands kMaskLightSigmas of the sky's typical
// deviation above the sky's typical mean (a light), or its deviation is kMaskFlickerShare times the sky's
// typical deviation (a flickering light or flashing sign), or its maximum is saturated; the masked area
// is then grown by kMaskGrow pixels for the lights' halo.
// Means of 256 frames vary with the sky's noise by a sixteenth of its deviation: 5 deviations is far
// beyond any noise, and below a street light's or a lit wall's level.
constexpr double kMaskLightSigmas = 5.0;
// A deviation three times the sky's: twinkling and noise never keep a pixel so unsteady for hours.
constexpr double kMaskFlickerShare = 3.0;
// More than half of the night: a star (or a planet) lights a pixel for minutes, not hours.
constexpr double kMaskPersistentShare = 0.5;
// Pixels the masked area is grown by: a light's halo fades out over a pixel or two below the test.
constexpr int32_t kMaskGrow = 2;
// Files a mask is made from at least: fewer span too little of the night to tell lights from stars.
constexpr int32_t kMaskMinFiles = 8;

struct MaskTally {
    int32_t nrows = 0, ncols = 0, files = 0;
    std::vector<uint16_t> ground; // per pixel, the files where it looked like a light
};

// Adds one file's planes (nrows x ncols byte planes of mean, deviation and maximum) to the tally; a file
// of another size than the first is refused (false).
bool TallyMaskFile(const uint8_t* avePixel, const uint8_t* stdPixel, const uint8_t* maxPixel, int32_t nrows,
                   int32_t ncols, MaskTally* tally);
// The mask the tally gives (see above).
void MaskFromTally(const MaskTally& tally, SkyMask* mask);

} // namespace detect
