// Small dense linear systems of the plate and lens fits: Gaussian elimination with partial pivoting on
// fixed-size arrays (nothing allocated), of which the first n rows and columns are used.
#pragma once
#include <cmath>
#include <utility>

namespace astro {

// Solves the n x n system a x = b, overwriting a and b; false when it is singular (or not finite).
template <int N> bool SolveLinear(double (&a)[N][N], double (&b)[N], int n, double (&x)[N]) {
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        if (!(std::fabs(a[p][c]) > 1e-300)) return false;
        if (p != c) {
            for (int k = 0; k < n; ++k) std::swap(a[c][k], a[p][k]);
            std::swap(b[c], b[p]);
        }
        for (int r = c + 1; r < n; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < n; ++k) a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < n; ++k) s -= a[r][k] * x[k];
        x[r] = s / a[r][r];
    }
    return true;
}

} // namespace astro
