// Reader of LASTSETTINGS.txt, the engine's positional settings file, and the engine stop.
//
// Each item is a free-text label, skipped, followed by its value; only the order counts and the result
// of each read is not looked at, so an item that does not parse leaves its field as it was and reading
// goes on from where that read stopped. Every label and text value is read with a bounded width:
// a label of 80 characters or more is cut to its first 79 and the rest of it skipped up to its '='
// (or ':'), so that the item's own value is still read into its own field instead of the items
// sliding by one; a text value longer than 79 characters keeps its first 79 and the rest of the value
// is skipped.
#include "engine/scan_settings.h"
#include "platform/exit.h"

#include <cmath>

namespace engine {
namespace {

// Skips the label of a value item: everything up to the next '='. False when there is no label
// character before the '=' or the end of the file, which fails the whole item as one formatted read
// of the label and the value would.
bool SkipValueLabel(std::FILE* f) {
    char label[textsize];
    if (std::fscanf(f, "%79[^=]", label) != 1) return false;
    if (std::fscanf(f, "%*[^=]") == EOF) return false;
    return true;
}

void ReadVersion(std::FILE* f, float& v) {
    // The version stands on the first line: its label ends at the first '=' of that line, so a first
    // line without '=' leaves the version at 0 rather than taking a number from a later item.
    char label[textsize];
    if (std::fscanf(f, "%79[^=\n]", label) != 1) return;
    if (std::fscanf(f, "%*[^=\n]") == EOF) return;
    std::fscanf(f, "=%f", &v);
}

void ReadHeading(std::FILE* f) {
    char label[textsize];
    if (std::fscanf(f, "%79[^:]", label) != 1) return;
    if (std::fscanf(f, "%*[^:]") == EOF) return;
    std::fscanf(f, ": ");
}

void ReadReal(std::FILE* f, double& v) {
    if (SkipValueLabel(f)) std::fscanf(f, "= %lf", &v);
}

void ReadInteger(std::FILE* f, int16_t& v) {
    if (SkipValueLabel(f)) std::fscanf(f, "= %hd", &v);
}

void ReadPair(std::FILE* f, double& a, double& b) {
    if (SkipValueLabel(f)) std::fscanf(f, "= %lf %lf", &a, &b);
}

void ReadDate(std::FILE* f, int32_t& month, int32_t& day, int32_t& year, int32_t& hour, int32_t& minute,
              int32_t& second) {
    int v[6] = {month, day, year, hour, minute, second};
    if (SkipValueLabel(f)) std::fscanf(f, "= %d/%d/%d %d:%d:%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    month = v[0], day = v[1], year = v[2], hour = v[3], minute = v[4], second = v[5];
}

// A text value: letters, digits, space and ~!@#$%&*()_+-={}\|/?.,<>;:`^ . Any other character
// (a line break, tab, quotation mark, apostrophe, square bracket) ends it.
void ReadText(std::FILE* f, char (&text)[textsize]) {
    if (!SkipValueLabel(f)) return;
    if (std::fscanf(f, "= %79[a-zA-Z0-9 ~!@#$%&*()_+={}\\|/?.,<>;:`^-]", text) == 1)
        std::fscanf(f, "%*[a-zA-Z0-9 ~!@#$%&*()_+={}\\|/?.,<>;:`^-]");
}

} // namespace

bool ParseScanSettings(std::FILE* f, ScanSettings& s) {
    s.version = 0;
    ReadVersion(f, s.version); // 1
    // The accepted range includes both limits; a value that is not a number is refused too.
    if (!(s.version >= minsettingsversion && s.version <= engineversion_value)) return false;
    ReadHeading(f); // 2
    ReadReal(f, s.sitelongitude);
    ReadReal(f, s.sitelatitude);
    ReadReal(f, s.item05);
    ReadHeading(f); // 6
    ReadDate(f, s.startmonth, s.startday, s.startyear, s.starthour, s.startminute, s.startsecond);
    ReadPair(f, s.rahours, s.raminutes);
    ReadPair(f, s.decdegrees, s.decminutes);
    ReadReal(f, s.colscale); // 10
    ReadReal(f, s.rowscale);
    ReadReal(f, s.item12);
    ReadReal(f, s.item13);
    ReadReal(f, s.item14);
    ReadReal(f, s.item15);
    ReadReal(f, s.item16);
    ReadReal(f, s.item17);
    ReadReal(f, s.item18);
    ReadHeading(f); // 19
    ReadReal(f, s.magslope);
    ReadReal(f, s.magzeropoint);
    ReadHeading(f); // 22
    ReadInteger(f, s.item23);
    ReadInteger(f, s.kprimary);
    ReadInteger(f, s.secondaryscale);
    ReadInteger(f, s.kmle);
    ReadInteger(f, s.kbin);
    ReadReal(f, s.hnrthreshold);
    ReadHeading(f); // 29
    ReadInteger(f, s.nband);
    ReadInteger(f, s.refineswath);
    ReadInteger(f, s.angleshift);
    ReadInteger(f, s.nangles);
    ReadReal(f, s.angledegrees);
    ReadReal(f, s.item35);
    ReadReal(f, s.item36);
    ReadReal(f, s.item37);
    ReadHeading(f); // 38
    ReadInteger(f, s.inputsource);
    ReadInteger(f, s.velmleflag);
    ReadInteger(f, s.item41);
    ReadInteger(f, s.item42);
    ReadInteger(f, s.item43);
    ReadInteger(f, s.extentbyphi);
    ReadInteger(f, s.horizontalreject);
    ReadInteger(f, s.minhalflength);
    ReadInteger(f, s.item47);
    ReadInteger(f, s.quietalert);
    ReadInteger(f, s.item49);
    ReadHeading(f); // 50
    ReadInteger(f, s.limittop);
    ReadInteger(f, s.limitbottom);
    ReadInteger(f, s.limitleft);
    ReadInteger(f, s.limitright);
    ReadHeading(f); // 55
    ReadInteger(f, s.zonetop);
    ReadInteger(f, s.zonebottom);
    ReadInteger(f, s.zoneleft);
    ReadInteger(f, s.zoneright);
    ReadHeading(f); // 60
    ReadInteger(f, s.item61);
    ReadInteger(f, s.item62);
    ReadHeading(f); // 63
    ReadInteger(f, s.primaryshift);
    ReadInteger(f, s.secondaryshift);
    ReadInteger(f, s.tertiaryshift);
    ReadHeading(f); // 67
    ReadInteger(f, s.item68);
    ReadText(f, s.item69);
    ReadText(f, s.item70);
    ReadText(f, s.outputfolder);
    ReadText(f, s.item72);
    ReadText(f, s.item73);
    ReadInteger(f, s.item74);
    ReadInteger(f, s.item75);
    ReadInteger(f, s.item76);
    ReadInteger(f, s.item77);
    ReadInteger(f, s.item78);
    ReadInteger(f, s.item79);
    return true;
}

bool ParseScanSettingsText(const char* data, size_t size, ScanSettings& s) {
    s.version = 0;
    if (size == 0) return false;
    std::FILE* f = fmemopen(const_cast<char*>(data), size, "r");
    if (!f) return false;
    bool ok = ParseScanSettings(f, s);
    std::fclose(f);
    return ok;
}

bool CheckScanSettings(const std::string& path, const ScanSettings& s, int32_t nrow, int32_t ncol,
                       char* message, size_t size) {
    auto bad = [&](int item, const char* field, long value, const char* must) {
        std::snprintf(message, size, " Engine settings file %s: item %d (%s) = %ld must be %s \n",
                      path.c_str(), item, field, value, must);
        return false;
    };
    if (s.kprimary < 4 || s.kprimary > 13)
        return bad(24, "kprimary, primary filter k", s.kprimary, "4 to 13");
    if (s.inputsource == 0 || (s.inputsource >= 3 && s.inputsource <= 7))
        return bad(39, "inputsource, input mode", s.inputsource,
                   "2 for live scanning (0 asks the console at every file, 3 to 7 stop the engine)");
    if (s.nband > maxband) return bad(30, "nband, band count", s.nband, "at most 900");
    if (s.refineswath < 0 || s.refineswath > maxswath)
        return bad(31, "refineswath, refine swath half-width", s.refineswath, "0 to 10");
    if (s.nangles < 1 || s.nangles > maxangles)
        return bad(33, "nangles, number of slant angles", s.nangles, "1 to 81");
    // The engine's own test: the presum table holds the slant offsets over 720 pixels.
    const bool angleInRange = s.angledegrees > 0.0 && s.angledegrees < 90.0 &&
                              std::tan(s.angledegrees * std::acos(-1.0) / 180.0) * 720.0 <= maxpresum;
    if (!angleInRange) {
        std::snprintf(
            message, size,
            " Engine settings file %s: item 34 (angledegrees, largest slant angle) = %g must be above 0 "
            "and at most 45 degrees \n",
            path.c_str(), s.angledegrees);
        return false;
    }
    // The window as the per-file start clamps it to the frame.
    int32_t top = s.limittop < 0 ? 0 : s.limittop, left = s.limitleft < 0 ? 0 : s.limitleft;
    int32_t bottom = s.limitbottom >= nrow ? nrow - 1 : s.limitbottom;
    int32_t right = s.limitright >= ncol ? ncol - 1 : s.limitright;
    if (top > bottom || left > right) {
        std::snprintf(
            message, size,
            " Engine settings file %s: items 51 to 54 (processing window rows %d to %d, columns %d to "
            "%d) must keep a row and a column of the %ld x %ld frame \n",
            path.c_str(), s.limittop, s.limitbottom, s.limitleft, s.limitright, (long)ncol, (long)nrow);
        return false;
    }
    return true;
}

void ReadScanSettings(const std::string& path) {
    ScanSettings& s = state.settings;
    s.version = 0;
    // A plain read-only open: other readers and writers of the file are not locked out.
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        std::printf(" ====> Could NOT open %s file ", path.c_str());
        EngineStop();
    }
    bool ok = ParseScanSettings(f, s);
    std::fclose(f);
    if (!ok) {
        std::printf("\n ===> %s file is NOT version compatible %f \n", path.c_str(), (double)s.version);
        EngineStop();
    }
}

void EngineStop() {
    std::fflush(stdout);
    platform::FatalWaitExit("\n Enter any number and CR to exit program \n", 1);
}

} // namespace engine
