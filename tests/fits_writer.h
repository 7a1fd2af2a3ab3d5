// Peer FITS FF files written by the tests with CFITSIO: the peer's layout from given planes, and the
// ways a damaged or foreign file departs from it.
#pragma once
#include <fitsio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fits_test {

// Four byte planes of rows x cols (maximum, frame of the maximum, mean, deviation), top row first.
struct Planes {
    int32_t rows = 0, cols = 0;
    std::vector<uint8_t> plane[4];
};

// A pattern the four planes cannot share by chance: each plane and pixel its own value.
inline Planes PatternPlanes(int32_t rows, int32_t cols) {
    Planes p;
    p.rows = rows;
    p.cols = cols;
    const size_t n = (size_t)rows * cols;
    for (int k = 0; k < 4; ++k) {
        p.plane[k].resize(n);
        for (size_t i = 0; i < n; ++i) p.plane[k][i] = (uint8_t)((i * (7 + 2 * k) + 31 * k + i / cols) % 251);
    }
    return p;
}

// How the written file departs from the peer's layout.
struct Layout {
    bool withNrows = true;      // the NROWS key
    int64_t nrowsKey = -1;      // NROWS written (-1: the planes' rows)
    int32_t nframes = 256;      // NFRAMES
    int32_t nbits = 8;          // NBITS
    int32_t images = 4;         // image extensions written
    int32_t imageRowsDelta = 0; // added to the rows of the images
    int32_t bitpix = BYTE_IMG;  // of the images
    int64_t first = 256;        // FIRST
};

// Writes the planes as a peer FF file at path (replaced when it exists). False when CFITSIO fails.
inline bool WriteFITS(const std::string& path, const Planes& p, const Layout& l = Layout()) {
    fitsfile* f = nullptr;
    int status = 0;
    const std::string name = "!" + path; // "!": replace an existing file
    fits_create_file(&f, name.c_str(), &status);
    fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
    long long rows = l.nrowsKey >= 0 ? l.nrowsKey : p.rows, cols = p.cols, nbits = l.nbits,
              nframes = l.nframes, first = l.first;
    double fps = 25.0;
    char station[] = "UK0006";
    if (l.withNrows) fits_write_key(f, TLONGLONG, "NROWS", &rows, nullptr, &status);
    fits_write_key(f, TLONGLONG, "NCOLS", &cols, nullptr, &status);
    fits_write_key(f, TLONGLONG, "NBITS", &nbits, nullptr, &status);
    fits_write_key(f, TLONGLONG, "NFRAMES", &nframes, nullptr, &status);
    fits_write_key(f, TLONGLONG, "FIRST", &first, nullptr, &status);
    fits_write_key(f, TSTRING, "CAMNO", station, nullptr, &status);
    fits_write_key(f, TDOUBLE, "FPS", &fps, nullptr, &status);
    const char* names[4] = {"MAXPIXEL", "MAXFRAME", "AVEPIXEL", "STDPIXEL"};
    for (int k = 0; k < l.images && k < 4; ++k) {
        long naxes[2] = {p.cols, p.rows + l.imageRowsDelta};
        fits_create_img(f, l.bitpix, 2, naxes, &status);
        char extname[16];
        std::snprintf(extname, sizeof extname, "%s", names[k]);
        fits_write_key(f, TSTRING, "EXTNAME", extname, nullptr, &status);
        std::vector<uint8_t> data((size_t)naxes[0] * naxes[1], 0);
        for (size_t i = 0; i < data.size() && i < p.plane[k].size(); ++i) data[i] = p.plane[k][i];
        fits_write_img(f, TBYTE, 1, (LONGLONG)data.size(), data.data(), &status);
    }
    fits_close_file(f, &status);
    return status == 0;
}

} // namespace fits_test
