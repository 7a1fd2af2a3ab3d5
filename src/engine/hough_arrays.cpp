// The engine's Hough look-up tables. Geometry: a line has the normal angle phi and the signed distance
// rho from the image centre, rho = x cos phi + y sin phi with x = column - colcenter (to the right) and
// y = rowcenter - row (upward). A pixel pair displaced by (deltarow, deltacol) lies on the line whose
// normal angle is atan(deltacol / deltarow), 90 degrees when deltarow is 0.
#include "engine/hough_arrays.h"
#include "engine/dimensions.h"
#include "engine/engine_state.h"
#include "engine/scan_settings.h"
#include <cmath>
#include <cstdio>

namespace engine {
namespace {

constexpr double pi_hough = 3.1415926; // the value of pi of the angle set and its trigonometry
constexpr float hashfiller = 1000.0f;  // hash entries that no displacement reaches

// A real converted to int16 the way the processor's truncating conversion does it: through a 32-bit
// integer (the integer indefinite value, whose low 16 bits are 0, when out of that range).
int16_t TruncToInt16(double v) {
    if (!(std::fabs(v) < 2147483648.0)) return 0;
    return (int16_t)(int32_t)v;
}

} // namespace

void PresetRhoGrid() {
    EngineState& e = state;
    e.rhostep = 0.75f;
    e.halfdiagonal = std::sqrt(e.colcenter * e.colcenter + e.rowcenter * e.rowcenter);
    e.nrhohalf = TruncToInt16(e.halfdiagonal / e.rhostep + 1.0f);
    e.nrho = (int16_t)(2 * e.nrhohalf + 1);
    e.rhomax = (float)e.nrhohalf * e.rhostep;
    // The integer rho tables carry rhobits fraction bits, as many as keep a row and a column entry
    // (each up to about (rhomax / 2 + rhomax / 2) / rhostep bins) within 16 bits.
    e.rhobits = TruncToInt16(std::log(24576.0 / e.rhomax) / std::log(2.0) - 1.0);
    if (e.rhobits > 14) e.rhobits = 14;
    e.rhoscale = e.rhobits > 0 ? (int16_t)(1 << e.rhobits) : (int16_t)1;
    for (int k = 0; k < e.nrho && k < maxrho; ++k) e.rhovalue[k] = (float)k * e.rhostep - e.rhomax;
    e.houghcells = (int32_t)e.nrho * maxnphi;
}

void Preset_Hough_Arrays() {
    EngineState& e = state;

    for (int i = 0; i < hashtablesize; ++i) {
        e.kphi[i] = 0;
        e.hashphi[i] = hashfiller;
    }

    for (int deltarow = -maxhashdelta; deltarow <= maxhashdelta; ++deltarow) {
        for (int deltacol = -maxhashdelta; deltacol <= maxhashdelta; ++deltacol) {
            int index = hashbase + hashsize * deltarow + deltacol;
            if (index < 0 || index >= hashtablesize) {
                std::printf(" Preset_Hough_Arrays hashing error   \n");
                std::printf("   deltarow=%i   deltacol=%i   kphi=%i\n", deltarow, deltacol, index);
                EngineStop();
            }
            if (deltarow == 0)
                e.hashphi[index] = 90.0f;
            else
                e.hashphi[index] = (float)(std::atan((double)deltacol / deltarow) * 180.0 / pi_hough);
        }
    }

    // Distinct values among all entries, the filler included.
    int distinct = 0;
    for (int i = 0; i < hashtablesize; ++i) {
        bool seen = false;
        for (int j = 0; j < i && !seen; ++j) seen = e.hashphi[j] == e.hashphi[i];
        if (!seen) ++distinct;
    }
    e.nphi = (int16_t)(distinct - 1);
    if (e.nphi > maxnphi) {
        ScanErrorReport(16);
        EngineStop();
    }

    // Give the angles their indices in ascending order.
    int m = 0;
    float previous = -999.0f;
    while (m < maxnphi) {
        float next = 999.0f;
        for (int i = 0; i < hashtablesize; ++i)
            if (e.hashphi[i] > previous && e.hashphi[i] < next) next = e.hashphi[i];
        if (next >= 999.0f) break;
        for (int i = 0; i < hashtablesize; ++i)
            if (e.hashphi[i] == next) e.kphi[i] = (int16_t)m;
        e.phideg[m] = next;
        previous = next;
        ++m;
    }
    e.nphi = (int16_t)m;

    for (int k = 0; k < e.nphi; ++k) {
        e.cosphi[k] = (float)std::cos(e.phideg[k] * pi_hough / 180.0);
        e.sinphi[k] = (float)std::sin(e.phideg[k] * pi_hough / 180.0);
    }

    // Rho tables in units of 1 / rhoscale of a bin: colrho[c][m] + rowrho[r][m] is about
    // ((rho + rhomax) / rhostep + 0.5) * rhoscale for the line through (r, c) at angle m.
    const float offset = e.rhomax * 0.5f + e.rhostep * 0.25f;
    const float scale = (float)e.rhoscale / e.rhostep;
    for (int c = 0; c < e.ncol && c < maxcol; ++c) {
        float x = (float)c - e.colcenter;
        for (int k = 0; k < e.nphi; ++k) {
            e.colrho[c][k] = (int16_t)std::lround((x * e.cosphi[k] + offset) * scale);
            e.colalong[c][k] = x * e.sinphi[k];
        }
    }
    for (int r = 0; r < e.nrow && r < maxrow; ++r) {
        float y = e.rowcenter - (float)r;
        for (int k = 0; k < e.nphi; ++k) {
            e.rowrho[r][k] = (int16_t)std::lround((y * e.sinphi[k] + offset) * scale);
            e.rowalong[r][k] = y * e.cosphi[k];
        }
    }

    for (int k = 0; k < e.nphi; ++k) {
        if (e.settings.extentbyphi == 1) {
            float a = (float)(e.nrow / 2) * e.sinphi[k];
            float b = (float)(e.ncol / 2) * e.cosphi[k];
            e.phiextent[k] = std::sqrt(a * a + b * b);
        } else {
            // A fixed extent, widened to the image's half diagonal where that is longer, so that lines
            // near the corners of a large image are not cut off.
            e.phiextent[k] = e.halfdiagonal > 876.0f ? e.halfdiagonal : 876.0f;
        }
    }
}

void Preset_Block_Neighbours() {
    static constexpr int offsets[9][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0},
                                          {0, 1},   {1, -1}, {1, 0},  {1, 1}};
    EngineState& e = state;
    for (int br = 0; br < e.nblkrow && br < maxblkrow; ++br) {
        for (int bc = 0; bc < e.nblkcol && bc < maxblkcol; ++bc) {
            for (int j = 0; j < 9; ++j) {
                int nr = br + offsets[j][0];
                int nc = bc + offsets[j][1];
                bool inside = nr >= 0 && nr < e.nblkrow && nc >= 0 && nc < e.nblkcol;
                e.blknbrcount[br][9 * bc + j] = inside ? nr * maxblkcol + nc : maxblocks;
                e.blknbrrec[br][9 * bc + j] = inside ? nr * maxblkcol + nc : -1;
            }
        }
    }
    e.blkcount[maxblocks] = 0;
    e.blknbrrowsize = blksize;
    e.blknbrcolsize = blksize;
    e.blknbreight = 8;
    for (int bc = 0; bc < maxblkcol; ++bc) {
        e.blknbroffset[bc] = 9 * bc;
        e.blknbrrecoffset[bc] = 9 * bc;
    }
}

void Preset_Presum() {
    EngineState& e = state;
    const ScanSettings& s = e.settings;
    double a0 = -s.angledegrees * std::acos(-1.0) / 180.0;
    // With fewer than 3 angles there is no half-range to divide: the step is 0, so every angle is the
    // first one and all values stay finite (with one angle this is the table the engine always had).
    int half = (s.nangles - 1) / 2;
    e.anglestep = half != 0 ? std::fabs(a0) / half : 0.0;
    // A shift count is taken modulo 32, as the processor's shift does; the shifted offset is then
    // taken as a 16-bit signed value, so large shifts wrap to negative offsets.
    unsigned shift = (unsigned)s.angleshift & 31u;
    double angle = a0;
    for (int m = 0; m < s.nangles && m < maxangles; ++m) {
        e.angletable[m] = angle;
        angle += e.anglestep;
        double t = std::tan(std::fabs(e.angletable[m]));
        for (int i = 0; i < presumoffsets; ++i) {
            int16_t offset = (int16_t)(uint16_t)((uint32_t)i << shift);
            e.presum[m][i] = TruncToInt16(offset * t + 0.5);
        }
    }
}

} // namespace engine
