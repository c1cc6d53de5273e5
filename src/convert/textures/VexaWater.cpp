/*
 * Computes a water height at a uv point and returns it as a colour or as an alpha. Each output
 * draws its random values at construction and links its inputs in init. A shade call then obtains
 * a table of wave rows, subtracts the ripple and the waves from a level of 0.5, and applies the
 * colour balance. The rows hold no uv, so one table can serve many points; fast mode shares it
 * between threads under a lock, while the other mode builds a table for each evaluation.
 */
#include "convert/textures/VexaWater.h"

#include "convert/textures/Rand48.h"
#include "convert/textures/VexaTexture3dNode.h"
#include "raytrace/ShaderContext.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kx {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// numberOfWaves limited to [0, 100]: none below 0.
int waveCountOf(int n) { return std::clamp(n, 0, kMaxWaterWaves); }

// The ripple of an origin at distance d: a Gaussian ring travelling at the
// group velocity, under a cosine travelling at the phase velocity.
float rippleTerm(float d, float travelled, float variance, float factor, float frequency, float phaseShift) {
    // The variance must be above 0, which the floors in the callers ensure. Below e = -10 the
    // Gaussian is under 0.00005 and counts as 0. With d = 0.5, travelled = 0.3 and variance =
    // 0.01, e is -4 and the ring keeps about 0.018 of the factor.
    const float e = -(d - travelled) * (d - travelled) / variance;
    const float a = e >= -10.0f ? std::exp(e) * factor : 0.0f;
    return a * std::cos(static_cast<float>(kTwoPi) * (d * frequency - phaseShift));
}

float distance(const Vec2<float>& a, const Vec2<float>& b) { return std::hypot(a.x - b.x, a.y - b.y); }

} // namespace

VexaWater::VexaWater(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<ColorOutputNode>());
    addNode("outAlpha", std::make_unique<AlphaOutputNode>());
}

VexaWater::WaterState::WaterState() : lock(KXMutex::create(false, true)) {
    // The state srand48(1) leaves: stored renders depend on this sequence.
    Rand48 generator = Rand48::fromWords(0x330E, 0x0001, 0x0000);
    // Wave i reads the three values from 3 * i on, so a change of the wave count leaves the lower
    // waves as they were.
    for (float& r : random) r = static_cast<float>(generator.nextDouble());
}

// The input pointers start as null and the evaluation reads them without a check, so a false
// result has to keep the node from being shaded.
bool VexaWater::WaterState::linkWaterInputs(ShaderBlock& block) {
    InputLinker link(block);
    link(numberOfWaves, ShaderNode::linkIntInput, "numberOfWaves")(waveTime, ShaderNode::linkFloatInput, "waveTime");
    link(waveVelocity, ShaderNode::linkFloatInput, "waveVelocity");
    link(waveAmplitude, ShaderNode::linkFloatInput, "waveAmplitude")(fast, ShaderNode::linkBoolInput, "fast");
    link(waveFrequency, ShaderNode::linkFloatInput, "waveFrequency");
    link(subWaveFrequency, ShaderNode::linkFloatInput, "subWaveFrequency");
    link(smoothness, ShaderNode::linkFloatInput, "smoothness")(windUV, ShaderNode::linkVec2Input, "windUV");
    link(rippleTime, ShaderNode::linkFloatInput, "rippleTime");
    link(rippleFrequency, ShaderNode::linkFloatInput, "rippleFrequency");
    link(rippleAmplitude, ShaderNode::linkFloatInput, "rippleAmplitude")(dropSize, ShaderNode::linkFloatInput, "dropSize");
    link(rippleOrigin, ShaderNode::linkVec2Input, "rippleOrigin");
    link(groupVelocity, ShaderNode::linkFloatInput, "groupVelocity");
    link(phaseVelocity, ShaderNode::linkFloatInput, "phaseVelocity");
    link(spreadStart, ShaderNode::linkFloatInput, "spreadStart")(spreadRate, ShaderNode::linkFloatInput, "spreadRate");
    link(reflectionBox, ShaderNode::linkBoolInput, "reflectionBox");
    link(boxMin, ShaderNode::linkVec2Input, "boxMin")(boxMax, ShaderNode::linkVec2Input, "boxMax");
    return link.ok();
}

VexaWater::WaveTable VexaWater::WaterState::buildWaveTable(ShaderContext& context, const WaveTable& previous) const {
    WaveTable table;
    const int n = waveCountOf(numberOfWaves->calcInt(context));
    table.waveCount = n;
    table.rows.resize(4 * static_cast<size_t>(n));
    Vec2<float> w = windUV->evalVec2(context);
    // A wind of length 0 stays (0, 0) instead of being divided by 0. Its waves then have no
    // direction and raise or lower the whole surface together over time.
    const float lengthSquared = w.x * w.x + w.y * w.y;
    if (lengthSquared > 0.0f) {
        const float length = std::sqrt(lengthSquared);
        w = Vec2<float>(w.x / length, w.y / length);
    }
    const float f = waveFrequency->calcFloat(context), amplitude = waveAmplitude->calcFloat(context);
    const float velocity = waveVelocity->calcFloat(context), time = waveTime->calcFloat(context);
    const float sub = subWaveFrequency->calcFloat(context), smooth = smoothness->calcFloat(context);
    for (int i = 0; i < n; ++i) {
        const float* r = &random[3 * static_cast<size_t>(i)];
        // Each wave lies about an octave above the one before: with sub = 1, wave 3 gets a d from
        // 8 up to about 11.3.
        const float d = std::pow(2.0f, 0.5f * r[0] + static_cast<float>(i)) * sub;
        // (e, fr) turns the wind by up to about 34 degrees to either side (0.5 against 0.75), and
        // h brings the turned vector back to about unit length.
        const float e = 0.25f * r[1] + 0.75f, fr = r[2] - 0.5f;
        const float h = 1.0f / (std::sqrt(e * e + fr * fr) + 0.001f);
        // The 1e-7 keeps the wave number above 0 when d * f is 0.
        const float g = static_cast<float>(static_cast<double>(d * f + 1e-7f) * kTwoPi);
        float* row = &table.rows[4 * static_cast<size_t>(i)];
        row[0] = (w.x * e - w.y * fr) * g * h;
        row[1] = (w.y * e + w.x * fr) * g * h;
        // h * e is close to the cosine of the turn, so waves that stray from the wind are lower. A
        // positive smoothness damps the fine waves: at 1, doubling d halves the amplitude.
        row[2] = std::fabs(h * e) * amplitude / std::pow(d, smooth);
        // The phase holds the same g as the wave vector, so a crest travels about sqrt(d) *
        // velocity * time: a wave with d = 4 goes twice as far as one with d = 1.
        row[3] = std::sqrt(d) * velocity * g * time;
        // The high waves overflow (2^i grows past the float range near
        // i = 80, where their amplitude is long 0): such a row would add
        // 0 · cos(inf) = NaN, and adds nothing instead.
        if (!(row[2] != 0.0f) || !std::isfinite(row[0]) || !std::isfinite(row[1]) || !std::isfinite(row[2]) ||
            !std::isfinite(row[3]))
            row[0] = row[1] = row[2] = row[3] = 0.0f;
    }
    table.rippleVariance = previous.rippleVariance;
    table.rippleFactor = previous.rippleFactor;
    const float t = rippleTime->calcFloat(context);
    if (t > 0.0f) {
        const float spread = spreadRate->calcFloat(context) * t, start = spreadStart->calcFloat(context);
        const float drop = dropSize->calcFloat(context);
        // The floor keeps the division in rippleTerm defined when both the spread and the start
        // are 0.
        table.rippleVariance = std::max(spread * spread + start * start, 1e-20f);
        // The ripple gets lower as it travels and widens. A drop of 0.5 after a distance of 0.25
        // gives 0.5 / (0.5 + 0.5) = 0.5, before the amplitude and the widening are applied.
        table.rippleFactor = drop / (std::sqrt(std::max(groupVelocity->calcFloat(context) * t, 1e-12f)) + drop) *
                             rippleAmplitude->calcFloat(context) * start / std::sqrt(table.rippleVariance);
    }
    return table;
}

std::shared_ptr<const VexaWater::WaveTable> VexaWater::WaterState::fastTable(ShaderContext& context, int n) const {
    // The lock is held through the build, so threads arriving meanwhile wait and then share the
    // one table instead of each building their own.
    KXMutexLock held(lock.get());
    if (!cached || cached->waveCount != n)
        cached = std::make_shared<const WaveTable>(buildWaveTable(context, cached ? *cached : WaveTable()));
    return cached;
}

float VexaWater::WaterState::height(ShaderContext& context, const Vec2<float>& uv) const {
    const int n = waveCountOf(numberOfWaves->calcInt(context));
    // This reference lasts for the whole evaluation, so the raw pointer below stays valid when
    // another thread replaces the cached table.
    std::shared_ptr<const WaveTable> shared;
    WaveTable own;
    const WaveTable* table = nullptr;
    if (fast->calcBool(context)) {
        shared = fastTable(context, n);
        table = shared.get();
    } else {
        own = buildWaveTable(context, WaveTable());
        table = &own;
    }
    float h = 0.5f;
    const float t = rippleTime->calcFloat(context);
    if (t > 0.0f) {
        const Vec2<float> o = rippleOrigin->evalVec2(context);
        const float rf = rippleFrequency->calcFloat(context), gv = groupVelocity->calcFloat(context);
        const float shift = phaseVelocity->calcFloat(context) * t, travelled = gv * t;
        h -= rippleTerm(distance(uv, o), travelled, table->rippleVariance, table->rippleFactor, rf, shift);
        if (reflectionBox->calcBool(context)) {
            const Vec2<float> lo = boxMin->evalVec2(context), hi = boxMax->evalVec2(context);
            const float spread = spreadRate->calcFloat(context) * t, start = spreadStart->calcFloat(context);
            const float amplitude = rippleAmplitude->calcFloat(context), drop = dropSize->calcFloat(context);
            // The mirrored ripples take their variance and factor from the current inputs, not
            // from the table, and with larger floors.
            const float sb = std::max(spread * spread + start * start, 1e-4f);
            const float factor =
                amplitude * start / std::sqrt(sb) * drop / (std::sqrt(std::max(travelled, 1e-4f)) + drop);
            // The four images are the origin mirrored in both axes at once. For a box from (0, 0)
            // to (1, 1) and an origin at (0.25, 0.5), they lie at u = -0.25 or 1.75 and v = -0.5
            // or 1.5.
            for (const float ou : {2.0f * lo.x - o.x, 2.0f * hi.x - o.x})
                for (const float ov : {2.0f * lo.y - o.y, 2.0f * hi.y - o.y})
                    h -= rippleTerm(distance(uv, Vec2<float>(ou, ov)), travelled, sb, factor, rf, shift);
        }
    }
    const std::vector<float>& rows = table->rows;
    // Written as i + 3 < size, the test also fails at once for an empty table, where size - 3
    // would wrap around.
    for (size_t i = 0; i + 3 < rows.size(); i += 4)
        h -= rows[i + 2] * std::cos(rows[i] * uv.x + rows[i + 1] * uv.y - rows[i + 3]);
    return h;
}

template <typename Base>
Color VexaWater::Pattern<Base>::shade(ShaderContext& context, bool heightInAlpha) const {
    const Vec2<float> uv = this->uvCoord->evalVec2(context);
    // A point without uv leaves here with the default colour, before the wave work and the balance
    // below.
    if (isNoUV(uv)) return this->defaultColorNoUV(context, false);
    const float h = state.height(context, uv);
    Color c = heightInAlpha ? Color(0, 0, 0, h) : Color(h, h, h, 1);
    this->applyColorBalance(context, c);
    return c;
}

// The inline methods in the header call shade, whose body is in this source file, so both bases
// are instantiated here for other sources to link against.
template class VexaWater::Pattern<VexaColorTexture2dNode>;
template class VexaWater::Pattern<VexaFloatTexture2dNode>;

} // namespace kx
