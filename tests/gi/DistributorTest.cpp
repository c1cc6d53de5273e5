/*
 * Checks the tables of directional cells that getDistributor hands out for a type (0 or 1), a cone
 * angle in radians and a requested resolution. The tests fetch a table and compare its cells,
 * weights, samples, tangents or index lookup with closed formulas or with each other. Tables are
 * shared, so an equal request gives back the same object, and a check on the first request's angle
 * needs a resolution that no earlier request has used. Cells are numbered row by row: index = row
 * * phiCount + column.
 */
#include "gi/Distributor.h"

#include "core/MersenneTwister.h"
#include "GITestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using gitest::captureOutput;
using V3 = kx::Vec3<float>;

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.2831855f;

// The resolution is a target, not the exact cell count. The expected values fit rows =
// sqrt(resolution / pi), rounded and at least 1, then columns = pi * rows, rounded. For 1000 that
// is 17.8, so 18 rows, then 56.5, so 57 columns and 1026 cells.
TEST(Distributor, CellCountsFollowTheRequestedResolution) {
    struct Case {
        int32_t type;
        uint32_t resolution;
        int32_t rows;
        int32_t columns;
    };
    const Case cases[] = {{0, 1, 1, 3}, {0, 0, 1, 3}, {1, 0, 1, 3}, {0, 1000, 18, 57}, {1, 100, 6, 19}, {1, 64, 5, 16}};
    for (const Case& c : cases) {
        const kx::Distributor* d = kx::getDistributor(c.type, kPi, c.resolution);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->getThetaCount(), c.rows) << c.resolution;
        EXPECT_EQ(d->getPhiCount(), c.columns) << c.resolution;
        EXPECT_EQ(d->cellCount, c.rows * c.columns);
        EXPECT_EQ(d->cells.size(), static_cast<size_t>(d->cellCount));
    }
}

TEST(Distributor, WeightsAddUpToTheCapAndCentresHaveUnitLength) {
    struct Case {
        int32_t type;
        float cone;
        float solidAngle;
    };
    // A solidAngle of 0 marks a row whose cap is worked out below as 2 * pi * (1 - cos(cone / 2));
    // for kPi / 2 that is about 1.84.
    const Case cases[] = {{0, kPi, 2 * kPi}, {1, kPi, 2 * kPi}, {1, kTwoPi, 4 * kPi}, {1, kPi / 2, 0}};
    for (const Case& c : cases) {
        const kx::Distributor* d = kx::getDistributor(c.type, c.cone, 300);
        ASSERT_NE(d, nullptr);
        const float expected = c.solidAngle > 0 ? c.solidAngle : 2 * kPi * (1 - std::cos(c.cone / 2));
        EXPECT_NEAR(d->solidAngle, expected, 1e-5f);
        double sum = 0;
        for (const kx::DistributorCell& cell : d->cells) {
            sum += cell.weight;
            EXPECT_NEAR(cell.direction.length(), 1.0f, 1e-5f);
        }
        EXPECT_NEAR(sum, expected, 1e-3) << c.type << " " << c.cone;
    }
}

TEST(Distributor, FullSphereCellsBelowTheBaseHaveNoCosine) {
    const kx::Distributor* cos = kx::getDistributor(0, kTwoPi, 200);
    const kx::Distributor* area = kx::getDistributor(1, kTwoPi, 200);
    ASSERT_NE(cos, nullptr);
    ASSERT_NE(area, nullptr);
    EXPECT_FLOAT_EQ(cos->capHeight, 2.0f);
    int horizontal = 0;
    for (const kx::DistributorCell& cell : cos->cells)
        if (cell.direction.z == 0.0f) {
            ++horizontal;
            EXPECT_EQ(cell.cosine, 0.0f);
        }
    // Without at least one horizontal cell the cosine check in the loop would never have run.
    EXPECT_GT(horizontal, 0);
    int below = 0;
    for (const kx::DistributorCell& cell : area->cells)
        if (cell.direction.z < 0) {
            ++below;
            EXPECT_EQ(cell.cosine, 0.0f);
        } else {
            EXPECT_FLOAT_EQ(cell.cosine, cell.direction.z);
        }
    // Holds only when the rows split evenly at the equator. A resolution that gives an odd row
    // count would leave a middle row that is not below it.
    EXPECT_EQ(below * 2, area->cellCount);
}

TEST(Distributor, KeysKeepTheirTextButEqualKeysOfOtherParametersGetTheirOwnTables) {
    // The key holds the type from bit 28, whole degrees from bit 19 and the resolution below them.
    EXPECT_EQ(kx::makeDistributorKey(1, kPi, 100), (1 << 28) + (180 << 19) + 100);
    EXPECT_EQ(kx::makeDistributorKey(0, 9.0f, 7), (0 << 28) + (0 << 19) + 7); // clamped to 360 degrees, wrapped
    EXPECT_EQ(kx::makeDistributorKey(0, -1.0f, 7), 7);
    // Same whole degree: one object, built with the first request's angle.
    const kx::Distributor* a = kx::getDistributor(1, 3.1415927f, 77);
    // 3.15 radians is 180.48 degrees, which falls on the same whole degree, 180, as the request
    // above.
    EXPECT_EQ(kx::getDistributor(1, 3.15f, 77), a);
    EXPECT_FLOAT_EQ(a->coneAngle, 3.1415927f);
    // Cone 0 and the full sphere share a key, not a table.
    const kx::Distributor* none = kx::getDistributor(1, 0.0f, 50);
    const kx::Distributor* sphere = kx::getDistributor(1, kTwoPi, 50);
    // 360 degrees wraps to 0 in the key, so the lookup has to compare more than the key to tell
    // these two apart.
    EXPECT_EQ(none->key, sphere->key);
    EXPECT_NE(none, sphere);
    EXPECT_FLOAT_EQ(sphere->solidAngle, 4 * kPi);
    EXPECT_FLOAT_EQ(none->solidAngle, 0.0f);
    // A resolution spilling into the angle bits collides with a 1-degree cone.
    const kx::Distributor* wide = kx::getDistributor(0, 0.0f, 1u << 19);
    const kx::Distributor* narrow = kx::getDistributor(0, kPi / 180.0f, 0);
    EXPECT_EQ(wide->key, narrow->key);
    EXPECT_NE(wide, narrow);
    EXPECT_NE(wide->cellCount, narrow->cellCount);
}

TEST(Distributor, UnknownTypeIsAnErrorAndBuildsNothing) {
    const std::string printed = captureOutput([] { EXPECT_EQ(kx::getDistributor(2, kPi, 10), nullptr); });
    EXPECT_NE(printed.find("getDistributor(): Distributor type not found"), std::string::npos);
    EXPECT_NE(kx::getDistributor(1, kPi, 10), nullptr);
}

TEST(Distributor, EquiarealCellIndexFindsTheCellOfEveryCentreAndSample) {
    for (const float cone : {kPi, kTwoPi, 1.0f}) {
        const kx::Distributor* d = kx::getDistributor(1, cone, 150);
        kx::MersenneTwister random;
        random.seed(7);
        for (int32_t i = 0; i < d->cellCount; ++i) {
            // Centre and random sample must both map back to the index they came from, which ties
            // getCellIndex to the numbering used by cells and sampleCell.
            EXPECT_EQ(d->getCellIndex(d->cells[static_cast<size_t>(i)].direction), i) << cone;
            EXPECT_EQ(d->getCellIndex(d->sampleCell(random, i)), i) << cone;
        }
    }
    const kx::Distributor* hemi = kx::getDistributor(1, kPi, 150);
    EXPECT_EQ(hemi->getCellIndex(V3(0, 0, 1)), 0);
    // First cell of the last row. Resolution 150 gives 7 rows of 22 columns, so this is 6 * 22 =
    // 132. Directions under the hemisphere are pulled up into this row.
    const int32_t lastRow = (hemi->thetaCount - 1) * hemi->phiCount;
    EXPECT_GE(hemi->getCellIndex(V3(1, 0.01f, -0.5f)), lastRow);
    EXPECT_EQ(hemi->getCellIndex(V3(0, 0, -1)), lastRow);
    // Directions that are not unit, as a damaged photon file gives them:
    // still a cell of the distributor.
    const float huge = 1.7e38f, inf = std::numeric_limits<float>::infinity();
    for (const V3& odd : {V3(0, 0, huge), V3(0, 0, -huge), V3(0, 0, inf), V3(0, 0, -inf), V3(huge, -huge, 0.5f),
                          V3(inf, -inf, 0), V3(-inf, 0, 0), V3(0, 0, std::numeric_limits<float>::quiet_NaN())}) {
        const int32_t cell = hemi->getCellIndex(odd);
        EXPECT_GE(cell, 0);
        EXPECT_LT(cell, hemi->cellCount);
    }
}

TEST(Distributor, CosineWeightedSamplesStayInTheirCell) {
    const kx::Distributor* d = kx::getDistributor(0, kPi, 120);
    kx::MersenneTwister random;
    random.seed(11);
    for (int32_t i = 0; i < d->cellCount; ++i) {
        const V3 s = d->sampleCell(random, i);
        const float u = 1.0f - s.z * s.z; // sin^2 of the polar angle
        float v = std::atan2(s.y, s.x) / kTwoPi;
        // atan2 returns angles from -pi to pi, while columns count from 0 to a full turn, so
        // negative fractions move up by one turn.
        if (v < 0) v += 1.0f;
        const int32_t row = i / d->phiCount;
        const int32_t column = i % d->phiCount;
        // Rows are equal steps in sin^2 and columns equal steps in azimuth. Resolution 120 gives 6
        // rows of 19, so cell 20 is row 1, column 1, with u from 1/6 to 2/6 and v from 1/19 to
        // 2/19.
        EXPECT_GE(u, float(row) / float(d->thetaCount) - 1e-5f);
        EXPECT_LE(u, float(row + 1) / float(d->thetaCount) + 1e-5f);
        EXPECT_GE(v, float(column) / float(d->phiCount) - 1e-5f);
        EXPECT_LE(v, float(column + 1) / float(d->phiCount) + 1e-5f);
    }
}

TEST(Distributor, TangentsOfAWholeCellMatchTheTable) {
    for (const int32_t type : {0, 1}) {
        const kx::Distributor* d = kx::getDistributor(type, kPi, 90);
        for (int32_t i = 0; i < d->cellCount; ++i) {
            const int32_t row = i / d->phiCount;
            const int32_t column = i % d->phiCount;
            V3 phi;
            V3 theta;
            // The bounds are fractions of the whole table, start corner first and then end corner,
            // each as theta before phi. The two results come in the opposite order, phi before
            // theta.
            d->getCellTangents(float(row) / float(d->thetaCount), float(column) / float(d->phiCount),
                               float(row + 1) / float(d->thetaCount), float(column + 1) / float(d->phiCount), phi,
                               theta);
            const kx::DistributorCell& cell = d->cells[static_cast<size_t>(i)];
            for (uint16_t k = 0; k < 3; ++k) {
                EXPECT_NEAR(phi[k], cell.phiTangent[k], 1e-4f) << type << " cell " << i;
                EXPECT_NEAR(theta[k], cell.thetaTangent[k], 1e-4f) << type << " cell " << i;
            }
            EXPECT_NEAR(cell.phiTangent.dot(cell.direction), 0.0f, 1e-5f);
        }
    }
}

} // namespace
