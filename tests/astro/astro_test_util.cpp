// Helpers of the astrometry tests.
#include "astro/astro_test_util.h"

#include <unistd.h>

namespace astro_test {

// Builds the surroundings the astrometry tests run in: scratch folders, files, and CAL texts with
// predictable numbers. A test usually makes a ScratchFolder, writes a CalText result into it with
// WriteText and hands the path to the reader under test. The folder lives as long as its object,
// so the object must outlast the use of the files. CoefRowsFor supplies the row count that makes a
// CalText agree with its fit order.
ScratchFolder::ScratchFolder(const std::string& name) {
    // The process number keeps test programs running at the same time apart. Two objects with the
    // same name in one process would share, and clear, the same folder.
    path = std::filesystem::temp_directory_path() / ("kvr_astro_" + name + "_" + std::to_string(getpid()));
    // An earlier run that was killed may have left a folder under the same process number, and its
    // files would upset the lookup tests.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    // The form with an error code does not throw on a file system error, which in a destructor
    // would end the test program.
    std::filesystem::remove_all(path, ec);
}

void WriteText(const std::string& path, const std::string& text) {
    // Binary mode keeps the size on disk equal to text.size(), which the tests of the size limit
    // count on. The stream closes on return, so the file is complete by then.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string Literal(const std::string& text) {
    std::string r;
    for (char c : text) {
        // The backslash is in the set too. For example "a.b(1)" becomes "a\.b\(1\)".
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) r += '\\';
        r += c;
    }
    return r;
}

int CoefRowsFor(int fitorder) {
    // These are the terms of a full polynomial in x and y: 1 + 2 = 3, then 3 more for the squares
    // and 4 more for the cubes.
    return fitorder <= 0 ? 0 : fitorder == 1 ? 3 : fitorder == 2 ? 6 : 10;
}

// The fit order and the number of rows are separate arguments, so the two can be made to disagree.
// coefRows must not pass the ten labels below.
std::string CalText(int fitorder, int coefRows, const std::vector<int>& starIndices) {
    static const char* const kLabel[10] = {"1  ", "x  ", "y  ", "xx ", "xy ",
                                           "yy ", "xxx", "xxy", "xyy", "yyy"};
    char line[512];
    std::string t;
    t += "Camera number          = 1\n";
    t += "Calibration date       = 08/12/2011\n";
    t += "Calibration time (UT)  = 03:15:00.250\n";
    t += "Longitude +west (deg)  = 77.500000\n";
    t += "Latitude +north (deg)  = 39.250000\n";
    t += "Height (m)             = 120.5\n";
    t += "FOV width x height     = 60.00 x 45.00\n";
    t += "Plate scale (arcmin)   = 5.6250\n";
    t += "Roll angle (deg)       = 2.500\n";
    t += "Pixel aspect ratio     = 1.0100\n";
    t += "Frame rate (Hz)        = 25.000\n";
    t += "RA at center (deg)     = 120.000000\n";
    t += "Dec at center (deg)    = 45.000000\n";
    t += "Azim at center (deg)   = 30.000000\n";
    t += "Elev at center (deg)   = 55.000000\n";
    t += "X center (col)         = 320.000\n";
    t += "Y center (row)         = 240.000\n";
    std::snprintf(line, sizeof line, "Fit order              = %2d\n", fitorder);
    t += line;
    t += "Camera description     = test camera\n";
    t += "Lens description       = 4.8 mm f/1.0\n";
    // The lines above number twenty, so i is also the line's number in the file. The reader's
    // messages quote line numbers, so adding or dropping a line above breaks the tests.
    for (int i = 21; i <= 30; i++) {
        std::snprintf(line, sizeof line, "Unused value %2d        = %d.5\n", i, i);
        t += line;
    }
    t += "------------------------------------------------------------------\n";
    t += "Plate polynomial: pixel offsets dx (col - X center), dy (Y center - row)\n";
    t += "to standard coordinates xi, eta (radians at the plate center)\n";
    t += "Term   xi coefficient       eta coefficient\n";
    t += "------------------------------------------------------------------\n";
    for (int r = 0; r < coefRows; r++) {
        // Row r = 2 gets +0.003 and -0.006; the differing sign and size show up a reader that
        // swaps the columns.
        std::snprintf(line, sizeof line, " %s  %+.12e  %+.12e\n", kLabel[r], 0.001 * (r + 1),
                      -0.002 * (r + 1));
        t += line;
    }
    t += "------------------------------------------------------------------\n\n";
    t += "Astrometric residual   = 0.460 +-0.289 arcmin\n\n";
    t += "Photometric fit\n";
    t += "Magnitude offset       = 11.850\n";
    t += "Magnitude slope        = -2.500\n";
    t += "Photometric residual (magnitudes)\n";
    t += "------------------------------------------------------------------\n";
    t += "Mean residual (mag)    = 0.030\n";
    t += "Residual spread (mag)  = 0.210\n";
    t += "------------------------------------------------------------------\n";
    t += "Star table\n";
    t += "  #    col      row      RA       Dec     Vmag  Imag  Lsum  dRA  dDec  dAz  dEl  Res\n";
    t += "------------------------------------------------------------------\n";
    for (int index : starIndices) {
        std::snprintf(line, sizeof line, "%4d", index);
        t += line;
        for (int c = 1; c <= 12; c++) {
            // Star 3 gets 3.01 to 3.12, so a value found in the wrong slot tells its row and
            // column.
            std::snprintf(line, sizeof line, " %.2f", index + 0.01 * c);
            t += line;
        }
        t += "\n";
    }
    return t;
}

} // namespace astro_test
