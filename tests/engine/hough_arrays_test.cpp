// Hough look-up tables: the rho grid per image size, the angle set with its hash, the rho and along
// tables against the line geometry, the extents, the block neighbours and the slant offsets.
#include "engine/dimensions.h"
#include "engine/engine_state.h"
#include "engine/hough_arrays.h"
#include "setup_fixture.h"

#include <cmath>

using namespace engine;
using setup_test::PrepareEngine;

namespace {

void BuildTables(int nrow, int ncol, const std::map<int, std::string>& values = {}) {
    PrepareEngine(nrow, ncol, values);
    ASSERT_EQ(ScanDimensionsValidate(), 0);
    Preset_Hough_Arrays();
    Preset_Block_Neighbours();
    Preset_Presum();
}

int16_t KphiOf(int deltarow, int deltacol) {
    return state.kphi[231 + 32 * deltarow + deltacol];
}

TEST(HoughArrays, RhoGridPerImageSize) {
    struct Case {
        int nrow, ncol;
        int nrhohalf, nrho;
        float rhomax;
        int rhobits, rhoscale;
    } cases[] = {
        {480, 640, 533, 1067, 399.75f, 4, 16},   {488, 720, 579, 1159, 434.25f, 4, 16},
        {240, 320, 266, 533, 199.5f, 5, 32},     {720, 1280, 979, 1959, 734.25f, 4, 16},
        {1080, 1920, 1468, 2937, 1101.0f, 3, 8},
    };
    for (const Case& c : cases) {
        BuildTables(c.nrow, c.ncol);
        EXPECT_EQ(state.nrhohalf, c.nrhohalf) << c.nrow;
        EXPECT_EQ(state.nrho, c.nrho) << c.nrow;
        EXPECT_FLOAT_EQ(state.rhomax, c.rhomax) << c.nrow;
        EXPECT_EQ(state.rhobits, c.rhobits) << c.nrow;
        EXPECT_EQ(state.rhoscale, c.rhoscale) << c.nrow;
        EXPECT_EQ(state.houghcells, c.nrho * 72);
        EXPECT_FLOAT_EQ(state.rhovalue[0], -c.rhomax);
        EXPECT_FLOAT_EQ(state.rhovalue[c.nrhohalf], 0.0f);
        EXPECT_FLOAT_EQ(state.rhovalue[c.nrho - 1], c.rhomax);
    }
}

TEST(HoughArrays, AngleSetAndHash) {
    BuildTables(480, 640);
    ASSERT_EQ(state.nphi, 72);
    for (int m = 1; m < 72; ++m) EXPECT_LT(state.phideg[m - 1], state.phideg[m]);
    EXPECT_NEAR(state.phideg[0], -81.87, 0.005);
    EXPECT_FLOAT_EQ(state.phideg[71], 90.0f);

    // (1, 2) and (2, 4) share one angle; the opposite displacement gives the same line.
    EXPECT_EQ(KphiOf(1, 2), KphiOf(2, 4));
    EXPECT_EQ(KphiOf(1, 2), KphiOf(-1, -2));
    EXPECT_NEAR(state.phideg[KphiOf(1, 2)], 63.435, 0.001);
    EXPECT_NE(KphiOf(1, 2), KphiOf(2, 1));
    // Along a row: 90 degrees, the last index, never -90.
    for (int d = -7; d <= 7; ++d) EXPECT_EQ(KphiOf(0, d), 71) << d;
    EXPECT_EQ(KphiOf(1, -7), 0);
    EXPECT_EQ(KphiOf(-1, 7), 0);
    EXPECT_EQ(KphiOf(7, 0), KphiOf(-7, 0));
    EXPECT_FLOAT_EQ(state.phideg[KphiOf(7, 0)], 0.0f);
    // Entries that no displacement reaches hold the filler and index 0.
    EXPECT_FLOAT_EQ(state.hashphi[463], 1000.0f);
    EXPECT_EQ(state.kphi[500], 0);
    EXPECT_NEAR(state.cosphi[71], 0.0f, 1e-6);
    EXPECT_NEAR(state.sinphi[71], 1.0f, 1e-6);
}

TEST(HoughArrays, RowAndColumnTablesGiveTheRhoBinOfTheLine) {
    for (auto size : {std::pair{480, 640}, std::pair{240, 320}, std::pair{488, 720}, std::pair{1080, 1920}}) {
        BuildTables(size.first, size.second);
        const EngineState& e = state;
        int worst = 0;
        for (int r = 0; r < e.nrow; r += 7) {
            for (int c = 0; c < e.ncol; c += 11) {
                for (int m = 0; m < e.nphi; ++m) {
                    double phi = e.phideg[m] * 3.1415926 / 180.0;
                    double x = c - e.colcenter, y = e.rowcenter - r;
                    double rho = x * std::cos(phi) + y * std::sin(phi);
                    int expected = (int)std::floor((rho + e.rhomax) / e.rhostep + 0.5);
                    int bin = (e.rowrho[r][m] + e.colrho[c][m]) >> e.rhobits;
                    ASSERT_GE(bin, 0);
                    ASSERT_LT(bin, e.nrho);
                    worst = std::max(worst, std::abs(bin - expected));
                    ASSERT_NEAR(e.colalong[c][m] + e.rowalong[r][m], x * std::sin(phi) + y * std::cos(phi),
                                1e-3);
                }
            }
        }
        // Rounding each table to 1/rhoscale of a bin moves a value on a bin edge by at most one bin.
        EXPECT_LE(worst, 1) << size.first;
    }
}

TEST(HoughArrays, ExtentsPerAngle) {
    BuildTables(480, 640);
    EXPECT_NEAR(state.phiextent[71], 240.0f, 1e-3); // across the rows: half the height
    EXPECT_NEAR(state.phiextent[KphiOf(7, 0)], 320.0f, 1e-3);
    float a = 240.0f * state.sinphi[KphiOf(1, 2)], b = 320.0f * state.cosphi[KphiOf(1, 2)];
    EXPECT_NEAR(state.phiextent[KphiOf(1, 2)], std::sqrt(a * a + b * b), 1e-3);
    for (auto size : {std::pair{480, 640}, std::pair{240, 320}}) {
        BuildTables(size.first, size.second, {{44, "0"}});
        for (int m = 0; m < 72; ++m) EXPECT_FLOAT_EQ(state.phiextent[m], 876.0f);
    }
    // An image whose half diagonal passes the fixed extent keeps its corners.
    BuildTables(1080, 1920, {{44, "0"}});
    for (int m = 0; m < 72; ++m) EXPECT_FLOAT_EQ(state.phiextent[m], state.halfdiagonal);
    EXPECT_GT(state.halfdiagonal, 1100.0f);
}

TEST(HoughArrays, BlockNeighbours) {
    BuildTables(480, 640); // 120 x 160 blocks
    const EngineState& e = state;
    auto count = [&](int br, int bc, int j) { return e.blknbrcount[br][e.blknbroffset[bc] + j]; };
    auto rec = [&](int br, int bc, int j) { return e.blknbrrec[br][e.blknbrrecoffset[bc] + j]; };
    // Interior block: the nine neighbours in order, row stride maxblkcol.
    const int offsets[9][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    for (int j = 0; j < 9; ++j) {
        int expected = (50 + offsets[j][0]) * maxblkcol + 70 + offsets[j][1];
        EXPECT_EQ(count(50, 70, j), expected);
        EXPECT_EQ(rec(50, 70, j), expected);
    }
    // Top-left corner: the row above and the column left are outside.
    for (int j : {0, 1, 2, 3, 6}) {
        EXPECT_EQ(count(0, 0, j), maxblocks) << j;
        EXPECT_EQ(rec(0, 0, j), -1) << j;
    }
    EXPECT_EQ(count(0, 0, 4), 0);
    EXPECT_EQ(count(0, 0, 8), maxblkcol + 1);
    // Bottom-right corner (119, 159): the last block column is 159, not the table's last.
    for (int j : {2, 5, 6, 7, 8}) EXPECT_EQ(count(119, 159, j), maxblocks) << j;
    EXPECT_EQ(count(119, 159, 0), 118 * maxblkcol + 158);
    EXPECT_EQ(e.blknbroffset[3], 27);
    EXPECT_EQ(e.blknbrrowsize, 4);
    EXPECT_EQ(e.blknbreight, 8);
}

TEST(HoughArrays, SlantAnglesAndPresum) {
    BuildTables(480, 640, {{32, "0"}, {33, "21"}, {34, "10"}});
    const EngineState& e = state;
    const double pi = std::acos(-1.0);
    EXPECT_DOUBLE_EQ(e.angletable[0], -10 * pi / 180);
    EXPECT_NEAR(e.anglestep, pi / 180, 1e-15);
    EXPECT_NEAR(e.angletable[10], 0.0, 1e-12);
    EXPECT_NEAR(e.angletable[20], 10 * pi / 180, 1e-12);
    for (int i : {0, 1, 100, 719}) {
        EXPECT_EQ(e.presum[0][i], (int)(i * std::tan(10 * pi / 180) + 0.5)) << i;
        EXPECT_EQ(e.presum[20][i], e.presum[0][i]) << i; // symmetric angles, one offset table
        EXPECT_EQ(e.presum[10][i], 0) << i;
    }
    EXPECT_EQ(e.presum[0][719], 127);

    // A shift makes the offsets coarser; i << 6 passes 32767 at i = 512 and wraps negative.
    BuildTables(480, 640, {{32, "6"}, {33, "3"}, {34, "45"}});
    EXPECT_EQ(e.presum[0][1], 64);
    EXPECT_EQ(e.presum[0][511], 32704);
    EXPECT_LT(e.presum[0][512], 0);
}

TEST(HoughArrays, FewerThanThreeSlantAnglesStayFinite) {
    // With 1 or 2 angles there is no half-range to divide by: the step is 0 and every angle is the
    // first one (-angledegrees), so the tables hold finite values.
    for (const char* n : {"1", "2"}) {
        BuildTables(480, 640, {{32, "0"}, {33, n}, {34, "10"}});
        EXPECT_EQ(state.anglestep, 0.0) << n;
        for (int m = 0; m < state.settings.nangles; ++m) {
            EXPECT_DOUBLE_EQ(state.angletable[m], -10 * std::acos(-1.0) / 180) << n;
            EXPECT_EQ(state.presum[m][719], 127) << n;
        }
    }
}

TEST(HoughArrays, EqualSizesGiveIdenticalTables) {
    BuildTables(480, 640);
    std::vector<int16_t> colrho(&state.colrho[0][0], &state.colrho[0][0] + maxcol * maxnphi);
    std::vector<int16_t> rowrho(&state.rowrho[0][0], &state.rowrho[0][0] + maxrow * maxnphi);
    BuildTables(240, 320);
    BuildTables(480, 640);
    EXPECT_TRUE(std::equal(colrho.begin(), colrho.end(), &state.colrho[0][0]));
    EXPECT_TRUE(std::equal(rowrho.begin(), rowrho.end(), &state.rowrho[0][0]));
}

} // namespace
