// The whole state of the streak-detection engine Skyrake: its fixed limits, its settings record, the
// candidate record it reports, and the one process-wide EngineState instance that holds every table,
// value and buffer of the engine in fixed-size static arrays.
//
// Who sets what:
//   settings ............ ReadScanSettings (scan_settings.cpp), read again at every per-file start;
//                         ScanStart clamps the processing window and the exclusion zone in place.
//   switches, per-file .. verbose: 1 at load, the detection worker sets 0; autoflag, nrow, ncol, width,
//                         peaks_per_call, nframe, nhough, noverlap: ScanStart (engine_start.cpp);
//                         engineversion, pi: ScanBanner; ringpos, filecount: ResetFrameRing.
//   dimensions .......... ScanDimensions (dimensions.cpp): error flags, centres, block grid tables, hash
//                         base and bits, powers of two, band limits, pair tables, the random generator
//                         and the random byte table, and the rho grid (hough_arrays.cpp, PresetRhoGrid).
//   Hough tables ........ Preset_Hough_Arrays, Preset_Block_Neighbours, Preset_Presum (hough_arrays.cpp).
//   scanning state ...... laid out here, reset by ScanStart (ResetScanState), run by the scanning stages
//                         (scan_driver, primary_filter, spin_up, hough, track).
//   last section ........ fields that the scanning stages add for their own use (reset by them).
//
// Everything lives for the whole run; nothing is allocated per frame. The tables whose size is the
// image's (frame ring, thresholds, differences, excess images) are sized at the first file of an image
// size and kept while the size stays (SizeImageTables, image_tables.cpp); the rest are fixed-size
// tables dimensioned by the largest image. The engine runs on the detection worker's thread only and is
// not re-entrant.
#pragma once
#include <cstddef>
#include <cstdint>

#include "capture/frame_size.h"

namespace engine {

// ---- Fixed dimensions of the engine -------------------------------------------------------------
constexpr int maxrow = capture::kFrameMaxRows; // largest image height (1080)
constexpr int maxcol = capture::kFrameMaxCols; // largest image width (1920)
constexpr int maxframe = 8;                    // largest nframe and nhough
constexpr int blksize = 4;                     // side of the square pixel blocks
constexpr int hashsize = 32;                   // row stride of the angle hash (a power of two)
constexpr int maxblkrow = maxrow / 4;          // largest number of block rows (270)
constexpr int maxblkcol = maxcol / 4; // largest number of block columns (480); row stride of block tables
constexpr int maxrho = 2937;          // largest number of rho bins (half diagonal of 1920 x 1080)
constexpr int maxband = 900;          // largest band count (nband, maginteglimit, velmlelimit)
constexpr int maxnphi = 72;           // largest number of Hough angles
constexpr int maxswath = 10;          // largest refine swath
constexpr int maxpresum = 721;        // largest slant offset over 720 pixels (angledegrees about 45)
constexpr int maxtracksperfile = 250; // only its message remains
constexpr int maxangles = 81;         // largest number of slant angles (nangles)
constexpr int maxwritebuf = 40;       // only its messages remain
constexpr int fg_nbuf = 32;           // frame ring slots
constexpr int fg_maxrow = maxrow;     // largest frame ring rows per slot
constexpr int fg_maxcol = maxcol;     // largest frame ring columns per slot

constexpr int hashtablesize = 512;     // entries of the angle hash and of kphi
constexpr int hashbase = 231;          // hash index of a zero displacement
constexpr int maxhashdelta = 7;        // largest |deltarow|, |deltacol| of a pixel pair
constexpr int randomtablesize = 32768; // bytes of the random thinning table
constexpr int nerrorflags = 40;        // error numbers 0..39
constexpr int maxcandidates = 41;      // working and output candidate lists per bank
constexpr int maxpeaklist = 41;        // Hough peak list
constexpr int blkentries = 16;         // entries per block record (one per pixel of a 4x4 block)
constexpr int maxblocks = maxblkrow * maxblkcol;
constexpr int presumoffsets = maxcol; // offsets per slant angle in the presum table (longest track)
constexpr float engineversion_value = 3.2f;
constexpr int randomseed = 13579;

// ---- Settings (LASTSETTINGS.txt) ----------------------------------------------------------------
// Fields in file order. Items without effect in this program are kept too (itemNN), so that a reading
// can be checked item by item. Text fields hold at most 79 characters plus the terminator.
constexpr int textsize = 80;

struct ScanSettings {
    float version;                                                                // 1
    double sitelongitude;                                                         // 3
    double sitelatitude;                                                          // 4
    double item05;                                                                // 5
    int32_t startmonth, startday, startyear, starthour, startminute, startsecond; // 7
    double rahours, raminutes;                                                    // 8
    double decdegrees, decminutes;                                                // 9
    double colscale;                                                              // 10
    double rowscale;                                                              // 11
    double item12, item13, item14, item15, item16, item17, item18;
    double magslope;     // 20
    double magzeropoint; // 21
    int16_t item23;
    int16_t kprimary;       // 24
    int16_t secondaryscale; // 25
    int16_t kmle;           // 26
    int16_t kbin;           // 27
    double hnrthreshold;    // 28
    int16_t nband;          // 30
    int16_t refineswath;    // 31
    int16_t angleshift;     // 32
    int16_t nangles;        // 33
    double angledegrees;    // 34
    double item35, item36, item37;
    int16_t inputsource; // 39
    int16_t velmleflag;  // 40
    int16_t item41, item42, item43;
    int16_t extentbyphi;      // 44
    int16_t horizontalreject; // 45
    int16_t minhalflength;    // 46
    int16_t item47;
    int16_t quietalert; // 48
    int16_t item49;
    int16_t limittop, limitbottom, limitleft, limitright; // 51-54
    int16_t zonetop, zonebottom, zoneleft, zoneright;     // 56-59
    int16_t item61, item62;
    int16_t primaryshift;   // 64
    int16_t secondaryshift; // 65
    int16_t tertiaryshift;  // 66
    int16_t item68;
    char item69[textsize];
    char item70[textsize];
    char outputfolder[textsize]; // 71
    char item72[textsize];
    char item73[textsize];
    int16_t item74, item75, item76, item77, item78, item79;
};

// ---- One line detection reported by the engine --------------------------------------------------
struct StreakCandidate {
    int32_t status;      // nonzero reported, 0 suppressed as a duplicate
    float rho;           // pixels from the image centre
    float phi;           // degrees, angle of the line's normal
    float hnr;           // Hough noise ratio, dB
    float mle;           // matched-filter signal-to-noise, dB (-99 when not formed)
    float bin;           // fraction of exceedances along the track, dB (-99 when not formed)
    int32_t peaksum;     // track pixel sum in the peak frame
    int32_t prevsum;     // same pixels in the frame before
    int16_t length;      // signed track length over the accumulation
    int16_t peakpos;     // along-line parameter of the brightest point
    int16_t swathstart;  // along-line offset at frame 0
    int16_t swathstep;   // along-line motion per frame (0 at the speed limit)
    int16_t peakframe;   // 0..15 within the accumulation
    int32_t framenumber; // peak frame counted from the per-file start
    int16_t peakrow, peakcol;
    int16_t peakvalue;
    int16_t spare[4]; // left at 0
};

// ---- Records of the scanning stages -------------------------------------------------------------
// A frame told by its builder to be one value everywhere except, at most, at listed pixels: the FF
// rebuilds are a dither bit with a few thousand pixels of their own, so a pair scan of two such frames
// visits those pixels instead of the whole image.
struct SparseFrame {
    int32_t described;     // 1: the frame is base except possibly at pixels[0..count)
    uint16_t base;         // the value of every unlisted pixel
    const int32_t* pixels; // ascending pixel offsets in a ring slot (row * ncol + col)
    int32_t count;
    // Optional: pixel k's value is base + raise[k] (in 16 bits), so the scan need not read the slot.
    const int16_t* raise;
};

struct PairEntry {
    int32_t pos[2]; // ring positions of the pair's earlier and later frame (reduce modulo fg_nbuf)
    int32_t filled; // 1 = the slot holds a processed pair
};

struct ExceedanceRecord {
    int16_t col;
    int16_t excess;    // |A - B| - thr, always > 0
    uint16_t signhalf; // bit 15: A < B; bits 0..14: excess >> 1
};

struct BlockEntry {
    int16_t row, col;
    int16_t key; // row * hashsize + col
    int16_t weight;
};

struct BlockRecord {
    BlockEntry entry[blkentries];
};

struct HoughCellStats {
    int32_t mean, meanacc, level, levelacc;
};

struct PeakEntry {
    int16_t rhobin, phiindex;
    double value; // normalised value E, finally hnr in dB
    float rho;    // pixels
    float phi;    // degrees
};

// One examined Hough peak and what the detection rule made of it, for a diagnostic observer.
struct PeakReport {
    int32_t filecount;        // frames taken in the file so far
    float rho, phi, hnr;      // refined line and the peak's normalised value, dB
    int32_t halfLength;       // h of the detection rule
    double mle, mleThreshold; // track statistics against the rule's thresholds (before the h margins)
    double bin, binThreshold;
    int32_t peakrow, peakcol; // brightest track pixel of the peak frame
    bool detected;
};

// ---- The engine -----------------------------------------------------------------------------------
// All fields are zero at load except verbose (set to 1 before main by engine_start.cpp), so the
// instance sits in zero-filled memory and costs nothing in the binaries.
struct EngineState {
    // Settings.
    ScanSettings settings;

    // Switches and constants of the start.
    int32_t verbose; // engine console output; the detection worker turns it off
    // Diagnostics (benchmarks): called for every examined peak when set; never set in a station run.
    void (*peakObserver)(const PeakReport&);
    int16_t autoflag;       // 1 = automatic mode, no operator prompts
    float engineversion;    // 3.2, upper limit of the settings version
    double pi;              // arc cosine of -1
    int32_t imagerydate[6]; // month, day, year, hour, minute, second of the operator modes (no effect)
    int32_t autorundate[6]; // automatic-run date fields; nothing fills them

    // Per-file values.
    int16_t nrow, ncol, width;
    int16_t peaks_per_call;         // (maxpeaks - 1) / 4 + 1
    int16_t peaks_per_accumulation; // 4 * peaks_per_call
    int16_t nframe, nhough, noverlap;

    // Validation and derived values.
    int16_t errorflag[nerrorflags];
    float rowcenter, colcenter;
    int16_t nblkrow, nblkcol;
    int32_t nblkcells;            // nblkrow * maxblkcol
    int16_t rowblk[maxrow];       // row / 4
    int16_t colblk[maxcol];       // column / 4
    int32_t colblkoffset[maxcol]; // (column / 4) * 16
    // Image-sized tables: rows of ncol pixels without padding, sized by SizeImageTables.
    int16_t sizedrows, sizedcols; // the image size they are sized for (0 before the first file)
    int32_t stride;               // pixels per row of each of them (ncol)
    int32_t slotpixels;           // pixels of one frame-ring slot and of one excess image (nrow * ncol)
    int16_t hashbase;             // 231
    int16_t hashbits;             // log2(hashsize) = 5
    int16_t primarypower;         // 2^primaryshift as int16
    int16_t secondarypower;       // 2^secondaryshift as int16
    int16_t maginteglimit, velmlelimit;
    PairEntry pairtable[2][maxframe]; // per bank, entry k = frames 2k and 2k+1 of the accumulation

    // Random generator and random byte table.
    int32_t startcount;                   // number of validations so far (whole run)
    float gaussreference;                 // first Gaussian draw after seeding, kept for the restart check
    float gausskept;                      // second deviate of the polar method, waiting
    int32_t gausshavekept;                // 1 when gausskept is waiting
    uint8_t randomtable[randomtablesize]; // values 0..100

    // Rho grid.
    float rhostep; // 0.75 pixels per bin
    float halfdiagonal;
    int16_t nrhohalf;
    int16_t nrho; // 2 * nrhohalf + 1
    float rhomax; // nrhohalf * rhostep
    int16_t rhobits;
    int16_t rhoscale; // 2^rhobits
    float rhovalue[maxrho];
    int32_t houghcells; // nrho * maxnphi, cells of one bank

    // Angle set and hash.
    float hashphi[hashtablesize]; // degrees per displacement, 1000.0 where no displacement reaches
    int16_t kphi[hashtablesize];  // index into phideg per hash entry
    int16_t nphi;                 // 72
    float phideg[maxnphi];        // ascending, -81.87 .. 90
    float cosphi[maxnphi], sinphi[maxnphi];

    // Per-column and per-row tables (72 entries per column or row).
    int16_t colrho[maxcol][maxnphi];
    float colalong[maxcol][maxnphi];
    int16_t rowrho[maxrow][maxnphi];
    float rowalong[maxrow][maxnphi];

    // Per-angle extents.
    float phiextent[maxnphi];

    // Block grids and their neighbour references. Occupancy references index blkcount (the extra last
    // byte, blkcount[maxblocks], is the shared dummy of neighbours outside the grid); record references
    // index blkrec, -1 outside the grid. References of block (br, bc) are at
    // blknbrcount[br][blknbroffset[bc] + j], j = 0..8 in the order (-1,-1) (-1,0) (-1,+1) (0,-1) (0,0)
    // (0,+1) (+1,-1) (+1,0) (+1,+1).
    uint8_t blkcount[maxblocks + 1];
    BlockRecord blkrec[maxblocks];
    int32_t blknbrcount[maxblkrow][maxblkcol * 9];
    int32_t blknbrrec[maxblkrow][maxblkcol * 9];
    int32_t blknbroffset[maxblkcol];      // 9 * bc, for the occupancy references
    int32_t blknbrrecoffset[maxblkcol];   // 9 * bc, for the record references
    int16_t blknbrrowsize, blknbrcolsize; // block size 4, kept twice
    int16_t blknbreight;                  // the constant 8

    // Slant offsets of the refinement.
    double angletable[maxangles]; // radians, -angledegrees .. +angledegrees
    double anglestep;
    int16_t presum[maxangles][presumoffsets];

    // ---- Scanning state (reset by ScanStart, run by the scanning stages) ----
    // Frame ring.
    uint16_t* fgring;  // fg_nbuf slots of slotpixels (RingSlot)
    int32_t ringpos;   // next slot to fill
    int32_t filecount; // frames stored since the per-file start

    // Cycle.
    int16_t pairphase;
    int16_t curbank, donebank;
    int16_t spinning;
    int16_t found;

    // Candidate lists per bank.
    StreakCandidate working[2][maxcandidates];
    int16_t workingcount[2];
    StreakCandidate output[2][maxcandidates];
    int16_t outputcount[2];
    int32_t reportedcount; // candidates reported by the last call

    // Primary filter.
    uint16_t* thr;        // per-pixel thresholds, image-sized (ThrRow)
    int32_t* thracc;      // their accumulators (ThrAccRow)
    uint16_t* absdiff;    // |difference| of the newest pair (AbsDiffRow)
    int32_t randomcursor; // index into randomtable
    int16_t thinlevel;    // 0..99, 0 in this system
    ExceedanceRecord rowexc[maxcol];
    int32_t nrowexc;

    // Block hashing of one pair.
    int32_t occupied[maxblocks]; // block indices in order of first entry
    int32_t noccupied;

    // Excess images per bank and slot (only with velmleflag).
    uint16_t* excessimage; // [2][maxframe] images of slotpixels (ExcessImage)
    // One bit per pixel of each excess image, set where the pixel is nonzero (ExcessBitsRow): the
    // images are sparse, so a row is rewritten and a swath read through its few set bits.
    uint64_t* excessbits;
    int32_t excesswords; // 64-bit words per row of a bit image, (ncol + 63) / 64

    // Hough banks and cell statistics.
    // Cell (rho bin r, angle m) of a bank and its statistics are at CellIndex(r, m): one row of nrho
    // cells per angle, so the votes of neighbouring pixels at one angle fall on neighbouring cells.
    int32_t hough[2][maxrho * maxnphi];
    HoughCellStats cellstats[maxrho * maxnphi];

    // Peak list of one examination.
    PeakEntry peaks[maxpeaklist];
    int16_t npeaks;

    // Spin-up counters and tertiary background levels.
    int16_t primarysteps, secondarysteps, tertiarydone;
    double mlemean, mlespread, binmean, binspread;

    // ---- Scanning stages: fields added by the scanning stages go below this line ----
    // Work areas of the scanning stages (scan_driver, primary_filter, spin_up, hough, track); reset by
    // Reset_Scan_Stages (scan_driver.h) at every per-file start.
    struct SwathPixel {
        int16_t row, col;
        int16_t centre; // the line's centre coordinate at this step (column, or row for steep lines)
    };
    struct TrackRecord {
        int32_t along; // along-line coordinate (row, or column for steep lines)
        int32_t excess;
        int32_t thr;
    };
    static constexpr int maxswathpixels = maxcol * (2 * maxswath + 1);
    static constexpr int maxframerecords = 3 * maxcol;       // a whole swath of half-width 1
    static constexpr int nvelbins = 1120 + maxcol + 16 * 70; // origin, longest track, 15 frames of speed 70
    // Slant offsets reach the longest track's length times tan(45.06 degrees), rounded.
    static constexpr int maxshear = 2 * maxswath + 1 + maxcol + 8;

    // Row scan in progress: the pair's two rows in the frame ring and the row number.
    const uint16_t* rowA;
    const uint16_t* rowB;
    int32_t currow;
    // Excess of every column of the row being scanned (0 where the pixel does not exceed), padded.
    uint16_t rowexcessall[maxcol + 8];
    // First primary spin-up step: weighted window sums of one row.
    int32_t spinW[maxcol], spinF[maxcol];
    // Uniform response of the Hough cells (secondary spin-up): it depends only on the image size, so
    // it is kept for the next file of the same size.
    int16_t uniformrows, uniformcols;
    int32_t uniformresponse[maxrho * maxnphi];

    // Track measurement of the peak in progress.
    int32_t nswath;
    int16_t swathbyrow;    // 1: the swath steps over rows (|phi| < 45), along = row
    int16_t swathphiindex; // Hough angle nearest to the swath's phi
    SwathPixel swath[maxswathpixels];
    int32_t swathring[maxswathpixels]; // pixel offsets in a frame-ring slot
    int32_t swathimg[maxswathpixels];  // pixel offsets in the image-sized tables
    int32_t nframelist[16];
    TrackRecord framelist[16][maxframerecords];
    int32_t velbins[nvelbins];
    int16_t length, peakpos, swathstart, swathstep, peakframe, peakrow, peakcol, peakvalue;
    double mle, bin;
    int32_t peaksum, prevsum;
    // Shear refinement.
    int32_t profile[maxcol][2 * maxswath + 1];
    int32_t shearsum[maxangles][maxshear];
    int32_t shearcount[maxangles][maxshear];
    // Frame outlines of the ring slots (Describe_Pair_Slots, scan_driver.h); cleared whenever a slot
    // is handed out or copied into, and at every per-file start.
    SparseFrame slotframe[fg_nbuf];
    // 1 where a row's thresholds may hold a 0, where a difference of 1 exceeds: such a row of two
    // outlined frames of different bases is scanned whole. Set conservatively by every threshold write.
    uint8_t thrzero[maxrow];
    // Listed columns of the row being scanned, the two frames' values there and their absolute
    // differences.
    int16_t sparsecols[maxcol];
    uint16_t sparsea[maxcol], sparseb[maxcol];
    uint16_t sparsediff[maxcol];
    // Thresholds and accumulators of the listed columns, kept over a whole-row update.
    uint16_t sparsekeptthr[maxcol];
    int32_t sparsekeptacc[maxcol];
};

// The engine's one instance (defined in engine_start.cpp).
extern EngineState state;

// Rows and slots of the image-sized tables.
inline uint16_t* RingSlot(int32_t slot) {
    return state.fgring + (size_t)slot * state.slotpixels;
}
inline uint16_t* ThrRow(int32_t row) {
    return state.thr + (size_t)row * state.stride;
}
inline int32_t* ThrAccRow(int32_t row) {
    return state.thracc + (size_t)row * state.stride;
}
inline uint16_t* AbsDiffRow(int32_t row) {
    return state.absdiff + (size_t)row * state.stride;
}
inline uint16_t* ExcessImage(int32_t bank, int32_t slot) {
    return state.excessimage + ((size_t)bank * maxframe + slot) * state.slotpixels;
}
inline uint64_t* ExcessBitsRow(int32_t bank, int32_t slot, int32_t row) {
    return state.excessbits + (((size_t)bank * maxframe + slot) * state.nrow + row) * state.excesswords;
}
inline bool ExcessBit(const uint64_t* row, int32_t col) {
    return (row[col >> 6] >> (col & 63)) & 1u;
}

// Index of Hough cell (rho bin, angle m) in a bank and in the cell statistics, for the image in state.
inline int32_t CellIndex(int32_t rhobin, int32_t m) {
    return m * state.nrho + rhobin;
}
inline int32_t& HoughCell(int32_t bank, int32_t rhobin, int32_t m) {
    return state.hough[bank][CellIndex(rhobin, m)];
}
inline HoughCellStats& CellStats(int32_t rhobin, int32_t m) {
    return state.cellstats[CellIndex(rhobin, m)];
}

// A pixel's key in the block records, row * hashsize + col, kept in 16 bits (it wraps on images of more
// than 1023 rows; only differences of nearby keys are used).
inline int16_t HashKey(int32_t row, int32_t col) {
    return (int16_t)(uint16_t)(row * hashsize + col);
}

// Sizes the image-sized tables for the image in state (nrow, ncol within the limits): kept when the size
// is the one they have, otherwise made anew, zero-filled. Stops the engine when memory is short.
void SizeImageTables();

// Zeroes the excess image of (bank, slot) with its bits; ClearExcessImages zeroes all of them. They
// clear the pixels whose bits are set, so every write to an excess image goes through
// Store_Excess_Row, which keeps the bits.
void ClearExcessImage(int32_t bank, int32_t slot);
void ClearExcessImages();
// Makes the excess image of (toBank, toSlot) and its bits a copy of those of (fromBank, fromSlot).
void CopyExcessImage(int32_t fromBank, int32_t fromSlot, int32_t toBank, int32_t toSlot);

} // namespace engine
