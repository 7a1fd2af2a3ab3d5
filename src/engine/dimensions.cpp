// Dimension checks of the engine for one file, the values derived from the image size, the pair
// tables of the two Hough banks, the random generator with its restart check and random byte table,
// and the numbered error messages.
#include "engine/dimensions.h"
#include "engine/engine_state.h"
#include "engine/hough_arrays.h"
#include "engine/scan_settings.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace engine {
namespace {

// 2^exponent as the engine keeps it, a 16-bit integer: a negative exponent gives 1/2^|v| truncated to
// 0, 2^15 wraps to -32768 and larger powers keep no bit in 16.
int16_t PowerOfTwo16(int exponent) {
    if (exponent < 0 || exponent >= 16) return 0;
    return (int16_t)(1 << exponent);
}

// Restarts the generator from its seed, checks that it restarts identically, and fills the random
// byte table. The draws of the built-in test (star positions, noise samples) are taken and dropped so
// that the table is the engine's own sequence.
void RestartRandom() {
    EngineState& e = state;
    e.startcount += 1;
    if (e.startcount == 1) {
        EngineSeed(randomseed);
        e.gaussreference = GaussianDraw();
        GaussianDraw();
    } else {
        EngineSeed(randomseed);
        float g = GaussianDraw();
        if (g != e.gaussreference) {
            // A deviate kept from before the reseeding comes out first; one more try draws afresh.
            EngineSeed(randomseed);
            g = GaussianDraw();
            if (g != e.gaussreference) {
                std::printf(" Problem re-initializing random generator\n");
                EngineStop();
            }
        }
        GaussianDraw();
    }
    EngineSeed(randomseed);
    for (int k = 0; k < 90; ++k) EngineRand();
    for (int k = 0; k < randomtablesize; ++k) {
        GaussianDraw();
        int u = EngineRand();
        e.randomtable[k] = (uint8_t)(u * 100 / 32767);
    }
}

void PrintErrorBox() {
    std::printf("                                                   \n");
    std::printf("////////////////////////////////////////////////// \n");
    std::printf("///////////// Skyrake Error Message /////////// \n");
    std::printf("////////////////////////////////////////////////// \n");
    std::printf("                                                   \n");
}

} // namespace

int EngineRand() {
    // The generator of integers 0..32767: the top 15 of the C library's 31 bits.
    return std::rand() >> 16;
}

void EngineSeed(unsigned seed) {
    std::srand(seed);
}

float GaussianDraw() {
    EngineState& e = state;
    if (e.gausshavekept) {
        e.gausshavekept = 0;
        return e.gausskept;
    }
    float u, v, s;
    do {
        u = (float)(2.0 * EngineRand() / 32767.0 - 1.0);
        v = (float)(2.0 * EngineRand() / 32767.0 - 1.0);
        s = u * u + v * v;
    } while (s >= 1.0f);
    float f = (float)std::sqrt(-2.0 * std::log((double)s) / s);
    e.gausskept = v * f;
    e.gausshavekept = 1;
    return u * f;
}

int ScanDimensionsValidate() {
    EngineState& e = state;
    const ScanSettings& s = e.settings;

    for (int16_t& flag : e.errorflag) flag = 0;

    if (s.inputsource == 1 && e.ncol % 4 != 0) e.errorflag[0] = 1;
    if (e.nrow > maxrow) e.errorflag[1] = 1;
    if (e.ncol > maxcol) e.errorflag[2] = 1;
    if (e.nrow % 2 != 0) e.errorflag[3] = 1;
    if (e.ncol % 2 != 0) e.errorflag[4] = 1;

    e.rowcenter = (float)(e.nrow - 1) * 0.5f;
    e.colcenter = (float)(e.ncol - 1) * 0.5f;

    if (e.nhough > maxframe) e.errorflag[5] = 1;
    if (4 * e.nframe > fg_nbuf) e.errorflag[6] = 1;
    if (e.nframe > maxframe) e.errorflag[18] = 1;

    // Bank 0 covers ring positions 0..2*nframe-1, bank 1 the next 2*nframe.
    for (int k = 0; k < e.nframe && k < maxframe; ++k) {
        e.pairtable[0][k] = PairEntry{{2 * k, 2 * k + 1}, 1};
        e.pairtable[1][k] = PairEntry{{2 * (e.nframe + k), 2 * (e.nframe + k) + 1}, 1};
    }

    RestartRandom();

    if (e.nrow % blksize != 0) e.errorflag[8] = 1;
    if (e.ncol % blksize != 0) e.errorflag[9] = 1;
    e.nblkrow = (int16_t)(e.nrow / blksize);
    e.nblkcol = (int16_t)(e.ncol / blksize);
    if (e.nblkrow > maxblkrow) e.errorflag[10] = 1;
    if (e.nblkcol > maxblkcol) e.errorflag[11] = 1;
    e.nblkcells = (int32_t)e.nblkrow * maxblkcol;
    // The tables hold maxrow rows and maxcol columns; a larger image has already failed above.
    for (int r = 0; r < e.nrow && r < maxrow; ++r) e.rowblk[r] = (int16_t)(r / blksize);
    for (int c = 0; c < e.ncol && c < maxcol; ++c) {
        e.colblk[c] = (int16_t)(c / blksize);
        e.colblkoffset[c] = (c / blksize) * blksize * blksize;
    }

    e.hashbase = hashbase;
    double bits = std::log((double)hashsize) / std::log(2.0);
    e.hashbits = (int16_t)bits;
    if (std::fabs(bits - e.hashbits) > 0.0001) e.errorflag[12] = 1;

    e.primarypower = PowerOfTwo16(s.primaryshift);
    e.secondarypower = PowerOfTwo16(s.secondaryshift);

    PresetRhoGrid();
    if (e.nrho > maxrho) e.errorflag[13] = 1;

    if (s.nband > maxband) e.errorflag[14] = 1;
    if (s.velmleflag == 0) {
        e.maginteglimit = 2;
        e.velmlelimit = 0;
    } else {
        e.maginteglimit = 4;
        e.velmlelimit = 1;
    }
    if (s.refineswath > maxswath) e.errorflag[22] = 1;

    // The slant angles run from -angledegrees to +angledegrees and the presum table holds tan of their
    // magnitude: outside (0, 90) degrees (or not a number) the tangents turn negative or infinite.
    const bool angleInRange = s.angledegrees > 0.0 && s.angledegrees < 90.0;
    if (!angleInRange) e.errorflag[34] = 1;
    if (angleInRange && std::tan(s.angledegrees * std::acos(-1.0) / 180.0) * 720.0 > maxpresum)
        e.errorflag[23] = 1;
    if (s.nangles > maxangles) e.errorflag[25] = 1;

    if (s.limittop < 0) e.errorflag[29] = 1;
    if (s.limitbottom >= e.nrow) e.errorflag[30] = 1;
    if (s.limitleft < 0) e.errorflag[31] = 1;
    if (s.limitright >= e.ncol) e.errorflag[32] = 1;
    // A window whose first row or column lies beyond its last (settings written for a larger image)
    // leaves nothing to scan.
    if (s.limittop > s.limitbottom || s.limitleft > s.limitright) e.errorflag[33] = 1;

    if (e.verbose && e.nrow != 0 && e.ncol != 0) {
        long percent = (long)(((int64_t)s.limitright - s.limitleft + 1) * 100 *
                              ((int64_t)s.limitbottom - s.limittop + 1) / e.nrow / e.ncol);
        std::printf(" Processing region is %li%% of image size \n", percent);
    }

    int failed = 0;
    for (int16_t flag : e.errorflag) failed += flag != 0;
    return failed;
}

void ScanDimensions() {
    if (ScanDimensionsValidate() == 0) return;
    for (int n = 0; n < nerrorflags; ++n)
        if (state.errorflag[n]) ScanErrorReport(n);
    std::printf("  \n\n");
    std::printf(" Skyrake processing complete \n");
    EngineStop();
}

void ScanErrorReport(int n) {
    const EngineState& e = state;
    const ScanSettings& s = e.settings;
    PrintErrorBox();
    switch (n) {
    case 0:
        std::printf(" ncol must be divisible by 4 in BIT:  %i \n", e.ncol);
        break;
    case 1:
        std::printf(" Exceeded maxrow dimension:  %i > %i\n", e.nrow, maxrow);
        break;
    case 2:
        std::printf(" Exceeded maxcol dimension:  %i > %i\n", e.ncol, maxcol);
        break;
    case 3:
        std::printf(" nrow must be an even number:  %i \n", e.nrow);
        break;
    case 4:
        std::printf(" ncol must be an even number:  %i \n", e.ncol);
        break;
    case 5:
        std::printf(" nhough exceeded maxframe dimension:  %i > %i\n", e.nhough, maxframe);
        break;
    case 6:
        std::printf(" Exceeded # of available fg buffers:  %i > %li\n", 4 * e.nframe, (long)fg_nbuf);
        break;
    case 7:
        std::printf(" Exceeded hashsize dimension:  %i > %i\n", 2 * maxhashdelta + 1, hashsize);
        break;
    case 8:
        std::printf(" nrow %% blksize must equal zero: %i %% %i\n", e.nrow, blksize);
        break;
    case 9:
        std::printf(" ncol %% blksize must equal zero: %i %% %i\n", e.ncol, blksize);
        break;
    case 10:
        std::printf(" Exceeded maxblkrow dimension:  %i > %i\n", e.nblkrow, maxblkrow);
        break;
    case 11:
        std::printf(" Exceeded maxblkcol dimension:  %i > %i\n", e.nblkcol, maxblkcol);
        break;
    case 12:
        std::printf(" hashsize must = power of two:  %i\n", hashsize);
        break;
    case 13:
        std::printf(" Exceeded maxrho dimension:  %i > %i\n", e.nrho, maxrho);
        break;
    case 14:
        std::printf(" Movie exceeded maxband dimension:  %i > %i\n", s.nband, maxband);
        break;
    case 15:
        std::printf(" Line exceeded maxband dimension:  %i > %i\n", 0, maxband);
        break;
    case 16:
        std::printf(" Exceeded maxnphi dimension:  %i > %i\n", e.nphi, maxnphi);
        break;
    case 17:
        std::printf(" No hough cells found = HIGHHOUGH\n");
        break;
    case 18:
        std::printf(" nframe exceeded maxframe dimension:  %i > %i\n", e.nframe, maxframe);
        break;
    case 19:
        std::printf(" ncross must be a short if blksize %i > 16\n", blksize);
        break;
    case 20:
        std::printf(" maginteglimit exceeded maxband dimension:  %i > %i\n", e.maginteglimit, maxband);
        break;
    case 21:
        std::printf(" Increase maxwritebuf dimension to: %i\n", maxwritebuf);
        break;
    case 22:
        std::printf(" Refine exceeded maxswath dimension:  %i > %i\n", s.refineswath, maxswath);
        break;
    case 23:
        std::printf(" Increase maxpresum dimension:  %i\n", maxpresum);
        break;
    case 24:
        std::printf(" Increase maxtracksperfile dimension:  %i > %i\n", maxtracksperfile, maxtracksperfile);
        break;
    case 25:
        std::printf(" Increase maxangles dimension:  %i > %i\n", s.nangles, maxangles);
        break;
    case 26:
        std::printf(" velmlelimit exceeded maxband dimension:  %i > %i\n", e.velmlelimit, maxband);
        break;
    case 27:
        std::printf(" maxwritebuf not an integer factor of 1800 >=2: %i\n", maxwritebuf);
        break;
    case 28:
        std::printf(" Digitize refine exceeded maxswath dimension:  %i > %i\n", maxswath, maxswath);
        break;
    case 29:
        std::printf(" Processing limit top is negative:  %i must be >= 0\n", s.limittop);
        break;
    case 30:
        std::printf(" Processing limit bottom too large:  %i must be < %i\n", s.limitbottom, e.nrow);
        break;
    case 31:
        std::printf(" Processing limit left is negative:  %i must be >= 0\n", s.limitleft);
        break;
    case 32:
        std::printf(" Processing limit right too large:  %i must be < %i\n", s.limitright, e.ncol);
        break;
    case 33:
        std::printf(" Processing window is empty:  rows %i to %i, columns %i to %i\n", s.limittop,
                    s.limitbottom, s.limitleft, s.limitright);
        break;
    case 34:
        std::printf(" Slant angle range must lie between 0 and 90 degrees:  %f\n", s.angledegrees);
        break;
    default:
        break; // 35..39 have no message
    }
}

} // namespace engine
