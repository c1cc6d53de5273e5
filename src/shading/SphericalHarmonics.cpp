/*
 * Evaluates real spherical harmonics, rotates 3-band coefficient sets, turns them into irradiance
 * and projects gathered colours onto a basis. A direction becomes two angles, the angles become
 * Legendre values, and a normalisation table scales those into basis values. The table is built on
 * first use and only read afterwards; it is the one piece of state kept between calls. Harmonic
 * coefficients are laid out by shIndex, so the literal subscripts in the rotations and the
 * irradiance form depend on that order.
 */
#include "shading/SphericalHarmonics.h"

#include "core/FloatMatrix.h"

#include <array>
#include <cmath>

namespace kx {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kSqrt2 = 1.4142135f;
constexpr float kSqrt3 = 1.7320508f;

// Ramamoorthi and Hanrahan's irradiance constants.
constexpr float kIrr1 = 0.429043f;
constexpr float kIrr2 = 0.511664f;
constexpr float kIrr3 = 0.743125f;
constexpr float kIrr4 = 0.886227f;
constexpr float kIrr5 = 0.247708f;

constexpr int kNormCount = (kShMaxBands + 1) * (kShMaxBands + 1);

// Computed in double and rounded once, which reproduces the stored
// single-precision table (0.2820948, 0.3454941, 0.4886025, ... 8.28786e-10).
const std::array<float, kNormCount>& normalizationTable() {
    static const std::array<float, kNormCount> table = [] {
        std::array<float, kNormCount> t{};
        for (int l = 0; l <= kShMaxBands; ++l)
            for (int m = -l; m <= l; ++m) {
                const int am = m < 0 ? -m : m;
                double ratio = 1.0; // (l - |m|)! / (l + |m|)!
                // Dividing by l - |m| + 1 up to l + |m| gives the factorial ratio without forming
                // a factorial. For l = 2, m = 1 it divides by 2 and 3, so the ratio is 1/6 and the
                // entry about 0.2575; for m = 0 the loop is empty and the ratio stays 1.
                for (int k = l - am + 1; k <= l + am; ++k) ratio /= static_cast<double>(k);
                t[static_cast<size_t>(shIndex(l, m))] =
                    static_cast<float>(std::sqrt((2.0 * l + 1.0) / (4.0 * kPi) * ratio));
            }
        return t;
    }();
    return table;
}

float norm(int l, int m) { return normalizationTable()[static_cast<size_t>(shIndex(l, m))]; }

// The rotations build their result in a local array and copy it last, which is what lets `out` and
// `in` be the same array.
void copy9(float* out, const float* in) {
    for (int i = 0; i < kSh3Count; ++i) out[i] = in[i];
}

} // namespace

void directionToSpherical(const Vec3<float>& d, float& phi, float& theta) {
    // Rounding can leave a unit vector's z just outside [-1, 1], where acos and the square root
    // below would give NaN.
    float z = d.z;
    if (z < -1.0f) z = -1.0f;
    if (z > 1.0f) z = 1.0f;
    theta = std::acos(z);
    // sin(theta) as the basis forms it: exactly 0 at both poles, where
    // sin(acos(-1.0f)) would not be.
    float c = d.x / std::sqrt((1.0f - z) * (1.0f + z));
    // "Not above -1" also catches the 0/0 of the poles.
    if (!(c > -1.0f)) c = -1.0f;
    if (c > 1.0f) c = 1.0f;
    const double a = std::acos(static_cast<double>(c));
    // acos only covers [0, pi], so the sign of y picks the half turn: (0, -1, 0) gives a = pi / 2
    // and phi = 3 pi / 2.
    phi = static_cast<float>(d.y >= 0.0f ? a : 2.0 * kPi - a);
}

float shNormalization(int l, int m) {
    // Without the check on m, a bad order would read another band's entry: (1, 2) has index 4,
    // which belongs to (2, -2).
    if (l < 0 || l > kShMaxBands || m < -l || m > l) return 0.0f;
    return norm(l, m);
}

bool shEvalBasis(std::vector<float>& out, float phi, float theta, int bands, bool signless) {
    // The upper limit also keeps the indices below inside the fixed-size array P.
    if (bands < 1 || bands > kShMaxBands) {
        out.clear();
        return false;
    }
    const float x = std::cos(theta);
    const float s = std::sqrt((1.0f - x) * (1.0f + x));
    // Each diagonal step multiplies by sigma and each column grows from its diagonal, so -1 flips
    // exactly the odd orders.
    const float sigma = signless ? 1.0f : -1.0f;

    // Associated Legendre values P(l, m) for 0 <= m <= l < bands.
    float P[kShMaxBands][kShMaxBands] = {};
    P[0][0] = 1.0f;
    for (int m = 0; m < bands; ++m) {
        // Needs the previous column's diagonal, so m must ascend. P(2, 2) comes out as 3 s^2 for
        // either sigma.
        if (m > 0) P[m][m] = sigma * static_cast<float>(2 * m - 1) * s * P[m - 1][m - 1];
        if (m + 1 < bands) P[m + 1][m] = x * static_cast<float>(2 * m + 1) * P[m][m];
        // Each value needs the two bands above it in the same column; P(2, 0) becomes (3 x^2 - 1)
        // / 2.
        for (int l = m + 2; l < bands; ++l)
            P[l][m] = (x * static_cast<float>(2 * l - 1) * P[l - 1][m] - static_cast<float>(l + m - 1) * P[l - 2][m]) /
                      static_cast<float>(l - m);
    }

    out.resize(static_cast<size_t>(bands * bands));
    for (int l = 0; l < bands; ++l)
        for (int m = -l; m <= l; ++m) {
            float value;
            // P holds only orders m >= 0, so a negative order reads column |m| and takes the sine
            // where the positive one takes the cosine.
            if (m == 0)
                value = norm(l, 0) * P[l][0];
            else if (m > 0)
                value = kSqrt2 * norm(l, m) * std::cos(static_cast<float>(m) * phi) * P[l][m];
            else
                value = kSqrt2 * norm(l, -m) * std::sin(static_cast<float>(-m) * phi) * P[l][-m];
            out[static_cast<size_t>(shIndex(l, m))] = value;
        }
    return true;
}

bool evalSHBasisDirection(std::vector<float>& out, const Vec3<float>& d, int bands, bool signless) {
    float phi = 0.0f;
    float theta = 0.0f;
    directionToSpherical(d, phi, theta);
    return shEvalBasis(out, phi, theta, bands, signless);
}

// Bands never mix: entry 0 stays, 1 to 3 and 4 to 8 combine among themselves. A quarter turn (c =
// 0, s = 1) moves the y coefficient in[1] to z, r[2].
void shRotateX(float* out, const float* in, float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    float r[kSh3Count];
    r[0] = in[0];
    r[1] = c * in[1] - s * in[2];
    r[2] = s * in[1] + c * in[2];
    r[3] = in[3];
    r[4] = c * in[4] - s * in[7];
    r[7] = s * in[4] + c * in[7];
    r[5] = (c * c - s * s) * in[5] - kSqrt3 * c * s * in[6] - c * s * in[8];
    r[6] = (1.5f * c * c - 0.5f) * in[6] + kSqrt3 * c * s * in[5] - (kSqrt3 / 2.0f) * s * s * in[8];
    r[8] = c * s * in[5] - (kSqrt3 / 2.0f) * s * s * in[6] + (0.5f * c * c + 0.5f) * in[8];
    copy9(out, r);
}

// A quarter turn moves the z coefficient in[2] to x, r[3].
void shRotateY(float* out, const float* in, float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    float r[kSh3Count];
    r[0] = in[0];
    r[1] = in[1];
    r[2] = c * in[2] - s * in[3];
    r[3] = s * in[2] + c * in[3];
    r[4] = c * in[4] + s * in[5];
    r[5] = c * in[5] - s * in[4];
    r[6] = (1.5f * c * c - 0.5f) * in[6] - kSqrt3 * c * s * in[7] + (kSqrt3 / 2.0f) * s * s * in[8];
    r[7] = (c * c - s * s) * in[7] + kSqrt3 * c * s * in[6] - c * s * in[8];
    r[8] = c * s * in[7] + (kSqrt3 / 2.0f) * s * s * in[6] + (0.5f * c * c + 0.5f) * in[8];
    copy9(out, r);
}

void shRotateZ(float* out, const float* in, float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    float r[kSh3Count];
    r[0] = in[0];
    r[1] = c * in[1] + s * in[3];
    r[2] = in[2];
    r[3] = c * in[3] - s * in[1];
    // The xy and x^2 - y^2 pair turns by twice the angle, so a quarter turn just negates both.
    r[4] = (c * c - s * s) * in[4] + 2.0f * s * c * in[8];
    r[8] = (c * c - s * s) * in[8] - 2.0f * s * c * in[4];
    r[5] = c * in[5] + s * in[7];
    r[6] = in[6];
    r[7] = c * in[7] - s * in[5];
    copy9(out, r);
}

void shRotateRGB(float* outR, float* outG, float* outB, const float* inR, const float* inG, const float* inB,
                 const Vec3<float>& U, const Vec3<float>& V, const Vec3<float>& W) {
    // Euler angles of the matrix with rows U, V, W = Rz(gamma) Rx(beta) Ry(alpha).
    const float beta = std::asin(W.y);
    float alpha = 0.0f;
    float gamma = 0.0f;
    // When both are near zero, atan2 would get no usable direction for gamma; alpha then stays 0
    // and gamma takes the whole turn.
    if (std::fabs(U.y) >= 1e-8f || std::fabs(V.y) >= 1e-8f) {
        alpha = std::atan2(-W.x, W.z);
        gamma = std::atan2(-U.y, V.y);
    } else {
        // W along the y axis: alpha and gamma turn about the same axis.
        gamma = std::atan2(V.x, U.x);
    }
    float* outs[3] = {outR, outG, outB};
    const float* ins[3] = {inR, inG, inB};
    for (int c = 0; c < 3; ++c) {
        float t[kSh3Count];
        // The rightmost factor of the product applies first: y, then x, then z. Working in t means
        // an output is written only after its own channel's input has been read.
        shRotateY(t, ins[c], alpha);
        shRotateX(t, t, beta);
        shRotateZ(outs[c], t, gamma);
    }
}

_RGB<float>& shIrradianceRGB(_RGB<float>& out, const Vec3<float>& n, const float* R, const float* G, const float* B) {
    // M is symmetric, so each off-diagonal term counts twice. With only L[2] = 1 the result is 2 *
    // 0.511664 * pi, about 3.215, at n = +z and its negative at -z; nothing is clamped.
    const auto channel = [&n](const float* L) {
        const float x = n.x;
        const float y = n.y;
        const float z = n.z;
        // The quadratic form (x, y, z, 1) M (x, y, z, 1)^T, row by row.
        const float r0 = kIrr1 * L[8] * x + kIrr1 * L[4] * y + kIrr1 * L[7] * z + kIrr2 * L[3];
        const float r1 = kIrr1 * L[4] * x - kIrr1 * L[8] * y + kIrr1 * L[5] * z + kIrr2 * L[1];
        const float r2 = kIrr1 * L[7] * x + kIrr1 * L[5] * y + kIrr3 * L[6] * z + kIrr2 * L[2];
        const float r3 = kIrr2 * L[3] * x + kIrr2 * L[1] * y + kIrr2 * L[2] * z + kIrr4 * L[0] - kIrr5 * L[6];
        return (x * r0 + y * r1 + z * r2 + r3) * 3.1415927f;
    };
    out.r = channel(R);
    out.g = channel(G);
    out.b = channel(B);
    return out;
}

void ptmBasisRow(std::vector<float>& out, float u, float v) {
    out.assign({u * u, v * v, u * v, u, v, 1.0f});
}

void projectSamplesOnBasis(std::vector<float>& out, const FloatMatrix& P, std::span<const _RGB<float>> cells,
                           int channel) {
    const uint32_t n = P.getRows();
    out.assign(n, 0.0f);
    // A gather larger than the projector was built for would read past P.
    const size_t count = cells.size() < P.getCols() ? cells.size() : P.getCols();
    // With fewer cells than columns, the remaining columns add nothing, as if those cells were
    // black.
    for (size_t i = 0; i < count; ++i) {
        const _RGB<float>& c = cells[i];
        float x;
        switch (channel) {
        case 0: x = c.r; break;
        case 1: x = c.g; break;
        case 2: x = c.b; break;
        // The weights sum to 1, so a grey cell keeps its value.
        default: x = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; break;
        }
        for (uint32_t j = 0; j < n; ++j) out[j] += x * P.at(j, static_cast<uint32_t>(i));
    }
}

} // namespace kx
