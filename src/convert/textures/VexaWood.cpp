/*
 * Shades a point as rings around a centre, each fading from vein to filler colour, with a speckled
 * grain mixed over them. prepare evaluates the layer size, age, randomness and grain spacing once
 * at a zero context and builds the ring bounds, a position-to-ring lookup and the grain grid from
 * them. shade only reads these tables, so those four inputs do not vary over the surface, while
 * the rest are evaluated per sample. Rings and grain draw from one generator in that order, so an
 * added, dropped or reordered draw changes the pattern.
 */
#include "convert/textures/VexaWood.h"

#include "convert/textures/Rand48.h"
#include "convert/textures/VexaRippledTextures.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/hit/Intersection.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {

// Positions count in units of 1/512 of the unit square's side; the lookup has one entry for each
// whole position from 0 to this one.
constexpr int kMaxPosition = 9999;
constexpr int kGrainSize = 256;

// The weights sum to 1, so a grey keeps its value.
float luminanceOf(const Color& c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

// The fraction of a coordinate in [0, 1); a coordinate that is not finite
// reads as 0, so the table indices below stay defined.
float fractionOf(float v) {
    // floor makes negative coordinates wrap upward: -0.25 gives 0.75. An infinite v gives NaN
    // here, which the next line turns into 0.
    const float f = v - std::floor(v);
    return std::isfinite(f) ? f : 0.0f;
}

} // namespace

VexaWood::VexaWood(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    publishTextureOutputs<WoodNode, WoodFloatNode>(*this);
}

// These starting tables hold one ring of width 0.001 and a blank grain, so the lookups in shade
// have valid indices and a nonzero divisor even before prepare has run.
VexaWood::WoodNode::WoodNode()
    : starts{0.0f}, ends{0.001f}, ringOfPosition(kMaxPosition + 1, 0), grain(kGrainSize * kGrainSize, 0.0f) {}

bool VexaWood::WoodNode::init(ShaderBlock& block) {
    if (!VexaTexture3dNode::init(block)) return false;
    InputLinker link(block);
    link(fillerColor, linkColorInput, "fillerColor")(veinColor, linkColorInput, "veinColor");
    link(veinSpread, linkFloatInput, "veinSpread")(layerSize, linkFloatInput, "layerSize");
    link(randomness, linkFloatInput, "randomness")(age, linkFloatInput, "age");
    link(grainColor, linkColorInput, "grainColor")(grainContrast, linkFloatInput, "grainContrast");
    link(grainSpacing, linkFloatInput, "grainSpacing")(center, linkVec2Input, "center");
    link(amplitudeX, linkFloatInput, "amplitudeX")(amplitudeY, linkFloatInput, "amplitudeY");
    link(ratio, linkFloatInput, "ratio")(ripples, linkVec3Input, "ripples")(depth, linkVec2Input, "depth");
    link(normalWorld, linkVec3Input, "normalWorld")(pixelAngle, linkFloatInput, "pixelAngle");
    link(rayDirection, linkVec3Input, "rayDirection")(rayDistance, linkFloatInput, "rayDistance");
    return link.ok();
}

bool VexaWood::WoodNode::prepare(ShaderLinkContext& context) {
    (void)VexaTexture3dNode::prepare(context);
    ShaderContext zero = ShaderContext::makeZeroContext();
    buildRingTable(zero);
    return true;
}

void VexaWood::WoodNode::buildRingTable(ShaderContext& zero) {
    const float size = layerSize->calcFloat(zero);
    const float c = size > 0.005f ? size : 0.005f;
    const float a = age->calcFloat(zero);
    // The age divides the ring index below, so it is kept off 0. At this floor the exponential
    // vanishes and each ring has its full width.
    const float e = static_cast<double>(a) >= 1e-6 ? a : 1e-6f;
    const float spread = randomness->calcFloat(zero);
    // c is at least 0.005, so at most 2000 rings.
    ringCount = static_cast<uint32_t>(10.0f / c);
    // Entry 0 is a thin ring at the centre that gives ring 1 its start; the drawn rings are 1 to
    // ringCount.
    starts.assign(ringCount + 1, 0.0f);
    ends.assign(ringCount + 1, 0.0f);
    ends[0] = 0.001f;
    // The state srand48(1) leaves: the stored rings depend on this sequence.
    Rand48 generator = Rand48::fromWords(0x330E, 0x0001, 0x0000);
    for (uint32_t i = 1; i <= ringCount; ++i) {
        const double x = generator.nextDouble();
        // Rings widen outward, more slowly for a higher age. With a layer size of 0.5, no
        // randomness and an age of 20, the full width is 256; ring 1 gets about 12.5 and ring 20
        // about 162.
        float width = static_cast<float>((x * spread + 1.0) * 512.0 * c) *
                      (1.0f - std::exp(-static_cast<float>(i) / e));
        // shade divides by the ring width, so it is kept away from 0. A randomness below -1 can
        // still make it negative (-2 with a draw of 0.75 gives a factor of -0.5), so the ends need
        // not rise in order.
        if (std::fabs(width) < 0.001f) width = 0.001f;
        starts[i] = ends[i - 1];
        ends[i] = ends[i - 1] + width;
    }
    // The first ring whose end reaches a position is the first whose running
    // maximum of ends does, and that maximum only grows: one sweep fills the
    // lookup that saves a ring search per sample.
    ringOfPosition.assign(kMaxPosition + 1, static_cast<uint16_t>(ringCount));
    // Starting below 0 lets ring 0, whose end truncates to 0, take position 0. With ends of 0.001,
    // 12.5 and 40.2, position 0 goes to ring 0, positions 1 to 12 to ring 1 and 13 to 40 to ring
    // 2.
    float reach = -1.0f;
    int position = 0;
    // The last ring is left out because the lookup is already filled with its index: it takes the
    // positions no earlier ring reaches.
    for (uint32_t j = 0; j < ringCount && position <= kMaxPosition; ++j) {
        const float end = std::min(std::trunc(ends[j]), static_cast<float>(kMaxPosition));
        if (end > reach) reach = end;
        for (; position <= kMaxPosition && static_cast<float>(position) <= reach; ++position)
            ringOfPosition[position] = static_cast<uint16_t>(j);
    }
    // The rings have used one draw each by now, so a change of the ring count also changes the
    // grain.
    buildGrainTable(zero, generator);
}

void VexaWood::WoodNode::buildGrainTable(ShaderContext& zero, Rand48& generator) {
    const float s = std::max(grainSpacing->calcFloat(zero), 0.0f);
    grain.assign(kGrainSize * kGrainSize, 0.0f);
    const double spacing = static_cast<double>(s) >= 1e-4 ? s : 1e-4;
    const int m = static_cast<int>(1.0 / spacing);
    // The grid is split into k by k squares with one dot in each, which spreads the dots evenly. A
    // spacing of 0.125 gives 8 by 8 dots in squares 32 entries wide; a spacing above 1 gives k = 0
    // and a blank grain.
    const int k = m < 257 ? m : 256;
    for (int i = 0; i < k; ++i) {
        for (int j = 0; j < k; ++j) {
            // Both draws come before the range test, so a skipped dot still uses up its two values
            // and the later dots stay where they are.
            const double x1 = generator.nextDouble();
            const double x2 = generator.nextDouble();
            const double u = (x1 + i) * 256.0 / k;
            const double v = (x2 + j) * 256.0 / k;
            const int iu = static_cast<int>(u);
            const int iv = static_cast<int>(v);
            // The splat also writes row iu + 1 and column iv + 1, so 254 is the last index that
            // fits.
            if (iu < 0 || iu > 254 || iv < 0 || iv > 254) continue;
            const float fu = static_cast<float>(u - iu);
            const float fv = static_cast<float>(v - iv);
            auto splat = [&](int r, int c, float weight) {
                float& cell = grain[kGrainSize * r + c];
                // Overlapping dots add up, and the limit holds a cell at full grain.
                cell = std::min(cell + weight, 1.0f);
            };
            // The four weights share one dot by its distance to each cell and sum to 1: fu = 0.25
            // and fv = 0.5 give 0.375, 0.125, 0.375 and 0.125.
            splat(iu, iv, (1 - fu) * (1 - fv));
            splat(iu + 1, iv, fu * (1 - fv));
            splat(iu, iv + 1, (1 - fu) * fv);
            splat(iu + 1, iv + 1, fu * fv);
        }
    }
}

Color VexaWood::WoodNode::shade(ShaderContext& context, bool secondary) const {
    return shadeFrame(
        context,
        [&](const Vec3<float>& q, const Mtx4<float>& placement) {
            // Steps 1 and 2: the footprint.
            const Vec3<float> r = ripples->evalVec3(context);
            const Vec2<float> range = depth->evalVec2(context);
            const float rippleSize = std::max({std::fabs(r.x), std::fabs(r.y), std::fabs(r.z)});
            const Vec3<float> normal = mtx4TransformVector(context.getCameraMatrix(), normalWorld->evalVec3(context));
            // Without an intersection the distance is 0, which makes v and the footprint size 0 as
            // well.
            const float distance = context.intersection ? context.intersection->distance : 0.0f;
            const Vec3<float> v = rayDirection->evalVec3(context) * distance;
            const float size = pixelAngle->calcFloat(context) * v.z * v.z * rippleSize *
                               sampleDeterminant(context, placement);
            const float w = footprintWidth(filterOffset->calcFloat(context), filter->calcFloat(context), size,
                                           std::fabs(v.dot(normal)));

            // Steps 3 and 4: the rippled point in the unit square.
            float px = q.x, py = q.y;
            const float ax = amplitudeX->calcFloat(context);
            const float ay = amplitudeY->calcFloat(context);
            if (!secondary && (ax > 0.0f || ay > 0.0f)) {
                const float rho = ratio->calcFloat(context);
                const float omega = footprintOctaves(w, range);
                // Both sums start from q, so the shift in x does not feed into the one in y. The
                // factor 1 - rho * rho offsets the growth of the sum with the ratio: it is 0.75 at
                // 0.5 and 0 at 1.
                px += ax * (1.0f - rho * rho) * rippledOctaveSum(q, r, omega, 1.0f, rho, RippleOffsets::None);
                py += ay * (1.0f - rho * rho) * rippledOctaveSum(q, r, omega, 1.0f, rho, RippleOffsets::Half);
            }
            const float x = fractionOf(px);
            const float y = fractionOf(py);

            // Steps 5 and 6: the ring position and its window.
            const Vec2<float> middle = center->evalVec2(context);
            // The ring widths carry the same factor of 512, so the two compare directly. With the
            // centre at (0.5, 0.5), a corner of the square lies at about 362.
            const float ring = 512.0f * std::sqrt((x - middle.x) * (x - middle.x) + (y - middle.y) * (y - middle.y));
            float h = 51.2f * w;
            // The comparison also turns a NaN into 0. At the limit of 2 the window spans about 5
            // positions, which bounds the ring loop below.
            h = h > 0.0f ? std::min(h, 2.0f) : 0.0f;
            // The limit of 1e9 comes before the cast because converting a float beyond the int
            // range is undefined. For finite inputs ring and h are not negative, so hi is not
            // below lo and the count is at least 1.
            const int lo = std::clamp(static_cast<int>(std::min(ring - h, 1e9f)), 0, kMaxPosition);
            const int hi = std::min(static_cast<int>(std::min(ring + h, 1e9f)), kMaxPosition);

            // Step 7: the grain. A fraction that rounds up to 1 reads the
            // table's last cell instead of one past it.
            const float gu = 255.0f * x, gv = 255.0f * y;
            const int iu = std::min(static_cast<int>(gu), 254);
            const int iv = std::min(static_cast<int>(gv), 254);
            const float fu = gu - iu, fv = gv - iv;
            auto cell = [&](int row, int column) { return grain[kGrainSize * row + column]; };
            const float g = ((1 - fu) * cell(iu, iv) + fu * cell(iu + 1, iv)) * (1 - fv) +
                            ((1 - fu) * cell(iu, iv + 1) + fu * cell(iu + 1, iv + 1)) * fv;
            const float gamma = grainContrast->calcFloat(context) * g;

            // Step 8: the ring colour, averaged over the window.
            const float vs = std::max(veinSpread->calcFloat(context), 0.01f);
            const Color filler = fillerColor->evalColor(context);
            const Color vein = veinColor->evalColor(context);
            float sr = 0.0f, sg = 0.0f, sb = 0.0f;
            for (int i = lo; i <= hi; ++i) {
                const uint16_t j = ringOfPosition[i];
                const float t = (static_cast<float>(i) - starts[j]) / (ends[j] - starts[j]);
                // The colour is the vein at the inner edge and fades toward the filler: with vs =
                // 0.5, d is about 0.37 halfway through the ring and 0.14 at its outer edge. In the
                // last ring t can pass 1, which fades it further.
                const float d = std::exp(-t / vs);
                sr += filler.r + (vein.r - filler.r) * d;
                sg += filler.g + (vein.g - filler.g) * d;
                sb += filler.b + (vein.b - filler.b) * d;
            }
            const float count = static_cast<float>(hi - lo + 1);

            // Step 9: the grain over the rings.
            const Color grainTint = grainColor->evalColor(context);
            Color c(sr / count * (1 - gamma) + grainTint.r * gamma, sg / count * (1 - gamma) + grainTint.g * gamma,
                    sb / count * (1 - gamma) + grainTint.b * gamma, 0.0f);
            // The alpha is taken after the grain is mixed in, so it follows the final colour.
            c.a = luminanceOf(c);
            return c;
        },
        {.secondaryOutside = secondary});
}

} // namespace kx
