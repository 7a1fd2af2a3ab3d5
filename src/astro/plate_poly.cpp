// The plate polynomial of a CAL file and its least-squares inverse, solved by a one-sided Jacobi
// decomposition of the normal equations.
#include "astro/plate_poly.h"

#include <cmath>
#include <cstdio>

#include "platform/exit.h"

namespace astro {

namespace {

// Number of terms of a plate polynomial of the given order, 0 for an order that is not supported.
int TermCount(int32_t order) {
    return order == 1 ? 3 : order == 2 ? 6 : order == 3 ? 10 : 0;
}

[[noreturn]] void FitorderFatal(const char* format, int32_t order) {
    char message[128];
    std::snprintf(message, sizeof message, format, (long)order);
    platform::FatalWaitExit(message, 1);
}

} // namespace

void Polyxy2Standard(const CalRecord& cal, double* xi, double* eta, double x, double y) {
    double dx = x - cal.xCenter;
    double dy = cal.yCenter - y;
    const double* a = cal.xiCoef;
    const double* b = cal.etaCoef;
    *xi = 0.0;
    *eta = 0.0;
    // The blocks accumulate: a fitorder of 3 runs through all three, so each block adds only the
    // terms of its own degree.
    if (cal.fitorder >= 1) {
        *xi = a[0] + a[1] * dx + a[2] * dy;
        *eta = b[0] + b[1] * dx + b[2] * dy;
    }
    if (cal.fitorder >= 2) {
        *xi += a[3] * dx * dx + a[4] * dx * dy + a[5] * dy * dy;
        *eta += b[3] * dx * dx + b[4] * dx * dy + b[5] * dy * dy;
    }
    if (cal.fitorder >= 3) {
        *xi += a[6] * dx * dx * dx + a[7] * dx * dx * dy + a[8] * dx * dy * dy + a[9] * dy * dy * dy;
        *eta += b[6] * dx * dx * dx + b[7] * dx * dx * dy + b[8] * dx * dy * dy + b[9] * dy * dy * dy;
    }
    // This result replaces the polynomial sums above, and the lens model is given the raw pixel
    // position instead of dx and dy.
    if (cal.fitorder == 3 && cal.wideLens == 2) {
        WideLensToStandard(cal.lens, x, y, xi, eta);
        return;
    }
    if (cal.fitorder == 3 && cal.wideLens == 1) {
        double t[kWideTerms];
        WideTerms(dx, dy, t);
        for (int k = 0; k < kWideTerms; ++k) {
            *xi += cal.xiWide[k] * t[k];
            *eta += cal.etaWide[k] * t[k];
        }
    }
    if (TermCount(cal.fitorder) == 0)
        FitorderFatal(" fitorder %li not implemented in Polyxy2Standard\n", cal.fitorder);
}

// Rotates pairs of columns of w until they are orthogonal and applies the same rotations to v, so
// w = a v holds after each step.
int SingularValueDecomposition(const double a[][10], double w[][10], double s[10], double v[][10], int n) {
    const int sweepLimit = n < 120 ? 30 : n / 4;
    // Threshold on squared column lengths, relative to s[0]; for n = 10 it is 1e-28.
    const double e2 = n * 10.0 * 1e-15 * 1e-15;
    for (int r = 0; r < n; r++) {
        for (int c = 0; c < n; c++) {
            w[r][c] = a[r][c];
            v[r][c] = r == c ? 1.0 : 0.0;
        }
        s[r] = 0.0;
    }
    int rank = n;
    int sweeps = 0;
    int pending = 1;
    while (pending != 0 && sweeps <= sweepLimit) {
        sweeps += 1;
        // Counts the column pairs of this sweep, 45 for rank 10, and drops by one for each pair
        // that needs no rotation. The loop therefore ends after a sweep that changed nothing,
        // which also means that s matches the final columns of w.
        pending = rank * (rank - 1) / 2;
        for (int j = 0; j < rank - 1; j++) {
            for (int k = j + 1; k < rank; k++) {
                double p = 0.0, qa = 0.0, qb = 0.0;
                for (int i = 0; i < n; i++) {
                    p += w[i][j] * w[i][k];
                    qa += w[i][j] * w[i][j];
                    qb += w[i][k] * w[i][k];
                }
                s[j] = qa;
                s[k] = qb;
                double c, sn;
                if (qa >= qb) {
                    // Skips a pair whose longer column is negligible or that is already
                    // orthogonal. This also keeps the divisions below from meeting qa = 0, or t =
                    // 0 when the columns are equally long and p is 0.
                    if (qa <= e2 * s[0] || std::fabs(p) <= 1e-16 * qa) {
                        pending -= 1;
                        continue;
                    }
                    // With qa = qb = 2 and p = 1, q is 0.5, h is 0 and t is 1, so c and sn are
                    // both about 0.707; the new squared lengths are 3 and 1, with the longer
                    // column first.
                    double q = p / qa;
                    double h = 1.0 - qb / qa;
                    double t = std::sqrt(4.0 * q * q + h * h);
                    c = std::sqrt((1.0 + h / t) / 2.0);
                    sn = q / (t * c);
                } else {
                    // Column k is longer here, so the rotation also moves the greater length to
                    // column j. With p = 0 it gives sn = 1 and c = 0, a plain exchange with one
                    // sign change. Such a pair stays pending, which forces another sweep.
                    double q = p / qb;
                    double h = qa / qb - 1.0;
                    double t = std::sqrt(4.0 * q * q + h * h);
                    sn = std::sqrt((1.0 - h / t) / 2.0);
                    if (q < 0.0) sn = -sn;
                    c = q / (t * sn);
                }
                for (int i = 0; i < n; i++) {
                    double wj = w[i][j], wk = w[i][k];
                    w[i][j] = c * wj + sn * wk;
                    w[i][k] = c * wk - sn * wj;
                    double vj = v[i][j], vk = v[i][k];
                    v[i][j] = c * vj + sn * vk;
                    v[i][k] = c * vk - sn * vj;
                }
            }
        }
        while (rank > 2 && s[rank - 1] <= 1e-16 * s[0] + 1e-32) rank -= 1;
    }
    if (sweeps > sweepLimit)
        std::printf("Warning: Reached maximum number of sweeps (%d) in SVD routine...\n", sweepLimit);
    return sweeps;
}

void Compute_Inverse_Poly(CalRecord* cal) {
    const int n = TermCount(cal->fitorder);
    if (n == 0) FitorderFatal(" fitorder %li not implemented in Compute_Inverse_Poly\n", cal->fitorder);

    double normal[10][10] = {{0}};
    double bx[10] = {0}, by[10] = {0};
    // Index 5 falls on the plate centre: with xCenter = 1000 the columns run from 0 to 2000 in
    // steps of 200. The 121 samples outnumber the at most 10 unknowns.
    for (int i = 0; i <= 10; i++) {
        for (int j = 0; j <= 10; j++) {
            double x = i * cal->xCenter / 5.0;
            double y = j * cal->yCenter / 5.0;
            double xi, eta;
            Polyxy2Standard(*cal, &xi, &eta, x, y);
            double X = x - cal->xCenter;
            double Y = cal->yCenter - y;
            double row[10];
            PlateTerms(xi, eta, row);
            for (int r = 0; r < n; r++) {
                // Sums the normal equations: the polynomial terms are taken in xi and eta, and the
                // pixel offsets X and Y are the values to reproduce.
                for (int c = 0; c < n; c++) normal[r][c] += row[r] * row[c];
                bx[r] += row[r] * X;
                by[r] += row[r] * Y;
            }
        }
    }

    double w[10][10], s[10], v[10][10];
    SingularValueDecomposition(normal, w, s, v, n);

    // Both axes share one decomposition, since only the right-hand side differs.
    for (int side = 0; side < 2; side++) {
        const double* b = side == 0 ? bx : by;
        double* coef = side == 0 ? cal->xInvCoef : cal->yInvCoef;
        double t[10];
        for (int i = 0; i < n; i++) {
            double sum = 0.0;
            for (int r = 0; r < n; r++) sum += w[r][i] * b[r];
            // s already holds squared lengths, so a single division completes the projection on
            // column i; a zero column contributes nothing instead of dividing by zero.
            t[i] = s[i] > 0.0 ? sum / s[i] : 0.0;
        }
        for (int j = 0; j < n; j++) {
            double sum = 0.0;
            for (int i = 0; i < n; i++) sum += v[j][i] * t[i];
            coef[j] = sum;
        }
    }
    cal->inverseReady = 1;
}

void WideTerms(double u, double v, double t[kWideTerms]) {
    // For u = 1 and v = 2, r2 is 5, r4 is 25 and r6 is 125, giving the terms 25, 125, 25, 50, 125,
    // 250.
    double r2 = u * u + v * v, r4 = r2 * r2, r6 = r4 * r2;
    t[0] = r4;
    t[1] = r6;
    t[2] = u * r4;
    t[3] = v * r4;
    t[4] = u * r6;
    t[5] = v * r6;
}

void PlateTerms(double u, double v, double t[10]) {
    t[0] = 1.0;
    t[1] = u;
    t[2] = v;
    t[3] = u * u;
    t[4] = u * v;
    t[5] = v * v;
    t[6] = u * u * u;
    t[7] = u * u * v;
    t[8] = u * v * v;
    t[9] = v * v * v;
}

} // namespace astro
