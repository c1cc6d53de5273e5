// The host's own evaluation of small shading networks at (u, v) points,
// unlit: what VRenderUtil::sampleShadingNetwork answers.
#include "api/HostSession.h"
#include "iff/VexaIff.h"
#include "vexa/VRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

using namespace vexahost;

namespace {

// Carries more than colours: a UV pair sits in r and g, and a single number is repeated in all
// three.
struct Rgb {
    double r = 0, g = 0, b = 0;
};

// An image loaded through the host's image library, 8 bits per channel.
struct Image {
    int width = 0, height = 0;
    // Four bytes per texel, blue first and alpha last, so red is at offset 2. Rows follow one
    // another without padding.
    std::vector<unsigned char> bgra;
};

// Larger images are refused before their pixels are allocated.
constexpr long long kMaxTexels = 8192LL * 8192LL;
// Deeper chains are taken for a cycle.
constexpr int kMaxDepth = 64;

// Fills image only once the whole file has been read, so a failure leaves it as it was.
bool loadImage(const std::string& path, Image& image) {
    vexa::IffFile* file = vexa::iffOpen(path.c_str(), "rb");
    if (!file) return false;
    int w = 0, h = 0;
    int bytes = vexa::iffGetBytesPerChannel(file);
    // The area is computed in long long because two large sides overflow an int: 65536 by 65536
    // gives 4294967296, which is over the limit of 67108864 and is refused.
    bool ok = vexa::iffGetSize(file, &w, &h) == 0 && w > 0 && h > 0 && (bytes == 1 || bytes == 2) &&
              static_cast<long long>(w) * h <= kMaxTexels;
    std::vector<unsigned char> raw;
    if (ok) {
        raw.resize(size_t(w) * size_t(h) * 4 * size_t(bytes));
        ok = vexa::iffLoad(file, raw.data(), nullptr) == 0;
    }
    (void)vexa::iffClose(file);
    if (!ok) return false;
    image.width = w;
    image.height = h;
    image.bgra.resize(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < image.bgra.size(); ++i) {
        if (bytes == 1) {
            image.bgra[i] = raw[i];
        } else {
            unsigned short v = 0;
            std::memcpy(&v, raw.data() + 2 * i, 2);
            // Keeps the high byte of a 16-bit channel, so 0x80FF becomes 0x80.
            image.bgra[i] = static_cast<unsigned char>(v >> 8);
        }
    }
    return true;
}

// Evaluates a plug by recursion. color() picks the rule for a plug, and the helpers for inputs,
// placements and textures come back to it for whatever feeds them. A false result passes straight
// up, with the reason left in m_error. One object serves all samples of a call, so they share the
// loaded images.
class Sampler {
public:
    explicit Sampler(Scene& scene) : m_scene(scene) {}

    // The plug's value at (u, v), following connections into the nodes this
    // host knows how to evaluate; a plug it does not evaluate is constant.
    bool color(const PlugAddr& plug, double u, double v, int depth, Rgb& out) {
        // Each nested color() call adds one to the depth, so a loop of connections ends in this
        // error and not in endless recursion. Depth 64 is still evaluated, 65 is not.
        if (depth > kMaxDepth) return fail("the shading network has a cycle");
        PlugAddr src;
        // Tested before everything else, so a connection overrides the node rules below, and a
        // component with its own connection does not take its parent's value.
        if (m_scene.sourceOf(plug, src)) return color(src, u, v, depth + 1, out);
        const Attribute* a = plug.attr;
        // An unconnected component is read by evaluating its whole compound, since the connection
        // or node rule may sit there. Component 1 of (0.2, 0.5, 0.9) comes out as (0.5, 0.5, 0.5).
        if (a->parent && a->parent->isVector()) {
            PlugAddr whole{plug.node, a->parent, plug.indices};
            Rgb all;
            if (!color(whole, u, v, depth + 1, all)) return false;
            double c[3] = {all.r, all.g, all.b};
            double x = c[std::max(0, std::min(2, a->component()))];
            out = {x, x, x};
            return true;
        }
        Node* n = plug.node;
        const std::string& name = a->longName;
        // The node is recognised by its attribute, not its type name, so any type with
        // fileTextureName is sampled this way.
        if (n->findAttribute("fileTextureName") && (name == "outColor" || name == "outAlpha"))
            return texture(n, name == "outAlpha", u, v, depth, out);
        // A file texture is as transparent as its alpha leaves it.
        if (n->findAttribute("fileTextureName") && name == "outTransparency") {
            if (!texture(n, true, u, v, depth, out)) return false;
            // An adjusted alpha of 0.25 gives a transparency of 0.75 in each channel.
            out = {1 - out.r, 1 - out.g, 1 - out.b};
            return true;
        }
        if (n->type->name == "place2dTexture" && name == "outUV") return placement(n, u, v, depth, out);
        // For an outColor that cannot be written, the node's color input stands in as the unlit
        // answer. Nodes without such an input fall through to the value held by the plug.
        if (name == "outColor" && !a->writable && n->findAttribute("color")) return input(n, "color", u, v, depth, out);
        if (name == "outTransparency" && !a->writable && n->findAttribute("transparency"))
            return input(n, "transparency", u, v, depth, out);
        return constant(plug, out);
    }

    const std::string& error() const { return m_error; }

private:
    bool fail(const std::string& text) {
        m_error = text;
        return false;
    }

    // Goes back through color() and not straight to the stored value, so a texture connected to
    // the input is followed at this sample's (u, v).
    bool input(Node* n, const char* attr, double u, double v, int depth, Rgb& out) {
        PlugAddr p;
        std::string error;
        if (!m_scene.resolvePlug(n, attr, p, error)) return fail(error);
        return color(p, u, v, depth + 1, out);
    }

    // The end of the recursion. Two components leave the third at 0, a single number fills all
    // three, and a value that cannot be read as a number becomes an error naming the plug.
    bool constant(const PlugAddr& plug, Rgb& out) {
        VPlug p = makePlug(plug);
        VStatus s;
        if (p.numChildren() == 3 || p.numChildren() == 2) {
            double c[3] = {0, 0, 0};
            for (unsigned i = 0; i < p.numChildren() && s; ++i) c[i] = p.child(i).asDouble(&s);
            out = {c[0], c[1], c[2]};
        } else {
            double x = p.asDouble(&s);
            out = {x, x, x};
        }
        if (!s) return fail(p.name().str() + " cannot be sampled: " + s.errorString());
        return true;
    }

    bool placement(Node* n, double u, double v, int depth, Rgb& out) {
        Rgb uv, repeat, offset;
        PlugAddr in;
        std::string error;
        // sourceOf writes the source over the plug it was given. Without a connection the sample's
        // own coordinates are used, not the value stored in uvCoord.
        if (m_scene.resolvePlug(n, "uvCoord", in, error) && m_scene.sourceOf(in, in)) {
            if (!color(in, u, v, depth + 1, uv)) return false;
        } else {
            uv = {u, v, 0};
        }
        if (!input(n, "repeatUV", u, v, depth, repeat) || !input(n, "offset", u, v, depth, offset)) return false;
        // No wrapping happens here: u = 0.25 with repeat 4 and offset 0.5 gives 1.5, which
        // texture() later reduces to 0.5.
        out = {uv.r * repeat.r + offset.r, uv.g * repeat.g + offset.g, 0};
        return true;
    }

    bool texture(Node* n, bool alpha, double u, double v, int depth, Rgb& out) {
        // Texture coordinates: the connected placement, else the sample's.
        PlugAddr uvPlug;
        std::string error;
        Rgb uv{u, v, 0};
        if (m_scene.resolvePlug(n, "uvCoord", uvPlug, error) && m_scene.sourceOf(uvPlug, uvPlug)) {
            if (!color(uvPlug, u, v, depth + 1, uv)) return false;
        }
        const Image* image = imageOf(n);
        Rgb c;
        // Stays 1 when there is no image, so the default colour counts as opaque before alphaGain
        // and alphaOffset.
        double a = 1;
        if (image) {
            // Keeps the fractional part so the image repeats in both directions: 1.25 becomes 0.25
            // and -0.25 becomes 0.75.
            double fu = uv.r - std::floor(uv.r), fv = uv.g - std::floor(uv.g);
            // Texel (x, y) covers [x/w, (x+1)/w) by [y/h, (y+1)/h), so its
            // corner reads the texel itself, as the renderer's own reader of
            // the file sees it (row 0 of the file at the bottom); the slack
            // absorbs the rounding of x/w in float.
            constexpr double kSlack = 1e-4;
            // With a width of 10, a float 0.7 scales to just under 7 and the slack brings it to
            // texel 7, not 6. Near the right edge the slack can go too far: 0.999995 gives
            // 10.00005, which the clamp returns to 9.
            int x = std::clamp(static_cast<int>(fu * image->width + kSlack), 0, image->width - 1);
            int y = std::clamp(static_cast<int>(fv * image->height + kSlack), 0, image->height - 1);
            const unsigned char* t = image->bgra.data() + (size_t(y) * size_t(image->width) + size_t(x)) * 4;
            c = {t[2] / 255.0, t[1] / 255.0, t[0] / 255.0};
            a = t[3] / 255.0;
        } else if (!input(n, "defaultColor", u, v, depth, c)) {
            return false;
        }
        Rgb gain, offset, alphaGain, alphaOffset;
        if (!input(n, "colorGain", u, v, depth, gain) || !input(n, "colorOffset", u, v, depth, offset) ||
            !input(n, "alphaGain", u, v, depth, alphaGain) || !input(n, "alphaOffset", u, v, depth, alphaOffset))
            return false;
        if (alpha) {
            // alphaGain and alphaOffset are single numbers repeated by constant() when
            // unconnected, so r is enough. An alpha of 0.5 with gain 2 and offset -0.25 gives
            // 0.75.
            double x = a * alphaGain.r + alphaOffset.r;
            out = {x, x, x};
        } else {
            out = {c.r * gain.r + offset.r, c.g * gain.g + offset.g, c.b * gain.b + offset.b};
        }
        return true;
    }

    // Each file is read once per sampling call; a missing or unreadable
    // file leaves the default colour.
    const Image* imageOf(Node* n) {
        // A null entry is a remembered failure, so an unreadable file is not tried again for the
        // next sample.
        auto it = m_images.find(n);
        if (it != m_images.end()) return it->second.get();
        VString path;
        std::unique_ptr<Image> image = std::make_unique<Image>();
        if (!VRenderUtil::exactFileTextureName(n->object(), path) || !loadImage(path.str(), *image)) image.reset();
        return (m_images[n] = std::move(image)).get();
    }

    Scene& m_scene;
    std::string m_error;
    std::map<Node*, std::unique_ptr<Image>> m_images;
};

} // namespace

VStatus VRenderUtil::sampleShadingNetwork(const VString& plugName, int numSamples, bool, bool, const VFloatMatrix&,
                                          const VPointArray*, const VFloatArray* u, const VFloatArray* v,
                                          const VFloatVectorArray*, const VPointArray*, const VFloatVectorArray*,
                                          const VFloatVectorArray*, const VFloatArray* filterSizes,
                                          VFloatVectorArray& colors, VFloatVectorArray& transparencies) {
    Scene& scene = currentScene();
    // Recorded ahead of the injected failure and the argument checks, so refused calls are in the
    // record too.
    recordSamplerBatch(numSamples);
    if (scene.injectFailure("sampleShadingNetwork"))
        return VStatus(VStatus::kFailure, "sampleShadingNetwork failed (injected)");
    if (numSamples <= 0) return VStatus(VStatus::kInvalidParameter, "no samples asked for");
    const unsigned n = static_cast<unsigned>(numSamples);
    if ((u && u->length() < n) || (v && v->length() < n) || (filterSizes && filterSizes->length() < n))
        return VStatus(VStatus::kInvalidParameter, "an input array holds fewer values than samples");
    PlugAddr plug;
    std::string error;
    if (!scene.parsePlug(plugName.str(), plug, error)) return VStatus(VStatus::kInvalidParameter, error);
    // The transparency sampled beside a colour output is the node's own.
    PlugAddr transparency;
    // Without an outTransparency, or for a plug other than outColor, the transparencies come back
    // as zeros, one per sample.
    bool hasTransparency = plug.attr->longName == "outColor" &&
                           scene.resolvePlug(plug.node, "outTransparency", transparency, error);
    Sampler sampler(scene);
    // Results gather in local arrays and are handed over after the last sample, so a failure
    // midway leaves the caller's arrays untouched.
    VFloatVectorArray c, t;
    for (unsigned i = 0; i < n; ++i) {
        // A missing u or v array samples at 0 in that direction.
        double su = u ? (*u)[i] : 0.0, sv = v ? (*v)[i] : 0.0;
        Rgb colour, clear;
        if (!sampler.color(plug, su, sv, 0, colour)) return VStatus(VStatus::kFailure, sampler.error());
        if (hasTransparency && !sampler.color(transparency, su, sv, 0, clear))
            return VStatus(VStatus::kFailure, sampler.error());
        c.append(VVector(colour.r, colour.g, colour.b));
        t.append(VVector(clear.r, clear.g, clear.b));
    }
    colors = c;
    transparencies = t;
    return VStatus::kSuccess;
}
