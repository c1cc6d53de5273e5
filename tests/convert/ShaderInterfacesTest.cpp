// The shader interfaces over converted blocks: the surface flags and
// overrides, the displacement settings and bounds, the output shader's
// tiles and progress, and the fallback surface.
#include "ConvertTest.h"
#include "convert/DisplacementShaderImp.h"
#include "convert/EnvironmentShaderImp.h"
#include "convert/NodeTypeTable.h"
#include "convert/StandbyRenderContext.h"
#include "convert/SurfaceShaderImp.h"
#include "core/Log.h"
#include "core/Region.h"
#include "frame/Frame.h"
#include "frame/LayerObserver.h"
#include "frame/LinearMemoryLayerT.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "raytrace/DisplacementQuery.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderChannel.h"
#include "shading/StructuralNodes.h"
#include "support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kx::Color;
using V2 = kx::Vec2<float>;

// A block built directly: constant inputs, any outputs, a chosen code.
class TestBlock : public kx::ShaderBlock {
public:
    // The block is named "mat" whatever its code, which is why the expected log messages below end
    // in "for shader mat".
    explicit TestBlock(int code = kx::kUnknownBlockCode) : ShaderBlock("mat"), code(code) {}
    [[nodiscard]] int getTypeCode() const override { return code; }
    // Adds a constant input and returns the block so that calls can be chained. T is deduced from
    // the argument, so the literal decides the type of the input: 0.5f makes a float, 4 an int and
    // false a bool. A channel the block refuses fails the test.
    template <typename T>
    TestBlock& input(const std::string& name, const T& value) {
        std::unique_ptr<kx::ShaderChannel> channel = std::make_unique<kx::ConstantChannel>(name, value);
        EXPECT_TRUE(addChannel(std::move(channel))) << name;
        return *this;
    }
    // Separate from input() because the constant for a colour is built with a third constructor
    // argument.
    TestBlock& color(const std::string& name, const Color& value) {
        std::unique_ptr<kx::ShaderChannel> channel = std::make_unique<kx::ConstantChannel>(name, value, 1.0f);
        EXPECT_TRUE(addChannel(std::move(channel))) << name;
        return *this;
    }
    // The block takes over the node. A test that wants to look at the node later has to keep a raw
    // pointer from before the move.
    TestBlock& output(const std::string& name, std::unique_ptr<kx::ShaderNode> node) {
        addNode(name, std::move(node));
        return *this;
    }
    TestBlock& colorOutput(const std::string& name, const Color& value) {
        return output(name, kx::ColorConstantNode::create(value));
    }

private:
    int code;
};

// Alpha is 1 for every level, so grey(0) is opaque black and differs from the transparent black
// used elsewhere.
Color grey(float v) { return Color(v, v, v, 1.0f); }

// Runs the body and returns what it printed; an empty string means that nothing was logged.
std::string logOf(const std::function<void()>& body) { return testsupport::captureOutput(body); }

TEST(SurfaceShaderImp, ConstantColourAndTransparencySetTheFlagsAtTheBlackLevel) {
    const struct {
        float colorLevel;
        float transparencyLevel;
        bool colorNonBlack;
        bool opaque;
    } cases[] = {{0.0009f, 0.0011f, false, false}, {0.001f, 0.001f, true, true}, {0.5f, 0.0f, true, true}};
    // The level 0.001 itself is the edge case: a colour of 0.001 already counts as non-black,
    // while a transparency of 0.001 still counts as opaque. Just beside it, 0.0009 is black and
    // 0.0011 makes the surface transparent.
    for (const auto& c : cases) {
        TestBlock block;
        block.color("color", grey(c.colorLevel))
            .colorOutput("outColor", grey(c.colorLevel))
            .colorOutput("outTransparency", grey(c.transparencyLevel))
            .colorOutput("shadowPass", grey(0));
        const kx::SurfaceShaderImp surface(block);
        EXPECT_EQ(surface.colorNonBlack, c.colorNonBlack) << c.colorLevel;
        EXPECT_EQ(surface.opaque, c.opaque) << c.transparencyLevel;
        EXPECT_FALSE(surface.normalMapped);
    }
}

TEST(SurfaceShaderImp, TranslucenceAndBlackReflectionsDecideOpacityAndSecondaryRays) {
    TestBlock translucent;
    // Translucence together with a depth makes the surface non-opaque. Specular colour and
    // transparency are both present and black, so no secondary rays are needed.
    translucent.colorOutput("outColor", grey(1))
        .colorOutput("shadowPass", grey(0))
        .input("translucence", 0.5f)
        .input("translucenceDepth", 0.2f)
        .color("specularColor", grey(0))
        .color("transparency", grey(0));
    const kx::SurfaceShaderImp a(translucent);
    EXPECT_FALSE(a.opaque) << "no outTransparency, but translucent";
    EXPECT_FALSE(a.spawnsSecondaryRays);

    TestBlock reflecting;
    // The same translucence without a depth leaves the surface opaque. The specular grey of 0.5 is
    // not black, and there is no transparency input at all.
    reflecting.colorOutput("outColor", grey(1)).input("translucence", 0.5f).color("specularColor", grey(0.5f));
    const kx::SurfaceShaderImp b(reflecting);
    EXPECT_TRUE(b.opaque) << "translucence without depth";
    EXPECT_TRUE(b.spawnsSecondaryRays) << "no transparency node never counts as black";
}

TEST(SurfaceShaderImp, MissingOutputsWarnOnceAndAnswerTransparentBlack) {
    TestBlock block;
    block.colorOutput("outColor", Color(0.2f, 0.4f, 0.6f, 1.0f));
    std::unique_ptr<kx::SurfaceShaderImp> surface;
    // The surface is built inside the capture because the warnings come from its constructor, but
    // it is held outside so that the calls below can use it.
    const std::string log = logOf([&] { surface = std::make_unique<kx::SurfaceShaderImp>(block); });
    EXPECT_NE(log.find("No shadow pass node found for shader mat"), std::string::npos) << log;
    EXPECT_NE(log.find("No outTransparency node found for shader mat"), std::string::npos) << log;
    // Searches again from one character past the first hit, so a second shadow pass warning would
    // be found and fail the test.
    EXPECT_EQ(log.find("shadow pass", log.find("shadow pass") + 1), std::string::npos) << log;

    kx::Ray ray;
    ray.weight = Color(0.5f, 0.5f, 0.5f, 0.5f);
    kx::ShaderContext context(nullptr, &ray, nullptr);
    Color out;
    // Using the missing output later logs nothing more: the warning belongs to construction, not
    // to each evaluation.
    EXPECT_EQ(logOf([&] { surface->shadowPass(context, out); }), "");
    EXPECT_EQ(out.a, 0.0f);
    EXPECT_EQ(out.r, 0.0f);
    surface->transparency(context, out);
    EXPECT_EQ(out.a, 0.0f);
    surface->shade(context, out);
    // The result is the output colour times the ray weight: green 0.4 * 0.5 = 0.2 and alpha 1 *
    // 0.5 = 0.5.
    EXPECT_FLOAT_EQ(out.g, 0.2f);
    EXPECT_FLOAT_EQ(out.a, 0.5f);

    // Has no outputs whatever. The missing colour is reported and the transparency is not, so the
    // order of the checks in the constructor matters to this test.
    TestBlock empty;
    const std::string noColor = logOf([&] { const kx::SurfaceShaderImp none(empty); });
    EXPECT_NE(noColor.find("No outColor node found for shader mat"), std::string::npos) << noColor;
    EXPECT_EQ(noColor.find("outTransparency"), std::string::npos) << "construction ends at the missing colour";
}

TEST(SurfaceShaderImp, AnInputOfAnotherTypeGivesWayToTheOverrideOutput) {
    TestBlock block;
    // "color" is given as a float, which doesn't serve as a colour, so the colorOverride output
    // takes its place. "diffuse" is a float as well but is accepted as it is.
    block.input("color", 0.3f)
        .input("diffuse", 0.8f)
        .colorOutput("outColor", grey(1))
        .colorOutput("colorOverride", Color(0.1f, 0.2f, 0.3f, 1.0f))
        .input("kxrGIDiffuseBoost", 2.5f);
    const kx::SurfaceShaderImp surface(block);
    EXPECT_EQ(surface.sampleData().color, block.getOutputNode("colorOverride"));
    EXPECT_EQ(surface.sampleData().diffuse, block.getInputNode("diffuse")) << "a float diffuse stays";
    EXPECT_EQ(surface.sampleData().specularColor, nullptr) << "no input and no override";
    EXPECT_FLOAT_EQ(surface.sampleData().giDiffuseBoost, 2.5f);
    // No input sets this scale, so it shows the default of 1, while the diffuse boost above was
    // read from its input.
    EXPECT_FLOAT_EQ(surface.sampleData().giEmissiveScale, 1.0f);
    // Evaluates through the surface's sample object; the blue of 0.3 can come just from the
    // override, not from the grey outColor of 1.
    const Color shaded = surface.sample->color(converttest::zeroContext());
    EXPECT_FLOAT_EQ(shaded.b, 0.3f);
}

TEST(SurfaceShaderImp, TheLayeredShaderAlwaysHasAPerturbedNormal) {
    // Neither block has a normal input. The type code alone makes the difference, and the second
    // pass with the unknown code is the counter-check.
    for (const int code : {kx::kLayeredShaderBlockCode, kx::kUnknownBlockCode}) {
        TestBlock block(code);
        block.colorOutput("outColor", grey(1));
        const kx::SurfaceShaderImp surface(block);
        EXPECT_EQ(surface.normalMapped, code == kx::kLayeredShaderBlockCode) << code;
    }
}

TEST(NullSurfaceShader, AnswersItsColourEverywhereOverAnEmptySample) {
    const Color black(0, 0, 0, 0);
    const kx::NullSurfaceShader surface("lost", Color(0.1f, 0.2f, 0.3f, 0.4f));
    Color out;
    // The three methods share one signature, so a loop over member pointers can run the same check
    // on them. The colour is reset to alpha 0 before each call, so a method that writes nothing is
    // caught.
    for (const auto op : {&kx::NullSurfaceShader::shade, &kx::NullSurfaceShader::transparency,
                          &kx::NullSurfaceShader::shadowPass}) {
        out = black;
        (surface.*op)(converttest::zeroContext(), out);
        EXPECT_FLOAT_EQ(out.a, 0.4f);
    }
    EXPECT_FLOAT_EQ(surface.sample->giDiffuseBoost(), 0.0f);
    EXPECT_EQ(kx::NullSurfaceShader::NullShaderBlock().getTypeCode(), 0);
    EXPECT_EQ(kx::NullSurfaceShader::NullShaderBlock().getName(), "nullsurfaceshader");
}

// The hit's UV as a colour (u, v, 0.5, 0.25).
class UVColorNode : public kx::ColorNode {
public:
    // Blue and alpha are fixed, so they survive whatever happens to the UV. Without a hit the UV
    // is taken as (0, 0).
    [[nodiscard]] Color calcColor(kx::ShaderContext& context) const override {
        // The context's offset is added to the hit's UV. That lets a test see whether a shader
        // cancels the UV by setting the offset to its negative.
        const V2 uv = context.intersection ? context.intersection->uv + context.uvOffset : V2();
        return Color(uv.x, uv.y, 0.5f, 0.25f);
    }
};

// Records what a shader reports. Begin and end are counted separately so that a test can see
// whether they balance, and the progress values are kept in order.
class RecordingIO : public kx::RenderIOInterface {
public:
    void setLabel(const std::string& title) override { label = title; }
    void beginProgress() override { ++begun; }
    void endProgress() override { ++ended; }
    void setProgress(float fraction) override { progress.push_back(fraction); }
    std::string label;
    int begun = 0;
    int ended = 0;
    std::vector<float> progress;
};

// Keeps the regions in the order in which they are notified, which gives the tile order. The
// colours are ignored, and attaching needs no work.
class RegionRecorder : public kx::LayerObserver {
public:
    void attach(kx::Layer&) override {}
    void notifyColor(const kx::Region& region, const Color*, int, const std::string&) override {
        regions.push_back(region);
    }
    std::vector<kx::Region> regions;
};

// x1 and y1 lie one past the last pixel, so 10 to 310 is 300 pixels wide. An empty region such as
// x0 == x1 still counts as valid; reversed corners don't.
kx::Region region(int x0, int y0, int x1, int y1) {
    kx::Region r;
    r.x0 = x0;
    r.y0 = y0;
    r.x1 = x1;
    r.y1 = y1;
    r.valid = x0 <= x1 && y0 <= y1;
    return r;
}

TEST(OutputShaderImp, WalksTheRegionInTilesOf128WithProgressClampedAndAlphaKept) {
    TestBlock block;
    block.output("outColor", std::make_unique<UVColorNode>());
    kx::OutputShaderImp shader(block);
    kx::Frame frame(kx::Vec2<int>(320, 220));
    ASSERT_TRUE(frame.addLayer(new kx::LinearMemoryLayerT<Color>("beauty", kx::Vec2<int>(320, 220))));
    // Fills the layer with alpha 0.75 beforehand. The node answers alpha 0.25, so the value read
    // back tells whether the shader kept the old alpha or wrote its own.
    std::vector<Color> before(320 * 220, Color(0, 0, 0, 0.75f));
    ASSERT_TRUE(frame.pasteColorRegion("beauty", region(0, 0, 320, 220), before.data(), -1));

    RegionRecorder recorder;
    RecordingIO io;
    // 300 × 200 pixels from (10, 10).
    ASSERT_TRUE(shader.execute(frame, region(10, 10, 310, 210), "beauty", {&recorder}, io));
    EXPECT_EQ(io.label, "Executing output shader mat");
    EXPECT_EQ(io.begun, 1);
    EXPECT_EQ(io.ended, 1);
    std::vector<int> widths;
    for (const kx::Region& r : recorder.regions) widths.push_back(r.x1 - r.x0);
    // Tiles go row by row from left to right. The width of 300 splits into 128 + 128 + 44, and the
    // height of 200 into 128 + 72, so the fourth tile, the first of the second row, is 72 high.
    EXPECT_EQ(widths, (std::vector<int>{128, 128, 44, 128, 128, 44}));
    EXPECT_EQ(recorder.regions[3].y1 - recorder.regions[3].y0, 72);
    // Six tiles and one closing report make seven.
    ASSERT_EQ(io.progress.size(), 7u);
    // The first tile has 128 * 128 = 16384 of the 300 * 200 = 60000 pixels. Six tiles counted at
    // full size would come to 98304, more than the whole, hence the check that no report exceeds
    // 1.
    EXPECT_FLOAT_EQ(io.progress[0], 16384.0f / 60000.0f);
    for (const float p : io.progress) EXPECT_LE(p, 1.0f);
    EXPECT_EQ(io.progress.back(), 1.0f);

    Color first;
    ASSERT_TRUE(frame.readColorRegion("beauty", region(10, 10, 11, 11), &first, 1));
    // The region starts at (10, 10), yet its corner pixel reads UV (0, 0), so the UV does not
    // count from the frame's origin.
    EXPECT_EQ(first.r, 0.0f);
    EXPECT_EQ(first.g, 0.0f);
    EXPECT_EQ(first.b, 0.5f);
    EXPECT_EQ(first.a, 0.75f) << "alpha stays";
    Color outside;
    // Pixel (5, 5) lies outside the region and must keep its blue of 0; a written pixel would have
    // 0.5.
    ASSERT_TRUE(frame.readColorRegion("beauty", region(5, 5, 6, 6), &outside, 1));
    EXPECT_EQ(outside.b, 0.0f);

    // An empty region walks nothing and ends cleanly; an unknown layer fails.
    RecordingIO emptyIO;
    EXPECT_TRUE(shader.execute(frame, region(10, 10, 10, 50), "beauty", {}, emptyIO));
    // With no tile to walk, the closing report of 1 is the single progress value, and begin and
    // end still pair up.
    EXPECT_EQ(emptyIO.progress, (std::vector<float>{1.0f}));
    EXPECT_EQ(emptyIO.ended, 1);
    EXPECT_FALSE(shader.execute(frame, region(0, 0, 8, 8), "missing", {}, emptyIO));
}

TEST(EnvironmentShaderImp, CancelsTheHitUVAndWeightsTheColour) {
    TestBlock block;
    block.output("outColor", std::make_unique<UVColorNode>());
    const kx::EnvironmentShaderImp environment(block);
    kx::Intersection hit;
    // The UV is not zero, so the zeros expected in red and green can come about only when the
    // offset cancels it: 0.3 - 0.3 and 0.6 - 0.6.
    hit.uv = V2(0.3f, 0.6f);
    kx::Ray ray;
    ray.weight = Color(1, 1, 0.5f, 1);
    kx::ShaderContext context(&hit, &ray, nullptr);
    const Color c = environment.environmentColor(context);
    EXPECT_FLOAT_EQ(c.r, 0.0f);
    EXPECT_FLOAT_EQ(c.g, 0.0f);
    // Blue is the node's 0.5 times the ray weight's 0.5. Red and green are zero before weighting,
    // so blue is the channel that shows the weight.
    EXPECT_FLOAT_EQ(c.b, 0.25f);

    TestBlock empty;
    const std::string log = logOf([&] { const kx::EnvironmentShaderImp none(empty); });
    EXPECT_NE(log.find("No outColor node found for shader mat"), std::string::npos) << log;
}

TEST(PhotonShaderImp, WithoutAPhotonNodeReportsAndStoresNothing) {
    TestBlock block;
    // An output with the right name exists but is a colour node. It must be reported as missing,
    // just as if there were none, and the flags stay 0.
    block.colorOutput("outPhoton", grey(1));
    std::unique_ptr<kx::PhotonShaderImp> shader;
    const std::string log = logOf([&] { shader = std::make_unique<kx::PhotonShaderImp>(block); });
    EXPECT_NE(log.find("No outPhoton node found for shader mat"), std::string::npos) << log;
    EXPECT_EQ(shader->photonFlags(), 0);
}

// s + t at the hit's barycentric point, counting its evaluations.
class BaryNode : public kx::FloatNode {
public:
    // Marks each call before looking at the hit, so evaluations without an intersection are
    // counted as well; those answer 0.
    [[nodiscard]] float calcFloat(kx::ShaderContext& context) const override {
        ++calls;
        lastContext = context.renderContext;
        if (!context.intersection) return 0.0f;
        lastDerivative = context.dTdXOverride;
        // The UV term is multiplied by 0, so a finite UV leaves s + t unchanged. A UV that is
        // infinite or not a number would still spoil the result and show up in the tests.
        return context.intersection->barycentric.x + context.intersection->barycentric.y +
               context.intersection->uv.x * 0.0f;
    }
    // The members are mutable because evaluation is const. The counter is atomic, but the other
    // two are plain, so tests that read them must not evaluate from two threads at once.
    mutable std::atomic<int> calls{0};
    mutable V2 lastDerivative;
    mutable const kx::RenderContext* lastContext = nullptr;
};

// A displacement block with the given settings and a BaryNode output.
struct DisplacementFixture {
    // Builds one right triangle with unit legs in the xy plane and normals along z. The corner UVs
    // can be chosen; the default differences of 4 in u and 8 in v are easy to divide by a step
    // count of 4.
    explicit DisplacementFixture(V2 uv0 = V2(0, 0), V2 uv1 = V2(4, 0), V2 uv2 = V2(0, 8)) {
        auto list = std::make_unique<kx::VertexList>(3, 1);
        list->setVertex(0, kx::Vec3<float>(0, 0, 0), kx::Vec3<float>(0, 0, 1));
        list->setVertex(1, kx::Vec3<float>(1, 0, 0), kx::Vec3<float>(0, 0, 1));
        list->setVertex(2, kx::Vec3<float>(0, 1, 0), kx::Vec3<float>(0, 0, 1));
        list->setUVTangent(0, 0, uv0, {}, {});
        list->setUVTangent(1, 0, uv1, {}, {});
        list->setUVTangent(2, 0, uv2, {}, {});
        const uint32_t indices[] = {0, 1, 2};
        kx::MaterialInterface* const materials[] = {nullptr};
        shape = kx::Shape::createTriangles("tri", std::move(list), indices, materials);
        auto made = std::make_unique<BaryNode>();
        // The pointer is taken before the move. The block owns the node from then on, so the
        // pointer is good as long as the fixture's block lives.
        node = made.get();
        block.output("displacement", std::move(made));
    }
    // Leaves out the method, the triangle and subdivision counts and the three bounds settings,
    // which the tests add themselves. With those in place the constructor logs nothing.
    void allSettings(float scale = 1.0f) {
        block.input("kxrDisplacementScale", scale).input("kxrSmoothBaseMesh", false).input("kxrMTLod", true);
        block.input("kxrMTLodMultiplier", 1.5f).input("kxrMTMaxRayOffset", 0.0f);
        block.input("kxrPTEdgeLength", 0.001f).input("kxrPTEdgeHeight", 0.0f).input("kxrDispNormals", true);
        block.input("kxrDispNormalsThreshold", 180.0f);
    }
    [[nodiscard]] const kx::Triangle& triangle() const { return shape->triangles[0]; }

    TestBlock block;
    BaryNode* node = nullptr;
    std::unique_ptr<kx::Shape> shape;
};

TEST(DisplacementShaderImp, FixedBoundsClampEveryValueAndAnswerForEveryTriangle) {
    DisplacementFixture f;
    f.allSettings();
    // Four triangles give N = 4, so the u difference of 4 between the first two corners becomes
    // the derivative of 1 checked below.
    f.block.input("kxrDisplacementMethod", 0).input("kxrMTMaxTriangles", 4).input("kxrPTMaxSubdivs", 2);
    f.block.input("kxrAutoBounds", false).input("kxrLowerBound", 0.25f).input("kxrUpperBound", 0.75f);
    std::unique_ptr<kx::DisplacementShaderImp> shader;
    // An empty log shows that every setting the shader looks for was given and readable.
    EXPECT_EQ(logOf([&] { shader = std::make_unique<kx::DisplacementShaderImp>(f.block); }), "");
    const kx::Ray ray;
    // The node answers u + v: 0.1 is raised to the lower bound 0.25, 0.5 lies between the bounds
    // and stays, and 1.0 is cut to the upper bound 0.75.
    const struct {
        float u, v, expected;
    } cases[] = {{0.0f, 0.1f, 0.25f}, {0.2f, 0.3f, 0.5f}, {0.5f, 0.5f, 0.75f}};
    for (const auto& c : cases) {
        kx::DisplacementQuery query;
        query.triangle = &f.triangle();
        query.u = c.u;
        query.v = c.v;
        EXPECT_FLOAT_EQ(shader->displacementAtHit(query, ray), c.expected) << c.u << " " << c.v;
    }
    // The stored derivatives are the corner UV differences over N.
    EXPECT_FLOAT_EQ(f.node->lastDerivative.x, 1.0f);
    float lo = 0, hi = 0;
    // The bounds for one triangle and those for the whole shader must both be the fixed pair. lo
    // and hi start at 0, so a call that writes nothing fails.
    shader->displacementBoundsForTriangle(lo, hi, f.triangle(), nullptr);
    EXPECT_EQ(lo, 0.25f);
    EXPECT_EQ(hi, 0.75f);
    shader->displacementBounds(lo, hi);
    EXPECT_EQ(lo, 0.25f);
    EXPECT_EQ(hi, 0.75f);
}

TEST(DisplacementShaderImp, SampledBoundsWidenByATenthOfTheirRangeOnEachSide) {
    DisplacementFixture f;
    f.allSettings();
    f.block.input("kxrDisplacementMethod", 0).input("kxrMTMaxTriangles", 4).input("kxrPTMaxSubdivs", 2);
    f.block.input("kxrAutoBounds", true).input("kxrLowerBound", 0.0f).input("kxrUpperBound", 1.0f);
    const kx::DisplacementShaderImp shader(f.block);
    // Resets the count after construction, so that just the evaluations of the bounds call below
    // are counted.
    f.node->calls = 0;
    float lo = 0, hi = 0;
    shader.displacementBoundsForTriangle(lo, hi, f.triangle(), nullptr);
    // Steps of a quarter with s + t at most 1 give 5 + 4 + 3 + 2 + 1 = 15 points.
    EXPECT_EQ(f.node->calls.load(), 15) << "s and t in steps of a quarter";
    // s + t runs from 0 to 1.
    EXPECT_FLOAT_EQ(lo, -0.1f);
    // The sampled range is 1 wide, so a tenth of it, 0.1, goes on each side. The result passes the
    // 0 and 1 given as bounds, so they do not cut it off after widening.
    EXPECT_FLOAT_EQ(hi, 1.1f);
}

TEST(DisplacementShaderImp, UnreadableSettingsUseTheirDefaultsAndBadCountsStillFinish) {
    DisplacementFixture f;
    std::unique_ptr<kx::DisplacementShaderImp> shader;
    // The block has a displacement output but none of the settings, so each value checked below is
    // a default.
    const std::string log = logOf([&] { shader = std::make_unique<kx::DisplacementShaderImp>(f.block); });
    EXPECT_NE(log.find("Could not read kxrDisplacementMethod, using default value Pre-tessellation. Connect a "
                       "Displacement node"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Could not read kxrUpperBound, using default value 1.0."), std::string::npos) << log;
    EXPECT_EQ(shader->settings().method, 1);
    EXPECT_EQ(shader->settings().mtMaxRayOffset, 0.0f);
    EXPECT_EQ(shader->settings().mtMaxTriangles, 100);
    EXPECT_EQ(shader->getDisplacementSettings().ptMaxSubdivs, 2);
    EXPECT_EQ(shader->boundSteps(), 128);

    // Pre-tessellation forces the ray offset to 0.
    DisplacementFixture offset;
    // Gives a non-zero offset on purpose: without it the default of 0 would hide whether the
    // method overrides the setting.
    offset.block.input("kxrDisplacementMethod", 1).input("kxrMTMaxRayOffset", 0.5f);
    EXPECT_EQ(kx::DisplacementShaderImp(offset.block).settings().mtMaxRayOffset, 0.0f);

    // With method 0 the step count follows the triangle count, raised to at least 1 and capped: 0
    // and -3 give 1, and 1 << 20 gives the cap. With method 1 it follows the subdivisions: 8 gives
    // 2^8 = 256, -4 stays at 128, and 30 reaches the cap.
    const struct {
        int method, triangles, subdivs, steps;
    } cases[] = {{0, 0, 2, 1}, {0, -3, 2, 1}, {1, 100, 30, kx::DisplacementShaderImp::kMaxBoundSteps},
                 {1, 100, 8, 256}, {1, 100, -4, 128}, {0, 1 << 20, 2, kx::DisplacementShaderImp::kMaxBoundSteps}};
    for (const auto& c : cases) {
        DisplacementFixture g;
        g.allSettings();
        g.block.input("kxrDisplacementMethod", c.method).input("kxrMTMaxTriangles", c.triangles);
        g.block.input("kxrPTMaxSubdivs", c.subdivs).input("kxrAutoBounds", true);
        g.block.input("kxrLowerBound", 0.0f).input("kxrUpperBound", 1.0f);
        const kx::DisplacementShaderImp bounded(g.block);
        EXPECT_EQ(bounded.boundSteps(), c.steps) << c.method << " " << c.triangles << " " << c.subdivs;
        // The number of samples grows with the square of the steps. 256 steps already mean 257 *
        // 258 / 2 = 33153 points, so the capped cases check the count alone.
        if (c.steps <= 256) {
            float lo = 0, hi = 0;
            bounded.displacementBoundsForTriangle(lo, hi, g.triangle(), nullptr);
            EXPECT_LE(lo, hi);
            // The derivatives are divided by the count, so a count of 0 that got through would
            // give infinite values here.
            EXPECT_TRUE(std::isfinite(bounded.displacementAtPoint(V2(0.5f, 0.5f), V2(1, 0), V2(0, 1), {})));
        }
    }
}

// Outside a render (here on this thread and on another) every evaluation
// runs on the calling thread's own stand-by context.
TEST(DisplacementShaderImp, EvaluatesOnTheCallingThreadsStandbyContext) {
    DisplacementFixture f;
    std::unique_ptr<kx::DisplacementShaderImp> made;
    (void)logOf([&] { made = std::make_unique<kx::DisplacementShaderImp>(f.block); }); // defaults
    const kx::DisplacementShaderImp& shader = *made;
    // Runs once on each thread. Taking the address of the stand-by context inside the lambda
    // yields the one that belongs to the running thread.
    auto evaluate = [&] {
        const kx::RenderContext* own = &kx::standbyRenderContext();
        (void)shader.displacementAtPoint(V2(0.5f, 0.5f), V2(1, 0), V2(0, 1), {});
        EXPECT_EQ(f.node->lastContext, own);
        kx::DisplacementQuery query;
        query.triangle = &f.triangle();
        query.u = 0.25f;
        query.v = 0.25f;
        // Cleared so that the second check can't pass on the pointer left by the first evaluation.
        f.node->lastContext = nullptr;
        (void)shader.displacementAtHit(query, kx::Ray());
        EXPECT_EQ(f.node->lastContext, own);
        return own;
    };
    const kx::RenderContext* here = evaluate();
    const kx::RenderContext* there = nullptr;
    // Joining at once keeps the two evaluations apart, which the node's plain members need, and
    // makes the result ready to read.
    std::thread([&] { there = evaluate(); }).join();
    // The pointers are just compared. The other thread has ended by now, so its context must not
    // be used through this one.
    EXPECT_NE(here, there);
}

// An input fed by a node the block already holds.
class FixedNodeChannel : public kx::ShaderChannel {
public:
    // Declares the channel as a float and keeps a plain pointer. The block that owns the node also
    // has to outlive the channel's use of it.
    FixedNodeChannel(std::string name, kx::ShaderNode* node)
        : ShaderChannel(std::move(name), kx::ShaderType(kx::ShaderTypeFloat)), node(node) {}
    [[nodiscard]] kx::ShaderNode* getNode() const override { return node; }
    void accept(kx::ShaderVisitor&) override {}

private:
    kx::ShaderNode* node;
};

// An image texture's float output: its range helper answers the box it was
// asked about as the range.
class RangeSourceNode : public kx::FloatNode, public kx::FileTextureRangeSource {
public:
    // Answers a fixed range and writes the box it was asked about into its owner, where the test
    // reads it. It holds a reference to the owner, so the node has to outlive the helper.
    class Range : public kx::FileTextureRange {
    public:
        explicit Range(const RangeSourceNode& owner) : owner(owner) {}
        [[nodiscard]] bool displacementRange(const V2& low, const V2& high, float& lower,
                                             float& upper) const override {
            owner.low = low;
            owner.high = high;
            lower = 0.25f;
            upper = 0.5f;
            return true;
        }
        const RangeSourceNode& owner;
    };
    [[nodiscard]] std::unique_ptr<kx::FileTextureRange> makeRangeHelper() const override {
        return std::make_unique<Range>(*this);
    }
    // Mutable because the helper has just a const reference to its owner and still records the box
    // there.
    mutable V2 low;
    mutable V2 high;
};

TEST(DisplacementShaderImp, AnImageTextureGivesItsRangeOverTheTrianglesUVBoxMovedIntoTheFirstTile) {
    // The UV box runs from -1.75 to -0.5 in u and from 2.25 to 3 in v. Both directions need a
    // shift by whole tiles, one up and one down.
    DisplacementFixture f(V2(-1.75f, 2.5f), V2(-0.5f, 2.25f), V2(-1.0f, 3.0f));
    f.allSettings(2.0f);
    f.block.input("kxrDisplacementMethod", 1).input("kxrMTMaxTriangles", 4).input("kxrPTMaxSubdivs", 2);
    f.block.input("kxrAutoBounds", true).input("kxrLowerBound", 0.0f).input("kxrUpperBound", 1.0f);
    auto source = std::make_unique<RangeSourceNode>();
    const RangeSourceNode* texture = source.get();
    f.block.output("textureAlpha", std::move(source));
    // The block's "displacement" input is fed by the texture's output.
    std::unique_ptr<kx::ShaderChannel> feed =
        std::make_unique<FixedNodeChannel>("displacement", f.block.getOutputNode("textureAlpha"));
    ASSERT_TRUE(f.block.addChannel(std::move(feed)));
    const kx::DisplacementShaderImp shader(f.block);
    // This is the node behind the "displacement" output, not the texture. It must stay uncalled
    // when the texture on the input of that name can give the range itself.
    f.node->calls = 0;
    float lo = 0, hi = 0;
    shader.displacementBoundsForTriangle(lo, hi, f.triangle(), nullptr);
    EXPECT_EQ(f.node->calls.load(), 0) << "no sampling";
    // The texture's range of 0.25 to 0.5 is multiplied by the scale of 2. It is not widened by a
    // tenth as sampled bounds are.
    EXPECT_FLOAT_EQ(lo, 0.5f);
    EXPECT_FLOAT_EQ(hi, 1.0f);
    // The low corner moves by +2 in u and -2 in v, giving (0.25, 0.25). The high corner moves by
    // the same amounts to (1.5, 1), so it may pass 1: the box is shifted as a whole and not
    // wrapped.
    EXPECT_FLOAT_EQ(texture->low.x, 0.25f);
    EXPECT_FLOAT_EQ(texture->low.y, 0.25f);
    EXPECT_FLOAT_EQ(texture->high.x, 1.5f);
    EXPECT_FLOAT_EQ(texture->high.y, 1.0f);
}

// A photon node that stores every photon once and has flags 5.
class StoringPhotonNode : public kx::PhotonShaderNode {
public:
    StoringPhotonNode() { flags = 5; }
    // Returns the running count, so the first photon answers 1 and a second call would answer 2.
    [[nodiscard]] int shadePhoton(kx::ShaderContext&, TracedPhoton&) const override { return ++stored; }
    mutable int stored = 0;
};

TEST(PhotonShaderImp, ForwardsPhotonsAndFlagsToItsNode) {
    TestBlock block;
    auto node = std::make_unique<StoringPhotonNode>();
    // Kept from before the move into the block, so that the count can be read at the end.
    StoringPhotonNode* photons = node.get();
    block.output("outPhoton", std::move(node));
    const kx::PhotonShaderImp shader(block);
    EXPECT_EQ(shader.photonFlags(), 5);
    // The photon is handed on untouched; the node never reads it.
    alignas(std::max_align_t) unsigned char storage[64] = {};
    TracedPhoton& photon = *reinterpret_cast<TracedPhoton*>(storage);
    // The shader must pass back the node's own answer; the count on the next line shows that the
    // node was called exactly once.
    EXPECT_EQ(shader.scatterPhoton(converttest::zeroContext(), photon), 1);
    EXPECT_EQ(photons->stored, 1);
}

TEST(DisplacementShaderImp, WithoutAFloatDisplacementOutputItDisplacesNothing) {
    TestBlock block;
    // The name is right but the node is a colour, so it counts as no displacement at all.
    block.colorOutput("displacement", grey(1));
    std::unique_ptr<kx::DisplacementShaderImp> shader;
    const std::string log = logOf([&] { shader = std::make_unique<kx::DisplacementShaderImp>(block); });
    EXPECT_NE(log.find("No displacement node found for shader mat"), std::string::npos) << log;
    // The settings are not even looked at once the node is missing; otherwise every absent one
    // would add a line to the log.
    EXPECT_EQ(log.find("Could not read"), std::string::npos) << log;
    EXPECT_EQ(shader->displacementAtPoint(V2(), V2(), V2(), {}), 0.0f);
}

} // namespace
