// Peer FF files in FITS form, read through CFITSIO (see fits_ff_file.h).
#include "capture/fits_ff_file.h"

#include <fitsio.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "capture/peer_ff_name.h"
#include "platform/fs.h"

namespace capture {

namespace {

// The value text of a key of the current header, read as the card's bare text: CFITSIO's own conversion of
// a value to a number overruns a buffer of its error message on a long malformed value (found by the fuzz
// target), so numbers are parsed here. False when the key is missing.
bool KeyText(fitsfile* f, const char* key, char (&value)[FLEN_VALUE]) {
    int status = 0;
    char comment[FLEN_COMMENT];
    value[0] = '\0';
    fits_read_keyword(f, key, value, comment, &status);
    value[FLEN_VALUE - 1] = '\0';
    return status == 0;
}

// Reads an integer key of the current header; false when it is missing or not an integer.
bool IntKey(fitsfile* f, const char* key, long long* value) {
    char text[FLEN_VALUE];
    if (!KeyText(f, key, text)) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || errno != 0) return false;
    while (*end == ' ') ++end;
    if (*end != '\0') return false;
    *value = v;
    return true;
}

// Reads a real key of the current header; false when it is missing or not a finite number.
bool RealKey(fitsfile* f, const char* key, double* value) {
    char text[FLEN_VALUE];
    if (!KeyText(f, key, text)) return false;
    // FITS writes exponents of doubles with D as well as E.
    for (char* c = text; *c != '\0'; ++c)
        if (*c == 'D' || *c == 'd') *c = 'E';
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || errno != 0 || !std::isfinite(v)) return false;
    while (*end == ' ') ++end;
    if (*end != '\0') return false;
    *value = v;
    return true;
}

bool ReadHeaderOpen(fitsfile* f, FITSFFHeader* h) {
    int status = 0, hdu = 0;
    fits_movabs_hdu(f, 1, &hdu, &status);
    if (status != 0) return false;
    long long rows = 0, cols = 0, frames = 0, first = 0;
    if (!IntKey(f, "NROWS", &rows) || !IntKey(f, "NCOLS", &cols) || !IntKey(f, "NFRAMES", &frames))
        return false;
    if (rows <= 0 || cols <= 0 || rows > INT32_MAX || cols > INT32_MAX || frames <= 0 || frames > INT32_MAX)
        return false;
    h->nrows = static_cast<int32_t>(rows);
    h->ncols = static_cast<int32_t>(cols);
    h->nframes = static_cast<int32_t>(frames);
    h->first = IntKey(f, "FIRST", &first) ? first : 0;
    double fps = 0;
    h->fps = RealKey(f, "FPS", &fps) && fps > 0 && fps < 1e4 ? fps : 0;
    return true;
}

// N of a block of `frames` frames: 4..8, or -1 when frames is not such a power of two.
int32_t PowerOf2(int32_t frames) {
    for (int32_t n = 4; n <= 8; ++n)
        if (frames == (1 << n)) return n;
    return -1;
}

// Reads the open file (bytes long) named path into fp and closes it.
FFReadResult ReadOpen(fitsfile* f, int64_t bytes, const char* path, int32_t camera, FourProduct* fp) {
    FITSFFHeader h;
    int status = 0;
    auto fail = [&](FFReadResult r) {
        int s = 0;
        fits_close_file(f, &s);
        return r;
    };
    if (!ReadHeaderOpen(f, &h)) return fail(kFFReadBadFITS);
    // Values of eight bits only; a file that announces anything else, or garbles the key, is refused.
    long long nbits = 8;
    char nbitsText[FLEN_VALUE];
    if (KeyText(f, "NBITS", nbitsText) && (!IntKey(f, "NBITS", &nbits) || nbits != 8))
        return fail(kFFReadBadFITS);
    const int32_t n = PowerOf2(h.nframes);
    if (n < 0) return fail(kFFReadBadFITS);
    // Four planes must fit the file: a wild header is refused before anything is allocated for it.
    const int64_t planeBytes = static_cast<int64_t>(h.nrows) * h.ncols;
    if (bytes < 0 || planeBytes > bytes / 4) return fail(kFFReadBadFITS);
    int hdus = 0;
    fits_get_num_hdus(f, &hdus, &status);
    if (status != 0 || hdus < 5) return fail(kFFReadBadFITS);
    for (int k = 0; k < 4; ++k) {
        int type = 0, bitpix = 0, naxis = 0;
        long naxes[2] = {0, 0};
        fits_movabs_hdu(f, 2 + k, &type, &status);
        if (status == 0) fits_get_img_param(f, 2, &bitpix, &naxis, naxes, &status);
        if (status != 0 || type != IMAGE_HDU || bitpix != BYTE_IMG || naxis != 2 || naxes[0] != h.ncols ||
            naxes[1] != h.nrows)
            return fail(kFFReadBadFITS);
        // The image's data, in whole 2880-byte records as CFITSIO reads them, lies within the file: a file
        // cut short is refused here rather than read past its end.
        LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
        fits_get_hduaddrll(f, &headStart, &dataStart, &dataEnd, &status);
        if (status != 0 || dataStart < 0 || dataEnd < dataStart + planeBytes || dataEnd > bytes)
            return fail(kFFReadShortPlanes);
    }

    // The block's first frame from the name; the header's FIRST runs one block ahead of it.
    char station[kStationCodeSize];
    TimeStamp ts{};
    int32_t frameNumber = 0;
    int64_t first = h.first - h.nframes;
    if (ParsePeerFFname(path, station, &ts, &frameNumber)) first = frameNumber;
    if (first < 0 || first > INT32_MAX) first = 0;

    const char* slash = std::strrchr(path, '/');
    const char* bare = slash != nullptr ? slash + 1 : path;
    char folder[kNameSize];
    const size_t folderLength = static_cast<size_t>(bare - path);
    std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(folderLength), path);
    if (camera < 0) camera = 0;
    if (FourProduct_MemSetupCore(fp, camera, folderLength > 0 ? folder : nullptr, h.nrows, h.ncols, n) !=
            kSetupOk &&
        FourProduct_MemSetupCore(fp, camera, nullptr, h.nrows, h.ncols, n) != kSetupOk)
        return fail(kFFReadNoMemory);
    fp->firstFrame = static_cast<int32_t>(first);
    fp->setFirstFrame[0] = fp->firstFrame;
    std::snprintf(fp->fullName[0], kNameSize, "%s", path);
    std::snprintf(fp->fileName[0], kNameSize, "%s", bare);

    uint8_t* planes[4] = {fp->maxPixel[0], fp->maxFrame[0], fp->avePixel[0], fp->stdPixel[0]};
    for (int k = 0; k < 4 && status == 0; ++k) {
        int type = 0, anyNull = 0;
        unsigned char nullValue = 0;
        fits_movabs_hdu(f, 2 + k, &type, &status);
        fits_read_img(f, TBYTE, 1, static_cast<LONGLONG>(planeBytes), &nullValue, planes[k], &anyNull,
                      &status);
    }
    if (status != 0) {
        FourProduct_MemFree(fp);
        fp->nrows = 0;
        fp->ncols = 0;
        return fail(kFFReadShortPlanes);
    }
    fits_close_file(f, &status);
    FourProduct_IndexByFrame(fp);
    return kFFReadOk;
}

} // namespace

bool ReadFITSFFHeader(const char* path, FITSFFHeader* header) {
    fitsfile* f = nullptr;
    int status = 0;
    // The disk form takes the path as it is, without CFITSIO's extended name syntax ("file[1]").
    fits_open_diskfile(&f, path, READONLY, &status);
    if (status != 0) return false;
    FITSFFHeader h;
    const bool ok = ReadHeaderOpen(f, &h);
    fits_close_file(f, &status);
    if (ok) *header = h;
    return ok;
}

FFReadResult FourProduct_ReadFITSChecked(const char* path, int32_t camera, FourProduct* fp) {
    if (std::strlen(path) >= static_cast<size_t>(kNameSize)) return kFFReadPathTooLong;
    const int64_t bytes = platform::FileSize(path);
    if (bytes < 0) return kFFReadCannotOpen;
    std::FILE* probe = std::fopen(path, "rb");
    if (probe == nullptr) return kFFReadCannotOpen;
    std::fclose(probe);
    fitsfile* f = nullptr;
    int status = 0;
    fits_open_diskfile(&f, path, READONLY, &status);
    if (status != 0) return kFFReadBadFITS;
    return ReadOpen(f, bytes, path, camera, fp);
}

FFReadResult FourProduct_ReadFITSMemory(const void* data, size_t size, const char* name, int32_t camera,
                                        FourProduct* fp) {
    if (std::strlen(name) >= static_cast<size_t>(kNameSize)) return kFFReadPathTooLong;
    if (data == nullptr || size == 0) return kFFReadBadFITS;
    // CFITSIO reads whole 2880-byte records, also the last, partial one of a file cut short: it reads a
    // copy padded with zeros to whole records and one more, so that it never reads past the memory, and
    // ReadOpen refuses images that lie beyond the given bytes.
    constexpr size_t kRecord = 2880;
    const size_t padded = (size / kRecord + 2) * kRecord;
    std::vector<uint8_t> copy;
    try {
        copy.assign(padded, 0);
    } catch (const std::bad_alloc&) {
        return kFFReadNoMemory;
    }
    std::memcpy(copy.data(), data, size);
    void* buffer = copy.data();
    size_t length = size;
    fitsfile* f = nullptr;
    int status = 0;
    // Opened read-only: CFITSIO never writes to nor reallocates the buffer.
    fits_open_memfile(&f, name, READONLY, &buffer, &length, 0, nullptr, &status);
    if (status != 0) return kFFReadBadFITS;
    return ReadOpen(f, static_cast<int64_t>(size), name, camera, fp);
}

} // namespace capture
