/*
 * Loads the images behind file and movie texture nodes and shades them as colour, alpha and
 * transparency. The constructors try the resolved file or movie name first, then a name that
 * refers to the host's own output; the file texture ends at a black texture if both fail. The
 * output nodes work on plain pointers to textures the block keeps, so the block must outlive them.
 * A lookup passes through footprint, image, luminance, balance and gamma in that order, and
 * FileTextureHelper repeats the parts that affect alpha to bound a displacement.
 */
#include "convert/textures/VexaFileTexture.h"

#include "convert/textures/VexaPlace2DTexture.h"
#include "convert/textures/VexaTexture3dNode.h"
#include "core/Log.h"
#include "raytrace/ShaderContext.h"
#include "shading/KXTexture.h"
#include "texture/TextureFactory.h"
#include "vexa/VexaHelpers.h"
#include "vexa/VRender.h"

#include <cmath>
#include <utility>

namespace kx {

namespace {

// (3, 4) becomes (0.6, 0.8); a zero vector comes back unchanged, which avoids dividing by 0.
Vec2<float> unitOf(const Vec2<float>& x) {
    const float length = x.length();
    return length > 0.0f ? x * (1.0f / length) : x;
}

// The four layer options of the file texture's requests.
struct LayerOptions {
    std::string r, g, b, a;
    explicit LayerOptions(const ShaderBlock& block) {
        (void)block.getConstantString("kxrLayerR", r, true);
        (void)block.getConstantString("kxrLayerG", g, true);
        (void)block.getConstantString("kxrLayerB", b, true);
        (void)block.getConstantString("kxrLayerA", a, true);
    }
};

int lookupKindOf(const ShaderBlock& block) {
    // Maps to kLookupEWA in textureLookupKind.
    int filterType = 3; // the host's default
    (void)block.getConstantInt("filterType", filterType, false);
    return textureLookupKind(filterType);
}

std::string hostTextureName(const VFnDependencyNode& node) { return "vexa://" + node.name().str() + ".outColor"; }

} // namespace

// Type 1 and every value outside 0 to 5, negative ones included, end at the mip map.
int textureLookupKind(int filterType) {
    if (filterType == 0) return kLookupSimple;
    if (filterType >= 2 && filterType <= 5) return kLookupEWA;
    return kLookupMipMap;
}

// --- nodes --------------------------------------------------------------------

bool ImageColorNode::init(ShaderBlock& block) {
    InputLinker link(block);
    link(coverage, linkVec2Input, "coverage")(repeatUV, linkVec2Input, "repeatUV");
    if (!link.ok()) return false;
    bool flag = false;
    // Counts as set when the read succeeds and the value is true, so a missing attribute means
    // off.
    kxrZbrush = block.getConstantBool("kxrZbrush", flag, true) && flag;
    // Movies skip this because shade applies no gamma to them whatever the flag says.
    if (!movie) {
        flag = false;
        kxrDisableGamma = block.getConstantBool("kxrDisableGamma", flag, true) && flag;
        // Deep images are stored linear.
        if (first && first->isHighPrecision()) kxrDisableGamma = true;
    }
    return VexaTexture2dNode::init(block);
}

Color ImageColorNode::shade(ShaderContext& context, bool secondary) const {
    Vec2<float> uv = uvCoord->evalVec2(context);
    Color c;
    // The default colour bypasses luminance and balance below, yet still goes through the gamma
    // step at the end.
    if (isNoUV(uv)) {
        c = defaultColorNoUV(context, secondary);
    } else {
        // Opaque black stands when there is no texture, and is also the starting value for a
        // lookup whose status is ignored.
        c = Color(0, 0, 0, 1);
        if (const KXTexture* texture = secondary ? second : first) {
            const Vec2<float> s = placementFootprintScale(repeatUV->evalVec2(context), coverage->evalVec2(context));
            Vec2<float> a, b;
            (void)context.getTextureDerivatives(a, b, Vec2<float>(1, 1));
            const float f = filter->calcFloat(context);
            const float o = filterOffset->calcFloat(context);
            // The filter multiplies the footprint, while the offset adds a fixed length along the
            // unscaled derivative. With a = (0.02, 0), s = (2, 2), f = 1 and o = 0.01 the result
            // is 0.04 + 0.01 = 0.05 in x. The right side is evaluated in full before a changes, so
            // unitOf sees the old value.
            a = Vec2<float>(a.x * s.x, a.y * s.y) * f + unitOf(a) * o;
            b = Vec2<float>(b.x * s.x, b.y * s.y) * f + unitOf(b) * o;
            // Flips the image vertically; the shift after the lookup makes a stored 0.5 read as 0.
            // displacementRange mirrors both steps and has to change along with them.
            if (kxrZbrush) uv.y = 1.0f - uv.y;
            (void)texture->lookup(c, uv, a, b);
            if (kxrZbrush) c = Color(c.r - 0.5f, c.g - 0.5f, c.b - 0.5f, c.a - 0.5f);
        }
        // Needs to precede the balance, so that gain and offset act on the luminance.
        if (alphaIsLuminance->calcBool(context)) c.a = c.luminance();
        applyColorBalance(context, c);
    }
    // Gamma comes last, on the balanced colour.
    if (!movie && !kxrDisableGamma) c = colorGammaCorrect(c, gammaExponent);
    return c;
}

// No pixels are read: the bound comes from running white through the balance, so it costs no
// lookup.
Color ImageColorNode::minColor() const {
    Color c(1, 1, 1, 1);
    colorBalanceMin(c, true, false);
    return c;
}

Color ImageColorNode::maxColor() const {
    Color c(1, 1, 1, 1);
    colorBalanceMax(c, true, false);
    return c;
}

float ImageAlphaNode::minFloat() const {
    Color c(1, 1, 1, 1);
    colorBalanceMin(c, true, false);
    return c.a;
}

float ImageAlphaNode::maxFloat() const {
    Color c(1, 1, 1, 1);
    colorBalanceMax(c, true, false);
    return c.a;
}

// Null for a movie, so callers must check. The helper copies the texture and input pointers of
// this node and must not outlive them.
std::unique_ptr<FileTextureRange> ImageAlphaNode::makeRangeHelper() const {
    if (colorNode.isMovie()) return nullptr;
    return std::make_unique<FileTextureHelper>(*this);
}

// --- blocks -------------------------------------------------------------------

namespace {

template <typename Block>
void publishImageOutputs(Block& block, const KXTexture* first, const KXTexture* second, float gamma, bool movie) {
    // The colour node has to exist first, as the other two are constructed from it. They must also
    // be built before the move below, which leaves the local pointer null; the node itself stays
    // at its address.
    auto color = std::make_unique<ImageColorNode>(first, second, gamma, movie);
    auto alpha = std::make_unique<ImageAlphaNode>(*color);
    auto transparency = std::make_unique<ImageTransparencyNode>(*color);
    block.addNode("outColor", std::move(color));
    block.addNode("outAlpha", std::move(alpha));
    block.addNode("outTransparency", std::move(transparency));
}

} // namespace

VexaFileTexture::VexaFileTexture(const VFnDependencyNode& node, float gammaExponent, TextureFactory* factory)
    : VexaShaderBlock(node, gammaExponent) {
    const int kind = lookupKindOf(*this);
    const LayerOptions layers(*this);
    VString path;
    const VStatus resolved = VRenderUtil::exactFileTextureName(node.object(), path);
    // Success with an empty path still counts as not found.
    const bool found = static_cast<bool>(resolved) && path.length() > 0;
    if (!factory) {
        printMessage(ERROR, kChannelShading, "No texture factory to load file texture %s", getName().c_str());
    } else if (!found) {
        // The name the user gave and the host's answer (where it looked), since
        // a black texture reads like a shadow in the render and the bakes.
        const std::string given = getStringPlugValue(node, "fileTextureName", "").str();
        const std::string why = resolved ? std::string("the host answered an empty path") : resolved.errorString();
        printMessage(WARNING, kChannelShading, "Could not find file for node: %s (fileTextureName \"%s\": %s)",
                     getName().c_str(), given.c_str(), why.c_str());
        // The black texture is not added to `owned`, so this block does not delete it.
        first = second = factory->getBlackTexture();
    } else {
        // Takes ownership of what the factory returns and hands out a plain pointer. Later
        // requests may reallocate `owned`, but that moves the unique_ptrs and not the textures, so
        // earlier pointers stay valid.
        auto request = [&](const std::string& name, int k, const std::string& optionA) -> const KXTexture* {
            std::unique_ptr<KXTexture> made(factory->createTexture(name, k, layers.r, layers.g, layers.b, optionA, false));
            if (!made) return nullptr;
            owned.push_back(std::move(made));
            return owned.back().get();
        };
        fileName = path.str();
        first = request(fileName, kind, layers.a);
        // Secondary shading reads its own prepass mip map, loaded without the alpha layer option;
        // a simple lookup shares one texture for both.
        second = kind == kLookupSimple ? first : request(fileName, kLookupPrepassMipMap, std::string());
        // One failure is enough to get here, but a texture that did load is kept: below, the host
        // name replaces a missing one.
        if (!first || !second) {
            printMessage(VERBOSE, kChannelShading, "Don't know how to load file texture %s, falling back on Vexa!",
                         fileName.c_str());
            const std::string hostName = hostTextureName(node);
            if (!first) first = request(hostName, kind, std::string());
            if (!first) {
                printMessage(ERROR, kChannelShading, "Failed to load file texture %s", fileName.c_str());
                // Drops a second texture that had loaded, so both forms of shading agree on black.
                first = second = factory->getBlackTexture();
            } else {
                // An EWA texture gets a host mip map for secondary shading; other kinds reuse the
                // first.
                if (!second) second = kind == kLookupEWA ? request(hostName, kLookupMipMap, std::string()) : first;
                // A second host request that fails falls back on the first.
                if (!second) second = first;
                // One throwaway lookup per texture, so whatever a texture defers to its first
                // lookup happens during construction and not while shading.
                Color discarded;
                const Vec2<float> zero(0, 0);
                (void)first->lookup(discarded, zero, zero, zero);
                (void)second->lookup(discarded, zero, zero, zero);
            }
            fileName = hostName;
        }
    }
    // Runs on every path, so the outputs exist even without a factory; shade tests its pointer
    // before use.
    publishImageOutputs(*this, first, second, gammaExponent, false);
}

VexaFileTexture::~VexaFileTexture() = default;

// The first texture decides, which may be the black one.
Vec2<int> VexaFileTexture::getTextureSize() const { return first ? first->getSize() : Vec2<int>(0, 0); }

VexaMovie::VexaMovie(const VFnDependencyNode& node, float gammaExponent, TextureFactory* factory)
    : VexaShaderBlock(node, gammaExponent) {
    const int kind = lookupKindOf(*this);
    if (!factory) {
        printMessage(ERROR, kChannelShading, "No texture factory to load movie texture %s", getName().c_str());
    } else {
        const std::string none;
        texture.reset(factory->createTexture(fileName, kind, none, none, none, none, true));
        if (!texture) {
            printMessage(VERBOSE, kChannelShading, "Don't know how to load file texture %s, falling back on Vexa!",
                         fileName.c_str());
            fileName = hostTextureName(node);
            // This attempt may fail too, and no black texture follows: the nodes then get null and
            // shade gives opaque black.
            texture.reset(factory->createTexture(fileName, kind, none, none, none, none, true));
        }
    }
    // The same texture serves primary and secondary shading.
    publishImageOutputs(*this, texture.get(), texture.get(), gammaExponent, true);
}

VexaMovie::~VexaMovie() = default;

// --- displacement range ---------------------------------------------------------

FileTextureHelper::FileTextureHelper(const ImageAlphaNode& alphaNode)
    : texture(alphaNode.color().firstTexture()), zbrush(alphaNode.color().zbrush()), inverted(false),
      alphaGain(alphaNode.alphaGainInput()), alphaOffset(alphaNode.alphaOffsetInput()),
      uvCoord(alphaNode.uvCoordInput()) {
    // Evaluated once, at a zero context, so the range follows a constant invert and not one that
    // varies over the surface.
    if (const ShaderNode* invert = alphaNode.invertInput()) {
        ShaderContext zero = ShaderContext::makeZeroContext();
        inverted = invert->calcBool(zero);
    }
}

// Bounds the alpha over the UV box from low to high by following the steps of shade: placement,
// flip, image extremes, shift, invert, gain and offset.
bool FileTextureHelper::displacementRange(const Vec2<float>& low, const Vec2<float>& high, float& lower,
                                          float& upper) const {
    ShaderContext context(ShaderContext::zeroContext());
    Vec2<float> p = low;
    Vec2<float> q = high;
    if (uvCoord) {
        // The context has a zero UV, so the offset alone carries the corner into the placement. It
        // is put back to 0 before gain and offset are evaluated with the same context.
        context.uvOffset = low;
        p = uvCoord->evalVec2(context);
        context.uvOffset = high;
        q = uvCoord->evalVec2(context);
        context.uvOffset = Vec2<float>(0, 0);
    }
    if (zbrush) {
        p.y = 1.0f - p.y;
        q.y = 1.0f - q.y;
    }
    // The flip or the placement can reverse the corners: y from 0.2 to 0.6 flips to 0.8 and 0.4,
    // and the swap restores 0.4 to 0.8.
    if (p.x > q.x) std::swap(p.x, q.x);
    if (p.y > q.y) std::swap(p.y, q.y);
    // The largest float and its negative form an empty range, which the caller finds when no
    // texture exists and false is returned.
    lower = 3.4028235e38f;
    upper = -3.4028235e38f;
    if (!texture) return false;
    (void)texture->lookupMinMax(p, q, lower, upper, false);
    if (zbrush) {
        lower -= 0.5f;
        upper -= 0.5f;
    }
    const float g = alphaGain ? alphaGain->calcFloat(context) : 1.0f;
    const float o = alphaOffset ? alphaOffset->calcFloat(context) : 0.0f;
    // Invert precedes gain and offset. A range of 0.2 to 0.7 inverts to 0.8 and 0.3; gain 2 and
    // offset -1 make 0.6 and -0.4, which the final swap orders.
    if (inverted) {
        lower = 1.0f - lower;
        upper = 1.0f - upper;
    }
    lower = g * lower + o;
    upper = g * upper + o;
    // Invert or a negative gain turns the range round; bounds stay ordered.
    if (lower > upper) std::swap(lower, upper);
    return true;
}

} // namespace kx
