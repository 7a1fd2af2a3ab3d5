// xylist writing, solve-field and the WCS header (see astrometry_solver.h).
#include "astro/astrometry_solver.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "astro/star_catalogue.h"
#include "platform/child_process.h"

namespace astro {

namespace {

// Headers and data are both padded to whole blocks of 2880 bytes, and a block holds 36 cards of 80
// characters; the writer's padding and the reader's card loop both rest on these two sizes.
constexpr size_t kBlock = 2880;
constexpr size_t kCard = 80;

// Cards follow each other with no line ends, so each must be exactly 80 characters: longer text is
// cut and shorter text filled with blanks, or all later cards would shift.
void Card(std::string* h, const std::string& text) {
    std::string c = text.substr(0, kCard);
    c.resize(kCard, ' ');
    *h += c;
}

// The key fills columns 1 to 8, "= " columns 9 and 10, and the value is right-aligned to end in
// column 30, so NAXIS1 with "12" has 18 blanks before the number.
void KeyValue(std::string* h, const char* key, const std::string& value) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%-8.8s= %20s", key, value.c_str());
    Card(h, buf);
}

// The text is padded to at least eight characters inside its quotes: X becomes 'X       ', while
// BINTABLE fits exactly.
void KeyString(std::string* h, const char* key, const char* value) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%-8.8s= '%-8s'", key, value);
    Card(h, buf);
}

std::string Int(long v) {
    return std::to_string(v);
}

// Rounds up to the next full block with blanks. The first header's five cards are 400 bytes and
// grow to 2880; a size that is already a multiple of 2880 stays as it is.
void EndHeader(std::string* h) {
    Card(h, "END");
    h->resize((h->size() + kBlock - 1) / kBlock * kBlock, ' ');
}

// Shifting from the top byte down gives the same order on any host: 1.0 is 0x3f800000 and goes out
// as 3f 80 00 00.
void PutBigEndianFloat(std::string* d, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int s = 24; s >= 0; s -= 8) d->push_back((char)((u >> s) & 0xff));
}

} // namespace

bool WriteXylist(const std::string& path, const std::vector<FoundStar>& stars, int32_t width, int32_t height,
                 std::string* error) {
    std::string out;
    Card(&out, "SIMPLE  =                    T");
    KeyValue(&out, "BITPIX", "8");
    // No axes means no data follows this header, so the table extension starts right at the next
    // block.
    KeyValue(&out, "NAXIS", "0");
    KeyValue(&out, "EXTEND", "T");
    EndHeader(&out);
    std::string h;
    KeyString(&h, "XTENSION", "BINTABLE");
    KeyValue(&h, "BITPIX", "8");
    KeyValue(&h, "NAXIS", "2");
    // Bytes per row: three 4-byte floats. It must change together with TFIELDS, the TFORM cards
    // and the values pushed per star.
    KeyValue(&h, "NAXIS1", "12");
    KeyValue(&h, "NAXIS2", Int((long)stars.size()));
    KeyValue(&h, "PCOUNT", "0");
    KeyValue(&h, "GCOUNT", "1");
    KeyValue(&h, "TFIELDS", "3");
    KeyString(&h, "TTYPE1", "X");
    KeyString(&h, "TFORM1", "E");
    KeyString(&h, "TTYPE2", "Y");
    KeyString(&h, "TFORM2", "E");
    KeyString(&h, "TTYPE3", "FLUX");
    KeyString(&h, "TFORM3", "E");
    KeyValue(&h, "IMAGEW", Int(width));
    KeyValue(&h, "IMAGEH", Int(height));
    EndHeader(&h);
    out += h;
    std::string data;
    for (const FoundStar& s : stars) {
        PutBigEndianFloat(&data, (float)(s.x + 1.0));
        PutBigEndianFloat(&data, (float)(s.y + 1.0));
        PutBigEndianFloat(&data, (float)s.flux);
    }
    // Data is padded with zero bytes, not blanks: 300 stars take 3600 bytes and grow to 5760. An
    // empty list adds no data block.
    data.resize((data.size() + kBlock - 1) / kBlock * kBlock, '\0');
    out += data;
    std::ofstream f(path, std::ios::binary);
    f.write(out.data(), (std::streamsize)out.size());
    // Closing flushes the buffer before the check, so a failed open, a short write or a full disk
    // all show up in the one test below.
    f.close();
    if (!f) {
        *error = "cannot write the star list " + path;
        return false;
    }
    return true;
}

// Gathers every numeric card first, then picks out the eight keys, so their order in the file does
// not matter. On false some fields of *wcs may already be overwritten; use it only after true.
bool ReadWcsHeader(const std::string& path, WcsSolution* wcs) {
    std::ifstream f(path, std::ios::binary);
    std::map<std::string, double> values;
    char card[kCard];
    // The primary header only, at most 100 blocks.
    for (int i = 0; i < 36 * 100 && f.read(card, kCard); ++i) {
        std::string c(card, kCard);
        std::string key = c.substr(0, 8);
        // Keys are blank-padded to eight characters; without the trim "CD1_1   " would not match
        // the name looked up below.
        key.erase(key.find_last_not_of(' ') + 1);
        if (key == "END") break;
        if (c.size() < 10 || c[8] != '=') continue;
        std::string value = c.substr(10);
        double v;
        // The scan stops at the blank or slash after the number, so a trailing comment does no
        // harm; quoted strings yield no number and are skipped.
        if (std::sscanf(value.c_str(), "%lf", &v) == 1) values[key] = v;
    }
    // The two arrays run in parallel: a key and its field must keep the same position.
    const char* keys[] = {"CRVAL1", "CRVAL2", "CRPIX1", "CRPIX2", "CD1_1", "CD1_2", "CD2_1", "CD2_2"};
    double* fields[] = {&wcs->crval1, &wcs->crval2, &wcs->crpix1, &wcs->crpix2,
                        &wcs->cd11,   &wcs->cd12,   &wcs->cd21,   &wcs->cd22};
    for (int k = 0; k < 8; ++k) {
        auto it = values.find(keys[k]);
        if (it == values.end()) return false;
        *fields[k] = it->second;
    }
    return true;
}

// Writes the star list and the configuration into the work folder, runs solve-field on them and
// takes the answer from field.wcs. The file names are fixed, so two solves at the same time need
// separate work folders.
bool SolveField(const std::vector<FoundStar>& stars, int32_t width, int32_t height, const SolverOptions& o,
                WcsSolution* wcs, std::string* error) {
    namespace fs = std::filesystem;
    // The name becomes part of one configuration line; a line break in it would end add_path early
    // and make the rest a directive of its own.
    if (o.indexFolder.find_first_of("\r\n") != std::string::npos) {
        *error = "the index folder name holds a line break";
        return false;
    }
    const std::string dir = o.workFolder;
    const std::string xyPath = dir + "/field.xyls", cfgPath = dir + "/solver.cfg",
                      wcsPath = dir + "/field.wcs";
    if (!WriteXylist(xyPath, stars, width, height, error)) return false;
    {
        // The inner scope closes the file before solve-field is started to read it.
        std::ofstream cfg(cfgPath);
        cfg << "add_path " << o.indexFolder << "\nautoindex\n";
        if (!cfg) {
            *error = "cannot write " + cfgPath;
            return false;
        }
    }
    // Line removal and uniformizing are turned off so the solver works on the list as given,
    // ranked by FLUX. Outputs set to "none" are not used here; only the --wcs file is read back.
    std::vector<std::string> argv = {"solve-field",
                                     xyPath,
                                     "--config",
                                     cfgPath,
                                     "--width",
                                     std::to_string(width),
                                     "--height",
                                     std::to_string(height),
                                     "--x-column",
                                     "X",
                                     "--y-column",
                                     "Y",
                                     "--sort-column",
                                     "FLUX",
                                     "--dir",
                                     dir,
                                     "--temp-dir",
                                     dir,
                                     "--no-plots",
                                     "--overwrite",
                                     "--no-remove-lines",
                                     "--uniformize",
                                     "0",
                                     "--tweak-order",
                                     "1",
                                     "--cpulimit",
                                     std::to_string(o.cpuLimitSeconds),
                                     "--wcs",
                                     wcsPath,
                                     "--new-fits",
                                     "none",
                                     "--rdls",
                                     "none",
                                     "--corr",
                                     "none",
                                     "--match",
                                     "none",
                                     "--index-xyls",
                                     "none"};
    // A range is passed only when both ends are usable; with the defaults of 0 the solver gets no
    // scale hint and must search without one.
    if (o.fovLowDeg > 0 && o.fovHighDeg > o.fovLowDeg) {
        char lo[32], hi[32];
        std::snprintf(lo, sizeof lo, "%.4f", o.fovLowDeg);
        std::snprintf(hi, sizeof hi, "%.4f", o.fovHighDeg);
        argv.insert(argv.end(), {"--scale-units", "degwidth", "--scale-low", lo, "--scale-high", hi});
    }
    // With the default 20 seconds of processor time, the limit before the deadline is considered
    // is 10000 x 20 + 60000 = 260000 ms.
    platform::ChildSpec request;
    request.argv = argv;
    // The solver stops itself after its processor-time limit; on a station whose two cores are busy
    // with the night's other work its wall time can be several times that. Ten times it and a minute
    // only bound a solver that hangs.
    request.limitMs = HelperLimitMs(10000LL * o.cpuLimitSeconds + 60000, o.deadlineMs);
    platform::ChildResult r = platform::RunChild(request);
    // Tested before the start and exit code, so a run that was cut short is reported as such and
    // not as a missing program or an unsolved field.
    if (r.timedOut || r.stopped) {
        *error = "solve-field " + platform::ChildEnding(r, request);
        return false;
    }
    if (!r.started) {
        *error = "cannot run solve-field (package astrometry.net)";
        return false;
    }
    std::error_code ec;
    // Exit code 0 alone does not count as solved: the header file must also exist and hold all
    // eight keys. The checks run in this order, so the file is read only after a normal end.
    if (r.exitCode != 0 || !fs::exists(wcsPath, ec) || !ReadWcsHeader(wcsPath, wcs)) {
        *error = "the plate solver found no solution for the field";
        return false;
    }
    return true;
}

} // namespace astro
