// A small block feeding a solid texture node: every input the base and the
// six textures link, as constants with the host's defaults unless a test
// replaces one, and "pointWorld" read from the context's hit position.
#pragma once

#include "convert/ShaderLinkContext.h"
#include "core/Color.h"
#include "core/Matrix.h"
#include "core/Vec.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/hit/Intersection.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderChannel.h"
#include "shading/StructuralNodes.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace solidtest {

using V3 = kx::Vec3<float>;

// An input fed by a node it owns.
class NodeChannel : public kx::ShaderChannel {
public:
    // The base class is initialised before the member, so node->getType() reads the parameter
    // before std::move empties it. The node must not be null, because it is dereferenced here.
    NodeChannel(std::string name, std::unique_ptr<kx::ShaderNode> node)
        : kx::ShaderChannel(std::move(name), node->getType()), node(std::move(node)) {}
    // Hands out a plain pointer; the channel keeps ownership, so the pointer is valid only while
    // the channel lives.
    [[nodiscard]] kx::ShaderNode* getNode() const override { return node.get(); }
    void accept(kx::ShaderVisitor& visitor) override { visitor.visitOtherChannel(*this); }

private:
    std::unique_ptr<kx::ShaderNode> node;
};

// The hit position of the context (world space).
class HitPoint : public kx::Vec3Node {
public:
    // Reads the position anew on each call, so one linked texture can be sampled at many points. A
    // context without an intersection gives the origin.
    [[nodiscard]] kx::Vec3<float> calcVec3(kx::ShaderContext& context) const override {
        return context.intersection ? context.intersection->position : V3(0, 0, 0);
    }
};

// A matrix that does not report itself constant.
class VaryingMatrix : public kx::MatrixNode {
public:
    explicit VaryingMatrix(const kx::Mtx4<float>& value) : value(value) {}
    [[nodiscard]] kx::Mtx4<float> calcMatrix(kx::ShaderContext&) const override { return value; }
    // Read on each evaluation, so a test that changes it after linking sees the new matrix in the
    // next calcMatrix call.
    kx::Mtx4<float> value;
};

// A colour with distinct primary and Secondary values and bounds, not constant.
class TwoSlotColor : public kx::ColorNode {
public:
    TwoSlotColor(const kx::Color& primary, const kx::Color& secondary) : primary(primary), secondary(secondary) {}
    [[nodiscard]] kx::Color calcColor(kx::ShaderContext&) const override { return primary; }
    [[nodiscard]] kx::Color calcColorSecondary(kx::ShaderContext&) const override { return secondary; }
    // The bounds are fixed and independent of the two stored colours. Their components all differ,
    // so a mixed-up channel, or a bound computed from the values, shows in a comparison.
    [[nodiscard]] kx::Color minColor() const override { return kx::Color(-1, -2, -3, -4); }
    [[nodiscard]] kx::Color maxColor() const override { return kx::Color(1, 2, 3, 4); }
    kx::Color primary, secondary;
};

// A float with distinct primary and Secondary values and bounds, not constant.
class TwoSlotFloat : public kx::FloatNode {
public:
    TwoSlotFloat(float primary, float secondary) : primary(primary), secondary(secondary) {}
    [[nodiscard]] float calcFloat(kx::ShaderContext&) const override { return primary; }
    [[nodiscard]] float calcFloatSecondary(kx::ShaderContext&) const override { return secondary; }
    // As with the colour bounds, -5 and 5 do not follow from the stored values.
    [[nodiscard]] float minFloat() const override { return -5.0f; }
    [[nodiscard]] float maxFloat() const override { return 5.0f; }
    float primary, secondary;
};

// Writes elements 12 to 14 only. The other elements stay as the default constructor leaves them,
// so the result is a pure translation only while that default is the identity.
inline kx::Mtx4<float> translation(float x, float y, float z) {
    kx::Mtx4<float> m;
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

// Scales the three axes uniformly and leaves the rest, including element 15, to the default
// constructor.
inline kx::Mtx4<float> scaling(float s) {
    kx::Mtx4<float> m;
    m.m[0] = m.m[5] = m.m[10] = s;
    return m;
}

// The inputs by name; `build` turns them into a block.
class Inputs {
public:
    // The C++ type of each literal picks the `set` overload and with it the node type: 1.0f makes
    // a float node, 3 an int node and false a bool node. Dropping the "f" and the point from a
    // float default would therefore change the type of the input.
    Inputs() {
        set("pointObj", V3(0, 0, 0));
        // Stored directly because it is no constant: it follows the context's hit position, while
        // "pointObj" stays at the origin unless a test replaces it.
        nodes["pointWorld"] = std::make_unique<HitPoint>();
        set("filterSize", V3(0, 0, 0));
        set("placementMatrix", kx::Mtx4<float>());
        set("matrixEyeToWorld", kx::Mtx4<float>());
        set("filter", 1.0f);
        set("filterOffset", 0.0f);
        set("blend", 0.0f);
        set("local", false);
        set("wrap", false);
        set("invert", false);
        set("alphaIsLuminance", false);
        set("colorGain", kx::Color(1, 1, 1, 1));
        set("colorOffset", kx::Color(0, 0, 0, 0));
        set("alphaGain", 1.0f);
        set("alphaOffset", 0.0f);
        set("defaultColor", kx::Color(0.5f, 0.25f, 0.125f, 0.75f));
        set("matrixWorldToObject", kx::Mtx4<float>());
        set("normalWorld", V3(0, 0, 1));
        // The implicit shading values the noises read.
        set("pixelAngle", 0.0f);
        set("rayDistance", 0.0f);
        set("rayDirection", V3(0, 0, -1));
        set("rayDirectionWorld", V3(0, 0, -1));
        // volumeNoise
        set("amplitude", 1.0f);
        set("ratio", 0.707f);
        set("threshold", 0.0f);
        set("scale", V3(1, 1, 1));
        set("origin", V3(0, 0, 0));
        set("depthMax", 3);
        set("frequency", 8.0f);
        set("frequencyRatio", 2.0f);
        set("inflection", false);
        set("time", 0.0f);
        set("noiseType", 0);
        set("density", 1.0f);
        set("spottyness", 0.1f);
        set("sizeRand", 0.0f);
        set("randomness", 1.0f);
        set("falloff", 2);
        set("numWaves", 5);
        set("implode", 0.0f);
        set("implodeCenter", V3(0, 0, 0));
        // solidFractal
        set("ripples", V3(1, 1, 1));
        set("depth", kx::Vec2<float>(0, 8));
        set("bias", 0.0f);
        set("animated", false);
        set("timeRatio", 2.0f);
        // brownian
        set("lacunarity", 4.0f);
        set("increment", 0.5f);
        set("octaves", 3.0f);
        set("weight3d", V3(1, 1, 1));
        // leather, granite, rock
        set("cellColor", kx::Color(0.36f, 0.18f, 0.06f, 1));
        set("creaseColor", kx::Color(0.24f, 0.12f, 0.04f, 1));
        set("cellSize", 0.5f);
        set("creases", true);
        set("color1", kx::Color(0.2f, 0.5f, 0.1f, 1));
        set("color2", kx::Color(0.6f, 0.3f, 0.4f, 0));
        set("color3", kx::Color(0.9f, 0.8f, 0.7f, 1));
        set("fillerColor", kx::Color(0.1f, 0.2f, 0.3f, 1));
        set("mixRatio", 0.5f);
        set("grainSize", 0.01f);
        set("diffusion", 1.0f);
        // marble, cloud
        set("veinColor", kx::Color(0.298f, 0.392f, 0.306f, 1));
        set("veinWidth", 0.1f);
        set("contrast", 0.5f);
        set("softEdges", true);
        set("transpRange", 0.5f);
        set("centerThresh", 0.0f);
        set("edgeThresh", 1.0f);
        // stucco, crater, snow
        set("channel1", kx::Color(1, 0, 0, 1));
        set("channel2", kx::Color(0, 1, 0, 0));
        set("channel3", kx::Color(0, 0, 1, 1));
        set("shaker", 1.5f);
        set("normalMelt", 0.0f);
        set("normalDepth", 1.0f);
        set("melt", 0.0f);
        set("balance", 0.0f);
        set("normDepth", 5.0f);
        set("normMelt", 0.0f);
        set("normBalance", 1.0f);
        set("normFrequency", 1.0f);
        set("snowColor", kx::Color(1, 1, 1, 1));
        set("surfaceColor", kx::Color(0.5f, 0, 0, 1));
        set("depthDecay", 5.0f);
        set("thickness", 1.0f);
        // wood
        set("veinSpread", 0.25f);
        set("layerSize", 0.05f);
        set("age", 20.0f);
        set("grainColor", kx::Color(0.212f, 0.106f, 0.039f, 1));
        set("grainContrast", 1.0f);
        set("grainSpacing", 0.01f);
        set("center", kx::Vec2<float>(0.5f, -0.5f));
        set("amplitudeX", 0.1f);
        set("amplitudeY", 0.1f);
    }

    // A double such as 0.5 converts equally well to float, int and bool, so the call is ambiguous
    // and does not compile; write 0.5f.
    Inputs& set(const std::string& name, float v) { return put(name, kx::FloatConstantNode::create(v)); }
    Inputs& set(const std::string& name, int v) { return put(name, kx::IntConstantNode::create(v)); }
    Inputs& set(const std::string& name, bool v) { return put(name, kx::BoolConstantNode::create(v)); }
    Inputs& set(const std::string& name, const V3& v) { return put(name, kx::Vec3ConstantNode::create(v)); }
    Inputs& set(const std::string& name, const kx::Vec2<float>& v) {
        return put(name, kx::Vec2ConstantNode::create(v));
    }
    Inputs& set(const std::string& name, const kx::Color& v) { return put(name, kx::ColorConstantNode::create(v)); }
    Inputs& set(const std::string& name, const kx::Mtx4<float>& v) {
        return put(name, kx::MatrixConstantNode::create(v));
    }
    // Takes ownership. An existing node of that name is destroyed and replaced, and an unknown
    // name adds a new input. The returned reference allows chaining, but it is an lvalue and the
    // map holds unique_ptrs, so passing a chained result on by value needs std::move.
    Inputs& put(const std::string& name, std::unique_ptr<kx::ShaderNode> node) {
        nodes[name] = std::move(node);
        return *this;
    }
    // Leaves the block without a channel of that name, for tests of an input that is absent. A
    // name that is not in the map is ignored.
    Inputs& remove(const std::string& name) {
        nodes.erase(name);
        return *this;
    }

    // Names are unique and sorted, so `InputBlock` adds its channels in alphabetical order and not
    // in the order of the `set` calls.
    std::map<std::string, std::unique_ptr<kx::ShaderNode>> nodes;
};

class InputBlock : public kx::ShaderBlock {
public:
    // Takes the inputs by value and moves each node into a channel of its own. The null pointers
    // left in the map go away with the parameter.
    explicit InputBlock(Inputs inputs) : ShaderBlock("texture") {
        for (auto& [name, node] : inputs.nodes)
            EXPECT_TRUE(addChannel(std::make_unique<NodeChannel>(name, std::move(node))));
    }
    [[nodiscard]] int getTypeCode() const override { return 0; }
};

// A texture output linked and prepared over its own input block.
template <typename Node>
class Linked {
public:
    // A constructor cannot use the ASSERT macros, so a failed init or prepare is recorded and
    // construction goes on. The calls keep their order: init connects the node to the block's
    // channels, and only then is it prepared.
    explicit Linked(Inputs inputs = Inputs()) : block(std::move(inputs)) {
        EXPECT_TRUE(node.init(block));
        kx::ShaderLinkContext context;
        EXPECT_TRUE(node.prepare(context));
    }
    // Declared before `node`, so it is built first and destroyed last and outlives anything the
    // node keeps from init.
    InputBlock block;
    Node node;
};

// A shading context at a world-space point, owned by the caller's thread.
struct Sample {
    // `hit` is declared before `context` and so exists when its address is taken. The position may
    // be set afterwards because the context reaches the hit through that pointer. For the same
    // reason a Sample has to stay in place while its context is in use.
    explicit Sample(const V3& point) : context(&hit, nullptr, nullptr) { hit.position = point; }
    kx::Intersection hit;
    kx::ShaderContext context;
};

// A 2D texture output's colour (float) over its own inputs, at a sample
// whose context carries no UV offset.
template <typename Node>
kx::Color colorOver(Inputs in) {
    // Each call links and prepares a fresh texture that ends with the call, so no state passes
    // from one evaluation to the next.
    Linked<Node> texture(std::move(in));
    Sample s(V3(0, 0, 0));
    return texture.node.calcColor(s.context);
}

// The float counterpart of `colorOver`: it evaluates through calcFloat and consumes its inputs in
// the same way.
template <typename Node>
float floatOver(Inputs in) {
    Linked<Node> texture(std::move(in));
    Sample s(V3(0, 0, 0));
    return texture.node.calcFloat(s.context);
}

// Exact comparison without tolerance: 0 and -0 count as equal, and a NaN in either colour makes
// the result false.
inline bool sameColor(const kx::Color& a, const kx::Color& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Checks each channel separately, so one failure does not hide the others. The tolerance is
// absolute, and a NaN channel fails.
inline void expectColorNear(const kx::Color& actual, const kx::Color& expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.r, expected.r, tolerance);
    EXPECT_NEAR(actual.g, expected.g, tolerance);
    EXPECT_NEAR(actual.b, expected.b, tolerance);
    EXPECT_NEAR(actual.a, expected.a, tolerance);
}

} // namespace solidtest
