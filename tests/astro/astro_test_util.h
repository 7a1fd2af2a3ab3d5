// Helpers of the astrometry tests: scratch folders, text files, CAL file texts and the death-test
// guard that gives a fatal path an empty console.
#pragma once
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace astro_test {

// A fresh folder under the system's temporary folder, removed by the destructor.
struct ScratchFolder {
    std::filesystem::path path;
    explicit ScratchFolder(const std::string& name);
    ~ScratchFolder();
    std::string str() const { return path.string() + "/"; }
};

void WriteText(const std::string& path, const std::string& text);

// A CAL file text with recognisable values in every read field: fitorder as given, coefRows coefficient
// rows (coefficients xi = 0.001 (row + 1), eta = -0.002 (row + 1)), and one star row per index given
// (numbers index + 0.01 * column).
std::string CalText(int fitorder, int coefRows, const std::vector<int>& starIndices);

// The number of coefficient rows a fit order has (1: 3, 2: 6, 3 or more: 10).
int CoefRowsFor(int fitorder);

// A regular expression that matches text literally (for death-test messages).
std::string Literal(const std::string& text);

// Runs at the start of a death test's statement: the operator's console is empty, so waits end at once.
inline void EmptyConsole() {
    std::freopen("/dev/null", "r", stdin);
}

} // namespace astro_test
