/*
 * Turns a surface UV into the UV of a placed, repeated texture, and scales the filter footprint to
 * match. Place2DNode works in a fixed order: noise, frame rotation, coverage, repetition, stagger,
 * mirroring and finally UV rotation. A point that falls outside the coverage leaves early with the
 * no-UV marker. The footprint node links its own inputs and applies just the repeat and coverage
 * scale.
 */
#include "convert/textures/VexaPlace2DTexture.h"

#include "convert/textures/TextureNoise.h"
#include "convert/textures/VexaTexture2dNode.h"
#include "convert/textures/VexaTexture3dNode.h"
#include "raytrace/ShaderContext.h"

#include <cmath>
#include <initializer_list>
#include <memory>

namespace kx {

namespace {

bool allConstant(std::initializer_list<const ShaderNode*> inputs) {
    // A null input counts as not constant, so a node whose links are not set answers false.
    for (const ShaderNode* input : inputs)
        if (!input || !input->isConstant()) return false;
    return true;
}

// Takes the sine and cosine once per evaluation, for an angle in radians. Callers test active
// first, so an angle of 0 leaves the UV bit for bit as it was.
struct Rotation {
    bool active = false;
    float c = 1.0f;
    float s = 0.0f;
    explicit Rotation(float angle) : active(angle != 0.0f) {
        if (active) {
            c = std::cos(angle);
            s = std::sin(angle);
        }
    }
    // About (0.5, 0.5).
    void apply(float& u, float& v) const {
        // Both differences are taken before u is overwritten, since v's result needs the old u. A
        // quarter turn takes (1, 0.5) to (0.5, 1).
        const float du = u - 0.5f;
        const float dv = v - 0.5f;
        u = 0.5f + du * c - dv * s;
        v = 0.5f + du * s + dv * c;
    }
};

// One axis of the coverage step; false where the point lies outside the
// placed texture.
bool placeAxis(float& x, float c, float t, bool wrap) {
    // The caller has made sure that c is above 0. With coverage 0.5 and translation 0.25, x = 0.5
    // lands on 0.5; without wrapping, a result beyond [0, 1] is refused.
    if (c >= 1.0f || !wrap) {
        x = (x - t) / c;
        return wrap || (x >= 0.0f && x <= 1.0f);
    }
    const float d = x - t;
    // The frame repeats once per unit, so a point left of it can fall into the previous copy: x =
    // 0.1, t = 0.8, c = 0.5 gives d = -0.7, r = 0.3 and x = 0.6. The negated test below also
    // refuses NaN.
    const float r = d - std::floor(d);
    if (!(r <= c)) return false;
    x = r / c;
    return true;
}

} // namespace

Vec2<float> placementFootprintScale(const Vec2<float>& repeat, const Vec2<float>& coverage) {
    auto axis = [](float r, float c) {
        // The two branches meet at 1e-6, so the factor does not jump there, and a coverage of 0
        // never divides.
        return static_cast<float>(c >= 1e-6f ? static_cast<double>(r) / c : static_cast<double>(r) * 1000000.0);
    };
    return Vec2<float>(axis(repeat.x, coverage.x), axis(repeat.y, coverage.y));
}

VexaPlace2DTexture::VexaPlace2DTexture(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outUV", std::make_unique<Place2DNode>());
    addNode("outUvFilterSize", std::make_unique<OutUvFilterSizeNode>());
}

bool VexaPlace2DTexture::Place2DNode::init(ShaderBlock& block) {
    InputLinker link(block);
    link(uvCoord, linkVec2Input, "uvCoord")(coverage, linkVec2Input, "coverage");
    link(translateFrame, linkVec2Input, "translateFrame")(rotateFrame, linkFloatInput, "rotateFrame");
    link(mirrorU, linkBoolInput, "mirrorU")(mirrorV, linkBoolInput, "mirrorV")(stagger, linkBoolInput, "stagger");
    link(wrapU, linkBoolInput, "wrapU")(wrapV, linkBoolInput, "wrapV");
    link(repeatUV, linkVec2Input, "repeatUV")(offset, linkVec2Input, "offset");
    link(rotateUV, linkFloatInput, "rotateUV")(noiseUV, linkVec2Input, "noiseUV");
    return link.ok();
}

bool VexaPlace2DTexture::Place2DNode::isConstant() const {
    // calcVec2 depends on these inputs, so an input added there must be added here too.
    return allConstant({uvCoord, coverage, translateFrame, rotateFrame, mirrorU, mirrorV, stagger, wrapU, wrapV,
                        repeatUV, offset, rotateUV, noiseUV});
}

Vec2<float> VexaPlace2DTexture::Place2DNode::calcVec2(ShaderContext& context) const {
    const Rotation frame(rotateFrame->calcFloat(context));
    const Rotation turn(rotateUV->calcFloat(context));
    const Vec2<float> noiseAmount = noiseUV->evalVec2(context);
    const bool noisy = std::fabs(noiseAmount.x) >= 0.001f || std::fabs(noiseAmount.y) >= 0.001f;

    const Vec2<float> uv = uvCoord->evalVec2(context);
    // Passed on before any arithmetic could turn the marker into an ordinary coordinate.
    if (isNoUV(uv)) return noUV();
    const Vec2<float> cover = coverage->evalVec2(context);
    // placeAxis divides by the coverage; written this way, the test turns NaN away as well.
    if (!(cover.x > 0.0f) || !(cover.y > 0.0f)) return noUV();

    const Vec2<float> translate = translateFrame->evalVec2(context);
    const Vec2<float> shift = offset->evalVec2(context);
    const Vec2<float> repeat = repeatUV->evalVec2(context);
    const bool mirroredU = mirrorU->calcBool(context);
    const bool mirroredV = mirrorV->calcBool(context);
    const bool staggered = stagger->calcBool(context);

    float u = uv.x;
    float v = uv.y;
    if (noisy) {
        // Both lookups use the undisturbed UV, and the half-unit shift gives v a different noise
        // value from u.
        const float nu = noise2(u, v);
        const float nv = noise2(static_cast<double>(u) + 0.5, static_cast<double>(v) + 0.5);
        u += noiseAmount.x * nu;
        v += noiseAmount.y * nv;
    }
    // An exact 1 would count as the start of the next tile: with repeat 1, v = 1 is in odd tile 1
    // and would be staggered or mirrored, while 0.9999 stays in tile 0.
    if (u == 1.0f) u = 0.9999f;
    if (v == 1.0f) v = 0.9999f;
    if (frame.active) frame.apply(u, v);

    const bool wrappedU = wrapU->calcBool(context);
    const bool wrappedV = wrapV->calcBool(context);
    if (!placeAxis(u, cover.x, translate.x, wrappedU)) return noUV();
    u = repeat.x * u + shift.x;
    if (!placeAxis(v, cover.y, translate.y, wrappedV)) return noUV();
    v = repeat.y * v + shift.y;

    // fmod keeps the sign, so tile -1 gives -1; comparing with 0 counts it as odd.
    auto odd = [](float x) { return std::fmod(std::floor(x), 2.0f) != 0.0f; };
    // Comes before mirroring, so the mirror test sees the tile that u has been shifted into.
    if (staggered && odd(v)) u += 0.5f;
    // Reflects within the tile: 1.3 becomes 2 + 1 - 1.3 = 1.7.
    if (mirroredU && odd(u)) u = 2.0f * std::floor(u) + 1.0f - u;
    if (mirroredV && odd(v)) v = 2.0f * std::floor(v) + 1.0f - v;
    if (turn.active) turn.apply(u, v);
    return Vec2<float>(u, v);
}

bool VexaPlace2DTexture::OutUvFilterSizeNode::init(ShaderBlock& block) {
    InputLinker link(block);
    link(uvFilterSize, linkVec2Input, "uvFilterSize")(coverage, linkVec2Input, "coverage");
    link(repeatUV, linkVec2Input, "repeatUV");
    return link.ok();
}

bool VexaPlace2DTexture::OutUvFilterSizeNode::isConstant() const {
    return allConstant({uvFilterSize, coverage, repeatUV});
}

Vec2<float> VexaPlace2DTexture::OutUvFilterSizeNode::calcVec2(ShaderContext& context) const {
    const Vec2<float> size = uvFilterSize->evalVec2(context);
    const Vec2<float> s = placementFootprintScale(repeatUV->evalVec2(context), coverage->evalVec2(context));
    return Vec2<float>(size.x * s.x, size.y * s.y);
}

} // namespace kx
