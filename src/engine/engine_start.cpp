// Per-file start of the streak-detection engine: the frame ring reset, the banner values and ScanStart,
// which reads the settings, checks the image against the engine's limits, rebuilds every table and
// resets the scanning state before the first frame pair of a file.
//
// The engine runs in its automatic mode here; the input mode of the settings (inputsource) only
// changes what the start prints, whether it asks the console for an imagery date, or whether it stops.
#include "engine/engine_start.h"
#include "engine/dimensions.h"
#include "engine/engine_state.h"
#include "engine/hough_arrays.h"
#include "engine/scan_driver.h"
#include "engine/scan_settings.h"
#include "platform/console_service.h"
#include "platform/fs.h"
#include <cmath>
#include <cstdio>
#include <cstring>

namespace engine {

EngineState state;

// The engine talks on the console until its user turns that off; every other field starts at zero.
static const int verbose_at_load = (state.verbose = 1);

// Clamps the processing window and the exclusion zone of the settings to the image, in place.
void ClampWindows() {
    EngineState& e = state;
    ScanSettings& s = e.settings;
    if (s.limittop < 0) s.limittop = 0;
    if (s.limitleft < 0) s.limitleft = 0;
    if (s.limitbottom >= e.nrow) s.limitbottom = (int16_t)(e.nrow - 1);
    if (s.limitright >= e.ncol) s.limitright = (int16_t)(e.ncol - 1);
    if (s.zonetop < 0) s.zonetop = 0;
    if (s.zoneleft < 0) s.zoneleft = 0;
    if (s.zonebottom >= e.nrow) s.zonebottom = (int16_t)(e.nrow - 1);
    if (s.zoneright >= e.ncol) s.zoneright = (int16_t)(e.ncol - 1);
}

bool EngineTakesImage(int32_t nrow, int32_t ncol) {
    // The image checks of the validation: within the tables and a whole number of 4 x 4 blocks (which
    // also makes both even and keeps the block grid and the rho grid within their limits).
    return nrow > 0 && ncol > 0 && nrow <= maxrow && ncol <= maxcol && nrow % blksize == 0 &&
           ncol % blksize == 0;
}

namespace {

// Videotape mode: asks the operator for the imagery date until six numbers with a four-digit year come.
// At the end of the console input nobody can answer, so the engine stops instead of asking forever.
void ReadImageryDate() {
    for (;;) {
        std::printf("\n Enter imagery date & UT   3/15/1998 15:45:00\n");
        std::fflush(stdout);
        int d[6] = {0, 0, 0, 0, 0, 0};
        int n = std::scanf("%d/%d/%d %d:%d:%d", &d[0], &d[1], &d[2], &d[3], &d[4], &d[5]);
        if (n == EOF) EngineStop();
        if (n < 6) {
            int c;
            while ((c = std::getchar()) != '\n' && c != EOF) {
            }
        }
        if (d[2] < 1000) std::printf(" =====> Use a four digit year designation \n");
        if (n == 6 && d[2] >= 1000) {
            for (int k = 0; k < 6; ++k) state.imagerydate[k] = d[k];
            return;
        }
    }
}

void OperatorPart() {
    EngineState& e = state;
    switch (e.settings.inputsource) {
    case 0:
        ReadImageryDate();
        break;
    case 1: {
        // Built-in test: a fixed imagery date (site and pointing have no use in this program).
        static constexpr int32_t fixed[6] = {3, 15, 1998, 15, 45, 0};
        for (int k = 0; k < 6; ++k) e.imagerydate[k] = fixed[k];
        break;
    }
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
        // The automatic-run date; nothing in this program fills it, so its year is 0.
        if (e.autorundate[2] < 1000) {
            std::printf(" =====> Use a four digit year designation in autorun.txt file\n");
            EngineStop();
        }
        for (int k = 0; k < 6; ++k) e.imagerydate[k] = e.autorundate[k];
        break;
    default:
        break;
    }
}

// The engine's output names are only tested for existence; it writes no output files here.
void OutputNameCheck() {
    const ScanSettings& s = state.settings;
    std::printf("\n\n");
    std::string base(s.outputfolder, strnlen(s.outputfolder, textsize));
    bool exists = platform::FileExists(base + ".sus") || platform::FileExists(base + ".met");
    int mode = s.inputsource;
    if (exists && (mode == 0 || (mode >= 3 && mode <= 7)))
        std::printf(" ====> File name already exists, try another\n\n");
}

void StartLine() {
    switch (state.settings.inputsource) {
    case 0:
        std::printf(" Start the videotape playback unit then \n");
        std::printf(" Press RETURN at your desired time reference point to begin scanning \n\n");
        break;
    case 1:
        if (state.verbose) std::printf(" Beginning Built-In-Test \n\n");
        break;
    case 2:
        if (!platform::ConsoleQuiet()) std::printf(" Beginning Live Scanning \n\n");
        break;
    case 3:
    case 4:
        std::printf(" Beginning Digitized Scanning \n\n");
        break;
    case 5:
        std::printf(" Beginning Digitized Scanning of U1 file \n\n");
        break;
    case 6:
    case 7:
        std::printf(" Beginning Digitized Scanning of U2 file \n\n");
        break;
    default:
        break;
    }
}

} // namespace

void ResetFrameRing() {
    state.ringpos = 0;
    state.filecount = 0;
    Forget_Slot_Outlines();
}

void ScanBanner() {
    state.engineversion = engineversion_value;
    state.pi = std::acos(-1.0);
    if (state.verbose)
        std::printf("\n Skyrake streak detection engine, version %.1f \n\n", state.engineversion);
}

int16_t PeaksPerCall(int32_t maxpeaks) {
    return (int16_t)(((int64_t)maxpeaks - 1) / 4 + 1);
}

void ResetScanState() {
    EngineState& e = state;
    e.ringpos = 0;
    e.filecount = 0;
    e.pairphase = (int16_t)(e.noverlap - e.nhough);
    e.workingcount[0] = e.workingcount[1] = 0;
    e.outputcount[0] = e.outputcount[1] = 0;
    e.reportedcount = 0;
    e.found = 0;
    e.spinning = 1;
    e.primarysteps = 0;
    e.secondarysteps = 0;
    e.tertiarydone = 0;
    e.thinlevel = 0;
    e.randomcursor = 0;
    e.npeaks = 0;
    e.noccupied = 0;
    int rows = e.nrho < maxrho ? e.nrho : maxrho;
    if (rows > 0) {
        std::memset(e.hough[0], 0, sizeof(int32_t) * maxnphi * rows);
        std::memset(e.hough[1], 0, sizeof(int32_t) * maxnphi * rows);
    }
    // The work areas of the scanning stages (block grid and its counters, track lists, peak frame)
    // belong to the restart too: a caller that only starts the engine gets a clean file.
    Reset_Scan_Stages();
}

void ScanStart(int16_t nrow, const std::string& settingsPath, int16_t ncol, int16_t width, int32_t maxpeaks) {
    EngineState& e = state;
    e.autoflag = 1;
    ReadScanSettings(settingsPath);

    e.width = width;
    e.peaks_per_call = PeaksPerCall(maxpeaks);
    e.nrow = nrow;
    e.ncol = ncol;

    if (nrow > fg_maxrow) {
        std::printf(" Number of data rows exceeds FG internal circular buffer dimension fg_maxrow \n");
        EngineStop();
    }
    if (ncol > fg_maxcol) {
        // The width has its message too, so that the operator sees why the engine stopped.
        std::printf(" Number of data columns exceeds FG internal circular buffer dimension fg_maxcol \n");
        EngineStop();
    }

    ClampWindows();

    e.nframe = 8;
    e.nhough = 8;
    e.noverlap = 2;
    e.peaks_per_accumulation = (int16_t)(4 * e.peaks_per_call);

    ScanDimensions();
    SizeImageTables();
    Preset_Hough_Arrays();
    Preset_Block_Neighbours();
    Preset_Presum();

    e.curbank = 0;
    e.donebank = 1;

    OperatorPart();
    OutputNameCheck();
    StartLine();
    ResetScanState();
}

} // namespace engine
