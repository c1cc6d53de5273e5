/*
 * Computes repeatable pseudo-random fields by reading fixed tables at the lattice cells around a
 * point and smoothing between the values. The value noises split each unit of a coordinate into 32
 * cells and weigh three samples per axis with one spline; noise4 first rehashes those samples for
 * each time cell. The gradient noise blends dot products with hashed directions, whose table is
 * built once on first use and only read afterwards. The fractal noises add octaves of a separate
 * hashed lattice, and both the sum and its gradient take their octave count from the footprint
 * width.
 */
#include "convert/textures/TextureNoise.h"

#include "convert/textures/Rand48.h"
#include "convert/textures/RandomTables.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>

namespace kx {

namespace {

// A coordinate the value and gradient noises treat as 0: huge positive ones,
// and NaN and infinities, which would otherwise reach truncation.
inline double guardCoordinate(double c) { return std::isfinite(c) && c <= 1e9 ? c : 0.0; }
// The limit is one-sided: a large negative value passes unchanged and is brought into range later
// by floor or wrapCell.
inline float guardCoordinate(float c) { return std::isfinite(c) && c <= 1e9f ? c : 0.0f; }

// The non-negative remainder of an integer-valued cell by `modulus`, defined
// for every finite value (beyond int64 the exact fmod takes over).
inline int wrapCell(double cell, int modulus) {
    // Converting a double beyond the int64_t range is undefined, so larger cells go through fmod.
    // Both ways keep the sign of the cell, hence the correction: -1 by 256 leaves -1, which
    // becomes 255.
    if (std::fabs(cell) < 9.0e18) {
        const int64_t r = int64_t(cell) % modulus;
        return int(r < 0 ? r + modulus : r);
    }
    double r = std::fmod(cell, double(modulus));
    if (r < 0) r += modulus;
    return int(r);
}

// Twice the quadratic B-spline of three samples at fraction t.
inline float spline(float p0, float p1, float p2, float t) {
    // At t = 0 this is p0 + p1 and at t = 1 it is p1 + p2, so neighbouring cells meet without a
    // jump. Three equal samples p give 2p, so every axis doubles the scale; noise2 divides that
    // out with 0.25 and noise3 with 0.125.
    return ((p0 - 2.0f * p1 + p2) * t - 2.0f * (p0 - p1)) * t + p0 + p1;
}
inline double spline(double p0, double p1, double p2, double t) {
    return ((p0 - 2.0 * p1 + p2) * t - 2.0 * (p0 - p1)) * t + p0 + p1;
}

// The three lattice indices (i - 1, i, i + 1 modulo 32) and the fraction
// along one axis of the 32-cell lattice.
struct LatticeAxis {
    int index[3];
    float t;
};

inline LatticeAxis makeAxis(float e) {
    // A tiny negative coordinate can round to a fraction of 1 and so to e = 32. The mask turns
    // that into cell 0 with neighbours 31 and 1. Adding 31 steps back one cell without going
    // negative.
    const int i = int(e); // e lies in [0, 32]
    return {{(i + 31) & 31, i & 31, (i + 1) & 31}, e - float(i)};
}

// noise3 and noise4 form the fraction and its product with 32 in double.
inline LatticeAxis latticeAxis3(double c) {
    c = guardCoordinate(c);
    return makeAxis(float((c - std::floor(c)) * 32.0));
}

// noise2 works in single precision throughout.
inline LatticeAxis latticeAxis2(double c) {
    // Rounding to float comes before the fraction is taken, so sharing latticeAxis3 here would
    // change the results.
    const float f = float(guardCoordinate(c));
    return makeAxis((f - std::floor(f)) * 32.0f);
}

// The 27 values around a lattice point, x fastest, combined along x, then
// y, then z.
inline float combine27(const float v[27], const LatticeAxis& ax, const LatticeAxis& ay,
                       const LatticeAxis& az) {
    // Nine splines along x leave nine values, three along y leave three, and one along z leaves
    // the result, at eight times the scale of the samples.
    float layer[3];
    for (int z = 0; z < 3; ++z) {
        float row[3];
        for (int y = 0; y < 3; ++y) {
            const float* p = v + z * 9 + y * 3;
            row[y] = spline(p[0], p[1], p[2], ax.t);
        }
        layer[z] = spline(row[0], row[1], row[2], ay.t);
    }
    return spline(layer[0], layer[1], layer[2], az.t);
}

inline void gatherLattice(const float* table, const LatticeAxis& ax, const LatticeAxis& ay,
                          const LatticeAxis& az, float v[27]) {
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 3; ++y) {
            // A step in z skips 32 * 32 = 1024 entries and a step in y skips 32, so the table must
            // hold at least 32768 values.
            const float* row = table + az.index[z] * 1024 + ay.index[y] * 32;
            for (int x = 0; x < 3; ++x) v[z * 9 + y * 3 + x] = row[ax.index[x]];
        }
}

} // namespace

float noise1(double x) {
    const float c = float(guardCoordinate(x));
    const float e = (c - std::floor(c)) * 32.0f;
    // Below the first cell the first cell's spline runs backwards.
    const int m = e >= 1.0f ? int(e) : 1;
    const float* table = randomTable();
    // Nothing wraps here, unlike in noise2: e can round up to 32, which reads entries 31 to 33.
    // With e = 0.25, m is 1 and the spline is evaluated at t = -0.75.
    return spline(table[m - 1], table[m], table[m + 1], e - float(m)) * 0.25f;
}

float noise2(double x, double y) {
    const LatticeAxis ax = latticeAxis2(x);
    const LatticeAxis ay = latticeAxis2(y);
    const float* table = randomTable();
    float row[3];
    for (int j = 0; j < 3; ++j) {
        const float* p = table + ay.index[j] * 32;
        row[j] = spline(p[ax.index[0]], p[ax.index[1]], p[ax.index[2]], ax.t);
    }
    return spline(row[0], row[1], row[2], ay.t) * 0.25f;
}

void noise2Slopes(double x, double y, float out[2]) {
    struct Axis {
        int index[3];
        double t;
    };
    auto axis = [](double c) {
        c = guardCoordinate(c);
        const double e = (c - std::floor(c)) * 32.0;
        const int i = int(e);
        return Axis{{(i + 31) & 31, i & 31, (i + 1) & 31}, e - double(i)};
    };
    const Axis ax = axis(x);
    const Axis ay = axis(y);
    const float* table = randomTable();
    double r[3];
    double h[3];
    for (int j = 0; j < 3; ++j) {
        const float* row = table + ay.index[j] * 32;
        const double p0 = row[ax.index[0]];
        const double p1 = row[ax.index[1]];
        const double p2 = row[ax.index[2]];
        r[j] = spline(p0, p1, p2, ax.t);
        // Half the derivative of the x spline. The spline over y below doubles it again, and
        // noise2 carries a factor of 0.25, which is why out[0] is twice the slope of noise2.
        h[j] = (p0 - 2.0 * p1 + p2) * ax.t - (p0 - p1);
    }
    out[0] = float(spline(h[0], h[1], h[2], ay.t));
    // For y the values are splined along x first, and the half derivative is then taken across the
    // three rows.
    out[1] = float((r[0] - 2.0 * r[1] + r[2]) * ay.t - (r[0] - r[1]));
}

float noise3(double x, double y, double z) {
    const LatticeAxis ax = latticeAxis3(x);
    const LatticeAxis ay = latticeAxis3(y);
    const LatticeAxis az = latticeAxis3(z);
    float v[27];
    gatherLattice(randomTable(), ax, ay, az, v);
    return combine27(v, ax, ay, az) * 0.125f;
}

float noise4(double x, double y, double z, double t, int n) {
    // Callers pass 32 or 100; n of 0 or less has no time cell, so it gets one.
    if (n > 60000) n = 60000;
    if (n < 1) n = 1;
    t = guardCoordinate(t);
    const float u = float((t - std::floor(t)) * double(n));
    const int k = int(u); // at most n, so k + 2 stays inside the table
    const float tau = u - float(k);
    const float* table = randomTable();
    float g[3];
    // Each of the three neighbouring time cells gets its own large multiplier, so the same lattice
    // value hashes differently in each.
    for (int j = 0; j < 3; ++j) g[j] = float(double(table[k + j] + 1.0f) * 21568.159231);

    const LatticeAxis ax = latticeAxis3(x);
    const LatticeAxis ay = latticeAxis3(y);
    const LatticeAxis az = latticeAxis3(z);
    float v[27];
    gatherLattice(table, ax, ay, az, v);
    for (float& value : v) {
        const float shifted = value + 2.0f;
        float a[3];
        for (int j = 0; j < 3; ++j) {
            // With table values in [-1, 1] neither factor is negative, so dropping the whole part
            // leaves a fraction in [0, 1): one pseudo-random number for this lattice point and
            // time cell.
            const float product = shifted * g[j];
            a[j] = product - std::trunc(product);
        }
        value = spline(a[0], a[1], a[2], tau);
    }
    // Four spline passes, time included, turn fractions in [0, 1) into a sum in [0, 16). The
    // factor brings it to [0, 2), and subtracting 1 centres it on 0.
    return combine27(v, ax, ay, az) * 0.125f - 1.0f;
}

namespace {

constexpr int kRandomDirectionCount = 65535;
Vec3<float> gRandomDirections[kRandomDirectionCount];
std::once_flag gRandomDirectionsOnce;
// Stays null until the table is complete, so a non-null value is also the signal that it may be
// read.
std::atomic<const Vec3<float>*> gRandomDirectionsReady{nullptr};

void buildRandomDirections() {
    // A private generator: seeding the process-wide one would reset the
    // sequence of every other user of it.
    Rand48 generator(1);
    for (Vec3<float>& direction : gRandomDirections) {
        // Spreading z evenly over [-1, 1] spreads the points evenly over the sphere. A draw of
        // 0.25 gives z = 0.5 and r = sqrt(0.75), about 0.866. z takes the first draw and phi the
        // second; swapping them would change the table.
        const float z = 1.0f - 2.0f * float(generator.nextDouble());
        const float r = std::sqrt(1.0f - z * z);
        const float phi = float(generator.nextDouble()) * 6.2831855f;
        direction = Vec3<float>(std::cos(phi) * r, std::sin(phi) * r, z);
    }
}

} // namespace

const Vec3<float>* initRandomDirections() {
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees the finished directions, and skips call_once.
    if (const Vec3<float>* ready = gRandomDirectionsReady.load(std::memory_order_acquire)) return ready;
    std::call_once(gRandomDirectionsOnce, [] {
        buildRandomDirections();
        gRandomDirectionsReady.store(gRandomDirections, std::memory_order_release);
    });
    return gRandomDirections;
}

float gradientNoise3(float x, float y, float z) {
    const Vec3<float>* directions = initRandomDirections();
    const float c[3] = {guardCoordinate(x), guardCoordinate(y), guardCoordinate(z)};
    int cell[3];
    float f[3];
    float s[3];
    for (int a = 0; a < 3; ++a) {
        const float floorValue = std::floor(c[a]);
        cell[a] = wrapCell(floorValue, 256);
        f[a] = c[a] - floorValue;
        // The smoothstep weight, which turns 0.25 into 0.15625. Its slope is 0 at both ends, so
        // the blend has no crease between cells.
        s[a] = (3.0f - 2.0f * f[a]) * f[a] * f[a];
    }
    const uint8_t* perm = noisePermutation;
    auto corner = [&](int a, int b, int cc) {
        // Masking after each corner offset makes cell 255 meet cell 0, which gives the period of
        // 256. The permutation holds bytes, so index is at most 255 and only the first 256
        // directions are read here.
        const int index = perm[(cell[0] + a + perm[(cell[1] + b + perm[(cell[2] + cc) & 255]) & 255]) & 255];
        const Vec3<float>& d = directions[index];
        // The dot product is 0 at the corner itself, where the other corners have no weight; this
        // makes the noise 0 on the lattice.
        return d.x * (f[0] - float(a)) + d.y * (f[1] - float(b)) + d.z * (f[2] - float(cc));
    };
    auto blend = [](float a, float b, float t) { return a + (b - a) * t; };
    float alongY[2];
    for (int cc = 0; cc < 2; ++cc) {
        const float y0 = blend(corner(0, 0, cc), corner(1, 0, cc), s[0]);
        const float y1 = blend(corner(0, 1, cc), corner(1, 1, cc), s[0]);
        alongY[cc] = blend(y0, y1, s[1]);
    }
    return blend(alongY[0], alongY[1], s[2]);
}

namespace {

// The eight hashed corner values around p, indexed [x][y][z], and p's
// fractions within its cell.
struct FractalCell {
    float c[2][2][2];
    float f[3];
};

inline int fractalHash(int x, int y, int z) {
    // Each term is masked to the low 12 bits, so the hash lies in 0 to 4095 and the table needs
    // 4096 entries. The unsigned copies keep the left shift well defined for negative cells.
    const unsigned ux = unsigned(x);
    const unsigned uy = unsigned(y);
    const unsigned uz = unsigned(z);
    const unsigned xs = unsigned(x >> 4);
    return int((ux & 0xffu) ^ (((uy << 4) ^ xs ^ uz) & 0xff0u) ^ (uy & 0xf00u) ^ (unsigned(y >> 4) & 0xffu) ^
               (unsigned(z >> 8) & 0xffu) ^ (((xs ^ uz) & 0xfu) << 8));
}

inline FractalCell fractalCell(const Vec3<float>& p) {
    FractalCell cell;
    int16_t base[3];
    for (int a = 0; a < 3; ++a) {
        // The fractal noise has no 1e9 rule; only non-finite values become 0.
        const float v = std::isfinite(p[uint16_t(a)]) ? p[uint16_t(a)] : 0.0f;
        const float floorValue = std::floor(v);
        // The cast folds 40000 to -25536. The corner offsets below are cast again, so 32767 + 1
        // becomes -32768 and the lattice repeats every 65536 cells.
        base[a] = int16_t(wrapCell(floorValue, 65536)); // only the low 16 bits take part
        cell.f[a] = v - floorValue;
    }
    const float* table = hashedNoiseTable();
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c)
                cell.c[a][b][c] = table[fractalHash(int16_t(base[0] + a), int16_t(base[1] + b), int16_t(base[2] + c))];
    return cell;
}

inline float trilinear(const FractalCell& cell) {
    const float fx = cell.f[0];
    const float fy = cell.f[1];
    const float fz = cell.f[2];
    float plane[2];
    for (int b = 0; b < 2; ++b) {
        const float c00 = cell.c[0][b][0];
        const float c10 = cell.c[1][b][0];
        const float c01 = cell.c[0][b][1];
        const float c11 = cell.c[1][b][1];
        plane[b] = c00 + (c10 - c00) * fx + (c01 - c00) * fz + (c00 - c10 - c01 + c11) * fx * fz;
    }
    return plane[0] + (plane[1] - plane[0]) * fy;
}

inline Vec3<float> octavePoint(const Vec3<float>& p, int k, float frequency) {
    // k reaches 9 in the last of ten octaves, so entries up to index 11 of the offsets are read.
    return Vec3<float>(frequency * p.x + fractalOctaveOffsets[k], frequency * p.y + fractalOctaveOffsets[k + 1],
                       frequency * p.z + fractalOctaveOffsets[k + 2]);
}

// 10 below 1/256, else 1 plus the doublings of w needed to exceed 1.
inline int octaveCount(float w) {
    if (w < 0.00390625f) return 10;
    int count = 1;
    // A width of 0.3 goes to 0.6 and then 1.2, which gives 3 octaves. NaN fails both comparisons
    // and gives 1.
    while (w <= 1.0f && count < 10) {
        w *= 2.0f;
        ++count;
    }
    return count;
}

} // namespace

float fractalLatticeValue(const Vec3<float>& p) { return trilinear(fractalCell(p)); }

float fractalNoise(float w, const Vec3<float>& p, float amp) {
    if (!std::isfinite(w)) w = 1.0f;
    const int count = octaveCount(w);
    if (count == 1) return fractalLatticeValue(octavePoint(p, 0, 1.0f)) * amp;
    float sum = 0.0f;
    float frequency = 1.0f;
    float inverse = 1.0f; // 1 / frequency, exact for powers of two
    for (int k = 0; k < count - 1; ++k) {
        sum += fractalLatticeValue(octavePoint(p, k, frequency)) * inverse;
        frequency *= 2.0f;
        inverse *= 0.5f;
    }
    const float last = fractalLatticeValue(octavePoint(p, count - 1, frequency));
    // The last octave's weight falls to 0 as w rises to 2 * inverse. For w = 0.3 inverse is 0.25
    // and the weight is 2 * (0.5 - 0.3) = 0.4. For w = 1 it is 0, which leaves the first octave
    // alone.
    return (last * 2.0f * (2.0f * inverse - w) + sum) * amp;
}

float fractalNoiseClamped(float w, const Vec3<float>& p, float amp, float wMin) {
    if (w < 2.0f * wMin) w = 2.0f * wMin;
    if (w < 0.0001f) w = 1.0f;
    return fractalNoise(w, p, amp);
}

void fractalNoiseGradient(float w, const Vec3<float>& p, float amp, float wMin, Vec3<float>& out) {
    if (w < 2.0f * wMin) w = 2.0f * wMin;
    // The last octave's weight 2 / (F w) - 1 has no value at w = 0; a width of
    // 0 or less gets the finest width at which that octave has full weight.
    if (!(w > 0.0f) && !std::isnan(w)) w = 1.0f / 512.0f;
    const int count = octaveCount(w);
    auto slope = [](const FractalCell& cell) {
        const auto& c = cell.c;
        const float fx = cell.f[0];
        const float fy = cell.f[1];
        const float fz = cell.f[2];
        // The factor f * (1 - f) is 0 on both faces of the cell and 0.25 halfway, so each
        // component vanishes at the faces across its axis and neighbouring cells agree there.
        const float gx = fx * (1.0f - fx) *
                         (((c[1][0][0] - c[0][0][0]) * (1.0f - fy) + (c[1][1][0] - c[0][1][0]) * fy) * (1.0f - fz) +
                          ((c[1][0][1] - c[0][0][1]) * (1.0f - fy) + (c[1][1][1] - c[0][1][1]) * fy) * fz);
        const float gy = fy * (1.0f - fy) *
                         (((c[0][1][0] - c[0][0][0]) * (1.0f - fx) + (c[1][1][0] - c[1][0][0]) * fx) * (1.0f - fz) +
                          ((c[0][1][1] - c[0][0][1]) * (1.0f - fx) + (c[1][1][1] - c[1][0][1]) * fx) * fz);
        const float gz = fz * (1.0f - fz) *
                         (((c[0][0][1] - c[0][0][0]) * (1.0f - fx) + (c[1][0][1] - c[1][0][0]) * fx) * (1.0f - fy) +
                          ((c[0][1][1] - c[0][1][0]) * (1.0f - fx) + (c[1][1][1] - c[1][1][0]) * fx) * fy);
        return Vec3<float>(gx, gy, gz);
    };
    if (count == 1) {
        out = slope(fractalCell(octavePoint(p, 0, 1.0f))) * amp;
        return;
    }
    Vec3<float> sum;
    float frequency = 1.0f;
    for (int k = 0; k < count - 1; ++k) {
        // Unlike in fractalNoise there is no factor of 1 / frequency: the slope of an octave grows
        // with its frequency, and the two cancel.
        sum += slope(fractalCell(octavePoint(p, k, frequency)));
        frequency *= 2.0f;
    }
    const Vec3<float> last = slope(fractalCell(octavePoint(p, count - 1, frequency)));
    // For widths from 1/512 to 1, frequency * w lies between 1 and 2, so the weight runs from 1
    // down to 0 and a new octave starts from nothing. For w = 0.3 the frequency is 4 and the
    // weight about 0.67. NaN never gets here, since it counts as one octave.
    const float weight = 2.0f / (frequency * w) - 1.0f;
    out = Vec3<float>((last.x * weight + sum.x) * amp, (last.y * weight + sum.y) * amp, (last.z * weight + sum.z) * amp);
}

} // namespace kx
