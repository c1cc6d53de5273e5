/*
 * Checks what a shading sample answers when a material has no nodes, some nodes, or nodes that
 * evaluate other materials. A ShadingSample reads through a pointer to ShadingSampleData, whose
 * node pointers are either set by hand to test nodes or filled from a TestBlock. An evaluation
 * hands the node a ShaderContext with a nesting value and a secondary flag, and both must be put
 * back afterwards. The tables of named getters let one helper run the same default checks over
 * many queries.
 */
#include "shading/ShadingSample.h"

#include "GraphFixtures.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "shading/ShaderChannel.h"
#include "shading/StructuralNodes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using graphtest::expectColor;
using graphtest::RecordingColorNode;
using graphtest::RecordingFloatNode;
using graphtest::TestBlock;

// A context over a hit whose shading normal is (0, 0, 1).
struct HitContext {
    kx::Intersection hit;
    kx::Ray ray;
    // The context keeps the addresses of this object's own hit and ray, so they must live as long
    // as it does; pass a HitContext by reference.
    kx::ShaderContext context{&hit, &ray, nullptr};
    HitContext() { hit.normal = kx::Vec3<float>(0, 0, 1); }
};

struct ColorOp {
    const char* what;
    std::function<kx::Color(const kx::ShadingSample&, kx::ShaderContext&)> get;
};
struct FloatOp {
    const char* what;
    std::function<float(const kx::ShadingSample&, kx::ShaderContext&)> get;
};
struct ConstOp {
    const char* what;
    std::function<bool(const kx::ShadingSample&)> get;
};

const std::vector<ColorOp>& colorOps() {
    using S = const kx::ShadingSample&;
    using C = kx::ShaderContext&;
    static const std::vector<ColorOp> ops = {
        {"color", [](S s, C c) { return s.color(c); }},
        {"colorSecondary", [](S s, C c) { return s.colorSecondary(c); }},
        {"diffuseColor", [](S s, C c) { return s.diffuseColor(c); }},
        {"diffuseColorSecondary", [](S s, C c) { return s.diffuseColorSecondary(c); }},
        {"incandescence", [](S s, C c) { return s.incandescence(c); }},
        {"incandescenceSecondary", [](S s, C c) { return s.incandescenceSecondary(c); }},
        {"specularReflectance", [](S s, C c) { return s.specularReflectance(c); }},
        {"specularReflectanceSecondary", [](S s, C c) { return s.specularReflectanceSecondary(c); }},
        {"transparency", [](S s, C c) { return s.transparency(c); }},
        {"transparencySecondary", [](S s, C c) { return s.transparencySecondary(c); }},
        {"reflectedColor", [](S s, C c) { return s.reflectedColor(c); }},
        {"reflectedColorSecondary", [](S s, C c) { return s.reflectedColorSecondary(c); }},
        {"reflectivityColor", [](S s, C c) { return s.reflectivityColor(c); }},
        {"reflectivityColorSecondary", [](S s, C c) { return s.reflectivityColorSecondary(c); }},
    };
    return ops;
}

const std::vector<FloatOp>& floatOps() {
    using S = const kx::ShadingSample&;
    using C = kx::ShaderContext&;
    static const std::vector<FloatOp> ops = {
        {"diffuse", [](S s, C c) { return s.diffuse(c); }},
        {"refractiveIndex", [](S s, C c) { return s.refractiveIndex(c); }},
        {"shadowAttenuation", [](S s, C c) { return s.shadowAttenuation(c); }},
        {"translucenceDepth", [](S s, C c) { return s.translucenceDepth(c); }},
    };
    return ops;
}

// Constancy is asked per value, with no separate secondary query, so the 14 colour getters have 7
// entries here and the 4 float getters 4.
const std::vector<ConstOp>& constancyOps() {
    using S = const kx::ShadingSample&;
    static const std::vector<ConstOp> ops = {
        {"isColorConstant", [](S s) { return s.isColorConstant(); }},
        {"isDiffuseColorConstant", [](S s) { return s.isDiffuseColorConstant(); }},
        {"isIncandescenceConstant", [](S s) { return s.isIncandescenceConstant(); }},
        {"isSpecularReflectanceConstant", [](S s) { return s.isSpecularReflectanceConstant(); }},
        {"isTransparencyConstant", [](S s) { return s.isTransparencyConstant(); }},
        {"isReflectedColorConstant", [](S s) { return s.isReflectedColorConstant(); }},
        {"isDiffuseConstant", [](S s) { return s.isDiffuseConstant(); }},
        {"isRefractiveIndexConstant", [](S s) { return s.isRefractiveIndexConstant(); }},
        {"isShadowAttenuationConstant", [](S s) { return s.isShadowAttenuationConstant(); }},
        {"isTranslucenceDepthConstant", [](S s) { return s.isTranslucenceDepthConstant(); }},
        {"isReflectivityColorConstant", [](S s) { return s.isReflectivityColorConstant(); }},
    };
    return ops;
}

// Runs the three tables against a sample that has nothing to evaluate: values are zero, the
// constancy queries say true, and the scale factors are 1 so that multiplying by them changes
// nothing. The normal is the exception, as it falls back to the one in the hit, (0, 0, 1).
void expectDefaults(const kx::ShadingSample& sample, HitContext& h) {
    for (const ColorOp& op : colorOps()) expectColor(op.get(sample, h.context), 0, 0, 0, 0, op.what);
    for (const FloatOp& op : floatOps()) EXPECT_EQ(op.get(sample, h.context), 0.0f) << op.what;
    for (const ConstOp& op : constancyOps()) EXPECT_TRUE(op.get(sample)) << op.what;
    EXPECT_EQ(sample.normal(h.context).z, 1.0f);
    EXPECT_EQ(sample.normalSecondary(h.context).z, 1.0f);
    EXPECT_FALSE(sample.refractions());
    const float factors[] = {sample.giDiffuseBoost(),       sample.giEmissiveScale(),
                             sample.giSpecularScale(),      sample.giPrimaryIntensity(),
                             sample.giPrimarySaturation(),  sample.giSecondaryIntensity(),
                             sample.giSecondarySaturation()};
    for (const float f : factors) EXPECT_EQ(f, 1.0f);
    // Defaults are answered without touching the context.
    EXPECT_EQ(h.context.evalNesting, 0);
    EXPECT_EQ(h.context.secondary, 0);
}

TEST(ShadingSample, WithoutDataOrNodesAnswersTheDefaults) {
    HitContext h;
    // Two ways to have nothing: no data at all, and data whose node pointers are still null. Both
    // must look the same to the caller.
    const kx::ShadingSample noData(nullptr);
    expectDefaults(noData, h);
    const kx::ShadingSampleData empty;
    const kx::ShadingSample noNodes(&empty);
    expectDefaults(noNodes, h);
}

TEST(ShadingSample, WithoutAHitTheMissingNormalIsZero) {
    const kx::ShadingSample sample(nullptr);
    // A zero context has no intersection, so there is no hit normal to fall back on; the answer
    // must be a zero vector rather than a read through null.
    kx::ShaderContext zero = kx::ShaderContext::makeZeroContext();
    const kx::Vec3<float> n = sample.normal(zero);
    EXPECT_EQ(n.x, 0.0f);
    EXPECT_EQ(n.y, 0.0f);
    EXPECT_EQ(n.z, 0.0f);
}

// Follows the products with numbers: diffuse 0.5 times colour (0.5, 0.25, 1, 0.8) gives (0.25,
// 0.125, 0.5, 0.4), alpha included. The secondary pair gives 2 times 1, so results above 1 are not
// clamped.
TEST(ShadingSample, ProductsMultiplyAllFourChannelsAndNeedBothNodes) {
    HitContext h;
    RecordingColorNode color(kx::Color(0.5f, 0.25f, 1.0f, 0.8f), kx::Color(1, 1, 1, 1));
    RecordingColorNode specular(kx::Color(1, 0.5f, 0.5f, 1), kx::Color(0, 0, 0, 0));
    RecordingFloatNode diffuse(0.5f, 2.0f);
    RecordingFloatNode reflectivity(0.25f, 0.75f, true);
    kx::ShadingSampleData data;
    data.diffuse = &diffuse;
    data.reflectivity = &reflectivity;
    const kx::ShadingSample sample(&data);

    // A diffuse amount and reflectivity without a colour node give nothing.
    expectColor(sample.diffuseColor(h.context), 0, 0, 0, 0, "diffuseColor without colour");
    expectColor(sample.reflectivityColor(h.context), 0, 0, 0, 0, "reflectivityColor without colour");
    EXPECT_FLOAT_EQ(sample.diffuse(h.context), 0.5f);

    // The sample looks through its pointer to data, so nodes set now take effect without building
    // a new one.
    data.color = &color;
    data.specularColor = &specular;
    expectColor(sample.diffuseColor(h.context), 0.25f, 0.125f, 0.5f, 0.4f, "diffuseColor");
    expectColor(sample.diffuseColorSecondary(h.context), 2, 2, 2, 2, "diffuseColorSecondary");
    expectColor(sample.specularReflectance(h.context), 0.25f, 0.125f, 0.125f, 0.25f, "specularReflectance");
    // Here the reflectivity is spread over the four channels and is not tinted by either colour:
    // 0.25 for the primary value, 0.75 for the secondary.
    expectColor(sample.reflectivityColor(h.context), 0.25f, 0.25f, 0.25f, 0.25f, "reflectivityColor");
    expectColor(sample.reflectivityColorSecondary(h.context), 0.75f, 0.75f, 0.75f, 0.75f,
                "reflectivityColorSecondary");
    expectColor(sample.colorSecondary(h.context), 1, 1, 1, 1, "colorSecondary");

    EXPECT_FALSE(sample.isDiffuseColorConstant());
    // The reflectivity node is built as a constant one, yet one varying input is enough to make
    // the combined value vary.
    EXPECT_FALSE(sample.isReflectivityColorConstant()); // the colour varies
    EXPECT_FALSE(sample.isColorConstant());
    EXPECT_FALSE(sample.isSpecularReflectanceConstant()); // the specular colour varies
}

TEST(ShadingSample, EvaluationsNestAndRestoreTheContext) {
    HitContext h;
    RecordingColorNode inner(kx::Color(1, 0, 0, 1), kx::Color(0, 1, 0, 1));
    kx::ShadingSampleData innerData;
    innerData.color = &inner;
    const kx::ShadingSample innerSample(&innerData);

    // A material node that asks another material during its evaluation.
    RecordingColorNode outer(kx::Color(0, 0, 1, 1), kx::Color(0, 0, 1, 1));
    outer.during = [&](kx::ShaderContext& c) { (void)innerSample.color(c); };
    kx::ShadingSampleData outerData;
    outerData.color = &outer;
    const kx::ShadingSample outerSample(&outerData);

    (void)outerSample.colorSecondary(h.context);
    // Entering an evaluation shifts the nesting value left and sets the low bit: 0 becomes 1 for
    // the outer node, then 1 becomes 3 for the inner.
    EXPECT_EQ(outer.seen.evalNesting, 1);
    EXPECT_EQ(outer.seen.secondary, 1);
    EXPECT_EQ(inner.seen.evalNesting, 3);
    EXPECT_EQ(inner.seen.secondary, 1); // a primary evaluation keeps the caller's flag
    EXPECT_EQ(h.context.evalNesting, 0);
    EXPECT_EQ(h.context.secondary, 0);

    // A caller already inside an evaluation gets its state back.
    h.context.evalNesting = 5;
    h.context.secondary = 1;
    (void)innerSample.color(h.context);
    // 5 is binary 101; shifted with a new low bit it is 1011, or 11.
    EXPECT_EQ(inner.seen.evalNesting, 11);
    EXPECT_EQ(h.context.evalNesting, 5);
    EXPECT_EQ(h.context.secondary, 1);
}

// Chains nine materials, each but the last asking the next from inside its own evaluation. After n
// entries the nesting value is n one bits, so node 7 sees 8 of them, 0xFF, and node 8 would see
// 0x1FF if more than eight bits were kept.
TEST(ShadingSample, MoreThanEightNestedEvaluationsLoseTheOldestBits) {
    HitContext h;
    constexpr int kDepth = 9;
    std::vector<std::unique_ptr<RecordingColorNode>> nodes;
    // Sized up front because the samples keep addresses of its elements, which growing the vector
    // could move.
    std::vector<kx::ShadingSampleData> data(kDepth);
    std::vector<std::unique_ptr<kx::ShadingSample>> samples;
    for (int i = 0; i < kDepth; ++i) {
        nodes.push_back(std::make_unique<RecordingColorNode>(kx::Color(1, 1, 1, 1), kx::Color(1, 1, 1, 1)));
        data[static_cast<size_t>(i)].color = nodes.back().get();
        samples.push_back(std::make_unique<kx::ShadingSample>(&data[static_cast<size_t>(i)]));
    }
    // The last node gets no hook, which ends the chain. next is captured by value, as the local is
    // gone by the time the hook runs.
    for (int i = 0; i + 1 < kDepth; ++i) {
        const kx::ShadingSample* next = samples[static_cast<size_t>(i) + 1].get();
        nodes[static_cast<size_t>(i)]->during = [next](kx::ShaderContext& c) { (void)next->color(c); };
    }
    (void)samples[0]->color(h.context);
    EXPECT_EQ(nodes[7]->seen.evalNesting, 0xFF);
    EXPECT_EQ(nodes[8]->seen.evalNesting, 0xFF); // the ninth bit fell off the top
    EXPECT_EQ(h.context.evalNesting, 0);
}

// On a zero context of the reader's own: concurrent readers never share
// the nesting counter their evaluations write.
TEST(ShadingSample, RefractionsAreReadOnAZeroContextOfTheirOwn) {
    RecordingFloatNode flag(1.0f, 0.0f);
    // Only the address is kept, to compare with the shared zero context; it must not be
    // dereferenced after the evaluation, when that context may be gone.
    const kx::ShaderContext* inside = nullptr;
    flag.during = [&inside](kx::ShaderContext& c) {
        inside = &c;
        EXPECT_EQ(c.intersection, nullptr);
        EXPECT_EQ(c.renderContext, nullptr);
        EXPECT_EQ(c.passMask, 0u);
    };
    kx::ShadingSampleData data;
    data.refractions = &flag;
    const kx::ShadingSample sample(&data);
    EXPECT_TRUE(sample.refractions());
    EXPECT_EQ(flag.seen.calls, 1);
    EXPECT_NE(inside, &kx::ShaderContext::zeroContext());
    EXPECT_EQ(kx::ShaderContext::zeroContext().evalNesting, 0);
}

TEST(ShadingSample, NormalNodeReplacesTheHitNormal) {
    HitContext h;
    // The node's normal differs from the hit's (0, 0, 1), so y = 1 can only come from the node.
    // The one node set here serves both the primary and the secondary query.
    const auto n = kx::Vec3ConstantNode::create(kx::Vec3<float>(0, 1, 0));
    kx::ShadingSampleData data;
    data.normal = n.get();
    const kx::ShadingSample sample(&data);
    EXPECT_EQ(sample.normal(h.context).y, 1.0f);
    EXPECT_EQ(sample.normalSecondary(h.context).y, 1.0f);
}

TEST(ShadingSampleData, FillTakesCompatibleInputsElseTheOverrideOutputs) {
    TestBlock material("blinn1");
    // A Vec3 "color" is compatible with Color and kept.
    ASSERT_TRUE(material.addChannel(std::make_unique<kx::ConstantChannel>("color", kx::Vec3<float>(1, 2, 3))));
    // A float "transparency" is not: the override output is used instead.
    ASSERT_TRUE(material.addChannel(std::make_unique<kx::ConstantChannel>("transparency", 0.5f)));
    material.addNode("transparencyOverride",
                     kx::ColorConstantNode::create(kx::Color(0.1f, 0.1f, 0.1f, 0.1f)));
    // An int "diffuse" is compatible with Float.
    ASSERT_TRUE(material.addChannel(std::make_unique<kx::ConstantChannel>("diffuse", 1)));
    // No "reflectivity" input at all: the override output.
    material.addNode("reflectivityOverride", kx::FloatConstantNode::create(0.3f));
    ASSERT_TRUE(material.addChannel(std::make_unique<kx::ConstantChannel>("normalWorld", kx::Vec3<float>(0, 0, 1))));
    ASSERT_TRUE(material.addChannel(std::make_unique<kx::ConstantChannel>("refractions", true)));
    ASSERT_TRUE(material.addChannel(std::make_unique<kx::ConstantChannel>("kxrGIDiffuseBoost", 2.5f)));
    // A factor fed by a varying node stays 1.
    material.addNode("varying", std::make_unique<RecordingFloatNode>(7.0f, 7.0f, false));
    // The reference leads back to the varying node of this same block, and 7 would show up in
    // giEmissiveScale if fill took it without checking that it is constant.
    ASSERT_TRUE(material.addChannel(std::make_unique<kx::ReferenceChannel>(
        "kxrGIEmissiveScale", kx::ShaderType(kx::ShaderTypeFloat), "varying", "blinn1")));
    graphtest::MapCreator creator;
    // References are resolved by block name through this map, so the block has to be entered
    // before createReferences; link and fill come after that.
    creator.blocks["blinn1"] = &material;
    ASSERT_TRUE(material.createReferences(creator));
    ASSERT_TRUE(material.link());

    kx::ShadingSampleData data;
    data.fill(material);
    // Node pointers are compared, not values: fill borrows the block's own nodes, so the block
    // must outlive the data.
    EXPECT_EQ(data.color, material.getInputNode("color"));
    EXPECT_EQ(data.transparency, material.getOutputNode("transparencyOverride"));
    EXPECT_EQ(data.specularColor, nullptr);
    EXPECT_EQ(data.diffuse, material.getInputNode("diffuse"));
    EXPECT_EQ(data.reflectivity, material.getOutputNode("reflectivityOverride"));
    EXPECT_EQ(data.normal, material.getInputNode("normalWorld"));
    EXPECT_EQ(data.refractions, material.getInputNode("refractions"));
    EXPECT_EQ(data.incandescence, nullptr);
    EXPECT_FLOAT_EQ(data.giDiffuseBoost, 2.5f);
    EXPECT_FLOAT_EQ(data.giEmissiveScale, 1.0f);
    EXPECT_FLOAT_EQ(data.giPrimaryIntensity, 1.0f);

    HitContext h;
    const kx::ShadingSample sample(&data);
    // A Vec3 read as a colour fills the first three channels and leaves the fourth at 0.
    expectColor(sample.color(h.context), 1, 2, 3, 0, "Vec3 colour");
    expectColor(sample.transparency(h.context), 0.1f, 0.1f, 0.1f, 0.1f, "override transparency");
    EXPECT_TRUE(sample.refractions());
    EXPECT_FLOAT_EQ(sample.giDiffuseBoost(), 2.5f);
    EXPECT_TRUE(sample.isColorConstant());
}

} // namespace
