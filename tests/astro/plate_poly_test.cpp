// The plate polynomial, its inverse fit and the Jacobi decomposition behind it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>

#include "astro/astro.h"
#include "astro/astro_test_util.h"

using namespace astro;

namespace {

// These tests run a pixel through the plate polynomial to get xi and eta, then fit the inverse
// polynomial and check that it leads back to the pixel offset. The last ones call the column
// rotation routine directly and check its results and its sweep count. Plate supplies the shared
// start: a value-initialised record with an order and a centre at (320, 240), so a test sets only
// the coefficients it needs and the rest stay zero.
std::unique_ptr<CalRecord> Plate(int order) {
    auto rec = std::make_unique<CalRecord>();
    rec->fitorder = order;
    rec->xCenter = 320.0;
    rec->yCenter = 240.0;
    return rec;
}

} // namespace

TEST(Polyxy2Standard, CentreGivesTheConstantTerms) {
    auto rec = Plate(3);
    // Each coefficient is nonzero, so a term that failed to vanish at dx = dy = 0 would change the
    // sum. The zero products add nothing, which is why the exact comparisons below hold.
    for (int i = 0; i < 10; i++) {
        rec->xiCoef[i] = 0.1 * (i + 1);
        rec->etaCoef[i] = -0.3 * (i + 1);
    }
    double xi, eta;
    Polyxy2Standard(*rec, &xi, &eta, 320.0, 240.0);
    EXPECT_EQ(xi, 0.1);
    EXPECT_EQ(eta, -0.3);
}

TEST(Polyxy2Standard, RowsCountDownwards) {
    auto rec = Plate(1);
    rec->xiCoef[1] = 1.0;  // xi = dx
    rec->etaCoef[2] = 1.0; // eta = dy
    double xi, eta;
    // dx = 322 - 320 = 2, but dy = 240 - 241 = -1: y is subtracted from the centre, so eta grows
    // towards the top of the image.
    Polyxy2Standard(*rec, &xi, &eta, 322.0, 241.0); // two columns right, one row below the centre
    EXPECT_EQ(xi, 2.0);
    EXPECT_EQ(eta, -1.0);
}

TEST(Polyxy2Standard, EachOrderAddsItsTerms) {
    // dx = 2, dy = 3: terms 1, 2, 3, 4, 6, 9, 8, 12, 18, 27.
    const double terms[10] = {1, 2, 3, 4, 6, 9, 8, 12, 18, 27};
    for (int order = 1; order <= 3; order++) {
        auto rec = Plate(order);
        for (int i = 0; i < 10; i++) {
            rec->xiCoef[i] = 1.0;
            // Alternating signs make eta differ from xi, so mixing up the two coefficient arrays
            // would show. The expected pairs (xi, eta) are (6, 2), (25, -5) and (90, -18) for
            // orders 1, 2 and 3.
            rec->etaCoef[i] = i % 2 == 0 ? 1.0 : -1.0;
        }
        // An order uses the first 3, 6 or 10 coefficients. Those past n are set too, so reading
        // one term too many fails the test.
        int n = order == 1 ? 3 : order == 2 ? 6 : 10;
        double xiSum = 0, etaSum = 0;
        for (int i = 0; i < n; i++) {
            xiSum += terms[i];
            etaSum += i % 2 == 0 ? terms[i] : -terms[i];
        }
        double xi, eta;
        Polyxy2Standard(*rec, &xi, &eta, 322.0, 237.0);
        EXPECT_DOUBLE_EQ(xi, xiSum) << order;
        EXPECT_DOUBLE_EQ(eta, etaSum) << order;
    }
}

TEST(Polyxy2StandardDeathTest, UnsupportedOrderEndsTheProgram) {
    // The statement runs in a child process, because the call ends the program. Death tests match
    // stderr only, so dup2 sends stdout there for the message to be seen.
    EXPECT_EXIT(
        {
            astro_test::EmptyConsole();
            dup2(2, 1);
            static CalRecord rec{};
            rec.fitorder = 4;
            double xi;
            double eta;
            Polyxy2Standard(rec, &xi, &eta, 1.0, 1.0);
        },
        testing::ExitedWithCode(1), astro_test::Literal(" fitorder 4 not implemented in Polyxy2Standard\n"));
}

TEST(Compute_Inverse_PolyDeathTest, UnsupportedOrderEndsTheProgram) {
    // The inverse fit checks the order itself: the expected message carries its own name, not that
    // of Polyxy2Standard. Order 0 covers the low side of the supported range 1 to 3.
    EXPECT_EXIT(
        {
            astro_test::EmptyConsole();
            dup2(2, 1);
            static CalRecord rec{};
            rec.fitorder = 0;
            Compute_Inverse_Poly(&rec);
        },
        testing::ExitedWithCode(1),
        astro_test::Literal(" fitorder 0 not implemented in Compute_Inverse_Poly\n"));
}

TEST(Compute_Inverse_Poly, FirstOrderPlateInvertsInOneSweepWithoutWarning) {
    auto rec = Plate(1);
    rec->xiCoef[1] = 0.001;
    rec->etaCoef[2] = 0.001;
    for (int i = 3; i < 10; i++) rec->xInvCoef[i] = 7.0; // entries beyond the order are left alone
    // The sweep limit warning goes to stdout, so an empty capture shows that the decomposition
    // converged.
    testing::internal::CaptureStdout();
    Compute_Inverse_Poly(rec.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(rec->inverseReady, 1);
    // With xi = 0.001 dx the inverse is dx = 1000 xi, and likewise for eta, so each array has a
    // single nonzero entry.
    const double x[3] = {0, 1000, 0}, y[3] = {0, 0, 1000};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(rec->xInvCoef[i], x[i], 1e-9) << i;
        EXPECT_NEAR(rec->yInvCoef[i], y[i], 1e-9) << i;
    }
    EXPECT_EQ(rec->xInvCoef[3], 7.0);

    // The same normal matrix decomposed directly: its columns are already orthogonal.
    double n[10][10] = {{0}};
    n[0][0] = 121;
    n[1][1] = n[2][2] = 121 * 0.32 * 0.32 * 4; // any diagonal
    double w[10][10], s[10], v[10][10];
    testing::internal::CaptureStdout();
    // A return value of 1 means that the first sweep found nothing left to rotate.
    EXPECT_EQ(SingularValueDecomposition(n, w, s, v, 3), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Compute_Inverse_Poly, ThirdOrderInverseReturnsToThePixel) {
    // A rotated plate with some cubic distortion, about 6 arcminutes per pixel.
    auto rec = Plate(3);
    const double a = 0.00177, b = 0.0003;
    rec->xiCoef[1] = a;
    rec->xiCoef[2] = b;
    rec->etaCoef[1] = -b;
    rec->etaCoef[2] = a;
    // The cubic terms must be large enough to matter. At dx = 280, dy = 210 they change xi by
    // 3e-11 * 280 * (280^2 + 210^2), about 0.001, which is more than half a pixel and well above
    // the 0.05 tolerance below.
    rec->xiCoef[6] = -3e-11;
    rec->xiCoef[8] = -3e-11;
    rec->etaCoef[7] = -3e-11;
    rec->etaCoef[9] = -3e-11;
    Compute_Inverse_Poly(rec.get());
    for (double x : {40.0, 320.0, 600.0}) {
        for (double y : {30.0, 240.0, 450.0}) {
            double xi, eta;
            Polyxy2Standard(*rec, &xi, &eta, x, y);
            // The inverse coefficients follow the same term order as the forward ones, with xi and
            // eta in place of dx and dy.
            const double t[10] = {1,         xi,           eta,           xi * xi,        xi * eta,
                                  eta * eta, xi * xi * xi, xi * xi * eta, xi * eta * eta, eta * eta * eta};
            double dx = 0, dy = 0;
            for (int i = 0; i < 10; i++) {
                dx += rec->xInvCoef[i] * t[i];
                dy += rec->yInvCoef[i] * t[i];
            }
            EXPECT_NEAR(dx, x - 320.0, 0.05) << x << "," << y;
            // The inverse yields offsets from the centre, not pixel positions, and dy keeps its
            // upward sign.
            EXPECT_NEAR(dy, 240.0 - y, 0.05) << x << "," << y;
        }
    }
}

TEST(SingularValueDecomposition, OrthogonalisesTheColumns) {
    // Only the upper left 3 x 3 block is used, as the last argument says. Columns 0 and 1 have the
    // dot product 4*1 + 1*3 + 2*0.5 = 8, so rotations are needed and the sweep count must exceed
    // 1.
    const double a[10][10] = {{4, 1, 2}, {1, 3, 0.5}, {2, 0.5, 5}};
    double w[10][10], s[10], v[10][10];
    int sweeps = SingularValueDecomposition(a, w, s, v, 3);
    EXPECT_GT(sweeps, 1);
    EXPECT_LE(sweeps, 31);
    for (int j = 0; j < 3; j++) {
        for (int k = j + 1; k < 3; k++) {
            double p = 0;
            for (int r = 0; r < 3; r++) p += w[r][j] * w[r][k];
            EXPECT_NEAR(p, 0.0, 1e-9) << j << k;
        }
        // A V = W.
        for (int r = 0; r < 3; r++) {
            double av = 0;
            for (int i = 0; i < 3; i++) av += a[r][i] * v[i][j];
            // This ties v to w: v has to collect the same rotations that made the columns of w
            // orthogonal.
            EXPECT_NEAR(av, w[r][j], 1e-12);
        }
    }
}

TEST(SingularValueDecomposition, WarnsWhenTheSweepLimitIsReached) {
    // The NaN enters the dot product of the two columns, which then cannot pass as small enough,
    // so the sweeps run on to the limit.
    double a[10][10] = {{1, 2}, {3, std::numeric_limits<double>::quiet_NaN()}};
    double w[10][10], s[10], v[10][10];
    testing::internal::CaptureStdout();
    int sweeps = SingularValueDecomposition(a, w, s, v, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: Reached maximum number of sweeps (30) in SVD routine...\n");
    // A count one past the limit of 30 is how a caller can tell that the routine did not converge.
    EXPECT_EQ(sweeps, 31);
}
