/*
 * Computes fractal noise at a 2D or 3D point by summing octaves of Perlin noise, jittered spots or
 * cosine waves. An evaluation first pulls the point towards or away from the implode centre, then
 * applies frequency (and in 3D scale and origin), adds up depthMax octaves and ends in finish.
 * From one octave to the next the coordinates grow by octaveMultiplier, time by its square root,
 * and the weight changes by `ratio`. The cosine helper supplies octaves for the generic loops,
 * while the Perlin and billow helpers run loops of their own with per-octave offsets. Random
 * choices come from table positions fixed by octave, wave or cell, so they repeat from call to
 * call.
 */
#include "convert/textures/VexaVolumeTexture.h"

#include "convert/textures/TextureNoise.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kx {

namespace {

constexpr double kTwoPiDouble = 6.2831854820251465; // 2π as a float, widened
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;

inline double tableValue(int i) { return randomTableValue(i); }

// Infinity or NaN would make a cosine NaN and a float-to-int conversion undefined, so such values
// are replaced before they get that far.
inline float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// A wave whose phase overflowed or came from a NaN point is read at phase 0.
inline float wave(float phase) { return std::cos(finiteOrZero(phase)); }

// One octave's contribution to a weighted sum whose weight shrinks by `ratio`.
inline void addOctave(float v, bool inflection, float ratio, float& sum, float& weight) {
    // Folding negative values up makes every octave non-negative. That is why the generic and
    // Perlin loops skip their (sum + 1) / 2 step when inflection is on.
    if (inflection) v = std::fabs(v);
    // The weight is used before it changes, so the first octave gets the full starting weight:
    // amplitude 1 and ratio 0.5 give 1, 0.5, 0.25.
    sum += v * weight;
    weight *= ratio;
}

} // namespace

// --- common parts -----------------------------------------------------------

void VexaVolumeTexture::implode3d(float& x, float& y, float& z) const {
    // At implode 0 the power below would return r itself and leave the point where it is, so
    // values this close to 0 skip the work.
    if (implode >= -0.0001f && implode <= 0.0001f) return;
    const float dx = x - implodeCenter.x;
    const float dy = y - implodeCenter.y;
    const float dz = z - implodeCenter.z;
    const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
    // At the centre there is no direction to move along and the division by r would fail. The
    // negated test also leaves a point with NaN distance unchanged.
    if (!(r > 0.0001f)) return;
    // The point keeps its direction from the centre while its distance r becomes r^(1 - implode).
    // With implode 0.5 a point at distance 4 is read at distance 2; with implode 1 every point
    // lands at distance 1.
    const float p = std::pow(r, 1.0f - implode);
    x = implodeCenter.x + dx * p / r;
    y = implodeCenter.y + dy * p / r;
    z = implodeCenter.z + dz * p / r;
}

// The planar counterpart of implode3d: distance is measured in x and y only, and the centre's z is
// ignored.
void VexaVolumeTexture::implode2d(float& x, float& y) const {
    if (implode >= -0.0001f && implode <= 0.0001f) return;
    const float dx = x - implodeCenter.x;
    const float dy = y - implodeCenter.y;
    const float r = std::sqrt(dx * dx + dy * dy);
    if (!(r > 0.0001f)) return;
    const float p = std::pow(r, 1.0f - implode);
    x = implodeCenter.x + dx * p / r;
    y = implodeCenter.y + dy * p / r;
}

// Every loop uses the guard, so a frequency ratio of 0 (stored as an inverse
// of 0) scales by 100000 instead of by infinity.
float VexaVolumeTexture::octaveMultiplier() const {
    // An inverse ratio of 0.5 gives 2, doubling the coordinates at each octave. The comparison
    // also sends negative and NaN ratios to the fallback.
    return inverseFrequencyRatio > 0.00001f ? float(1.0 / double(inverseFrequencyRatio)) : 100000.0f;
}

// Only the top is capped: 0.8 with threshold 0.3 returns 1, but 0.1 with threshold -0.3 returns
// -0.2, so callers must expect negative results.
float VexaVolumeTexture::finish(float sum) const {
    const float s = sum + threshold;
    return s > 1.0f ? 1.0f : s;
}

// --- generic loops ----------------------------------------------------------

float VexaVolumeTexture::evaluate3d(float x, float y, float z, float time) {
    implode3d(x, y, z);
    // The origin is added after frequency and scale, so neither affects it in the first octave.
    // Later octaves multiply it by m along with the rest of the coordinate.
    float px = frequency * x / scale.x + origin.x;
    float py = frequency * y / scale.y + origin.y;
    float pz = frequency * z / scale.z + origin.z;
    const float m = octaveMultiplier();
    // Finer octaves animate faster, but less than their frequency grows: with m = 4 the
    // coordinates quadruple while time doubles.
    const float timeStep = std::sqrt(m);
    float sum = 0.0f;
    float weight = amplitude;
    for (int16_t i = 0; i < depthMax; ++i) {
        addOctave(octave3d(px, py, pz, time, i), inflection, ratio, sum, weight);
        px *= m;
        py *= m;
        pz *= m;
        time *= timeStep;
    }
    // Maps signed noise from [-1, 1] to [0, 1], so a sum of -0.4 becomes 0.3. With no octaves the
    // sum is 0 and the result is 0.5 plus the threshold.
    if (!inflection) sum = (sum + 1.0f) * 0.5f;
    return finish(sum);
}

// Noise without spots counts as covered everywhere; the billow helper replaces this with a real
// spot sum.
float VexaVolumeTexture::evaluateSpots3d(float, float, float, float) { return 1.0f; }

// Same loop as in 3D, except that scale and origin play no part: the coordinates are just
// frequency times the point.
float VexaVolumeTexture::evaluate2d(float x, float y, float time) {
    implode2d(x, y);
    float px = frequency * x;
    float py = frequency * y;
    const float m = octaveMultiplier();
    const float timeStep = std::sqrt(m);
    float sum = 0.0f;
    float weight = amplitude;
    for (int16_t i = 0; i < depthMax; ++i) {
        addOctave(octave2d(px, py, time, i), inflection, ratio, sum, weight);
        px *= m;
        py *= m;
        time *= timeStep;
    }
    if (!inflection) sum = (sum + 1.0f) * 0.5f;
    return finish(sum);
}

// Neutral octaves for a noise that brings its own loop or fills only one dimension; they add
// nothing to the sum.
float VexaVolumeTexture::octave3d(float, float, float, float, int16_t) { return 0.0f; }
float VexaVolumeTexture::octave2d(float, float, float, int16_t) { return 0.0f; }

// --- Perlin -----------------------------------------------------------------

float VexaPerlinHelper::evaluate3d(float x, float y, float z, float time) {
    implode3d(x, y, z);
    // Divides the frequency by 16, so at frequency 8, scale 1 and origin 0 an x of 4 becomes the
    // noise coordinate 2.
    const float f = frequency * 0.0625f;
    float px = f * x / scale.x + origin.x;
    float py = f * y / scale.y + origin.y;
    float pz = f * z / scale.z + origin.z;
    const float m = octaveMultiplier();
    const float timeStep = std::sqrt(m);
    float offset[3] = {0.0f, 0.0f, 0.0f};
    float sum = 0.0f;
    float weight = amplitude;
    for (int16_t i = 0; i < depthMax; ++i) {
        // The offsets add up, giving x shifts of 0.02, 0.04, 0.06 and so on. They stay out of px,
        // py and pz so that m does not multiply them, and they separate the octaves even at
        // coordinate 0, which scaling alone would never move.
        offset[0] += 0.02f;
        offset[1] += 0.3f;
        offset[2] += 0.01f;
        // displacedOctave3d takes the running coordinates by reference and moves them, so it has
        // to run before they are multiplied by m.
        const float v = displaced ? displacedOctave3d(px, py, pz, offset, time, i)
                                  : octave3d(px + offset[0], py + offset[1], pz + offset[2], time, i);
        addOctave(v, inflection, ratio, sum, weight);
        px *= m;
        py *= m;
        pz *= m;
        time *= timeStep;
    }
    if (!inflection) sum = (sum + 1.0f) * 0.5f;
    return finish(sum);
}

float VexaPerlinHelper::evaluate2d(float x, float y, float time) {
    implode2d(x, y);
    float px = x * frequency * 0.0625f;
    float py = y * frequency * 0.0625f;
    const float m = octaveMultiplier();
    const float timeStep = std::sqrt(m);
    float offset[2] = {0.0f, 0.0f};
    float sum = 0.0f;
    float weight = amplitude;
    for (int16_t i = 0; i < depthMax; ++i) {
        offset[0] += 0.02f;
        offset[1] += 0.3f;
        const float v = displaced ? displacedOctave2d(px, py, offset, time, i)
                                  : octave2d(px + offset[0], py + offset[1], time, i);
        addOctave(v, inflection, ratio, sum, weight);
        px *= m;
        py *= m;
        time *= timeStep;
    }
    if (!inflection) sum = (sum + 1.0f) * 0.5f;
    return finish(sum);
}

float VexaPerlinHelper::octave3d(float x, float y, float z, float time, int16_t octave) {
    // Here time is a fourth noise coordinate and the octave number is not used; the drift below
    // serves the case without time noise.
    if (timeNoise) return noise4(x, y, z, 0.1f * time, timeCells);
    // Starting ten table entries further per octave gives each octave its own drift direction, the
    // same at every point and time.
    int k = 10 * octave;
    const Vec3<float> u = drawUnitDirection<3>(k, tableValue);
    // The sample slides along that direction as time passes, and half a unit per octave separates
    // the octaves at time 0. Octave 2 at time 4 gives 1 + 0.25 = 1.25.
    const float rho = float(double(octave) * 0.5 + double(time) * 0.0625);
    return noise3f(x + u.x * rho, y + u.y * rho, z + u.z * rho);
}

// Time acts only through the drift, since noise2 has no coordinate to spare for it.
float VexaPerlinHelper::octave2d(float x, float y, float time, int16_t octave) {
    int k = 10 * octave;
    const Vec3<float> u = drawUnitDirection<2>(k, tableValue);
    const float rho = float(double(octave) * 0.5 + double(time) * 0.0625);
    return noise2(x + u.x * rho, y + u.y * rho);
}

// The displacement moves the loop's running coordinates by half its length,
// so later octaves start from the moved point.
float VexaPerlinHelper::displacedOctave3d(float& x, float& y, float& z, const float offset[3], float time,
                                          int16_t octave) const {
    int k = 10 * octave;
    const Vec3<float> u = drawUnitDirection<3>(k, tableValue);
    const float rho = float(double(octave) * 0.5 + double(time) * 0.3 * 0.0625);
    // Copies taken before x, y and z are moved, so the displacement of the running point does not
    // feed back into this octave's own sample.
    const float px = x + offset[0];
    const float py = y + offset[1];
    const float pz = z + offset[2];
    // A coarse lookup at a tenth of the coordinates decides how far to push the sample along u.
    // With n = 0.2 and u = (1, 0, 0), this octave is read 0.2 further along x while the running x
    // moves by 0.1.
    const float n =
        noise3f(u.x * rho + 0.1f * px, u.y * rho + 0.1f * py, u.z * rho + 0.1f * pz) * 0.3125f;
    x += 0.5f * n * u.x;
    y += 0.5f * n * u.y;
    z += 0.5f * n * u.z;
    const float qx = px + n * u.x;
    const float qy = py + n * u.y;
    const float qz = pz + n * u.z;
    return timeNoise ? noise4(qx, qy, qz, time, timeCells) : noise3f(qx, qy, qz);
}

float VexaPerlinHelper::displacedOctave2d(float& x, float& y, const float offset[2], float time,
                                          int16_t octave) const {
    int k = 10 * octave;
    const Vec3<float> u = drawUnitDirection<2>(k, tableValue);
    const float rho = float(double(octave) * 0.5 + double(time) * 0.3 * 0.0625);
    const float px = x + offset[0];
    const float py = y + offset[1];
    const float n = noise2(u.x * rho + 0.1f * px, u.y * rho + 0.1f * py) * 0.3125f;
    x += 0.5f * n * u.x;
    y += 0.5f * n * u.y;
    const float qx = px + n * u.x;
    const float qy = py + n * u.y;
    // With time noise on, time becomes the third coordinate of a 3D noise, so the pattern changes
    // in place as well as through the displacement's drift.
    return timeNoise ? noise3f(qx, qy, time) : noise2(qx, qy);
}

// --- billow -----------------------------------------------------------------

namespace {

// A point's cell on the periodic 20-cell grid along one axis.
struct SpotAxis {
    int cell[3]; // cells n - 1, n, n + 1 modulo 20
    float f;     // position within cell n
};

// The pattern repeats at every whole number. For c = 2.37 the fraction times 20 is 7.4, giving
// cells 6, 7, 8 and f = 0.4; for c = -0.01 it is 19.8, giving cells 18, 19, 0.
inline SpotAxis spotAxis(float c) {
    c = finiteOrZero(c);
    const float e = (c - std::floor(c)) * 20.0f;
    const int n = int(e); // e lies in [0, 20]
    // Adding 19 instead of subtracting 1 keeps the remainder non-negative in cell 0. A tiny
    // negative c can round e up to 20, which the remainder folds back to cell 0 with f = 0.
    return {{(n + 19) % 20, n % 20, (n + 1) % 20}, e - float(n)};
}

// A spot's centre lies within the jitter of its cell's middle on each axis,
// so the squared distance to the nearest centre it can take bounds q from
// below; size randomness up to 1 only divides q by at most 1. Cells whose
// bound is out of reach are skipped before their sines and cosines.
struct SpotReach {
    float nearest[3][3]; // [axis][cell offset + 1]: squared axis distance bound
    float g;
    bool prune;

    SpotReach(const SpotAxis* axes, int count, float g, float jitter, float sizeRand) : g(g) {
        // With size randomness above 1 the divisor of q can turn negative, letting a distant spot
        // pass the q < 1 test, so no cell may be skipped by distance then.
        prune = sizeRand <= 1.0f;
        for (int axis = 0; axis < count; ++axis)
            for (int a = 0; a < 3; ++a) {
                // Distance to the cell's middle less the largest jitter, never below 0. With f =
                // 0.4 and jitter 0.25, the cell before gives |0.4 + 1 - 0.5| - 0.25 = 0.65.
                const float gap = std::max(0.0f, std::fabs(axes[axis].f - float(a - 1) - 0.5f) - std::fabs(jitter));
                nearest[axis][a] = gap * gap;
            }
    }
    // The margin keeps rounding of the exact distance from deciding.
    bool outOfReach(float boundSquared) const { return prune && boundSquared * g >= 1.0001f; }
};

} // namespace

// Gives a spot's height from q, the scaled squared distance that is 0 at the centre and 1 at the
// rim. Every listed falloff reaches 0 at q = 1, so spots end without a step; an unknown falloff
// contributes nothing.
float VexaBillowHelper::spotShape(int falloff, float q) {
    // A size randomness above 1 can make q negative; it then counts as 0.
    q = std::max(q, 0.0f);
    switch (falloff) {
    case 0:
        return 1.0f - std::sqrt(q);
    // A smooth step in the distance r, flat at both centre and rim: q = 0.25 gives r = 0.5 and
    // height 0.5.
    case 1: {
        const float r = std::sqrt(q);
        return (2.0f * r - 3.0f) * r * r + 1.0f;
    }
    case 2:
        return 1.0f - q;
    // Rises from 0 at the centre to 1 at q = 1/1.1, about 0.91, then drops steeply: at q = 1, y is
    // 1.1 and the height 1 - 10 × 0.1 = 0. The spot looks like a bubble with a bright edge.
    case 3: {
        const double y = 1.1 * double(q);
        return float(y > 1.0 ? 1.0 - 10.0 * (y - 1.0) : y);
    }
    default:
        return 0.0f;
    }
}

// Sums the spots covering a point, searching its own cell and the 26 around it. With Shaped false
// each covering spot starts from height 1 instead of its falloff, though spottyness still varies
// it.
template <bool Shaped>
float VexaBillowHelper::spots3d(float x, float y, float z, float time) const {
    // A spot's radius is sqrt(reach / 2), and capping reach by the randomness keeps spots inside
    // the three-cell search. At randomness 1 the radius is at most about 0.71, while the centres
    // in unsearched cells are at least 1.5 - 0.5 = 1 away.
    const float reach = std::min(density, 2.0f - randomness);
    // Spots of vanishing, negative or NaN reach give no coverage, and 2 / reach below never
    // divides by zero.
    if (!(reach >= 0.0001f)) return 0.0f;
    const float g = 2.0f / reach;
    const double jitter = 0.5f * randomness;
    const SpotAxis axes[3] = {spotAxis(x), spotAxis(y), spotAxis(z)};
    const SpotAxis& ax = axes[0];
    const SpotAxis& ay = axes[1];
    const SpotAxis& az = axes[2];
    const SpotReach reach3(axes, 3, g, float(jitter), sizeRand);
    float sum = 0.0f;
    for (int c = 0; c < 3; ++c)
        for (int b = 0; b < 3; ++b)
            for (int a = 0; a < 3; ++a) {
                if (reach3.outOfReach(reach3.nearest[2][c] + reach3.nearest[1][b] + reach3.nearest[0][a])) continue;
                // Cells number 0 to 7999, so with the extra draws up to cell + 4 the highest table
                // index asked for is 8003.
                const int cell = 400 * az.cell[c] + 20 * ay.cell[b] + ax.cell[a];
                // Time advances the three phases at rates 2, 1.5 and 1, so each centre wanders
                // around the middle of its cell without leaving the jitter range that SpotReach
                // relies on.
                const double phi0 = tableValue(cell) * kTwoPiDouble + 2.0 * double(time);
                const double phi1 = tableValue(cell + 1) * kTwoPiDouble + 1.5 * double(time);
                const double phi2 = tableValue(cell + 2) * kTwoPiDouble + double(time);
                const float dx = ax.f - float(a - 1) - float(std::sin(phi0) * jitter + 0.5);
                const float dy = ay.f - float(b - 1) - float(std::cos(phi1) * jitter + 0.5);
                const float dz = az.f - float(c - 1) - float(std::cos(phi2) * jitter + 0.5);
                float q = (dx * dx + dy * dy + dz * dz) * g;
                // Dividing by a number of at most 1 raises q and so shrinks the spot. With
                // sizeRand 0.5, a table value of 1 keeps the full size and a value of 0 divides by
                // 0.75.
                if (sizeRand > 0.0f)
                    q = float(double(q) /
                              ((tableValue(cell + 3) + 1.0) * 0.5 * sizeRand + (1.0 - double(sizeRand))));
                // Also drops a NaN q, which the negated comparison treats as out of range.
                if (!(q < 1.0f)) continue;
                float h = Shaped ? spotShape(falloff, q) : 1.0f;
                // Works out as a factor of 1 + spottyness × table value, so spottyness 0.5 scales
                // heights between 0.5 and 1.5 for table values from -1 to 1.
                if (spottyness > 0.0f)
                    h *= float((tableValue(cell + 4) + 1.0) * spottyness + (1.0 - double(spottyness)));
                sum += h;
            }
    return sum;
}

float VexaBillowHelper::octave3d(float x, float y, float z, float time, int16_t) {
    return spots3d<true>(x, y, z, time);
}

float VexaBillowHelper::spotSum3d(float x, float y, float z, float time) const {
    return spots3d<false>(x, y, z, time);
}

// The planar version of spots3d over nine cells. With one phase fewer, size is drawn from cell + 2
// and height from cell + 3; falloff shaping is always applied.
float VexaBillowHelper::octave2d(float x, float y, float time, int16_t) {
    const float reach = std::min(density, 2.0f - randomness);
    if (!(reach >= 0.0001f)) return 0.0f;
    const float g = 2.0f / reach;
    const double jitter = 0.5f * randomness;
    const SpotAxis axes[2] = {spotAxis(x), spotAxis(y)};
    const SpotAxis& ax = axes[0];
    const SpotAxis& ay = axes[1];
    const SpotReach reach2(axes, 2, g, float(jitter), sizeRand);
    float sum = 0.0f;
    for (int b = 0; b < 3; ++b)
        for (int a = 0; a < 3; ++a) {
            if (reach2.outOfReach(reach2.nearest[1][b] + reach2.nearest[0][a])) continue;
            const int cell = 20 * ay.cell[b] + ax.cell[a];
            const double phi0 = tableValue(cell) * kTwoPiDouble + 2.0 * double(time);
            const double phi1 = tableValue(cell + 1) * kTwoPiDouble + double(time);
            const float dx = ax.f - float(a - 1) - float(std::sin(phi0) * jitter + 0.5);
            const float dy = ay.f - float(b - 1) - float(std::cos(phi1) * jitter + 0.5);
            float q = (dx * dx + dy * dy) * g;
            if (sizeRand > 0.0f)
                q = float(double(q) / ((tableValue(cell + 2) + 1.0) * 0.5 * sizeRand + (1.0 - double(sizeRand))));
            if (!(q < 1.0f)) continue;
            float h = spotShape(falloff, q);
            if (spottyness > 0.0f)
                h *= float((tableValue(cell + 3) + 1.0) * spottyness + (1.0 - double(spottyness)));
            sum += h;
        }
    return sum;
}

// The coordinates stay put and a common scale factor grows by m per octave.
template <bool Shaped>
float VexaBillowHelper::loop3d(float x, float y, float z, float time) {
    implode3d(x, y, z);
    // The grid has 20 cells per unit, so dividing by 20 makes the frequency count cells: frequency
    // 8 at x = 1 gives 0.4, which is 8 cells.
    const float f = frequency * 0.05f;
    const float px = f * x / scale.x + origin.x;
    const float py = f * y / scale.y + origin.y;
    const float pz = f * z / scale.z + origin.z;
    const float m = octaveMultiplier();
    const float timeStep = std::sqrt(m);
    float factor = 1.0f;
    float offset[3] = {0.0f, 0.0f, 0.0f};
    float sum = 0.0f;
    float weightSum = 0.0f;
    float weight = 1.0f;
    for (int16_t i = 0; i < depthMax; ++i) {
        offset[0] += 0.021f;
        offset[1] += 0.33f;
        offset[2] += 0.011f;
        float v = spots3d<Shaped>(factor * px + offset[0], factor * py + offset[1], factor * pz + offset[2], time);
        // Has to come before addOctave, which changes `weight` for the next octave.
        weightSum += weight;
        addOctave(v, inflection, ratio, sum, weight);
        factor *= m;
        time *= timeStep;
    }
    // No octaves (or weights summing to 0) leave nothing to normalise.
    if (weightSum == 0.0f) return finish(0.0f);
    // Dividing by the weights keeps brightness from growing with depth, and amplitude scales the
    // finished average. Octaves of 1 and 0.5 at ratio 0.5 sum to 1.25, and 1.25 / 1.5 is about
    // 0.83.
    return finish(sum * amplitude / weightSum);
}

float VexaBillowHelper::evaluate3d(float x, float y, float z, float time) { return loop3d<true>(x, y, z, time); }

float VexaBillowHelper::evaluateSpots3d(float x, float y, float z, float time) {
    return loop3d<false>(x, y, z, time);
}

float VexaBillowHelper::evaluate2d(float x, float y, float time) {
    implode2d(x, y);
    float px = x * frequency * 0.05f;
    float py = y * frequency * 0.05f;
    const float m = octaveMultiplier();
    const float timeStep = std::sqrt(m);
    float offset[2] = {0.0f, 0.0f};
    float sum = 0.0f;
    float weightSum = 0.0f;
    float weight = 1.0f;
    for (int16_t i = 0; i < depthMax; ++i) {
        offset[0] += 0.021f;
        offset[1] += 0.33f;
        weightSum += weight;
        // The offsets are added per call and not stored in px and py, so scaling those in place
        // samples the same way as the common factor in loop3d.
        addOctave(octave2d(px + offset[0], py + offset[1], time, i), inflection, ratio, sum, weight);
        px *= m;
        py *= m;
        time *= timeStep;
    }
    if (weightSum == 0.0f) return finish(0.0f);
    return finish(sum * amplitude / weightSum);
}

// --- cosine waves -----------------------------------------------------------

float VexaCosHelper::octave3d(float x, float y, float z, float time, int16_t octave) {
    // No waves leave nothing to average.
    if (numWaves <= 0) return 0.0f;
    // Each octave begins 50 table entries further on, so its waves differ in direction and phase
    // from those of the octave before.
    int k = 50 * octave;
    float sum = 0.0f;
    for (int16_t w = 0; w < numWaves; ++w) {
        const Vec3<float> u = drawUnitDirection<3>(k, tableValue);
        const float phi = float(tableValue(k + 3) * std::numbers::pi);
        // A plane wave along u with one period per unit of distance: with u = (1, 0, 0), phase 0
        // and time 0, x = 0.5 gives cos π = -1. Time adds π per unit, so within an octave the
        // pattern repeats after 2 units.
        sum += wave(phi + (u.x * (kTwoPi * x) + u.y * (kTwoPi * y) + u.z * (kTwoPi * z)) + kPi * time);
        k += 4;
    }
    // Averaging keeps the octave in [-1, 1] however many waves there are, which is the range the
    // loop's remapping expects.
    return sum / float(numWaves);
}

// Same sum in the plane, but each wave takes its phase from k + 2 and steps by 3, as a 2D
// direction leaves one component out.
float VexaCosHelper::octave2d(float x, float y, float time, int16_t octave) {
    if (numWaves <= 0) return 0.0f;
    int k = 50 * octave;
    float sum = 0.0f;
    for (int16_t w = 0; w < numWaves; ++w) {
        const Vec3<float> u = drawUnitDirection<2>(k, tableValue);
        const float phi = float(tableValue(k + 2) * std::numbers::pi);
        sum += wave(phi + (u.x * (kTwoPi * x) + u.y * (kTwoPi * y)) + kPi * time);
        k += 3;
    }
    return sum / float(numWaves);
}

} // namespace kx
