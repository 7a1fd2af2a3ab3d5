// KVR_FFView: turns one FF file into PNG pictures for the operator: the maximum, the mean, the
// deviation, the frame of the maximum as a colour ramp, and any rebuilt frame; with a detection log,
// the meteors found in that file are drawn on the maximum picture (segments joined, numbered).
//
//   KVR_FFView [--frame N]... [--detections LOG] FFFILE OUTFOLDER
//
// FFFILE may also be one of the peer network's FITS FF files (FF_<station>_....fits).
// The pictures are named after the FF file: <name>_max.png, <name>_mean.png, <name>_std.png,
// <name>_maxframe.png and <name>_frameNNN.png. Exit code 0 when every picture was written, 1 when the
// FF file, the log or a picture could not be read or written, 2 for a wrong command line.
//
//   KVR_FFView LOG|NIGHTFOLDER OUTFOLDER
//
// writes the night's pictures instead (ffview_pictures.h): per meteor a crop with the track marked
// beside it, its unmarked copy and an animated GIF, a montage of all meteors and a plot of meteors per
// hour. With --report also the night's page report.html (night_report.h) in the night's folder.
//
//   KVR_FFView --stars CALFILE FFFILE OUTFOLDER
//
// also writes <name>_stars.png: the maximum with the stars of the CAL file's star table (--sky-stars:
// of the catalogue, as the station's star health counts them) circled at their places at the file's time,
// green where the star health check finds them (detect/star_health.h), red where it does not; a check picture
// that the CAL file still fits the camera.
#include "astro/star_catalogue.h"
#include "capture/fits_ff_file.h"
#include "capture/four_product.h"
#include "capture/peer_ff_name.h"
#include "detect/star_health.h"
#include "ffview_pictures.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "platform/window_kit.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kMaxSegments = 512; // as many as a detection log block can hold
constexpr platform::Colour kTrackColour{255, 40, 40};
constexpr platform::Colour kLabelColour{255, 255, 0};
constexpr platform::Colour kStarFound{40, 220, 40};
constexpr platform::Colour kStarMissed{255, 40, 40};

// The file's four-product image (large tables: kept in static storage, as the run keeps its own).
capture::FourProduct g_ff;

struct Meteor {
    long number = 0;
    std::vector<double> col, row;
};

void Usage() {
    std::fprintf(stderr, "Usage: KVR_FFView [--frame N]... [--detections LOG] FFFILE OUTFOLDER\n"
                         "       KVR_FFView [--report] LOG|NIGHTFOLDER OUTFOLDER\n"
                         "  With a detection log or a night folder: per meteor a crop and an animated GIF,\n"
                         "  a montage of all meteors and a plot of meteors per hour; --report also writes\n"
                         "  the night's page report.html beside the log.\n"
                         "  Writes PNG pictures of the FF file into OUTFOLDER: maximum, mean, deviation,\n"
                         "  frame of the maximum (colour ramp) and, with --frame, the rebuilt frame N.\n"
                         "  --detections LOG draws the meteors of this FF file from a detection log.\n"
                         "  --stars CALFILE writes NAME_stars.png: the CAL file's stars circled on the\n"
                         "  maximum at the file's time, green where found, red where not\n"
                         "  (KVR_FFView --stars CALFILE FFFILE OUTFOLDER).\n"
                         "  --sky-stars CALFILE the same with the catalogue's stars the camera can show\n"
                         "  there, as the station's star health counts them.\n");
}

bool ParseInt(const char* text, long* out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    *out = v;
    return true;
}

std::string BareName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TrimRight(const char* s) {
    std::string t(s);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ' || t.back() == '\t'))
        t.pop_back();
    return t;
}

bool IsHyphenLine(const std::string& s, size_t count) {
    return s.size() == count && s.find_first_not_of('-') == std::string::npos;
}

// The meteor blocks of a detection log that belong to the FF file named ffName.
bool ReadMeteors(const std::string& logPath, const std::string& ffName, std::vector<Meteor>* meteors,
                 std::string* error) {
    std::FILE* f = std::fopen(logPath.c_str(), "r");
    if (f == nullptr) {
        *error = "Cannot open detection log " + logPath + ": " + std::strerror(errno);
        return false;
    }
    char line[1024];
    long lineNumber = 0;
    auto next = [&](std::string* out) {
        if (std::fgets(line, sizeof line, f) == nullptr) return false;
        ++lineNumber;
        *out = TrimRight(line);
        return true;
    };
    std::string text;
    bool ok = true;
    bool more = next(&text);
    while (more) {
        if (!IsHyphenLine(text, 55)) {
            more = next(&text);
            continue;
        }
        std::string name, cal, numbers;
        if (!next(&name) || !next(&cal) || !next(&numbers)) break; // a block cut short at the end
        long camera = 0, number = 0, segments = 0;
        if (std::sscanf(numbers.c_str(), "%ld %ld %ld", &camera, &number, &segments) != 3 || segments < 0 ||
            segments > kMaxSegments) {
            *error = "Detection log " + logPath + " line " + std::to_string(lineNumber) +
                     ": not a meteor line: " + numbers;
            ok = false;
            break;
        }
        Meteor m;
        m.number = number;
        for (long k = 0; k < segments; ++k) {
            if (!next(&text)) break;
            double frame = 0, col = 0, row = 0;
            if (std::sscanf(text.c_str(), "%lf %lf %lf", &frame, &col, &row) != 3) {
                *error = "Detection log " + logPath + " line " + std::to_string(lineNumber) +
                         ": not a segment line: " + text;
                ok = false;
                break;
            }
            m.col.push_back(col);
            m.row.push_back(row);
        }
        if (!ok) break;
        if (name == ffName) meteors->push_back(m);
        more = next(&text);
    }
    std::fclose(f);
    return ok;
}

// Colour ramp of the frame of the maximum: blue (first frame), cyan, green, yellow, red (last frame).
platform::Colour Ramp(int32_t frame, int32_t frames) {
    double t = frames > 1 ? static_cast<double>(frame) / (frames - 1) : 0.0;
    if (t < 0) t = 0;
    if (t > 1) t = 1;
    double r = 0, g = 0, b = 0, s = t * 4.0;
    if (s < 1) {
        g = s;
        b = 1;
    } else if (s < 2) {
        g = 1;
        b = 2 - s;
    } else if (s < 3) {
        r = s - 2;
        g = 1;
    } else {
        r = 1;
        g = 4 - s;
    }
    return {static_cast<uint8_t>(std::lround(r * 255)), static_cast<uint8_t>(std::lround(g * 255)),
            static_cast<uint8_t>(std::lround(b * 255))};
}

platform::Image Sized(const capture::FourProduct& ff) {
    platform::Image im;
    im.width = ff.ncols;
    im.height = ff.nrows;
    im.pixels.assign(static_cast<size_t>(im.width) * im.height * 4, 0);
    return im;
}

platform::Image GreyPicture(const capture::FourProduct& ff, const uint8_t* plane, int scale) {
    platform::Image im = Sized(ff);
    size_t n = static_cast<size_t>(im.width) * im.height;
    for (size_t i = 0; i < n; ++i) {
        int v = plane[i] * scale;
        uint8_t g = static_cast<uint8_t>(v > 255 ? 255 : v);
        im.pixels[4 * i] = im.pixels[4 * i + 1] = im.pixels[4 * i + 2] = g;
    }
    return im;
}

bool Write(const platform::Image& im, const std::string& path) {
    std::string error;
    if (!platform::ImageWritePNG(im, path, &error)) {
        std::fprintf(stderr, " KVR_FFView: %s\n", error.c_str());
        return false;
    }
    std::printf(" %s\n", path.c_str());
    return true;
}

// A logged coordinate as a pixel position. Values far outside any picture (a damaged log) are held
// at a billion pixels, where the drawing routines clip them, so that nothing overflows.
int32_t Pixel(double v) {
    constexpr double kFar = 1e9;
    if (!(v > -kFar)) return static_cast<int32_t>(-kFar); // also NaN
    if (v > kFar) return static_cast<int32_t>(kFar);
    return static_cast<int32_t>(std::lround(v));
}

// Each meteor's mark beside its track (parallel to it, clear of every measured point, as on the night's
// crops), never over the streak, and its number at the mark's start.
void DrawMeteors(platform::Image& im, const std::vector<Meteor>& meteors) {
    for (const Meteor& m : meteors) {
        if (m.col.empty()) continue;
        std::vector<double> xs, ys;
        for (size_t k = 0; k < m.col.size(); ++k) {
            xs.push_back(Pixel(m.col[k]));
            ys.push_back(Pixel(m.row[k]));
        }
        std::vector<ffview::MarkLine> lines = ffview::MarkBeside(xs, ys, im.width, im.height);
        for (const ffview::MarkLine& l : lines)
            platform::ImageDrawLine(im, l.x0, l.y0, l.x1, l.y1, kTrackColour, 1);
        // The number beyond the mark's first end, on the side away from the track.
        const ffview::MarkLine& mark = lines.front();
        int32_t dx = mark.x0 - Pixel(xs.front()), dy = mark.y0 - Pixel(ys.front());
        int32_t x = mark.x0 + (dx > 0 ? 3 : -14), y = mark.y0 + (dy > 0 ? 3 : -16);
        platform::ImageDrawString(im, x, y, std::to_string(m.number).c_str(), kLabelColour, 14);
    }
}

// The catalogue's stars that the camera of cal can show (detect/star_health.h) circled on the maximum
// picture at the block's middle (Julian date jd), or those of cal's star table when sky is null; prints
// how many were found.
void DrawStars(platform::Image& im, const astro::CalRecord& cal, const detect::SkyStars* sky, double jd,
               const uint8_t* plane, const std::string& ffName) {
    const int32_t border = detect::kStarBackgroundRing + 1;
    int32_t predicted = 0, found = 0;
    const detect::SkyView view = detect::MakeSkyView(cal, jd);
    const int32_t n = sky ? sky->count : detect::StarRows(cal);
    for (int32_t k = 0; k < n; ++k) {
        double x, y;
        if (sky ? !detect::SkyStarPlace(cal, *sky, view, k, &x, &y) : !detect::StarPlace(cal, jd, k, &x, &y))
            continue;
        if (!(x >= border && x < im.width - border - 1 && y >= border && y < im.height - border - 1))
            continue;
        ++predicted;
        int32_t px, py;
        double fwhm;
        const bool seen = detect::StarFoundNear(plane, im.width, x, y, &px, &py, &fwhm);
        found += seen ? 1 : 0;
        const platform::Colour c = seen ? kStarFound : kStarMissed;
        // A circle of radius 7 pixels (outside the search radius, so the star itself stays visible).
        const int32_t cx = Pixel(x), cy = Pixel(y);
        for (int32_t a = 0; a < 16; ++a) {
            const double t0 = a * 0.39269908169872414, t1 = (a + 1) * 0.39269908169872414;
            platform::ImageDrawLine(im, cx + Pixel(7 * std::cos(t0)), cy + Pixel(7 * std::sin(t0)),
                                    cx + Pixel(7 * std::cos(t1)), cy + Pixel(7 * std::sin(t1)), c, 1);
        }
    }
    std::printf(" %d of %d stars of the %s found in %s\n", (int)found, (int)predicted,
                sky ? "catalogue" : "CAL file", ffName.c_str());
}

} // namespace

int main(int argc, char** argv) {
    // Stopping the tool stops the catalogue tool it may have running (--sky-stars).
    platform::SignalsInstallForTool();
    std::vector<long> frames;
    std::string logPath, ffPath, outFolder, calPath;
    bool skyStars = false; // --sky-stars: the catalogue's stars rather than the CAL file's table
    std::vector<std::string> positional;
    bool report = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        } else if (a == "--frame") {
            long n = 0;
            if (i + 1 >= argc || !ParseInt(argv[i + 1], &n)) {
                std::fprintf(stderr, " KVR_FFView: --frame needs a frame number\n");
                Usage();
                return 2;
            }
            frames.push_back(n);
            ++i;
        } else if (a == "--report") {
            report = true;
        } else if (a == "--detections") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, " KVR_FFView: --detections needs a detection log\n");
                Usage();
                return 2;
            }
            logPath = argv[++i];
        } else if (a == "--stars" || a == "--sky-stars") {
            skyStars = a == "--sky-stars";
            if (i + 1 >= argc) {
                std::fprintf(stderr, " KVR_FFView: %s needs a CAL file\n", a.c_str());
                Usage();
                return 2;
            }
            calPath = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, " KVR_FFView: unknown option %s\n", a.c_str());
            Usage();
            return 2;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        Usage();
        return 2;
    }
    if (report && (!frames.empty() || !logPath.empty() || !ffview::IsNightInput(positional[0]))) {
        std::fprintf(stderr, " KVR_FFView: --report takes a detection log or a night folder, alone\n");
        Usage();
        return 2;
    }
    if (ffview::IsNightInput(positional[0]) && frames.empty() && logPath.empty() && calPath.empty())
        return ffview::NightPictures(positional[0], positional[1], report);
    ffPath = positional[0];
    outFolder = platform::WithTrailingSlash(positional[1]);

    capture::FourProduct_MemClear(&g_ff);
    // A peer FITS FF file is read as it is: its pictures do not use a camera number, so none is asked.
    capture::FFReadResult r = capture::IsPeerFFName(ffPath.c_str())
                                  ? capture::FourProduct_ReadFITSChecked(ffPath.c_str(), 0, &g_ff)
                                  : capture::FourProduct_ReadFFChecked(ffPath.c_str(), &g_ff);
    if (r != capture::kFFReadOk) {
        std::fprintf(stderr, " KVR_FFView: FF file %s %s\n", ffPath.c_str(), capture::FFReadResultText(r));
        return 1;
    }
    const int32_t blockFrames = g_ff.framesPerBlock;
    for (long f : frames)
        if (f < 0 || f >= blockFrames) {
            std::fprintf(stderr, " KVR_FFView: frame %ld is outside the block (0 to %d) of %s\n", f,
                         static_cast<int>(blockFrames - 1), ffPath.c_str());
            capture::FourProduct_MemFree(&g_ff);
            return 2;
        }

    std::string ffName = BareName(ffPath);
    std::vector<Meteor> meteors;
    if (!logPath.empty()) {
        std::string error;
        if (!ReadMeteors(logPath, ffName, &meteors, &error)) {
            std::fprintf(stderr, " KVR_FFView: %s\n", error.c_str());
            capture::FourProduct_MemFree(&g_ff);
            return 1;
        }
    }

    // The CAL file of --stars and the file's time, before anything is written.
    auto cal = std::make_unique<astro::CalRecord>();
    double jd = 0.0;
    if (!calPath.empty()) {
        std::FILE* f = std::fopen(calPath.c_str(), "r");
        bool parsed = f && astro::ParseCALfile(f, calPath.c_str(), cal.get());
        if (f) std::fclose(f);
        char message[400];
        if (!parsed || !astro::CheckCALvalues(calPath.c_str(), *cal, message, sizeof message)) {
            std::fprintf(stderr, " KVR_FFView: CAL file %s cannot be read or holds no usable plate\n",
                         calPath.c_str());
            capture::FourProduct_MemFree(&g_ff);
            return 1;
        }
        capture::TimeStamp ts = {};
        int32_t camera = 0, frame = 0;
        char station[capture::kStationCodeSize];
        if (capture::IsPeerFFName(ffPath.c_str())) {
            if (!capture::ParsePeerFFname(ffPath.c_str(), station, &ts, &frame)) ts = {};
        } else {
            capture::ParseFFname(ffName.c_str(), &camera, &ts, &frame);
        }
        if (ts.year < 1900) {
            std::fprintf(stderr, " KVR_FFView: no time in the FF file name %s for --stars\n", ffName.c_str());
            capture::FourProduct_MemFree(&g_ff);
            return 1;
        }
        jd = capture::JulianDate(ts);
    }

    if (!platform::MakeFolders(outFolder)) {
        std::fprintf(stderr, " KVR_FFView: cannot create output folder %s\n", outFolder.c_str());
        capture::FourProduct_MemFree(&g_ff);
        return 1;
    }

    std::string base = ffName;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".bin") == 0) base.resize(base.size() - 4);
    if (base.size() > 5 && base.compare(base.size() - 5, 5, ".fits") == 0) base.resize(base.size() - 5);
    base = outFolder + base;
    bool ok = true;

    platform::Image maxPicture = GreyPicture(g_ff, g_ff.maxPixel[0], 1);
    if (!logPath.empty()) {
        DrawMeteors(maxPicture, meteors);
        std::printf(" %d meteor%s of %s drawn\n", static_cast<int>(meteors.size()),
                    meteors.size() == 1 ? "" : "s", ffName.c_str());
    }
    ok = Write(maxPicture, base + "_max.png") && ok;
    if (!calPath.empty()) {
        platform::Image stars = GreyPicture(g_ff, g_ff.maxPixel[0], 1);
        // --sky-stars: the catalogue's stars; the CAL file's own table when the catalogue cannot be read.
        auto sky = std::make_unique<detect::SkyStars>();
        std::string error;
        const bool skyRead = skyStars && detect::LoadSkyStars(astro::kDefaultIndexFolder, sky.get(), &error);
        if (skyStars && !skyRead) std::printf(" %s: the CAL file's star table is drawn\n", error.c_str());
        DrawStars(stars, *cal, skyRead ? sky.get() : nullptr,
                  detect::BlockMiddle(*cal, jd, g_ff.framesPerBlock), g_ff.maxPixel[0], ffName);
        ok = Write(stars, base + "_stars.png") && ok;
    }
    ok = Write(GreyPicture(g_ff, g_ff.avePixel[0], 1), base + "_mean.png") && ok;
    // Deviations are small numbers (noise of a few grey levels): stretched eight times to be seen.
    ok = Write(GreyPicture(g_ff, g_ff.stdPixel[0], 8), base + "_std.png") && ok;

    platform::Image ramp = Sized(g_ff);
    size_t n = static_cast<size_t>(ramp.width) * ramp.height;
    for (size_t i = 0; i < n; ++i) {
        platform::Colour c = Ramp(g_ff.maxFrame[0][i], blockFrames);
        ramp.pixels[4 * i] = c.blue;
        ramp.pixels[4 * i + 1] = c.green;
        ramp.pixels[4 * i + 2] = c.red;
    }
    ok = Write(ramp, base + "_maxframe.png") && ok;

    for (long f : frames) {
        capture::FourProduct_RebuildFrame(&g_ff, static_cast<int32_t>(f));
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_frame%03ld.png", f);
        ok = Write(GreyPicture(g_ff, g_ff.tieCount, 1), base + suffix) && ok;
    }

    capture::FourProduct_MemFree(&g_ff);
    return ok ? 0 : 1;
}
