/*
 * Computes the colours of the leather, granite and rock textures at a point of texture space.
 * Every calcColor runs inside shadeFrame, which hands over the point q. Leather and granite pass
 * through cellColorAt, giving it one callback for the cell colour and one for the colour between
 * cells. Rock instead hashes the eight corners of a grain cell into a fixed table and interpolates
 * them into a mix of two colours. The input pointers are filled by init, so init has to succeed
 * before calcColor runs.
 */
#include "convert/textures/VexaCellTextures.h"

#include "convert/textures/VexaVolumeTexture.h"
#include "raytrace/ShaderContext.h"

#include <algorithm>
#include <cmath>

namespace kx {

// The order of the entries is part of the look, because rockGrainIndex picks by position. The
// picks are uneven: for evenly spread hashes entry 99 is drawn about 10% of the time and entry 0
// about 0.5%, so a change near the end shows far more.
const float rockGrainValues[100] = {
    0.251059f, 0.208948f, 0.940928f, 0.422546f, 0.395893f, 0.382565f, 0.231731f, 0.535547f, 0.533210f, 0.862949f,
    0.962365f, 0.315418f, 0.735979f, 0.654669f, 0.050290f, 0.453805f, 0.806458f, 0.655780f, 0.811851f, 0.829877f,
    0.079188f, 0.204543f, 0.680214f, 0.651889f, 0.976463f, 0.085075f, 0.203873f, 0.231494f, 0.014263f, 0.156578f,
    0.014036f, 0.703928f, 0.089309f, 0.571295f, 0.957362f, 0.286090f, 0.143671f, 0.825377f, 0.857297f, 0.350239f,
    0.253979f, 0.286101f, 0.827189f, 0.551713f, 0.957706f, 0.015494f, 0.849222f, 0.993476f, 0.167158f, 0.587348f,
    0.545666f, 0.337887f, 0.368854f, 0.610192f, 0.997154f, 0.426896f, 0.326217f, 0.027302f, 0.853496f, 0.276501f,
    0.139256f, 0.185820f, 0.286338f, 0.841148f, 0.036720f, 0.635994f, 0.952952f, 0.160629f, 0.532699f, 0.639396f,
    0.683071f, 0.008548f, 0.747579f, 0.198267f, 0.125615f, 0.950704f, 0.527485f, 0.849188f, 0.861940f, 0.427578f,
    0.079964f, 0.540884f, 0.222840f, 0.621933f, 0.837634f, 0.201585f, 0.156817f, 0.125407f, 0.155357f, 0.425212f,
    0.359167f, 0.832446f, 0.807281f, 0.412272f, 0.560455f, 0.762489f, 0.473624f, 0.501293f, 0.417249f, 0.228637f,
};

namespace {

// The weights add up to 1, so white gives 1; alpha plays no part.
float luminanceOf(const Color& c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

// Alpha is scaled too, which has no effect on the cell textures since cellColorAt replaces it
// afterwards.
Color scaled(const Color& c, float s) { return Color(c.r * s, c.g * s, c.b * s, c.a * s); }

// The inputs of the two spot patterns of leather and granite.
struct CellInputs {
    float cellSize;
    float density;
    float spottyness;
    float randomness;
    // Chooses the evaluator in cellValue and also switches off the dimming in cellColorAt, so both
    // places must read the same flag.
    bool creases;
};

// One octave of smooth billow spots, `cellSize` across, at time 0.
void setCellNoise(VexaBillowHelper& noise, const CellInputs& in, float spottyness, float threshold) {
    noise.origin = Vec3<float>(0, 0, 0);
    noise.scale = Vec3<float>(1, 1, 1);
    noise.amplitude = 1.0f;
    noise.threshold = threshold;
    noise.depthMax = 1;
    noise.inverseFrequencyRatio = 0.0f;
    // A cell size of 0 makes this infinite; the spot grid reads the
    // non-finite coordinates it gives as 0.
    noise.frequency = 5.0f / in.cellSize;
    noise.implode = 0.0f;
    noise.implodeCenter = Vec3<float>(0, 0, 0);
    // An input density of 1 reaches the noise as 0.53.
    noise.density = 0.53f * in.density;
    noise.spottyness = spottyness;
    noise.randomness = in.randomness;
    noise.sizeRand = 0.0f;
    noise.falloff = 1;
}

// u > 0 inside a cell (0 in the creases), from the first pattern.
float cellValue(const Vec3<float>& q, const CellInputs& in) {
    VexaBillowHelper cells;
    setCellNoise(cells, in, in.spottyness, 0.0f);
    // Without creases the result also serves as a brightness factor, so the smooth evaluation is
    // used there; with creases its sign alone matters.
    return in.creases ? cells.evaluateSpots3d(q.x, q.y, q.z, 0.0f) : cells.evaluate3d(q.x, q.y, q.z, 0.0f);
}

// The cell's own weight, from the second pattern.
float cellWeight(const Vec3<float>& q, const CellInputs& in) {
    VexaBillowHelper weights;
    // Spottyness 1 and threshold 0.3 are fixed here instead of taken from the inputs, while size,
    // density and randomness stay those of cellValue.
    setCellNoise(weights, in, 1.0f, 0.3f);
    return weights.evaluateSpots3d(q.x, q.y, q.z, 0.0f);
}

} // namespace

// The callbacks run lazily: one of the two is called per sample, so the colour input that loses is
// not evaluated. The body lives in this source, so its callers must too, unless an instantiation
// is added.
template <typename Inside, typename Between>
Color VexaCellTextureNode::cellColorAt(ShaderContext& context, const Vec3<float>& q, Inside inside,
                                       Between between) const {
    const CellInputs in{cellSize->calcFloat(context), density->calcFloat(context), spottyness->calcFloat(context),
                        randomness->calcFloat(context), creases->calcBool(context)};
    const float u = cellValue(q, in);
    Color c;
    // A NaN value fails this test and takes the colour between cells.
    if (u > 0.0f) {
        c = inside(cellWeight(q, in));
        // With u = 0.4 a cell colour of 0.5 becomes 0.2, so cells fade towards black at their
        // rims.
        if (!in.creases) c = scaled(c, u);
    } else {
        c = between();
    }
    // Taken last, so that alpha follows the dimmed colour and replaces the alpha of the input.
    c.a = luminanceOf(c);
    return c;
}

// --- leather ------------------------------------------------------------------

VexaLeather::VexaLeather(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    publishTextureOutputs<LeatherNode, LeatherFloatNode>(*this);
}

bool VexaLeather::LeatherNode::init(ShaderBlock& block) {
    if (!VexaTexture3dNode::init(block)) return false;
    InputLinker link(block);
    link(cellColor, linkColorInput, "cellColor")(creaseColor, linkColorInput, "creaseColor");
    link(cellSize, linkFloatInput, "cellSize")(density, linkFloatInput, "density");
    link(spottyness, linkFloatInput, "spottyness")(randomness, linkFloatInput, "randomness");
    link(threshold, linkFloatInput, "threshold")(creases, linkBoolInput, "creases");
    return link.ok();
}

// The cell weight scales the colour, and without creases the cell value scales it again: weight
// 0.5 and value 0.4 leave 0.2 of cellColor.
Color VexaLeather::LeatherNode::calcColor(ShaderContext& context) const {
    return shadeFrame(context, [&](const Vec3<float>& q, const Mtx4<float>&) {
        return cellColorAt(
            context, q, [&](float v) { return scaled(cellColor->evalColor(context), v); },
            [&] { return creaseColor->evalColor(context); });
    });
}

// --- granite ------------------------------------------------------------------

VexaGranite::VexaGranite(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    publishTextureOutputs<GraniteNode, GraniteFloatNode>(*this);
}

bool VexaGranite::GraniteNode::init(ShaderBlock& block) {
    if (!VexaTexture3dNode::init(block)) return false;
    InputLinker link(block);
    link(color1, linkColorInput, "color1")(color2, linkColorInput, "color2")(color3, linkColorInput, "color3");
    link(fillerColor, linkColorInput, "fillerColor")(cellSize, linkFloatInput, "cellSize");
    link(density, linkFloatInput, "density")(mixRatio, linkFloatInput, "mixRatio");
    link(spottyness, linkFloatInput, "spottyness")(randomness, linkFloatInput, "randomness");
    link(threshold, linkFloatInput, "threshold")(creases, linkBoolInput, "creases");
    return link.ok();
}

Color VexaGranite::GraniteNode::calcColor(ShaderContext& context) const {
    return shadeFrame(context, [&](const Vec3<float>& q, const Mtx4<float>&) {
        return cellColorAt(
            context, q,
            [&](float v) {
                // The weight selects a colour and does not scale it. The comparisons are strict,
                // so exactly 0.66f gives color2 and exactly 0.33f gives color3; a NaN weight also
                // ends at color3.
                const ShaderNode* chosen = v > 0.66f ? color1 : v > 0.33f ? color2 : color3;
                return chosen->evalColor(context);
            },
            [&] { return fillerColor->evalColor(context); });
    });
}

// --- rock ---------------------------------------------------------------------

float rockWave(float x) {
    // trunc rounds towards zero, so a negative x leaves a fraction of 0 or below and needs the 1
    // added: -0.25 becomes 0.75 and gives -1. A negative whole number becomes 1, where the wave is
    // 0 just as at b = 0.
    float b = x - std::trunc(x);
    if (x < 0.0f) b += 1.0f;
    if (b < 0.5f) return 1.0f - 16.0f * (b - 0.25f) * (b - 0.25f);
    return 16.0f * (b - 0.75f) * (b - 0.75f) - 1.0f;
}

int rockGrainIndex(double t) {
    double e = t - std::trunc(t);
    // Centres the fraction on 0, from either side, so t and -t share an entry. For t = 7.25, e is
    // -0.25 and 1 - 4 * 0.0625 = 0.75 gives index 75.
    e = e >= 0.0 ? e - 0.5 : e + 0.5;
    const float index = static_cast<float>(1.0 - 4.0 * e * e) * 100.0f;
    // The index reaches 100 when e is exactly 0, one past the table: that
    // corner takes the last entry. A point that is not finite reads entry 0.
    if (!(index >= 0.0f)) return 0;
    return std::min(static_cast<int>(index), 99);
}

float rockCornerValue(float x, float y, float z) {
    // The two waves fold y and z into x with different factors and phases, so swapping coordinates
    // gives another hash. The result depends on the exact float bits of the corner, since the
    // large factors magnify tiny differences.
    const float h = x + rockWave(2371.5f * y + 0.25f) + rockWave(3482.2f * z + 0.8f);
    return rockGrainValues[rockGrainIndex(2355.3 * static_cast<double>(h))];
}

VexaRock::VexaRock(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    publishTextureOutputs<RockNode, RockFloatNode>(*this);
}

bool VexaRock::RockNode::init(ShaderBlock& block) {
    if (!VexaTexture3dNode::init(block)) return false;
    InputLinker link(block);
    link(color1, linkColorInput, "color1")(color2, linkColorInput, "color2");
    link(grainSize, linkFloatInput, "grainSize")(diffusion, linkFloatInput, "diffusion");
    link(mixRatio, linkFloatInput, "mixRatio");
    return link.ok();
}

Color VexaRock::RockNode::calcColor(ShaderContext& context) const {
    return shadeFrame(context, [&](const Vec3<float>& q, const Mtx4<float>&) {
        // Step 1: the grain cell and the position in it, per axis.
        const float s = grainSize->calcFloat(context);
        float c0[3], c1[3], f[3];
        const float p[3] = {q.x, q.y, q.z};
        for (int i = 0; i < 3; ++i) {
            // The shift moves the mirror line of fabs from 0 to -100. With p = 3 and s = 2, t is
            // 51.5, so n = 51, f = 0.5 and the corners lie at 102 and 104.
            const float t = std::fabs(p[i] + 100.0f) / s;
            const float n = std::trunc(t);
            f[i] = t - n;
            c0[i] = s * n;
            // Must stay the same expression as c0 with n + 1: the neighbouring cell then computes
            // identical bits for the shared corner, and the hash gives both the same grain. A
            // rounding difference would show as a seam.
            c1[i] = s * (n + 1.0f);
        }
        // Steps 3 and 4: the corners' grain values, interpolated.
        auto lerp = [](float a, float b, float w) { return a * (1.0f - w) + b * w; };
        auto alongX = [&](float y, float z) {
            return lerp(rockCornerValue(c0[0], y, z), rockCornerValue(c1[0], y, z), f[0]);
        };
        // Blends x first, then y, then z, which takes eight corner lookups.
        const float grain = lerp(lerp(alongX(c0[1], c0[2]), alongX(c1[1], c0[2]), f[1]),
                                 lerp(alongX(c0[1], c1[2]), alongX(c1[1], c1[2]), f[1]), f[2]);
        // Steps 5 to 7: the mix, softened by the footprint.
        const float phi = std::clamp(filterWidth(context) * 0.01f, 1e-8f, 1.0f);
        // Half the footprint measured in grains. It widens the transition below and, from y = 2
        // on, brings k to 0, so distant rock settles on the flat mix 1 - m.
        const float y = 0.5f * phi / s;
        const float m = mixRatio->calcFloat(context);
        const float d = diffusion->calcFloat(context);
        float z = (grain - m) / (y + d) / (1.0f - 2.0f * std::fabs(m - 0.5f));
        // A mix ratio of 0 or 1 makes the divisor 0 and z infinite; the clamp turns that into pure
        // color1 or pure color2. A grain size of 0 makes z NaN, but k is then 0 and rho is 1 - m.
        z = std::isnan(z) ? -0.5f : std::clamp(z, -0.5f, 0.5f);
        const float k = std::max(0.0f, 1.0f - y / 2.0f);
        // rho is the share of color1. With m = 0.5, z = 0.25 and k = 1 it is 0.5 + (0.75 - 0.5) =
        // 0.75.
        const float rho = (1.0f - m) + (z + 0.5f - (1.0f - m)) * k;
        // Step 8.
        const Color a = color1->evalColor(context);
        const Color b = color2->evalColor(context);
        Color c(a.r * rho + b.r * (1.0f - rho), a.g * rho + b.g * (1.0f - rho), a.b * rho + b.b * (1.0f - rho), 0.0f);
        // Without the luminance option, alpha carries the mix itself.
        c.a = alphaIsLuminance->calcBool(context) ? luminanceOf(c) : rho;
        return c;
    });
}

} // namespace kx
