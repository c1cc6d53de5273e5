/*
 * Computes the height of a procedural sea at a point, and optionally its foam, by adding wave
 * octaves of falling wavelength. prepare puts the record's wavelengths and scale in order and
 * derives the ratio between octaves, which evaluate then applies step by step from waveLengthMax
 * down. For each octave evaluate reads the three ramps, blends a single directed wave with the
 * random band from sumWaveBand, and hands a shifted point on to the next octave. The position r in
 * the random table is carried along the loop too, so an octave depends on the ones before it.
 */
#include "convert/materials/OceanWaves.h"

#include "convert/textures/RandomTables.h"
#include "convert/textures/TextureNoise.h"

#include <cmath>
#include <utility>

namespace kx {

namespace {

// The wave model's own constants: 2π is written 6.28 and 1/(2π) 0.15923566.
constexpr float kTwoPi = 6.28f;
constexpr float kInvTwoPi = 0.15923566f;
// The band and the single directed wave use slightly different gravities, so merging the two
// constants would change the sea.
constexpr float kBandGravity = 9.8f;
constexpr float kOctaveGravity = 9.81f;
constexpr int kBandWaves = 16;

float rampAt(const VexaFloatRampAttribute* ramp, float p, ShaderContext& context) {
    return ramp ? ramp->evaluate(p, context) : 0.0f;
}

// Normalises (dx, dy) when longer than 0.0001 and sets the advection a = d·J;
// false (nothing changed) for a shorter direction.
bool alongDirection(float& dx, float& dy, float travelled, float& ax, float& ay) {
    const float len = std::sqrt(dx * dx + dy * dy);
    if (len <= 0.0001f) return false;
    dx /= len;
    dy /= len;
    ax = dx * travelled;
    ay = dy * travelled;
    return true;
}

// Below 0.0001, or not a number, becomes 0.0001.
float atLeastTenThousandth(float x) { return double(x) >= 0.0001 ? x : 0.0001f; }

} // namespace

float OceanWaves::prepare() {
    const float n = numFrequencies - 0.0001f;
    if (waveLengthMin > waveLengthMax) std::swap(waveLengthMin, waveLengthMax);
    scale = atLeastTenThousandth(scale);
    waveLengthMin = atLeastTenThousandth(waveLengthMin);
    waveLengthMax = atLeastTenThousandth(waveLengthMax);
    octaveRatio = waveLengthMin / waveLengthMax;
    // The n-th root spreads the whole range over n octaves: lengths from 2 to 0.5 with n near 4
    // give a ratio of about 0.707, so the octaves are 2, 1.41, 1 and 0.71, and the minimum itself
    // is not reached.
    if (n > 0.0001f) octaveRatio = float(std::exp(std::log(double(octaveRatio)) / double(n)));
    return octaveRatio;
}

float OceanWaves::sumWaveBand(float x, float y, float time, float la, float lb, int first, float* slopeX,
                              float* slopeY) {
    float lambda = double(la) < 0.000001 ? 0.000001f : la;
    const float end = double(lb) < 0.000001 ? 0.000001f : lb;
    // The factor is 1/15, since 16 wavelengths have 15 steps between them: from 1 to 0.8 each is
    // about 0.985 times the last, and the sixteenth lands on 0.8.
    const float step = float(std::exp(std::log(double(end / lambda)) * 0.06666667));
    const bool slopes = slopeX && slopeY;
    float height = 0.0f;
    float sx = 0.0f;
    float sy = 0.0f;
    for (int j = 0; j < kBandWaves; ++j, lambda *= step) {
        // Each wave owns three table entries, so skipping one for its short direction leaves the
        // values of the others unchanged.
        const int k = first + 3 * j;
        double dx = randomTableValue(k);
        double dy = randomTableValue(k + 1);
        const double phase = randomTableValue(k + 2) * double(kTwoPi);
        const double len = std::sqrt(dx * dx + dy * dy);
        if (len <= 0.0001) continue;
        dx /= len;
        dy /= len;
        const double s = std::sqrt(double(lambda) * kBandGravity * kInvTwoPi) * time;
        // As the direction has length 1, this is (s + d·p)·2π/lambda + phase: time slides the
        // point along d at the wave's phase speed.
        const double a = ((s * dx + x) * dx + (s * dy + y) * dy) * kTwoPi * (1.0 / lambda) + phase;
        height += float(std::cos(a) * lambda);
        if (slopes) {
            // The slope is that of cos(a) alone, without the height's factor lambda; evaluate
            // multiplies it by a length in proportion to lambda.
            const double sine = std::sin(a) * (kTwoPi / lambda);
            sx -= float(sine * dx);
            sy -= float(sine * dy);
        }
    }
    if (slopes) {
        *slopeX = sx * 0.25f;
        *slopeY = sy * 0.25f;
    }
    // Sixteen waves of unrelated phase add up to about sqrt(16) = 4 times one wave, so a quarter
    // brings the band back to the strength of a single wave.
    return height * 0.25f;
}

void OceanWaves::evaluate(ShaderContext& context, float u, float v, float time, float& height,
                          float* foamOut) const {
    // The point is multiplied by scale below, so the height is divided by it to return to the
    // units of u and v.
    const float h = float(0.125 / double(scale));
    float lambda = waveLengthMax;
    int r = 1;
    const bool foamOn = foamOut && foamEmission > 0.0001f;
    height = 0.0f;
    float foam = 0.0f;
    float x = u * scale;
    float y = v * scale;
    // The share of an octave's advection that the band and the foam noise follow: 0.7 without
    // spread, 0.35 at a spread of 0.5.
    const float q = waveDirSpread > 1.0f ? 0.0f : 0.7f * (1.0f - waveDirSpread);
    float decay = 1.0f;
    // The 0.0001 keeps a whole number from opening an extra octave, and prepare must use the same
    // n. 4 frequencies give count 3, so four octaves; 2.5 give three, the last weighted by 0.4999;
    // 0 gives none.
    const float n = numFrequencies - 0.0001f;
    const int count = int(std::trunc(n + 1.0f)) - 1;
    const float range = waveLengthMax - waveLengthMin;
    for (int i = 0; i <= count; ++i) {
        const float p = range > 0.0001f ? (lambda - waveLengthMin) / range : count == 0 ? 0.0f : float(i) / float(count);
        float g = rampAt(waveHeight, p, context) * h;
        if (i == count) g *= n - float(count);
        const float t = rampAt(waveTurbulence, p, context);
        const float peaking = rampAt(wavePeaking, p, context);
        const float c = float(std::sqrt(double(lambda) * kOctaveGravity * kInvTwoPi));
        const float travelled = c * time;
        const float foamDelay = 0.08f * c;

        // The octave's direction d and advection a; the point of the
        // following octaves (nx, ny) drifts with the observer.
        float ax = 0.0f;
        float ay = 0.0f;
        float dx;
        float dy;
        float nx = x;
        float ny = y;
        if (i == 0) {
            dx = windU;
            dy = windV;
            if (alongDirection(dx, dy, travelled, ax, ay)) {
                nx = x - observerSpeed * ax;
                ny = y - observerSpeed * ay;
            }
        } else {
            // These random offsets stand only when the mixed direction is too short for
            // alongDirection to replace them.
            ax = float(randomTableValue(r));
            ay = float(randomTableValue(r + 1));
            dx = float(randomTableValue(r + 2) * waveDirSpread + (1.0 - double(waveDirSpread)) * windU);
            dy = float(randomTableValue(r + 3) * waveDirSpread + (1.0 - double(waveDirSpread)) * windV);
            r += 4;
            alongDirection(dx, dy, travelled, ax, ay);
        }

        float wave = 0.0f;
        float delayed = 0.0f;
        if (t > 0.0001f) {
            float bx = x + ax * q;
            float by = y + ay * q;
            float sx = 0.0f;
            float sy = 0.0f;
            wave = sumWaveBand(bx, by, time, lambda, 0.8f * lambda, r, &sx, &sy);
            if (peaking != 0.0f) {
                const float f = 0.1f * lambda;
                const float px = sx * f;
                const float py = sy * f;
                const float m = std::sqrt(px * px + py * py);
                // The height factor is 0.75 on a crest of lambda and 0.25 in a trough of -lambda,
                // so crests shift more; it is cut off at 0 for deeper troughs. Dividing by sqrt(m)
                // makes the shift w·p grow with the root of the slope.
                const float w = std::max(0.0f, ((wave / lambda) * 0.5f + 1.0f) * 0.5f) * peaking * lambda * 0.15f *
                                (m > 0.0001f ? 1.0f / std::sqrt(m) : 0.0f);
                if (w > 0.0001f) {
                    bx -= w * px;
                    by -= w * py;
                    wave = sumWaveBand(bx, by, time, lambda, 0.8f * lambda, r);
                    nx -= 0.8f * w * px;
                    ny -= 0.8f * w * py;
                }
            }
            // The same r and the same point as the wave above make this the same band at an
            // earlier time; r may move on only afterwards.
            if (foamOn) delayed = sumWaveBand(bx, by, time - foamDelay, lambda, 0.8f * lambda, r);
            r += 33;
            wave *= t;
            delayed *= t;
        }
        if (t < 1.0f) {
            const float cx = x + ax;
            const float cy = y + ay;
            wave += (1.0f - t) * std::cos((dx * cx + dy * cy) * (kTwoPi / lambda)) * lambda;
            if (foamOn) {
                delayed += float((1.0 - t) * lambda *
                                 std::cos(((double(cx) - double(dx) * foamDelay) * dx +
                                           (double(cy) - double(dy) * foamDelay) * dy) *
                                          3.14 * 2.0 / lambda));
            }
        }
        height += wave * g;

        if (foamOn) {
            // scale cancels against h here, so foam does not depend on it: with the height ramp at
            // 1, a wave of height lambda gives 0.75 in a full first octave.
            const float s = 2.0f * scale * g;
            const float now = (s * wave / lambda + 0.5f) * decay;
            const float before = (s * delayed / lambda + 0.5f) * decay;
            decay *= 0.96f;
            const float t0 = 1.0f - foamThreshold;
            const float beforeRange = 0.2f / foamEmission;
            // With foamEmission 1 and foamThreshold 0.5, a value of 0.6 adds 2 and one past 0.7
            // adds 4. foamOn keeps the divisor foamEmission above zero.
            if (before > t0) foam += before > t0 + beforeRange ? 4.0f : 4.0f * (before - t0) / beforeRange;
            const float t1 = t0 + 0.05f;
            const float nowRange = 0.1f / foamEmission;
            if (now > t1) foam += now > t1 + nowRange ? 1.0f : (now - t1) / nowRange;
            if (foam > 0.0001f) {
                const float e = 0.125f / lambda;
                foam -= 0.8f * std::fabs(noise3f((nx + ax * q) * e, (ny + ay * q) * e, e * travelled));
                // Clamping in each octave keeps surplus erosion from eating into the foam of later
                // octaves.
                if (foam < 0.0f) foam = 0.0f;
            }
        }
        lambda *= octaveRatio;
        x = nx;
        y = ny;
    }
    if (foamOut) *foamOut = foam * 0.5f;
}

} // namespace kx
