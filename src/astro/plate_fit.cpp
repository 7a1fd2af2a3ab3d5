// Plate polynomial fitting and star matching (see plate_fit.h).
#include "astro/plate_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "astro/linear_solve.h"
#include "astro/plate_poly.h"
#include "astro/sky_coords.h"

namespace astro {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kArcmin = 180.0 * 60.0 / kPi; // arcminutes per radian

constexpr int kMaxTerms = 10;

int TermCount(int order) {
    return order == 3 ? 10 : order == 2 ? 6 : 3;
}

const int kTermDegree[kMaxTerms] = {0, 1, 1, 2, 2, 2, 3, 3, 3, 3};

// How far the optical centre of a wide lens is expected to lie from the image centre, as a fraction of
// the image's half diagonal (one standard deviation of the centre's pseudo-observations). A lens screwed
// over a small sensor sits a few per cent of the sensor's width off its centre: the development set's
// 89-degree camera has its optical centre 38 pixels (5% of the half diagonal) from the image centre,
// the same to a pixel in eight files of two nights. Twice that as one deviation leaves a centre the
// stars measure where they put it (it moved the development set's centres by 0.003 pixel), and holds
// it only where they cannot place it: a lens with little distortion, where the centre and the axis's
// place on the sky would otherwise trade off against each other.
constexpr double kLensCentreSigma = 0.1;

// Standard coordinates of a catalogue star around the record's tangent point.
bool StarStandard(const CalRecord& cal, double raDeg, double decDeg, double* xi, double* eta) {
    return RaDecToStandard(raDeg * kDeg, decDeg * kDeg, cal.raCenterRad, cal.decCenterRad, xi, eta);
}

// Residuals of every pair under the record, in arcminutes (standard coordinates) and pixels.
void Residuals(const CalRecord& cal, std::vector<PlateStar>* pairs) {
    for (PlateStar& p : *pairs) {
        double xi, eta, cxi, ceta;
        Polyxy2Standard(cal, &xi, &eta, p.x, p.y);
        if (!StarStandard(cal, p.ra, p.dec, &cxi, &ceta)) {
            p.resXi = p.resEta = p.resPixels = 1e9;
            continue;
        }
        p.resXi = (xi - cxi) * kArcmin;
        p.resEta = (eta - ceta) * kArcmin;
        double px, py;
        p.resPixels = StandardToPixel(cal, cxi, ceta, &px, &py) ? std::hypot(px - p.x, py - p.y) : 1e9;
    }
}

struct Predicted {
    double x, y;
    int32_t star; // index into the catalogue
};

std::vector<Predicted> Predict(const CalRecord& cal, const std::vector<CatalogueStar>& catalogue,
                               int32_t width, int32_t height, double margin) {
    std::vector<Predicted> out;
    for (size_t i = 0; i < catalogue.size(); ++i) {
        double xi, eta, x, y;
        if (!StarStandard(cal, catalogue[i].ra, catalogue[i].dec, &xi, &eta)) continue;
        if (!StandardToPixel(cal, xi, eta, &x, &y)) continue;
        if (x < -margin || y < -margin || x > width - 1 + margin || y > height - 1 + margin) continue;
        out.push_back({x, y, (int32_t)i});
    }
    return out;
}

// The statistics of the used pairs: rms in pixels and arcminutes, mean and spread in arcminutes.
void Summarise(PlateFitReport* r) {
    double sp = 0, sa = 0, s1 = 0;
    int n = 0;
    for (const PlateStar& p : r->stars) {
        if (!p.used) continue;
        double a = std::hypot(p.resXi, p.resEta);
        sp += p.resPixels * p.resPixels;
        sa += a * a;
        s1 += a;
        n++;
    }
    r->used = n;
    r->matched = (int32_t)r->stars.size();
    if (n == 0) return;
    r->rmsPixels = std::sqrt(sp / n);
    r->rmsArcmin = std::sqrt(sa / n);
    double mean = s1 / n;
    r->sigmaArcmin = std::sqrt(std::max(0.0, sa / n - mean * mean));
}

// The rms distance of the used pairs estimated from their median distance, so that a few wrong pairs
// do not widen it: for errors spread evenly in two dimensions the rms distance is 1.2 times the median
// distance.
double RobustRms(const std::vector<PlateStar>& pairs) {
    std::vector<double> d;
    for (const PlateStar& p : pairs)
        if (p.used) d.push_back(p.resPixels);
    if (d.empty()) return 0.0;
    std::nth_element(d.begin(), d.begin() + (long)(d.size() / 2), d.end());
    return 1.2 * d[d.size() / 2];
}

// Fits, rejects pairs beyond three times the rms (and beyond a floor of half a pixel), refits until
// nothing more is rejected. The rms that sets the limit is taken from the median (RobustRms), so that
// wrong pairs, which a wide field's first fits pick up in numbers, cannot raise the limit that is to
// throw them out. False when too few pairs remain.
bool FitRejecting(CalRecord* cal, int32_t order, std::vector<PlateStar>* pairs) {
    for (PlateStar& p : *pairs) p.used = true;
    for (int round = 0; round < 8; ++round) {
        if (!RecentrePlate(cal, order, *pairs)) return false;
        Residuals(*cal, pairs);
        double limit = std::max(0.5, 3.0 * RobustRms(*pairs));
        bool changed = false;
        for (PlateStar& p : *pairs) {
            bool keep = p.resPixels <= limit;
            if (keep != p.used) changed = true;
            p.used = keep;
        }
        if (!changed) return true;
    }
    return RecentrePlate(cal, order, *pairs);
}

// Pairs found stars within radius of the image centre with the nearest predicted catalogue star
// within tolerance, each catalogue star at most once (the nearest image star wins).
std::vector<PlateStar> Pair(const std::vector<FoundStar>& found, const std::vector<Predicted>& predicted,
                            const std::vector<CatalogueStar>& catalogue, double cx, double cy, double radius,
                            double tolerance) {
    std::vector<int> best(found.size(), -1);
    std::vector<double> bestDistance(found.size(), 1e300);
    std::unordered_map<int, int> takenBy; // predicted index -> found index
    for (size_t i = 0; i < found.size(); ++i) {
        if (std::hypot(found[i].x - cx, found[i].y - cy) > radius) continue;
        for (size_t j = 0; j < predicted.size(); ++j) {
            double d = std::hypot(found[i].x - predicted[j].x, found[i].y - predicted[j].y);
            if (d <= tolerance && d < bestDistance[i]) best[i] = (int)j, bestDistance[i] = d;
        }
        if (best[i] < 0) continue;
        auto it = takenBy.find(best[i]);
        if (it == takenBy.end()) {
            takenBy[best[i]] = (int)i;
        } else if (bestDistance[i] < bestDistance[it->second]) {
            best[it->second] = -1;
            it->second = (int)i;
        } else {
            best[i] = -1;
        }
    }
    std::vector<PlateStar> pairs;
    for (size_t i = 0; i < found.size(); ++i) {
        if (best[i] < 0) continue;
        const CatalogueStar& c = catalogue[(size_t)predicted[(size_t)best[i]].star];
        pairs.push_back({found[i].x, found[i].y, found[i].flux, c.ra, c.dec, c.mag, 0, 0, 0, true});
    }
    return pairs;
}

// Searches rotation, scale and shift of the image about its centre for the transform under which the
// most bright central image stars fall on predicted catalogue stars; returns those pairs.
std::vector<PlateStar> VotePairs(const std::vector<FoundStar>& found, const std::vector<Predicted>& predicted,
                                 const std::vector<CatalogueStar>& catalogue, double cx, double cy,
                                 double innerRadius, double diagonal, const MatchOptions& o) {
    std::vector<const FoundStar*> f;
    for (const FoundStar& s : found)
        if (std::hypot(s.x - cx, s.y - cy) <= innerRadius && f.size() < 40) f.push_back(&s);
    std::vector<const Predicted*> p;
    for (const Predicted& s : predicted) // brightest first: the catalogue is ordered by magnitude
        if (std::hypot(s.x - cx, s.y - cy) <= innerRadius * 1.3 + o.shiftSearch * diagonal && p.size() < 80)
            p.push_back(&s);
    const double bin = std::max(3.0, 0.008 * diagonal);
    const double maxShift = o.shiftSearch * diagonal + 2 * bin;
    const int nb = (int)std::ceil(2 * maxShift / bin) + 1;
    std::vector<uint16_t> votes((size_t)nb * nb);
    int bestCount = 0;
    std::vector<PlateStar> bestPairs;
    const double rotStep = std::max(0.25, std::min(1.0, bin / innerRadius / kDeg));
    const double scaleStep = std::max(0.005, bin / innerRadius);
    for (double rot = -o.rotationSearchDeg; rot <= o.rotationSearchDeg + 1e-9; rot += rotStep) {
        double c = std::cos(rot * kDeg), s = std::sin(rot * kDeg);
        for (double sc = 1.0 - o.scaleSearch; sc <= 1.0 + o.scaleSearch + 1e-9; sc += scaleStep) {
            std::fill(votes.begin(), votes.end(), 0);
            int peak = 0, peakBin = -1;
            for (const FoundStar* a : f) {
                double ux = a->x - cx, uy = a->y - cy;
                double tx = cx + sc * (c * ux - s * uy), ty = cy + sc * (s * ux + c * uy);
                for (const Predicted* b : p) {
                    double dx = b->x - tx, dy = b->y - ty;
                    if (std::fabs(dx) >= maxShift || std::fabs(dy) >= maxShift) continue;
                    int ix = (int)((dx + maxShift) / bin), iy = (int)((dy + maxShift) / bin);
                    int k = iy * nb + ix;
                    if (++votes[(size_t)k] > peak) peak = votes[(size_t)k], peakBin = k;
                }
            }
            if (peak < 3 || peak + 2 < bestCount) continue;
            // The shift of the peak bin; count the bright stars that land on a bright predicted star.
            double sx = (peakBin % nb + 0.5) * bin - maxShift, sy = (peakBin / nb + 0.5) * bin - maxShift;
            std::vector<FoundStar> moved;
            for (const FoundStar* a : f) {
                double ux = a->x - cx, uy = a->y - cy;
                FoundStar m = *a;
                m.x = cx + sc * (c * ux - s * uy) + sx;
                m.y = cy + sc * (s * ux + c * uy) + sy;
                moved.push_back(m);
            }
            std::vector<Predicted> bright;
            for (const Predicted* b : p) bright.push_back(*b);
            std::vector<PlateStar> pairs = Pair(moved, bright, catalogue, cx, cy, 1e300, 1.5 * bin);
            if ((int)pairs.size() > bestCount) {
                // Keep the image's own positions in the pairs.
                for (PlateStar& q : pairs)
                    for (size_t i = 0; i < moved.size(); ++i)
                        if (moved[i].x == q.x && moved[i].y == q.y) {
                            q.x = f[i]->x;
                            q.y = f[i]->y;
                            break;
                        }
                bestCount = (int)pairs.size();
                bestPairs = pairs;
            }
        }
    }
    return bestPairs;
}

// The radial model with as many of the terms k1, k2, k3 as the stars bear out. The corners lie beyond the
// farthest stars, where a term the stars do not need but are given swings away: its power 2i + 1 takes
// the little it was fitted to the stars' noise up by (rc / rs)^(2i + 1), rs the farthest star's and rc
// the corner's distance from the optical centre (a field whose stars stop at 0.6 of the way to every
// corner missed its corners by 48 arcminutes with all three terms fitted to a lens of two). Each count is
// fitted, and the count of least Bayesian information criterion, N ln(RSS / N) + p ln N over the N
// residual components and p numbers, is taken: a term is kept when it lowers the residual sum by more
// than the noise alone would (by a factor of N^(1/N) per number, 1.5% over two hundred stars).
bool FitRadialTermsTheStarsHold(WideLensModel* lens, const std::vector<LensPoint>& points,
                                double halfDiagonal, double priorX, double priorY, double priorSigma) {
    const double n = 2.0 * (double)points.size();
    double bestInformation = 1e300;
    WideLensModel m = *lens, best{};
    for (int terms = 0; terms <= 3; ++terms) {
        if (!FitWideLens(&m, points, terms, halfDiagonal, priorX, priorY, priorSigma)) continue;
        double rss = 0;
        for (const LensPoint& q : points) {
            double xi, eta;
            WideLensToStandard(m, q.x, q.y, &xi, &eta);
            const double w = 1.0 / (1.0 + q.xi * q.xi + q.eta * q.eta);
            rss += ((xi - q.xi) * (xi - q.xi) + (eta - q.eta) * (eta - q.eta)) * w * w;
        }
        const double information = n * std::log(std::max(rss, 1e-300) / n) + (8 + terms) * std::log(n);
        if (information < bestInformation) bestInformation = information, best = m;
    }
    if (!(bestInformation < 1e300)) return false;
    *lens = best;
    return true;
}

// The zenith in the frame of the record's tangent point at its calTime (wide_lens.h); zero for a record
// without its date, which cannot say where the horizon is.
void ZenithInTangentFrame(const CalRecord& cal, double z[3]) {
    z[0] = z[1] = z[2] = 0.0;
    if (cal.calTime.year < 1900) return;
    const double ra = GreenwichSiderealTime(capture::JulianDate(cal.calTime), cal.longitude) * kDeg;
    const double dec = cal.latitude * kDeg, d0 = cal.decCenterRad, dra = ra - cal.raCenterRad;
    z[0] = -std::cos(dec) * std::sin(dra);
    z[1] = std::cos(d0) * std::sin(dec) - std::sin(d0) * std::cos(dec) * std::cos(dra);
    z[2] = std::sin(d0) * std::sin(dec) + std::cos(d0) * std::cos(dec) * std::cos(dra);
}

// The wide-lens fit: the third order of the same stars into xiCoef and etaCoef (the file's plate
// polynomial for readers that do not know the radial model, and its scale and roll), then the radial
// model, started from the record's own when it has one and else from the third order's first-order part.
bool FitWideLensPlate(CalRecord* cal, const std::vector<PlateStar>& pairs) {
    WideLensModel lens = cal->lens;
    const bool had = cal->wideLens == 2;
    if (!FitPlatePolynomial(cal, 3, pairs)) return false;
    if (!had) {
        lens.centreX = cal->xCenter;
        lens.centreY = cal->yCenter;
        lens.axisXi = cal->xiCoef[0];
        lens.axisEta = cal->etaCoef[0];
        lens.linear[0] = cal->xiCoef[1];
        lens.linear[1] = cal->xiCoef[2];
        lens.linear[2] = cal->etaCoef[1];
        lens.linear[3] = cal->etaCoef[2];
        lens.radial[0] = lens.radial[1] = lens.radial[2] = 0.0;
    }
    ZenithInTangentFrame(*cal, lens.zenith);
    std::vector<LensPoint> points;
    for (const PlateStar& p : pairs) {
        double xi, eta;
        if (p.used && StarStandard(*cal, p.ra, p.dec, &xi, &eta)) points.push_back({p.x, p.y, xi, eta});
    }
    const double halfDiagonal = std::hypot(cal->xCenter, cal->yCenter);
    if (!FitRadialTermsTheStarsHold(&lens, points, halfDiagonal, cal->xCenter, cal->yCenter,
                                    kLensCentreSigma * halfDiagonal))
        return false;
    cal->lens = lens;
    cal->wideLens = 2;
    return true;
}

} // namespace

int32_t MinStarsForOrder(int32_t order) {
    return order >= kWideLensOrder ? 26 : order == 3 ? 16 : order == 2 ? 9 : 5;
}

bool RaDecToStandard(double ra, double dec, double a0, double d0, double* xi, double* eta) {
    double dra = ra - a0;
    double cosc = std::sin(d0) * std::sin(dec) + std::cos(d0) * std::cos(dec) * std::cos(dra);
    if (cosc <= 1e-6) return false;
    *xi = -std::cos(dec) * std::sin(dra) / cosc;
    *eta = (std::cos(d0) * std::sin(dec) - std::sin(d0) * std::cos(dec) * std::cos(dra)) / cosc;
    return true;
}

bool StandardToPixel(const CalRecord& cal, double xi, double eta, double* x, double* y) {
    // First-order start.
    double a = cal.xiCoef[1], b = cal.xiCoef[2], c = cal.etaCoef[1], d = cal.etaCoef[2];
    double det = a * d - b * c;
    if (std::fabs(det) < 1e-30) return false;
    double rx = xi - cal.xiCoef[0], ry = eta - cal.etaCoef[0];
    double dx = (d * rx - b * ry) / det, dy = (a * ry - c * rx) / det;
    double px = cal.xCenter + dx, py = cal.yCenter - dy;
    for (int it = 0; it < 40; ++it) {
        double x0, y0, x1, y1, x2, y2;
        const double h = 0.5;
        Polyxy2Standard(cal, &x0, &y0, px, py);
        Polyxy2Standard(cal, &x1, &y1, px + h, py);
        Polyxy2Standard(cal, &x2, &y2, px, py + h);
        double j11 = (x1 - x0) / h, j12 = (x2 - x0) / h, j21 = (y1 - y0) / h, j22 = (y2 - y0) / h;
        double dt = j11 * j22 - j12 * j21;
        if (std::fabs(dt) < 1e-30) return false;
        double ex = xi - x0, ey = eta - y0;
        double sx = (j22 * ex - j12 * ey) / dt, sy = (j11 * ey - j21 * ex) / dt;
        // Damped steps keep a strongly curved polynomial from throwing the iteration away.
        double len = std::hypot(sx, sy), maxStep = 200.0;
        if (len > maxStep) sx *= maxStep / len, sy *= maxStep / len;
        px += sx;
        py += sy;
        if (!std::isfinite(px) || !std::isfinite(py) || std::fabs(px) > 1e6 || std::fabs(py) > 1e6)
            return false;
        if (len < 1e-7) {
            *x = px;
            *y = py;
            return true;
        }
    }
    return false;
}

void PixelToRaDec(const CalRecord& cal, double x, double y, double* ra, double* dec) {
    double xi, eta;
    Polyxy2Standard(cal, &xi, &eta, x, y);
    StandardToRaDec(xi, eta, cal.raCenterRad, cal.decCenterRad, ra, dec);
}

bool RaDecToPixel(const CalRecord& cal, double ra, double dec, double* x, double* y) {
    double xi, eta;
    return RaDecToStandard(ra, dec, cal.raCenterRad, cal.decCenterRad, &xi, &eta) &&
           StandardToPixel(cal, xi, eta, x, y);
}

bool FitPlatePolynomial(CalRecord* cal, int32_t order, const std::vector<PlateStar>& pairs) {
    if (order >= kWideLensOrder) return FitWideLensPlate(cal, pairs);
    const int n = TermCount(order);
    int used = 0;
    for (const PlateStar& p : pairs) used += p.used ? 1 : 0;
    if (used < n + 2) return false;
    const double scale = std::max({cal->xCenter, cal->yCenter, 1.0});
    double nm[kMaxTerms][kMaxTerms] = {}, bx[kMaxTerms] = {}, by[kMaxTerms] = {};
    for (const PlateStar& p : pairs) {
        if (!p.used) continue;
        double xi, eta;
        if (!StarStandard(*cal, p.ra, p.dec, &xi, &eta)) continue;
        double t[kMaxTerms];
        PlateTerms((p.x - cal->xCenter) / scale, (cal->yCenter - p.y) / scale, t);
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) nm[r][c] += t[r] * t[c];
            bx[r] += t[r] * xi;
            by[r] += t[r] * eta;
        }
    }
    double nm2[kMaxTerms][kMaxTerms];
    std::memcpy(nm2, nm, sizeof nm);
    double cx[kMaxTerms], cy[kMaxTerms];
    if (!SolveLinear(nm, bx, n, cx) || !SolveLinear(nm2, by, n, cy)) return false;
    for (int k = 0; k < kMaxTerms; ++k) {
        double f = k < n ? 1.0 / std::pow(scale, kTermDegree[k]) : 0.0;
        cal->xiCoef[k] = k < n ? cx[k] * f : 0.0;
        cal->etaCoef[k] = k < n ? cy[k] * f : 0.0;
    }
    cal->fitorder = order;
    cal->wideLens = 0;
    return true;
}

bool RecentrePlate(CalRecord* cal, int32_t order, const std::vector<PlateStar>& pairs) {
    std::unique_ptr<CalRecord> keep = std::make_unique<CalRecord>(*cal);
    // The wide-lens model carries its own axis, so the tangent point is settled by the third order and
    // the lens is fitted once, at the end, from the lens the record had.
    for (int round = 0; round < 3; ++round) {
        if (!FitPlatePolynomial(cal, std::min(order, 3), pairs)) {
            *cal = *keep;
            return false;
        }
        double ra, dec;
        PixelToRaDec(*cal, cal->xCenter, cal->yCenter, &ra, &dec);
        cal->raCenterRad = ra;
        cal->decCenterRad = dec;
        cal->raCenter = ra / kDeg;
        cal->decCenter = dec / kDeg;
    }
    if (order >= kWideLensOrder && keep->wideLens == 2) {
        cal->lens = keep->lens;
        cal->wideLens = 2;
    }
    return FitPlatePolynomial(cal, order, pairs);
}

bool MatchAndFitPlate(CalRecord* cal, int32_t order, int32_t width, int32_t height,
                      const std::vector<FoundStar>& found, const std::vector<CatalogueStar>& catalogue,
                      const MatchOptions& options, PlateFitReport* report) {
    std::unique_ptr<CalRecord> work = std::make_unique<CalRecord>(*cal);
    const double cx = cal->xCenter, cy = cal->yCenter;
    const double halfDiagonal = std::hypot(width / 2.0, height / 2.0);
    const double diagonal = 2 * halfDiagonal;

    std::vector<Predicted> predicted = Predict(*work, catalogue, width, height, 0.2 * width);
    // The bright stars of the centre first; a sparse field takes in more of the image.
    std::vector<PlateStar> pairs;
    double voteRadius = 0;
    for (double fraction : {0.45, 0.7, 1.01}) {
        voteRadius = fraction * halfDiagonal;
        pairs = VotePairs(found, predicted, catalogue, cx, cy, voteRadius, diagonal, options);
        if ((int)pairs.size() >= 2 * MinStarsForOrder(1)) break;
    }
    if ((int)pairs.size() < MinStarsForOrder(1) || !FitRejecting(work.get(), 1, &pairs)) return false;

    // Grow outwards: each stage predicts every catalogue star through the latest fit and pairs the image
    // stars out to a larger radius, with a tolerance that allows for the fit's extrapolation. A third
    // order asked for may become the wide-lens order once the pairs reach the outer field.
    const double stages[] = {0.45, 0.6, 0.75, 0.9, 1.01, 1.01, 1.01, 1.01};
    const int32_t highest = order == 3 ? kWideLensOrder : order;
    double fittedRadius = voteRadius;
    double rms = 2.0;
    int32_t fitted = 1;
    for (double stage : stages) {
        double radius = stage * halfDiagonal;
        double tolerance = std::max(2.5, 4.0 * rms) + 0.06 * std::max(0.0, radius - fittedRadius);
        // Paired through the extrapolated fit, the outer stars of the stage may be off by more than the
        // tolerance and take a wrong neighbour; the stage is paired again through its own fit (now an
        // interpolation) with the tolerance of its own residual until the pairs stop changing.
        for (int pass = 0; pass < 3; ++pass) {
            predicted = Predict(*work, catalogue, width, height, 0.05 * width);
            std::vector<PlateStar> next = Pair(found, predicted, catalogue, cx, cy, radius, tolerance);
            int32_t o = highest;
            // The centre alone carries the higher terms only with plenty of stars; the wide-lens terms
            // only from the outer field, where they are measured rather than extrapolated.
            const int32_t needed = stage < 0.7 ? 2 : 1;
            if (o == kWideLensOrder && stage < 0.85) o = 3;
            while (o > 1 && (int32_t)next.size() < MinStarsForOrder(o) * needed)
                o = o == kWideLensOrder ? 3 : o - 1;
            std::unique_ptr<CalRecord> trial = std::make_unique<CalRecord>(*work);
            if ((int32_t)next.size() < MinStarsForOrder(o) || !FitRejecting(trial.get(), o, &next)) break;
            const bool same = pass > 0 && next.size() == pairs.size();
            *work = *trial;
            pairs = next;
            fitted = o;
            fittedRadius = radius;
            rms = RobustRms(pairs);
            const double settled = std::max(2.5, 4.0 * rms);
            if (same && tolerance <= settled * 1.01) break;
            tolerance = settled;
        }
    }
    // The wide-lens model is kept only when it takes the residual well below the third order's over
    // the same stars: with eleven numbers against the third order's twenty it cannot follow noise
    // better, so on a field the third order describes it comes out no better, and a fifth less is the
    // lens, not the noise.
    if (fitted == kWideLensOrder) {
        std::vector<PlateStar> cubicPairs = pairs;
        std::unique_ptr<CalRecord> cubic = std::make_unique<CalRecord>(*work);
        if (FitRejecting(cubic.get(), 3, &cubicPairs)) {
            std::vector<PlateStar> samePairs = pairs;
            for (PlateStar& p : samePairs) p.used = true;
            Residuals(*cubic, &samePairs);
            std::vector<PlateStar> wideSame = pairs;
            for (PlateStar& p : wideSame) p.used = true;
            Residuals(*work, &wideSame);
            if (!(RobustRms(wideSame) < 0.8 * RobustRms(samePairs))) {
                *work = *cubic;
                pairs = cubicPairs;
                fitted = 3;
            }
        }
    }
    if (fitted != order && !(order == 3 && fitted == kWideLensOrder)) return false;
    report->found = (int32_t)found.size();
    report->order = fitted;
    report->stars = pairs;
    Summarise(report);
    if (report->used < MinStarsForOrder(fitted)) return false;
    *cal = *work;
    return true;
}

} // namespace astro
