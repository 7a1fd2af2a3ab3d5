// The radial model of a wide lens and its fit (see wide_lens.h).
#include "astro/wide_lens.h"

#include <algorithm>
#include <cmath>

#include "astro/linear_solve.h"

namespace astro {

namespace {

constexpr int kParams = 11;

// Farthest angle from the axis the model draws (radians, 86 degrees): the tangent plane ends at 90, and a
// pixel far outside the image (a fit's first trial steps, the inverse's search) must not reach it.
constexpr double kMaxTheta = 1.5;

// The model's numbers scaled by the half diagonal S to order one: centre / S, axis, L S, k1 S^2, k2 S^4,
// k3 S^6.
void ToParams(const WideLensModel& m, double s, double p[kParams]) {
    p[0] = m.centreX / s;
    p[1] = m.centreY / s;
    p[2] = m.axisXi;
    p[3] = m.axisEta;
    for (int i = 0; i < 4; ++i) p[4 + i] = m.linear[i] * s;
    p[8] = m.radial[0] * s * s;
    p[9] = m.radial[1] * s * s * s * s;
    p[10] = m.radial[2] * s * s * s * s * s * s;
}

void FromParams(const double p[kParams], double s, WideLensModel* m) {
    m->centreX = p[0] * s;
    m->centreY = p[1] * s;
    m->axisXi = p[2];
    m->axisEta = p[3];
    for (int i = 0; i < 4; ++i) m->linear[i] = p[4 + i] / s;
    m->radial[0] = p[8] / (s * s);
    m->radial[1] = p[9] / (s * s * s * s);
    m->radial[2] = p[10] / (s * s * s * s * s * s);
}

// The weighted residuals of the points (and the centre's two pseudo-observations) under the numbers p.
// A residual in standard coordinates is taken back to an angle on the sky by cos^2 of the catalogue
// place's distance from the tangent point (the tangent plane stretches a radial step by 1 / cos^2).
void Residuals(const double p[kParams], double s, const WideLensModel& base,
               const std::vector<LensPoint>& points, double priorX, double priorY, double priorWeight,
               std::vector<double>* r) {
    WideLensModel m = base; // the zenith is not fitted
    FromParams(p, s, &m);
    r->clear();
    for (const LensPoint& q : points) {
        double xi, eta;
        WideLensToStandard(m, q.x, q.y, &xi, &eta);
        double w = 1.0 / (1.0 + q.xi * q.xi + q.eta * q.eta);
        r->push_back((xi - q.xi) * w);
        r->push_back((eta - q.eta) * w);
    }
    r->push_back((m.centreX - priorX) * priorWeight);
    r->push_back((m.centreY - priorY) * priorWeight);
}

double Cost(const std::vector<double>& r) {
    double c = 0;
    for (double v : r) c += v * v;
    return c;
}

} // namespace

void WideLensToStandard(const WideLensModel& m, double x, double y, double* xi, double* eta) {
    const double u = x - m.centreX, v = m.centreY - y;
    const double r2 = u * u + v * v;
    const double g = 1.0 + r2 * (m.radial[0] + r2 * (m.radial[1] + r2 * m.radial[2]));
    const double bigP = (m.linear[0] * u + m.linear[1] * v) * g;
    const double bigQ = (m.linear[2] * u + m.linear[3] * v) * g;
    const double theta = std::hypot(bigP, bigQ);
    const double t = theta < 1e-12 ? 1.0 : std::tan(std::min(theta, kMaxTheta)) / theta;
    double d[3] = {t * bigP, t * bigQ, 1.0};
    // The rotation about k = z x n (n the axis's direction) by the angle between the tangent point and the
    // axis takes the axis's tangent plane to the record's.
    const double a = m.axisXi, b = m.axisEta, off = std::hypot(a, b);
    if (off > 0) {
        const double n = std::sqrt(1.0 + off * off), c = 1.0 / n, sn = off / n;
        const double kx = -b / off, ky = a / off; // k's z component is 0
        const double kd = kx * d[0] + ky * d[1];
        const double cross[3] = {ky * d[2], -kx * d[2], kx * d[1] - ky * d[0]};
        for (int i = 0; i < 3; ++i)
            d[i] = d[i] * c + cross[i] * sn + (i == 0 ? kx : i == 1 ? ky : 0.0) * kd * (1 - c);
    }
    const double* z = m.zenith;
    if (z[0] != 0 || z[1] != 0 || z[2] != 0) {
        // The pixel sees the star lifted by the air: its true place lies lower, away from the zenith.
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (double& c : d) c /= len;
        const double up = std::clamp(d[0] * z[0] + d[1] * z[1] + d[2] * z[2], -1.0, 1.0);
        double toward[3] = {z[0] - up * d[0], z[1] - up * d[1], z[2] - up * d[2]};
        const double tl = std::sqrt(toward[0] * toward[0] + toward[1] * toward[1] + toward[2] * toward[2]);
        if (tl > 1e-12) {
            const double r = Refraction(std::asin(up));
            for (int i = 0; i < 3; ++i) d[i] = d[i] * std::cos(r) - toward[i] / tl * std::sin(r);
        }
    }
    *xi = d[0] / d[2];
    *eta = d[1] / d[2];
}

double Refraction(double apparentElevation) {
    // Bennett's formula, R = cot(h + 7.31 / (h + 4.4)) arcminutes for h in degrees, good to 0.07 arcminute
    // from the horizon up, for 10 C and 1010 hPa; held at its value 1 degree below the horizon, which a
    // camera sees only as ground.
    const double h = std::max(apparentElevation * 57.29577951308232, -1.0);
    return 1.0 / std::tan((h + 7.31 / (h + 4.4)) / 57.29577951308232) / 60.0 / 57.29577951308232;
}

bool FitWideLens(WideLensModel* m, const std::vector<LensPoint>& points, int radialTerms, double normRadius,
                 double priorX, double priorY, double priorSigma) {
    // The free numbers: the first n, the radial terms beyond radialTerms held at zero.
    const int n = kParams - 3 + std::clamp(radialTerms, 0, 3);
    if ((int)points.size() < n + 2 || !(normRadius > 0) || !(priorSigma > 0)) return false;
    const double s = normRadius;
    double p[kParams];
    ToParams(*m, s, p);
    for (int i = n; i < kParams; ++i) p[i] = 0.0;
    // The centre's pseudo-observations weigh as a star measured to half a pixel (a star finder's
    // centroid) would against an offset of priorSigma pixels: radians of half a pixel per priorSigma.
    const double pixelRadians =
        std::sqrt(std::fabs(m->linear[0] * m->linear[3] - m->linear[1] * m->linear[2]));
    const double priorWeight = 0.5 * pixelRadians / priorSigma;
    std::vector<double> r, rt;
    Residuals(p, s, *m, points, priorX, priorY, priorWeight, &r);
    double cost = Cost(r);
    if (!std::isfinite(cost)) return false;
    const size_t nr = r.size();
    std::vector<double> jac(nr * kParams);
    double lambda = 1e-3;
    bool settled = false;
    for (int it = 0; it < 100 && !settled; ++it) {
        for (int j = 0; j < n; ++j) {
            const double h = 1e-7 * std::max(1.0, std::fabs(p[j]));
            double q[kParams];
            std::copy(p, p + kParams, q);
            q[j] += h;
            Residuals(q, s, *m, points, priorX, priorY, priorWeight, &rt);
            for (size_t i = 0; i < nr; ++i) jac[i * kParams + j] = (rt[i] - r[i]) / h;
        }
        double jtj[kParams][kParams] = {}, jtr[kParams] = {};
        for (size_t i = 0; i < nr; ++i) {
            const double* row = &jac[i * kParams];
            for (int a = 0; a < n; ++a) {
                jtr[a] -= row[a] * r[i];
                for (int b = 0; b < n; ++b) jtj[a][b] += row[a] * row[b];
            }
        }
        // Marquardt's steps: raise the damping until a step lowers the cost.
        bool stepped = false;
        for (int tries = 0; tries < 12 && !stepped; ++tries) {
            double a[kParams][kParams], b[kParams], delta[kParams];
            for (int i = 0; i < n; ++i) {
                for (int k = 0; k < n; ++k) a[i][k] = jtj[i][k];
                a[i][i] += lambda * std::max(jtj[i][i], 1e-30);
                b[i] = jtr[i];
            }
            if (!SolveLinear(a, b, n, delta)) {
                lambda *= 10;
                continue;
            }
            double q[kParams];
            std::copy(p, p + kParams, q);
            for (int i = 0; i < n; ++i) q[i] = p[i] + delta[i];
            Residuals(q, s, *m, points, priorX, priorY, priorWeight, &rt);
            const double c = Cost(rt);
            if (std::isfinite(c) && c <= cost) {
                // Settled when a step lowers the cost by less than a part in ten billion: the numbers
                // then move by far less than the stars' noise can tell.
                settled = cost - c <= 1e-10 * cost;
                std::copy(q, q + kParams, p);
                r.swap(rt);
                cost = c;
                lambda = std::max(lambda / 10, 1e-9);
                stepped = true;
            } else {
                lambda *= 10;
            }
        }
        if (!stepped) settled = true; // no step lowers the cost: at the minimum within rounding
    }
    WideLensModel fitted = *m;
    FromParams(p, s, &fitted);
    double xi, eta;
    WideLensToStandard(fitted, priorX, priorY, &xi, &eta);
    if (!std::isfinite(cost) || !std::isfinite(xi) || !std::isfinite(eta)) return false;
    *m = fitted;
    return true;
}

} // namespace astro
