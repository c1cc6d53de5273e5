/*
 * Compares the spherical harmonics routines with closed forms, an accurate quadrature and
 * hand-worked sums. The basis is tested first, from angles through normalisation to ten bands, and
 * the rotation case builds on it by evaluating the basis in both frames. Coefficients lie in the
 * order l * (l + 1) + m, so indices 1, 2 and 3 follow y, z and x. Random directions come from
 * generators with fixed seeds, so a failure repeats.
 */
#include "shading/SphericalHarmonics.h"

#include "core/FloatMatrix.h"
#include "core/MersenneTwister.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using V3 = kx::Vec3<float>;
constexpr float kPi = std::numbers::pi_v<float>;

std::vector<float> basisAt(const V3& d, int bands, bool signless = true) {
    std::vector<float> y;
    EXPECT_TRUE(kx::evalSHBasisDirection(y, d, bands, signless));
    return y;
}

// Picks z evenly between -1 and 1, which spreads points evenly over the sphere, then an azimuth.
// Draws of 0.5 and 0.25 give z = 0, a = pi / 2 and the point (0, 1, 0). The fmax keeps rounding
// from handing sqrt a negative number.
V3 randomUnit(kx::MersenneTwister& rng) {
    const float z = 2.0f * rng.nextFloat() - 1.0f;
    const float a = 2.0f * kPi * rng.nextFloat();
    const float r = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
    return V3(r * std::cos(a), r * std::sin(a), z);
}

// A random right-handed orthonormal frame (rows of a rotation matrix).
void randomFrame(kx::MersenneTwister& rng, V3& U, V3& V, V3& W) {
    W = randomUnit(rng);
    W.coordinateSystem(U, V);
    const float a = 2.0f * kPi * rng.nextFloat();
    const V3 u = U * std::cos(a) + V * std::sin(a);
    // V is rebuilt from W and u, which makes U x V = W whatever the handedness of the pair above.
    // u needs the old U and V, hence the temporary.
    V = vec3Cross(W, u);
    U = u;
}

float dot9(const float* c, const std::vector<float>& y) {
    float s = 0;
    for (int i = 0; i < kx::kSh3Count; ++i) s += c[i] * y[static_cast<size_t>(i)];
    return s;
}

TEST(SphericalHarmonics, DirectionToSphericalAnglesAndPoles) {
    struct Row {
        V3 d;
        float phi, theta;
    };
    // phi runs from 0 to 2 pi, so -y gives 3 pi / 2 and not -pi / 2. At the poles the azimuth is
    // undefined and pi is the fixed answer.
    const Row rows[] = {
        {V3(1, 0, 0), 0.0f, kPi / 2},           {V3(0, 1, 0), kPi / 2, kPi / 2},
        {V3(-1, 0, 0), kPi, kPi / 2},           {V3(0, -1, 0), 3 * kPi / 2, kPi / 2},
        {V3(0, 0, 1), kPi, 0.0f},               {V3(0, 0, -1), kPi, kPi},
        {V3(0, 0, 1.0000001f), kPi, 0.0f}, // z beyond 1 is clamped
    };
    for (const Row& r : rows) {
        float phi = -1, theta = -1;
        kx::directionToSpherical(r.d, phi, theta);
        EXPECT_NEAR(phi, r.phi, 1e-5f) << vec3ToString(r.d);
        EXPECT_NEAR(theta, r.theta, 1e-5f) << vec3ToString(r.d);
    }
}

TEST(SphericalHarmonics, NormalizationMatchesTheStoredTable) {
    struct Row {
        int l, m;
        float k;
    };
    const Row rows[] = {{0, 0, 0.2820948f}, {1, -1, 0.3454941f}, {1, 0, 0.4886025f},
                        {1, 1, 0.3454941f}, {2, -2, 0.1287581f}, {2, -1, 0.2575161f},
                        {2, 0, 0.6307831f}, {10, 10, 8.28786e-10f}};
    // The ratio is compared because the values span about nine orders of magnitude: for (10, 10)
    // an absolute tolerance of 2e-6 would accept even 0.
    for (const Row& r : rows)
        EXPECT_NEAR(kx::shNormalization(r.l, r.m) / r.k, 1.0f, 2e-6f) << r.l << "," << r.m;
    EXPECT_EQ(kx::shNormalization(11, 0), 0.0f);
    EXPECT_EQ(kx::shNormalization(2, 3), 0.0f);
}

TEST(SphericalHarmonics, OneBandIsConstantAndTwoBandsAtThePole) {
    kx::MersenneTwister rng(7);
    for (int i = 0; i < 20; ++i) {
        const std::vector<float> y = basisAt(randomUnit(rng), 1);
        ASSERT_EQ(y.size(), 1u);
        EXPECT_NEAR(y[0], 0.2820948f, 1e-7f);
    }
    // At the pole sin(theta) is 0, so the two functions of order -1 and 1 vanish whatever azimuth
    // is used, and only index 2, the z function, is left in the second band.
    const std::vector<float> y = basisAt(V3(0, 0, 1), 2);
    ASSERT_EQ(y.size(), 4u);
    EXPECT_NEAR(y[0], 0.2820948f, 1e-7f);
    EXPECT_NEAR(y[1], 0.0f, 1e-7f);
    EXPECT_NEAR(y[2], 0.4886025f, 1e-7f);
    EXPECT_NEAR(y[3], 0.0f, 1e-7f);
}

// The first nine functions in Cartesian form; without `signless` the odd
// orders carry the Condon-Shortley minus sign.
TEST(SphericalHarmonics, ThreeBandsFollowTheCartesianForms) {
    kx::MersenneTwister rng(11);
    for (const bool signless : {true, false}) {
        const float odd = signless ? 1.0f : -1.0f;
        for (int i = 0; i < 20; ++i) {
            const V3 d = randomUnit(rng);
            const std::vector<float> y = basisAt(d, 3, signless);
            const float expected[9] = {0.2820948f,
                                       odd * 0.4886025f * d.y,
                                       0.4886025f * d.z,
                                       odd * 0.4886025f * d.x,
                                       1.0925484f * d.x * d.y,
                                       odd * 1.0925484f * d.y * d.z,
                                       0.3153916f * (3 * d.z * d.z - 1),
                                       odd * 1.0925484f * d.x * d.z,
                                       0.5462742f * (d.x * d.x - d.y * d.y)};
            for (int k = 0; k < 9; ++k)
                EXPECT_NEAR(y[static_cast<size_t>(k)], expected[k], 2e-5f) << "index " << k << " signless " << signless;
        }
    }
}

// Gauss-Legendre in cos(theta) with 20 nodes and 40 azimuths integrates the
// product of any two functions of up to 10 bands exactly, so the basis must
// come out orthonormal to float precision; a slip in the Legendre recursion
// or the normalisation of a high band shows here.
TEST(SphericalHarmonics, TenBandsAreOrthonormal) {
    constexpr int kNodes = 20;
    constexpr int kAzimuths = 40;
    double nodes[kNodes], weights[kNodes];
    for (int i = 0; i < kNodes; ++i) {
        // Newton's method for the roots of the Legendre polynomial of degree 20, starting from the
        // usual cosine estimate, which is close enough for each i to reach its own root.
        double x = std::cos(std::numbers::pi * (i + 0.75) / (kNodes + 0.5));
        double dp = 0;
        for (int it = 0; it < 100; ++it) {
            // The three-term recursion leaves P20(x) in p1 and P19(x) in p0; at k = 2 it gives (3
            // * x * x - 1) / 2. The derivative below needs both.
            double p0 = 1, p1 = x;
            for (int k = 2; k <= kNodes; ++k) {
                const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            dp = kNodes * (x * p1 - p0) / (x * x - 1);
            const double dx = p1 / dp;
            x -= dx;
            if (std::fabs(dx) < 1e-15) break;
        }
        nodes[i] = x;
        weights[i] = 2 / ((1 - x * x) * dp * dp);
    }
    constexpr int n = kx::kShMaxBands * kx::kShMaxBands;
    std::vector<double> gram(n * n, 0.0);
    std::vector<float> y;
    for (int i = 0; i < kNodes; ++i)
        for (int j = 0; j < kAzimuths; ++j) {
            const float theta = static_cast<float>(std::acos(nodes[i]));
            const float phi = static_cast<float>(2 * std::numbers::pi * (j + 0.5) / kAzimuths);
            ASSERT_TRUE(kx::shEvalBasis(y, phi, theta, kx::kShMaxBands, true));
            // The Gauss weights sum to 2 and the azimuth step is 2 pi / 40, so the total is 4 pi,
            // the area of the sphere. No sin(theta) is needed because the integration runs over
            // cos(theta).
            const double w = weights[i] * 2 * std::numbers::pi / kAzimuths;
            for (int a = 0; a < n; ++a)
                for (int b = a; b < n; ++b) gram[a * n + b] += w * y[static_cast<size_t>(a)] * y[static_cast<size_t>(b)];
        }
    for (int a = 0; a < n; ++a)
        for (int b = a; b < n; ++b)
            ASSERT_NEAR(gram[a * n + b], a == b ? 1.0 : 0.0, 2e-4) << "functions " << a << " and " << b;
}

TEST(SphericalHarmonics, BandCountsOutsideOneToTenAreRefused) {
    // Starts with five entries so that y.empty() shows the refused call cleared old contents.
    std::vector<float> y(5, 1.0f);
    for (const int bands : {0, -1, 11, 1000}) {
        EXPECT_FALSE(kx::shEvalBasis(y, 0.0f, 0.0f, bands, true)) << bands;
        EXPECT_TRUE(y.empty());
    }
    EXPECT_TRUE(kx::evalSHBasisDirection(y, V3(0, 0, 1), 10, true));
    EXPECT_EQ(y.size(), 100u);
}

TEST(SphericalHarmonics, ElementaryRotationsTurnTheLinearBand) {
    // The x function (index 3) turned by +90 degrees about z is the y
    // function, about y it is -z; the y function about x is z.
    struct Row {
        void (*rotate)(float*, const float*, float);
        int from, to;
        float sign;
    };
    const Row rows[] = {{kx::shRotateZ, 3, 1, 1.0f}, {kx::shRotateY, 3, 2, -1.0f}, {kx::shRotateX, 1, 2, 1.0f}};
    for (const Row& r : rows) {
        // out starts uninitialised, so the rotation has to write all nine entries, zeros included.
        float in[9] = {}, out[9];
        in[r.from] = 1.0f;
        r.rotate(out, in, kPi / 2);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(out[k], k == r.to ? r.sign : 0.0f, 1e-6f) << r.from << "->" << k;
    }
}

TEST(SphericalHarmonics, RotationIntoTheWorldFrameChangesNothing) {
    float r[9], g[9], b[9];
    for (int k = 0; k < 9; ++k) {
        r[k] = 0.1f * static_cast<float>(k + 1);
        g[k] = -0.2f * static_cast<float>(k);
        b[k] = 0.05f * static_cast<float>(k * k);
    }
    float orR[9], orG[9], orB[9];
    kx::shRotateRGB(orR, orG, orB, r, g, b, V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, 1));
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(orR[k], r[k], 1e-6f);
        EXPECT_NEAR(orG[k], g[k], 1e-6f);
        EXPECT_NEAR(orB[k], b[k], 1e-6f);
    }
}

// The rotated sets evaluated at a direction's frame coordinates give the
// original functions at the world direction, for general frames and for
// frames whose pole lies along +y or -y (the second set of angles). The
// outputs are the inputs here, which the rotation must allow.
TEST(SphericalHarmonics, RotatedSetsDescribeTheSameFunctionInFrameCoordinates) {
    kx::MersenneTwister rng(3);
    struct Frame {
        V3 U, V, W;
    };
    // Three right-handed frames with W along +y or -y; the first two differ by a quarter turn
    // about the pole.
    std::vector<Frame> frames = {{V3(1, 0, 0), V3(0, 0, -1), V3(0, 1, 0)},
                                 {V3(0, 0, 1), V3(1, 0, 0), V3(0, 1, 0)},
                                 {V3(1, 0, 0), V3(0, 0, 1), V3(0, -1, 0)}};
    for (int i = 0; i < 10; ++i) {
        Frame f;
        randomFrame(rng, f.U, f.V, f.W);
        frames.push_back(f);
    }
    for (size_t fi = 0; fi < frames.size(); ++fi) {
        const Frame& f = frames[fi];
        float sets[3][9], original[3][9];
        for (auto& set : sets)
            for (float& c : set) c = 2.0f * rng.nextFloat() - 1.0f;
        std::copy(&sets[0][0], &sets[0][0] + 27, &original[0][0]);
        kx::shRotateRGB(sets[0], sets[1], sets[2], sets[0], sets[1], sets[2], f.U, f.V, f.W);
        for (int k = 0; k < 10; ++k) {
            const V3 w = randomUnit(rng);
            const std::vector<float> world = basisAt(w, 3);
            // The dot products are w's coordinates in the frame. Rotated coefficients with local
            // coordinates must equal original coefficients with world ones.
            const std::vector<float> local = basisAt(V3(f.U.dot(w), f.V.dot(w), f.W.dot(w)), 3);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(dot9(sets[c], local), dot9(original[c], world), 2e-4f) << "frame " << fi << " channel " << c;
        }
    }
}

TEST(SphericalHarmonics, IrradianceOfConstantAndLinearRadiance) {
    kx::MersenneTwister rng(5);
    // The result is the irradiance times pi. Only L[0] = 1: 0.886227 pi
    // everywhere. Radiance 1 in every direction (L[0] = sqrt(4 pi)): pi^2.
    // Radiance w.z on red (L[2] = 1 / 0.4886025): (2 pi / 3) n.z pi.
    float ones[9] = {1}, uniform[9] = {std::sqrt(4 * kPi)}, linear[9] = {};
    // The factor cancels the 0.4886025 in the z function, leaving radiance w.z. For n = (0, 0, 1)
    // the red result is then 2 pi / 3 times pi, about 6.58.
    linear[2] = 1.0f / 0.4886025f;
    for (int i = 0; i < 10; ++i) {
        const V3 n = randomUnit(rng);
        kx::_RGB<float> e;
        kx::shIrradianceRGB(e, n, ones, ones, ones);
        EXPECT_NEAR(e.r, 0.886227f * kPi, 1e-5f);
        EXPECT_NEAR(e.b, 0.886227f * kPi, 1e-5f);
        // Each set feeds its own channel, so one call checks red against linear and green against
        // uniform, where 0.886227 * sqrt(4 pi) = pi supplies the first factor of pi * pi.
        kx::shIrradianceRGB(e, n, linear, uniform, ones);
        EXPECT_NEAR(e.r, 2 * kPi / 3 * n.z * kPi, 1e-4f);
        EXPECT_NEAR(e.g, kPi * kPi, 1e-4f);
    }
}

TEST(SphericalHarmonics, PtmBasisRow) {
    std::vector<float> row;
    kx::ptmBasisRow(row, 0.5f, -2.0f);
    // For inputs s = 0.5 and t = -2 the row is s * s, t * t, s * t, s, t, 1. These values are
    // exact in binary, so plain equality is enough.
    EXPECT_EQ(row, (std::vector<float>{0.25f, 4.0f, -1.0f, 0.5f, -2.0f, 1.0f}));
}

TEST(SphericalHarmonics, ProjectionSumsCellValuesThroughTheProjector) {
    // Two basis functions over three cells.
    kx::FloatMatrix P = kx::FloatMatrix::FloatMatrixWithSize(2, 3);
    // Rows are basis functions and columns are cells; out[j] is the sum over i of P(j, i) times
    // the cell's value.
    const float p[2][3] = {{1, 2, 3}, {-1, 0, 0.5f}};
    for (uint32_t j = 0; j < 2; ++j)
        for (uint32_t i = 0; i < 3; ++i) P.at(j, i) = p[j][i];
    const kx::_RGB<float> cells[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    struct Row {
        int channel;
        float out0, out1;
    };
    // Each cell is one pure primary, so channel 1 picks out column 1, giving 2 and 0. Channel -1
    // takes a weighted brightness instead: 0.299, 0.587 and 0.114 for the three cells.
    const Row rows[] = {{0, 1, -1},
                        {1, 2, 0},
                        {2, 3, 0.5f},
                        {-1, 0.299f + 2 * 0.587f + 3 * 0.114f, -0.299f + 0.5f * 0.114f}};
    std::vector<float> out;
    for (const Row& r : rows) {
        kx::projectSamplesOnBasis(out, P, cells, r.channel);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_NEAR(out[0], r.out0, 1e-6f) << r.channel;
        EXPECT_NEAR(out[1], r.out1, 1e-6f) << r.channel;
    }

    // No cells still gives one zero per basis function, and out no longer holds the previous row's
    // sums.
    kx::projectSamplesOnBasis(out, P, {}, 0);
    EXPECT_EQ(out, (std::vector<float>{0, 0}));

    // A gather with more cells than the projector has columns reads only
    // the cells the projector covers.
    const kx::_RGB<float> more[4] = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {100, 0, 0}};
    kx::projectSamplesOnBasis(out, P, more, 0);
    // Red sums 1 + 2 + 3 = 6; the cell of 100 has no column and adds nothing.
    EXPECT_NEAR(out[0], 6.0f, 1e-6f);
    EXPECT_NEAR(out[1], -0.5f, 1e-6f);
}

} // namespace
