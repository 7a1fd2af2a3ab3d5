// Calibration on real skies: every peer FITS FF file of the development set (../shared/data/real/ff
// beside the repository; its README says what each file holds) that has matched stars in its folder's
// platepars_all_recalibrated.json is calibrated by the very function KVR_Calibrate runs
// (astro::CalibrateCamera, reading the FITS file through the camera map as KVR_Calibrate --camera-map
// does), in a temporary station ORVE/Cal at the peer's site (51.8831 N, 1.30616 W, 80 m; camera 6 at
// 25 frames a second):
//   blind    the file alone (the solver finds the field);
//   previous --start-cal with the blind CAL file of the file before it in the list (folders in name
//            order, files in name order); the first file of all takes the last file's (that is, the
//            other folder's last file), so every file is measured in both ways.
// The CAL file is then read back (astro/cal_file.h) and each of the peer's matched stars of that file is
// carried from its pixel to the sky by the station's own chain (plate polynomial or the wide-lens radial
// model, standard coordinates: astro/plate_fit.h, plate_poly.h, wide_lens.h, sky_coords.h) and compared with
// the star's catalogue place: median, 90th percentile and worst distance in arcminutes, stars compared, time.
//
// Epoch and refraction. The peer's star_list gives catalogue places in J2000, and the station's CAL file
// is fitted to its own J2000 catalogue, so both sides are J2000 right ascension and declination and
// neither precession nor nutation enters the comparison. The CAL file describes the sky at its calTime;
// a fixed camera's field turns with the sky, so the CAL file's field centre is carried to the star's own
// Julian date (FieldCenterRa) before the star's pixel is converted. Refraction: each fit maps the pixel
// where a star is seen (lifted by the air) to the star's catalogue place, the wide-lens model by taking a
// standard atmosphere's refraction off the pixel's place, a polynomial within its terms; near the bottom
// of the field (about 18 degrees up) the difference in refraction between nights of ordinary weather is a
// few tenths of an arcminute.
//
// star_list entries are [Julian date, row, column, intensity, RA (deg), Dec (deg), magnitude]: the peer
// writes the ROW (y) before the COLUMN (x). Its pixel coordinates are taken as the station's (column x,
// row y, the first stored row at the top), with no offset.
//
// Both modes are run once, under the first benchmark (whose time is that of the whole run); each
// benchmark reports its mode's figures as counters. It is not run by the tests. KVR_REAL_DATA names another
// data folder; KVR_REAL_VERBOSE=1 keeps the temporary stations (CAL files and the calibration reports),
// names their folder and prints the three peer stars each CAL file misses most.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "astro/cal_file.h"
#include "astro/camera_calibration.h"
#include "astro/plate_fit.h"
#include "astro/sky_coords.h"
#include "astro/star_catalogue.h"
#include "capture/fits_ff_file.h"
#include "capture/peer_ff_name.h"
#include "platform/fs.h"
#include "real_data.h"

namespace {

namespace fs = std::filesystem;

constexpr double kDeg = 57.29577951308232;
// The platepars files of the set are 1.4 to 1.6 MB; a larger file is not read (bounded read).
constexpr std::uintmax_t kMaxJsonBytes = 64u << 20;
// A star_list of more stars than this is cut there (the set holds at most a few hundred per file).
constexpr size_t kMaxStars = 5000;

using real_data::RealFolder;
using real_data::Verbose;

std::string WorkFolder() {
    static const std::string folder = real_data::WorkFolder("kvr_calibrate_real");
    return folder;
}

struct PeerStar {
    double jd, row, column, ra, dec; // degrees
};

// The star_list of the entry named name in a platepars JSON text: finds "name": then the first
// "star_list": before the next FF entry's name, and reads its [..7 numbers..] groups. A small bounded
// scan of the one key needed, not a JSON reader.
std::vector<PeerStar> StarList(const std::string& json, const std::string& name) {
    std::vector<PeerStar> stars;
    size_t at = json.find("\"" + name + "\"");
    if (at == std::string::npos) return stars;
    size_t next = json.find("\"FF_", at + name.size() + 2);
    size_t list = json.find("\"star_list\"", at);
    if (list == std::string::npos || (next != std::string::npos && list > next)) return stars;
    size_t p = json.find('[', list);
    if (p == std::string::npos) return stars;
    ++p; // inside the outer list
    while (p < json.size() && stars.size() < kMaxStars) {
        while (p < json.size() && std::isspace((unsigned char)json[p])) ++p;
        if (p >= json.size() || json[p] == ']') break;
        if (json[p] == ',') {
            ++p;
            continue;
        }
        if (json[p] != '[') break;
        size_t end = json.find(']', p);
        if (end == std::string::npos) break;
        std::string group = json.substr(p + 1, end - p - 1);
        double v[7];
        int n = 0;
        const char* s = group.c_str();
        while (n < 7) {
            char* e = nullptr;
            v[n] = std::strtod(s, &e);
            if (e == s) break;
            ++n;
            s = e;
            while (*s == ',' || std::isspace((unsigned char)*s)) ++s;
        }
        if (n == 7) stars.push_back({v[0], v[1], v[2], v[4], v[5]});
        p = end + 1;
    }
    return stars;
}

bool ReadText(const std::string& path, std::string* text) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > kMaxJsonBytes) return false;
    std::ifstream in(path, std::ios::binary);
    text->assign(size, '\0');
    return (bool)in.read(text->data(), (std::streamsize)size);
}

struct RealFile {
    std::string path, name;
    std::vector<PeerStar> stars;
};

std::vector<RealFile> ListFiles() {
    std::vector<RealFile> files;
    std::vector<std::string> folders;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(RealFolder() + "ff/", ec))
        if (e.is_directory()) folders.push_back(e.path().string());
    std::sort(folders.begin(), folders.end());
    for (const std::string& folder : folders) {
        std::string json;
        if (!ReadText(folder + "/platepars_all_recalibrated.json", &json)) continue;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().extension() == ".fits") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            RealFile f{folder + "/" + n, n, StarList(json, n)};
            if (!f.stars.empty()) files.push_back(std::move(f));
        }
    }
    return files;
}

using real_data::MakeStation;

struct Measure {
    bool calibrated = false;
    std::string message; // why no CAL file, or what it started from
    std::string calPath;
    int32_t starsUsed = 0;                 // stars used by the fit
    int32_t compared = 0;                  // peer stars compared
    double median = 0, p90 = 0, worst = 0; // arcminutes
    double seconds = 0;
};

Measure CalibrateAndCompare(const RealFile& f, const std::string& root, const std::string& startCal) {
    Measure m;
    astro::CalibrationRequest q;
    q.ffPaths = {f.path};
    q.calFolder = root + "ORVE/Cal/";
    q.indexFolder = astro::kDefaultIndexFolder;
    q.startCal = startCal;
    q.reader.readPeer = capture::FourProduct_ReadFITSChecked;
    std::string message;
    if (!capture::ReadCameraMap(root + "cameras.txt", &q.reader.cameras, &message)) {
        m.message = message;
        return m;
    }
    std::string logPath = root + f.name + ".log";
    std::FILE* log = std::fopen(logPath.c_str(), "w");
    if (!log) {
        m.message = "cannot write " + logPath;
        return m;
    }
    astro::CalibrationOutcome o = astro::CalibrateCamera(q, log);
    std::fclose(log);
    m.seconds = o.seconds;
    if (!o.written) {
        m.message = o.message;
        return m;
    }
    m.calPath = o.calPath;
    for (const astro::PlateStar& s : o.report.stars) m.starsUsed += s.used ? 1 : 0;
    auto cal = std::make_unique<astro::CalRecord>();
    std::FILE* cf = std::fopen(o.calPath.c_str(), "r");
    bool ok = cf && astro::ParseCALfile(cf, o.calPath.c_str(), cal.get());
    if (cf) std::fclose(cf);
    if (!ok) {
        m.message = "cannot read back " + o.calPath;
        return m;
    }
    m.calibrated = true;
    auto at = std::make_unique<astro::CalRecord>(*cal);
    std::vector<double> d;
    for (const PeerStar& s : f.stars) {
        at->raCenterRad = astro::FieldCenterRa(*cal, s.jd); // the field at the star's own moment
        double ra, dec;
        astro::PixelToRaDec(*at, s.column, s.row, &ra, &dec);
        d.push_back(astro::AngularSeparation(ra, dec, s.ra / kDeg, s.dec / kDeg) * kDeg * 60.0);
    }
    if (Verbose()) { // the peer stars the CAL file misses most, where they are in the image
        std::vector<size_t> order(d.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&d](size_t a, size_t b) { return d[a] > d[b]; });
        for (size_t i = 0; i < order.size() && i < 3; ++i)
            std::printf("%s %s: peer star at column %.1f, row %.1f missed by %.2f arcmin\n", f.name.c_str(),
                        startCal.empty() ? "blind" : "previous", f.stars[order[i]].column,
                        f.stars[order[i]].row, d[order[i]]);
    }
    std::sort(d.begin(), d.end());
    m.compared = (int32_t)d.size();
    m.median = d[d.size() / 2];
    m.p90 = d[(size_t)std::floor(0.9 * (double)(d.size() - 1))];
    m.worst = d.back();
    return m;
}

struct Results {
    std::vector<RealFile> files;
    std::vector<Measure> blind, previous;
    std::vector<size_t> startFrom; // index of the file whose blind CAL file each "previous" started from
};

void PrintRow(const char* mode, const RealFile& f, const Measure& m, const std::string& from) {
    if (m.calibrated)
        std::printf("| %-42s | %-8s | %-22s | %5d | %4d | %6.2f | %6.2f | %7.2f | %5.2f |\n", f.name.c_str(),
                    mode, from.c_str(), m.starsUsed, m.compared, m.median, m.p90, m.worst, m.seconds);
    else
        std::printf("| %-42s | %-8s | %-22s | no CAL file (%.2f s): %s |\n", f.name.c_str(), mode,
                    from.c_str(), m.seconds, m.message.c_str());
}

const Results& Run() {
    static const Results r = [] {
        Results x;
        x.files = ListFiles();
        std::string blindRoot = WorkFolder() + "blind/", prevRoot = WorkFolder() + "previous/";
        MakeStation(blindRoot);
        MakeStation(prevRoot);
        for (const RealFile& f : x.files) x.blind.push_back(CalibrateAndCompare(f, blindRoot, ""));
        size_t n = x.files.size();
        for (size_t i = 0; i < n; ++i) {
            size_t from = (i + n - 1) % n;
            x.startFrom.push_back(from);
            if (n < 2 || !x.blind[from].calibrated) {
                Measure m;
                m.message = "the file before it has no blind CAL file to start from";
                x.previous.push_back(m);
                continue;
            }
            x.previous.push_back(CalibrateAndCompare(x.files[i], prevRoot, x.blind[from].calPath));
        }
        std::printf("\nPeer FF files against the peer's matched stars (distances in arcmin)\n"
                    "| FF file                                    | mode     | start from CAL of      | fit  "
                    " | peer | "
                    "median | p90    | worst   | s     |\n"
                    "|--------------------------------------------|----------|------------------------|------"
                    "-|------|"
                    "--------|--------|---------|-------|\n");
        for (size_t i = 0; i < n; ++i) {
            PrintRow("blind", x.files[i], x.blind[i], "-");
            PrintRow("previous", x.files[i], x.previous[i], x.files[x.startFrom[i]].name.substr(3, 22));
        }
        std::fflush(stdout);
        return x;
    }();
    return r;
}

bool g_present = false;

void Report(benchmark::State& state, const std::vector<Measure>& ms) {
    int32_t done = 0;
    double worstMedian = 0, worstP90 = 0, worst = 0, seconds = 0, maxSeconds = 0;
    for (const Measure& m : ms) {
        seconds += m.seconds;
        maxSeconds = std::max(maxSeconds, m.seconds);
        if (!m.calibrated) continue;
        ++done;
        worstMedian = std::max(worstMedian, m.median);
        worstP90 = std::max(worstP90, m.p90);
        worst = std::max(worst, m.worst);
    }
    state.counters["files"] = (double)ms.size();
    state.counters["calibrated"] = done;
    state.counters["max_median_arcmin"] = worstMedian;
    state.counters["max_p90_arcmin"] = worstP90;
    state.counters["worst_arcmin"] = worst;
    state.counters["mean_s"] = ms.empty() ? 0.0 : seconds / (double)ms.size();
    state.counters["max_s"] = maxSeconds;
}

void BM_CalibrateRealBlind(benchmark::State& state) {
    if (!g_present) {
        state.SkipWithError("no real data folder");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(Run().files.size());
    Report(state, Run().blind);
}
BENCHMARK(BM_CalibrateRealBlind)->Unit(benchmark::kSecond)->Iterations(1);

void BM_CalibrateRealFromPrevious(benchmark::State& state) {
    if (!g_present) {
        state.SkipWithError("no real data folder");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(Run().files.size());
    Report(state, Run().previous);
}
BENCHMARK(BM_CalibrateRealFromPrevious)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    g_present = platform::FolderExists(RealFolder() + "ff/");
    if (!g_present)
        std::printf("bench_calibrate_real: no real data at %s (the development set lives beside the "
                    "repository at ../shared/data/real; KVR_REAL_DATA names another): skipped\n",
                    RealFolder().c_str());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    if (Verbose())
        std::printf("CAL files and calibration reports kept in %s\n", WorkFolder().c_str());
    else
        fs::remove_all(WorkFolder(), ec);
    return 0;
}
