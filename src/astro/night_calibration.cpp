// The end-of-night calibration (see night_calibration.h).
#include "astro/night_calibration.h"

#include <algorithm>
#include <memory>

#include "astro/camera_calibration.h"
#include "astro/star_catalogue.h"
#include "capture/four_product.h"
#include "platform/clock.h"
#include "platform/signals.h"

namespace astro {

// Each scan skips everything up to the next '=' and converts the number after it, so the labels
// may read anything but the order of the values is fixed. True means only that the file was
// opened: refused values also return true, and the caller tells them by the text in *problem,
// which must be empty on entry. When the open fails, *s is not touched.
bool ReadNightCalibrationSettings(const std::string& path, NightCalibrationSettings* s,
                                  std::string* problem) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    NightCalibrationSettings v;
    int n = 0;
    // A failed read adds 0 or -1, so n reaches 5 only when all five values were converted.
    n += std::fscanf(f, "%*[^=]= %d", &v.enabled);
    n += std::fscanf(f, "%*[^=]= %lf", &v.maxResidualArcmin);
    n += std::fscanf(f, "%*[^=]= %d", &v.order);
    n += std::fscanf(f, "%*[^=]= %lf", &v.magLimit);
    n += std::fscanf(f, "%*[^=]= %d", &v.filesTried);
    double limit = 0;
    // A sixth value that is absent or not a number counts as not given, and the default of 600
    // seconds stands.
    bool limitGiven = std::fscanf(f, "%*[^=]= %lf", &limit) == 1;
    std::fclose(f);
    *s = NightCalibrationSettings{};
    if (n != 5) {
        *problem = path + " does not hold five labelled values";
        return true;
    }
    // The first value out of range is the one named, and *s takes v only when all pass. The range
    // tests on the doubles are negated so that a NaN, which %lf accepts, is refused too.
    if (v.enabled != 0 && v.enabled != 1)
        *problem = "the on/off value of " + path + " is not 0 or 1";
    else if (!(v.maxResidualArcmin > 0 && v.maxResidualArcmin <= 60))
        *problem = "the largest residual of " + path + " is not in 0..60 arcmin";
    else if (v.order < 1 || v.order > 3)
        *problem = "the fit order of " + path + " is not 1, 2 or 3";
    else if (!(v.magLimit >= 0 && v.magLimit <= 12))
        *problem = "the magnitude limit of " + path + " is not in 0..12";
    else if (v.filesTried < 1 || v.filesTried > 20)
        *problem = "the files tried of " + path + " is not in 1..20";
    else if (limitGiven && !(limit >= 1 && limit <= 43200))
        *problem = "the time limit of " + path + " is not in 1..43200 seconds";
    else
        *s = v;
    if (problem->empty() && limitGiven) s->timeLimitSeconds = limit;
    return true;
}

// The names are appended to captureFolder as they stand, so it must end in a separator. The result
// holds full paths, and may be shorter than count.
std::vector<std::string> QuietestFiles(const std::string& captureFolder,
                                       const std::vector<std::string>& names, size_t count) {
    const size_t looked = std::min<size_t>(names.size(), 48);
    std::vector<std::pair<double, std::string>> scored;
    auto fp = std::make_unique<capture::FourProduct>();
    capture::FourProduct_MemClear(fp.get());
    for (size_t i = 0; i < looked; ++i) {
        // With 100 names and 48 looked at, i = 1 takes index 100 / 48 = 2 and i = 47 takes 4700 /
        // 48 = 97; up to 48 names are all taken.
        const std::string& name = names[looked == names.size() ? i : i * names.size() / looked];
        std::string path = captureFolder + name;
        if (capture::FourProduct_ReadFFChecked(path.c_str(), fp.get()) != capture::kFFReadOk) continue;
        size_t pixels = (size_t)fp->nrows * (size_t)fp->ncols;
        double sum = 0;
        for (size_t p = 0; p < pixels; ++p) sum += fp->stdPixel[0][p];
        scored.push_back({sum / (double)std::max<size_t>(1, pixels), path});
    }
    capture::FourProduct_MemFree(fp.get());
    // The stable sort keeps files of equal score in the order of names.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (size_t i = 0; i < scored.size() && i < count; ++i) out.push_back(scored[i].second);
    return out;
}

// The enabled setting is not looked at here; the caller decides whether to run.
NightCalibrationResult CalibrateNight(const std::string& captureFolder, const std::vector<std::string>& names,
                                      int32_t camera, const std::string& calFolder,
                                      const std::string& startCal, const NightCalibrationSettings& settings,
                                      std::FILE* out, int64_t deadlineMs) {
    NightCalibrationResult result;
    char line[512];
    // This reason survives only when QuietestFiles returns nothing; each try that writes no file
    // replaces it, so the log line gives the last reason.
    std::string why = "no FF file of the night could be read";
    for (const std::string& path : QuietestFiles(captureFolder, names, (size_t)settings.filesTried)) {
        if (platform::SignalStopRequested()) {
            why = "stopped by the station's stop signal";
            break;
        }
        if (deadlineMs > 0 && platform::SteadyMillis() >= deadlineMs) {
            char text[96];
            // The text quotes the setting while the test uses deadlineMs, so the caller must
            // derive the deadline from that same limit.
            std::snprintf(text, sizeof text, "its time limit of %.0f s has passed",
                          settings.timeLimitSeconds);
            why = text;
            break;
        }
        CalibrationRequest q;
        // One path per request: the files are calibrated separately, not combined.
        q.ffPaths = {path};
        q.calFolder = calFolder;
        q.camera = camera;
        q.order = settings.order;
        q.magLimit = settings.magLimit;
        q.maxResidualArcmin = settings.maxResidualArcmin;
        q.indexFolder = kDefaultIndexFolder;
        q.startCal = startCal;
        q.deadlineMs = deadlineMs;
        CalibrationOutcome o = CalibrateCamera(q, out);
        if (o.written) {
            // Without a '/' find_last_of gives npos, and npos + 1 wraps to 0, which keeps the
            // whole path as the name.
            std::string name = o.calPath.substr(o.calPath.find_last_of('/') + 1);
            std::snprintf(line, sizeof line,
                          " Night calibration camera %03d: %s written from %d stars, residual %.3f arcmin\n",
                          (int)camera, name.c_str(), (int)o.report.used, o.report.rmsArcmin);
            result.written = true;
            result.calPath = o.calPath;
            result.line = line;
            return result;
        }
        why = o.message;
    }
    // The reason names the file and every failed limit, which may not fit a fixed buffer; the line must
    // keep its line break.
    std::snprintf(line, sizeof line, " Night calibration camera %03d: no new CAL file (", (int)camera);
    result.line = line + why + ")\n";
    return result;
}

} // namespace astro
