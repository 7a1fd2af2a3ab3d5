// Stars at given places for the simulated sky camera: a stars file (for example the catalogue's stars
// drawn through a CAL file by KVR_Calibrate's `stars` command) replaces the random star field, so a
// calibration made from the simulated picture has a known answer.
#include <cmath>
#include <cstdio>
#include <fstream>

#include "platform/sim_sky.h"

namespace platform {

namespace {

// Far more than any sky shows to a video camera; a file beyond it is not a star list.
constexpr size_t kMaxFixedStars = 200000;

} // namespace

bool SimSkyReadStarsFile(const std::string& path, SimSkyOptions* o, std::string* error) {
    std::ifstream f(path);
    if (!f) {
        *error = "sim option stars=" + path + ": cannot open the stars file";
        return false;
    }
    std::string line;
    int number = 0;
    o->fixedStars.clear();
    o->fixedStarsGiven = true;
    o->starsFile = path;
    while (std::getline(f, line)) {
        ++number;
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        SimSkyOptions::FixedStar s;
        char extra;
        const int n = std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %c", &s.x, &s.y, &s.amplitude, &s.vx,
                                  &s.vy, &extra);
        // A star moves by well under a pixel a second on any camera (the sky turns by 15 arcseconds).
        if ((n != 3 && n != 5) || !std::isfinite(s.x) || !std::isfinite(s.y) ||
            !(s.amplitude >= 0.0 && s.amplitude <= 1e6) ||
            !(std::fabs(s.vx) <= 10.0 && std::fabs(s.vy) <= 10.0)) {
            *error = "sim option stars=" + path + ": line " + std::to_string(number) +
                     " is not \"column row amplitude [columns/s rows/s]\"";
            return false;
        }
        if (n == 3) s.vx = s.vy = 0.0;
        if (o->fixedStars.size() >= kMaxFixedStars) {
            *error = "sim option stars=" + path + ": more than " + std::to_string(kMaxFixedStars) + " stars";
            return false;
        }
        o->fixedStars.push_back(s);
    }
    return true;
}

void SimSkyStarStamp(double x, double y, double amplitude, int32_t* left, int32_t* top, float stamp[49]) {
    const double sigma = 1.1; // point-spread of a star, pixels
    *left = (int32_t)std::floor(x + 0.5) - 3;
    *top = (int32_t)std::floor(y + 0.5) - 3;
    for (int j = 0; j < 49; ++j) {
        double dx = *left + j % 7 - x, dy = *top + j / 7 - y;
        stamp[j] = (float)(amplitude * std::exp(-(dx * dx + dy * dy) / (2.0 * sigma * sigma)));
    }
}

void SimSkyPlaceFixedStars(SimSky& sky) {
    if (!sky.options.fixedStarsGiven) return;
    sky.stars.clear();
    for (const SimSkyOptions::FixedStar& f : sky.options.fixedStars) {
        if (f.vx == 0.0 && f.vy == 0.0 &&
            (f.x < -3 || f.y < -3 || f.x > sky.width + 3 || f.y > sky.height + 3))
            continue;
        SimSky::Star s{};
        s.twinkle = 0.1f;
        s.moving = f.vx != 0.0 || f.vy != 0.0;
        s.cx = f.x;
        s.cy = f.y;
        s.amplitude = f.amplitude;
        s.vx = f.vx;
        s.vy = f.vy;
        SimSkyStarStamp(f.x, f.y, f.amplitude, &s.x, &s.y, s.stamp);
        sky.stars.push_back(s);
    }
}

} // namespace platform
