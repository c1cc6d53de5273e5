/*
 * Shades the two-colour grid and checker patterns and bounds their results. A sample's texture
 * coordinate and filter inputs become a footprint, a free function turns the footprint into the
 * weight of one colour, and shade mixes the two colours, sets the alpha and applies the colour
 * balance last. The input pointers start null and are used without a test, so init must succeed
 * before shading or bounds. The colour bounds come from the two colour inputs, without a sample.
 */
#include "convert/textures/VexaGridChecker.h"

#include "convert/textures/VexaTexture3dNode.h"
#include "raytrace/ShaderContext.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kx {

namespace {

// filter, or 0 when it is below 0 or not a number.
float filterScale(float filter) { return filter >= 0.0f ? filter : 0.0f; }

// One footprint side: 2·|size·f + offset|, at least 1e-8 (a NaN too).
float footprintSide(float size, float f, float offset) {
    const float w = 2.0f * std::fabs(size * f + offset);
    return w >= 1e-8f ? w : 1e-8f;
}

float fraction(float x) { return x - std::floor(x); }

// The length of [lo0, hi0] ∩ [lo1, hi1], negative when they do not overlap.
double overlap(double lo0, double hi0, double lo1, double hi1) { return std::min(hi0, hi1) - std::max(lo0, lo1); }

Color perChannel(const Color& a, const Color& b, bool upper) {
    auto pick = [upper](float x, float y) { return upper ? std::max(x, y) : std::min(x, y); };
    return Color(pick(a.r, b.r), pick(a.g, b.g), pick(a.b, b.b), pick(a.a, b.a));
}

// The balanced bounds of two colour inputs, channel by channel.
Color balancedPairBound(const VexaTexture2dNode& node, const ShaderNode& first, const ShaderNode& second,
                        bool upper) {
    Color a = colorBound(first, upper);
    Color b = colorBound(second, upper);
    if (upper) {
        node.colorBalanceMax(a, false, false);
        node.colorBalanceMax(b, false, false);
    } else {
        node.colorBalanceMin(a, false, false);
        node.colorBalanceMin(b, false, false);
    }
    return perChannel(a, b, upper);
}

} // namespace

// Intersects the footprint box with the filler rectangles and treats the rest as line. At a cell
// centre with a 1 by 1 footprint, widths of 0.1 and contrast 1, the box spans 0 to 1, its own cell
// gives 0.9 by 0.9 and the neighbours nothing, so F is 0.81 and the weight 0.19. A width of 1 or
// more leaves no filler.
float gridLineWeight(float u, float v, float wu, float wv, float uWidth, float vWidth, float contrast) {
    // In double: a box of the smallest footprint (1e-8) around a coordinate
    // near 1 has no width in single precision, and would read as all line.
    const double cu = wrapKeepingOne(u), cv = wrapKeepingOne(v);
    const double hu = 0.5 * wu, hv = 0.5 * wv, mu = 0.5 * uWidth, mv = 0.5 * vWidth;
    // The box reaches at most half a cell beyond its own, so the filler
    // rectangles of the cell and its eight neighbours cover it.
    double area = 0.0;
    for (int i = -1; i <= 1; ++i) {
        const double ou = overlap(cu - hu, cu + hu, i + mu, i + 1 - mu);
        // Both overlaps are tested before multiplying, since two negative ones would make a
        // positive area.
        if (!(ou > 0.0)) continue;
        for (int j = -1; j <= 1; ++j) {
            const double ov = overlap(cv - hv, cv + hv, j + mv, j + 1 - mv);
            if (ov > 0.0) area += ou * ov;
        }
    }
    const float filler = static_cast<float>(area / (static_cast<double>(wu) * wv));
    const float w = 0.5f - (filler - 0.5f) * contrast;
    // There is no upper limit: contrast 2 with no filler gives 1.5, which shade has to cope with.
    // A NaN ends as 0.
    return w >= 0.001f ? w : 0.0f;
}

// Lowers the contrast near an edge and for wide footprints, then splits it around 0.5. With both
// sides 0.1 and contrast 1, (0.48, 0.25) is 0.04 square sides from an edge, so a is 0.4 and the
// weight 0.7; (0.52, 0.25) has the same a on the other side and gets 0.3. On the edge itself both
// reach 0.5.
float checkerColor1Weight(float u, float v, float wu, float wv, float contrast) {
    u -= std::floor(u);
    v -= std::floor(v);
    float a = contrast;
    if (wu >= 2.0f || wv >= 2.0f) {
        a = 0.0f;
    } else {
        // Distances to the nearest square edge.
        float s = fraction(2.0f * u), t = fraction(2.0f * v);
        if (s > 0.5f) s = 1.0f - s;
        if (t > 0.5f) t = 1.0f - t;
        // Cross-multiplied form of s / wu <= t / wv: the axis with the smaller ratio sets the
        // fade, so the ratio used here is below 1.
        if (s < wu || t < wv) a = t * wu >= s * wv ? a * s / wu : a * t / wv;
        const float r = std::max(wu, wv);
        // Fades from full at a side of 1 to nothing at 2, so it joins the early case without a
        // jump; a side of 1.5 halves the contrast.
        if (r > 1.0f) a *= 2.0f - r;
        // A negative or NaN contrast ends as an even split.
        if (!(a >= 0.0f)) a = 0.0f;
    }
    const bool sameSide = (u <= 0.5f) == (v <= 0.5f);
    return sameSide ? (1.0f + a) * 0.5f : (1.0f - a) * 0.5f;
}

// --- grid -------------------------------------------------------------------

VexaGrid::VexaGrid(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<GridNodeColor>());
    addNode("outAlpha", std::make_unique<GridNodeAlpha>());
}

template <typename Base>
bool VexaGrid::Pattern<Base>::init(ShaderBlock& block) {
    if (!VexaTexture2dNode::init(block)) return false;
    InputLinker link(block);
    link(fillerColor, ShaderNode::linkColorInput, "fillerColor")(lineColor, ShaderNode::linkColorInput, "lineColor");
    link(contrast, ShaderNode::linkFloatInput, "contrast")(uWidth, ShaderNode::linkFloatInput, "uWidth");
    link(vWidth, ShaderNode::linkFloatInput, "vWidth");
    return link.ok();
}

template <typename Base>
Color VexaGrid::Pattern<Base>::shade(ShaderContext& context, bool secondary) const {
    const Vec2<float> uv = this->uvCoord->evalVec2(context);
    if (isNoUV(uv)) return this->defaultColorNoUV(context, secondary);
    const float f = filterScale(this->filter->calcFloat(context));
    const Vec2<float> size = this->uvFilterSize->evalVec2(context);
    const float offset = this->filterOffset->calcFloat(context);
    // Capping at 1 keeps the box within the neighbours that gridLineWeight visits. A side of 1
    // spans a full period, so wider footprints get the average line share wherever they lie.
    const float wu = std::min(footprintSide(size.x, f, offset), 1.0f);
    const float wv = std::min(footprintSide(size.y, f, offset), 1.0f);
    const float w = gridLineWeight(uv.x, uv.y, wu, wv, uWidth->calcFloat(context), vWidth->calcFloat(context),
                                   contrast->calcFloat(context));
    const Color fill = secondary ? fillerColor->evalColorSecondary(context) : fillerColor->evalColor(context);
    const Color line = secondary ? lineColor->evalColorSecondary(context) : lineColor->evalColor(context);
    // A weight above 1 runs past the line colour: from 0.8 to 0.2 at w 1.5 gives -0.1, which is
    // raised to 0.
    auto mix = [w](float a, float b) {
        const float c = a + (b - a) * w;
        return c >= 0.0f ? c : 0.0f;
    };
    Color c(mix(fill.r, line.r), mix(fill.g, line.g), mix(fill.b, line.b), 0.0f);
    c.a = this->alphaIsLuminance->calcBool(context) ? c.luminance() : std::clamp(w, 0.0f, 1.0f);
    this->applyColorBalance(context, c);
    return c;
}

template <typename Base>
Color VexaGrid::Pattern<Base>::bound(bool upper) const {
    return balancedPairBound(*this, *fillerColor, *lineColor, upper);
}

// The template bodies are in a .cpp, so both bases the header derives from are instantiated here;
// another base would need its own line.
template class VexaGrid::Pattern<VexaColorTexture2dNode>;
template class VexaGrid::Pattern<VexaFloatTexture2dNode>;

// --- checker ----------------------------------------------------------------

VexaCheckerBoard::VexaCheckerBoard(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<CheckerBoardNodeColor>());
    addNode("outAlpha", std::make_unique<CheckerBoardNodeAlpha>());
}

template <typename Base>
bool VexaCheckerBoard::Pattern<Base>::init(ShaderBlock& block) {
    if (!VexaTexture2dNode::init(block)) return false;
    InputLinker link(block);
    link(color1, ShaderNode::linkColorInput, "color1")(color2, ShaderNode::linkColorInput, "color2");
    link(contrast, ShaderNode::linkFloatInput, "contrast");
    return link.ok();
}

template <typename Base>
Color VexaCheckerBoard::Pattern<Base>::shade(ShaderContext& context, bool secondary) const {
    const Vec2<float> uv = this->uvCoord->evalVec2(context);
    if (isNoUV(uv)) return this->defaultColorNoUV(context, secondary);
    // Unlike the grid, the checker takes its filter, offset and contrast through the secondary
    // slots too.
    auto number = [&context, secondary](const ShaderNode* n) {
        return secondary ? n->calcFloatSecondary(context) : n->calcFloat(context);
    };
    const float f = filterScale(number(this->filter));
    const float offset = number(this->filterOffset);
    const Vec2<float> size = this->uvFilterSize->evalVec2(context);
    const float w1 = checkerColor1Weight(uv.x, uv.y, footprintSide(size.x, f, offset),
                                         footprintSide(size.y, f, offset), number(contrast));
    const float w2 = 1.0f - w1;
    const Color c1 = secondary ? color1->evalColorSecondary(context) : color1->evalColor(context);
    const Color c2 = secondary ? color2->evalColorSecondary(context) : color2->evalColor(context);
    Color c;
    // Taking one colour whole near the ends also covers a contrast above 1, where w1 can leave 0
    // to 1 and the mix would extrapolate. The copied alpha is replaced below.
    if (w1 < 1e-6f)
        c = c2;
    else if (w2 < 1e-6f)
        c = c1;
    else
        c = Color(c1.r * w1 + c2.r * w2, c1.g * w1 + c2.g * w2, c1.b * w1 + c2.b * w2, 0.0f);
    c.a = this->alphaIsLuminance->calcBool(context) ? c.luminance() : w1;
    this->applyColorBalance(context, c);
    return c;
}

template <typename Base>
Color VexaCheckerBoard::Pattern<Base>::colorsBound(bool upper) const {
    return balancedPairBound(*this, *color1, *color2, upper);
}

template class VexaCheckerBoard::Pattern<VexaColorTexture2dNode>;
template class VexaCheckerBoard::Pattern<VexaFloatTexture2dNode>;

// The shaded alpha is a weight or a luminance, not an input's alpha, so the range 0 to 1 replaces
// the alpha of the inputs' bound.
Color VexaCheckerBoard::CheckerBoardNodeColor::minColor() const {
    Color c = colorsBound(false);
    c.a = 0.0f;
    return c;
}

Color VexaCheckerBoard::CheckerBoardNodeColor::maxColor() const {
    Color c = colorsBound(true);
    c.a = 1.0f;
    return c;
}

float VexaCheckerBoard::CheckerBoardNodeAlpha::alphaBound(bool upper) const {
    ShaderContext zero = ShaderContext::makeZeroContext();
    if (alphaIsLuminance->calcBool(zero)) return colorsBound(upper).a;
    // Without luminance the alpha is the weight, so its ends, 0 and 1, are both balanced and the
    // outer result is taken, whichever end it came from.
    Color white(1, 1, 1, 1), black(0, 0, 0, 0);
    if (upper) {
        colorBalanceMax(white, false, false);
        colorBalanceMax(black, false, false);
        return std::max(white.a, black.a);
    }
    colorBalanceMin(white, false, false);
    colorBalanceMin(black, false, false);
    return std::min(white.a, black.a);
}

} // namespace kx
