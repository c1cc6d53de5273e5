/*
 * Exercises the file and movie textures on two levels. The first tests put the colour, alpha and
 * transparency outputs over a flat texture that records its lookups, and check gamma, placement,
 * footprint and the displacement range. The later ones create host nodes by script, let the
 * converter build the blocks, and check which texture kinds are chosen, what is reported when a
 * file cannot be read, and when the host's own reader takes over. The last ones follow whole
 * networks, from a placement node to the colour and from a file's alpha to a triangle's
 * displacement bounds.
 */
#include "convert/textures/VexaFileTexture.h"

#include "SolidTextureFixture.h"
#include "ImageNetworkFixture.h"
#include "convert/DisplacementShaderImp.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"
#include "texture/TextureFactory.h"
#include "texture/TextureLookups.h"
#include "texture/TextureTestSupport.h"

#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>

namespace {

using namespace solidtest;
using kx::Color;
using V2 = kx::Vec2<float>;

// One colour everywhere; records the last lookup.
class FlatTexture : public kx::KXTexture {
public:
    // The deep flag makes the texture report high precision, which the gamma test needs.
    explicit FlatTexture(const Color& c, bool deep = false) : c(c), deep(deep) {}
    // The lookup is const, so the record of the last coordinate and footprint is kept in mutable
    // members. It holds one lookup, and the next overwrites it.
    Color lookup(Color& out, const V2& uv, const V2& du, const V2&) const override {
        lastUV = uv;
        lastDu = du;
        return out = c;
    }
    // Widens the range it is handed and does not replace it, so the result depends on the values
    // the caller starts with.
    bool lookupMinMax(const V2&, const V2&, float& minimum, float& maximum, bool) const override {
        minimum = std::min(minimum, 0.25f);
        maximum = std::max(maximum, 0.75f);
        return true;
    }
    [[nodiscard]] kx::Vec2<int> getSize() const override { return kx::Vec2<int>(4, 4); }
    [[nodiscard]] bool isHighPrecision() const override { return deep; }
    Color c;
    bool deep;
    // Starts at -1, a value that none of the tests looks up, so a lookup that did not take place
    // cannot pass for a real one.
    mutable V2 lastUV{-1, -1};
    mutable V2 lastDu{-1, -1};
};

// Coverage and repeat of 1 leave the coordinate as given, and a zero filter size adds no footprint
// of its own.
Inputs imageInputs(const V2& uv) {
    Inputs in;
    in.set("uvCoord", uv).set("uvFilterSize", V2(0, 0)).set("coverage", V2(1, 1)).set("repeatUV", V2(1, 1));
    return in;
}

// The three outputs over their own input block.
struct Image {
    // The textures are borrowed and must outlive this object. Alpha and transparency are built on
    // the colour node, which is therefore declared before them. The default gamma of 2 makes the
    // correction a square root, easy to check by hand.
    Image(Inputs in, const kx::KXTexture* first, const kx::KXTexture* second, float gamma = 2.0f)
        : block(std::move(in)), color(first, second, gamma, false), alpha(color), transparency(color) {
        EXPECT_TRUE(color.init(block));
        EXPECT_TRUE(alpha.init(block));
        EXPECT_TRUE(transparency.init(block));
    }
    InputBlock block;
    kx::ImageColorNode color;
    kx::ImageAlphaNode alpha;
    kx::ImageTransparencyNode transparency;
};

TEST(FileTexture, GammaUnlessDisabledOrDeep) {
    const FlatTexture shallow(Color(0.25f, 0.25f, 0.25f, 0.5f));
    const FlatTexture deep(Color(0.25f, 0.25f, 0.25f, 0.5f), true);
    struct Case {
        const FlatTexture* texture;
        bool disable;
        float expected;
    };
    // 0.25 to the power 1/2 is 0.5. Switching gamma off or using a deep texture leaves 0.25, and
    // the alpha of 0.5 is not corrected in any case.
    for (const Case& c : {Case{&shallow, false, 0.5f}, Case{&shallow, true, 0.25f}, Case{&deep, false, 0.25f}}) {
        Inputs in = imageInputs(V2(0.5f, 0.5f));
        in.set("kxrDisableGamma", c.disable);
        Image image(std::move(in), c.texture, c.texture);
        Sample s(V3(0, 0, 0));
        expectColorNear(image.color.calcColor(s.context), Color(c.expected, c.expected, c.expected, 0.5f));
    }
    // The default colour at a sample without coordinate is corrected too.
    Image image(imageInputs(kx::noUV()), &shallow, &shallow);
    Sample s(V3(0, 0, 0));
    const Color got = image.color.calcColor(s.context);
    // Red 0.5 is corrected to its root, about 0.707, although no texel was read.
    EXPECT_NEAR(got.r, std::sqrt(0.5f), 1e-6f);
    // The alpha is the luminance of the default colour before gamma. Taken after the correction it
    // would come out larger.
    EXPECT_NEAR(got.a, Color(0.5f, 0.25f, 0.125f, 0).luminance(), 1e-6f);
}

TEST(FileTexture, AlphaAndTransparencyOfTheTexel) {
    // Luminance 0.5 and alpha 0.25 differ on purpose, so the alpha output shows which of them it
    // uses.
    const FlatTexture texel(Color(0.5f, 0.5f, 0.5f, 0.25f));
    Inputs in = imageInputs(V2(0.5f, 0.5f));
    in.set("kxrDisableGamma", true);
    Image image(std::move(in), &texel, &texel);
    Sample s(V3(0, 0, 0));
    EXPECT_FLOAT_EQ(image.alpha.calcFloat(s.context), 0.25f);
    // Transparency is 1 - 0.25 = 0.75 in all four channels, whatever the texel's colour.
    expectColorNear(image.transparency.calcColor(s.context), Color(0.75f, 0.75f, 0.75f, 0.75f));
    expectColorNear(image.transparency.calcColorSecondary(s.context), Color(0.75f, 0.75f, 0.75f, 0.75f));
}

TEST(FileTexture, ZbrushFlipsTheRowAndCentresOnZero) {
    const FlatTexture grey(Color(0.5f, 0.5f, 0.5f, 0.5f));
    Inputs in = imageInputs(V2(0.3f, 0.2f));
    in.set("kxrZbrush", true).set("kxrDisableGamma", true);
    Image image(std::move(in), &grey, &grey);
    Sample s(V3(0, 0, 0));
    // 0.5 is subtracted from alpha as well as colour, so a mid-grey texel means no displacement.
    expectColorNear(image.color.calcColor(s.context), Color(0, 0, 0, 0));
    // The texture has recorded 1 - 0.2 = 0.8, the flipped row.
    EXPECT_NEAR(grey.lastUV.y, 0.8f, 1e-6f);
}

TEST(FileTexture, SecondaryReadsTheSecondTextureAndFootprintFollowsPlacement) {
    // Red and green tell the two textures apart: the primary lookup must show the first, the
    // secondary one the second.
    const FlatTexture first(Color(1, 0, 0, 1));
    const FlatTexture second(Color(0, 1, 0, 1));
    Inputs in = imageInputs(V2(0.5f, 0.5f));
    in.set("kxrDisableGamma", true).set("repeatUV", V2(4, 1)).set("coverage", V2(0.5f, 1));
    Image image(std::move(in), &first, &second);
    Sample s(V3(0, 0, 0));
    // The derivatives are given directly, so no ray differentials are needed on the hit.
    s.context.hasDerivativeOverride = 1;
    s.context.dTdXOverride = V2(0.01f, 0);
    s.context.dTdYOverride = V2(0, 0.01f);
    EXPECT_EQ(image.color.calcColorSecondary(s.context).g, 1.0f);
    EXPECT_EQ(image.color.calcColor(s.context).r, 1.0f);
    // Repeat 4 over coverage 0.5 scales u by 8, so a footprint of 0.01 arrives at the texture as
    // 0.08.
    EXPECT_NEAR(first.lastDu.x, 0.01f * 8, 1e-6f);
}

TEST(FileTexture, DisplacementRangeIsOrdered) {
    const FlatTexture texel(Color(0.5f, 0.5f, 0.5f, 0.5f));
    for (const bool invert : {false, true}) {
        Inputs in = imageInputs(V2(0.5f, 0.5f));
        // The texture answers 0.25 to 0.75. A gain of -2 makes that -0.5 to -1.5, and inverting
        // makes it 0.75 to 0.25. Both come out backwards and have to be swapped.
        in.set("invert", invert).set("alphaGain", invert ? 1.0f : -2.0f);
        Image image(std::move(in), &texel, &texel);
        const kx::FileTextureHelper helper(image.alpha);
        // The zeros must not be merged into the result: the expected lower bound of the inverted
        // case is 0.25, not 0.
        float lower = 0, upper = 0;
        ASSERT_TRUE(helper.displacementRange(V2(0.2f, 0.2f), V2(0.1f, 0.4f), lower, upper));
        if (invert) {
            EXPECT_FLOAT_EQ(lower, 0.25f);
            EXPECT_FLOAT_EQ(upper, 0.75f);
        } else {
            EXPECT_FLOAT_EQ(lower, -1.5f);
            EXPECT_FLOAT_EQ(upper, -0.5f);
        }
    }
}

TEST(FileTexture, LookupKindByFilterType) {
    // Pairs of filter type and lookup kind. Values beyond the known types, such as 6 and -1, fall
    // back to the same kind as type 1.
    const int kinds[][2] = {{0, 0}, {1, 2}, {2, 1}, {3, 1}, {5, 1}, {6, 2}, {-1, 2}};
    for (const auto& k : kinds) EXPECT_EQ(kx::textureLookupKind(k[0]), k[1]) << k[0];
}

using FileTextureBlock = imagetest::ImageNetworkTest;

TEST_F(FileTextureBlock, FilterTypesGiveTheirTextureKinds) {
    auto* images = new texturetest::PatternFactory(4, 4, [](int, int) { return Color(0.5f, 0.5f, 0.5f, 1); }, 8);
    ASSERT_TRUE(factory.registerReader("fake", images));
    // type_info objects live until the program ends, so holding references to them is sound.
    struct Case {
        int filterType;
        const std::type_info& first;
        const std::type_info& second;
    };
    // Type 0 uses one kind for both lookups. Types 1 and 3 differ in the first texture but share
    // the prepass mip-map as the second.
    const Case cases[] = {{0, typeid(kx::SimpleTexture), typeid(kx::SimpleTexture)},
                          {1, typeid(kx::MipMapTexture), typeid(kx::PrepassMipMapTexture)},
                          {3, typeid(kx::EWATexture), typeid(kx::PrepassMipMapTexture)}};
    for (const Case& c : cases) {
        // The filter type is part of the node name, so the nodes of earlier rounds do not clash
        // with the new one.
        vel("createNode file -n tex" + std::to_string(c.filterType) + "; setAttr tex" + std::to_string(c.filterType) +
            ".fileTextureName -type \"string\" " + existing("a.fake") + "; setAttr tex" + std::to_string(c.filterType) +
            ".filterType " + std::to_string(c.filterType));
        auto block = make("tex" + std::to_string(c.filterType));
        const auto* color = dynamic_cast<const kx::ImageColorNode*>(block->getOutputNode("outColor"));
        ASSERT_NE(color, nullptr);
        // References are taken because typeid gives the dynamic type for an object, but just the
        // pointer type for a pointer.
        const kx::KXTexture& first = *color->firstTexture();
        const kx::KXTexture& second = *color->secondTexture();
        EXPECT_EQ(typeid(first), c.first) << c.filterType;
        EXPECT_EQ(typeid(second), c.second) << c.filterType;
        if (c.filterType == 0) {
            // Not merely the same kind: the unfiltered case shares a single texture object.
            EXPECT_EQ(&first, &second);
        }
        EXPECT_EQ(block->getTextureSize(), kx::Vec2<int>(4, 4));
        EXPECT_EQ(block->getTypeCode(), 13);
        ASSERT_NE(block->getOutputNode("outTransparency"), nullptr);
    }
}

TEST_F(FileTextureBlock, MissingAndUnreadableFilesAreReported) {
    // The first node has no file name at all. The second names a file that exists but whose
    // extension has no registered reader.
    vel("createNode file -n nopath; createNode file -n odd; setAttr odd.fileTextureName -type \"string\" " + existing("a.odd"));
    std::unique_ptr<kx::VexaFileTexture> block;
    std::string log = logOf([&] { block = make("nopath"); });
    EXPECT_NE(log.find("Could not find file for node: nopath"), std::string::npos) << log;
    const auto* color = dynamic_cast<const kx::ImageColorNode*>(block->getOutputNode("outColor"));
    // A missing file leaves the shared black texture in place rather than a null pointer, so a
    // lookup still has something to read.
    EXPECT_EQ(color->firstTexture(), factory.getBlackTexture());

    // Verbose messages are switched on for this one call and off again, so that later tests do not
    // log them too.
    kx::MessageLog::instance().setTypeEnabled(kx::VERBOSE, true);
    log = logOf([&] { block = make("odd"); });
    kx::MessageLog::instance().setTypeEnabled(kx::VERBOSE, false);
    EXPECT_NE(log.find("falling back on Vexa!"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to load file texture"), std::string::npos) << log;
    color = dynamic_cast<const kx::ImageColorNode*>(block->getOutputNode("outColor"));
    EXPECT_EQ(color->firstTexture(), factory.getBlackTexture());
    // The block now names the host's address for the node's output, even though no reader for it
    // is registered and the load has failed.
    EXPECT_EQ(block->getFileName(), "vexa://odd.outColor");
}

TEST_F(FileTextureBlock, TheHostReadsWhatNoReaderKnows) {
    auto* host = new texturetest::PatternFactory(4, 4, [](int, int) { return Color(0.25f, 0.5f, 1, 1); }, 8);
    // With a reader for the vexa scheme in place, the fallback name from the test above can be
    // loaded.
    ASSERT_TRUE(factory.registerReader("vexa", host));
    vel("createNode file -n odd; setAttr odd.fileTextureName -type \"string\" " + existing("b.odd") + "; setAttr odd.filterType 3");
    std::unique_ptr<kx::VexaFileTexture> block;
    const std::string log = logOf([&] { block = make("odd"); });
    EXPECT_EQ(log.find("Failed to load"), std::string::npos) << log;
    EXPECT_EQ(block->getFileName(), "vexa://odd.outColor");
    // The inputs have to be linked before the colour is calculated further down.
    ASSERT_TRUE(block->link());
    const auto* color = dynamic_cast<const kx::ImageColorNode*>(block->getOutputNode("outColor"));
    ASSERT_NE(color->firstTexture(), factory.getBlackTexture());
    const kx::KXTexture& second = *color->secondTexture();
    // The host's image gets a plain mip-map as second texture, where a file read directly with
    // filter type 3 gets the prepass kind.
    EXPECT_EQ(typeid(second), typeid(kx::MipMapTexture));
    kx::Intersection hit;
    hit.uv = V2(0.5f, 0.5f);
    kx::ShaderContext context(&hit, nullptr, nullptr);
    const Color c = color->calcColor(context);
    EXPECT_NEAR(c.r, 0.25f, 1e-2f);
    EXPECT_NEAR(c.b, 1.0f, 1e-2f);
}

} // namespace

namespace {

TEST_F(FileTextureBlock, AMovieWithoutTheHostsReaderShowsBalancedBlack) {
    // The offset of 0.25 lifts the black picture, so the colour balance can be seen to work
    // without any image.
    vel("createNode movie -n clip; setAttr clip.colorOffset 0.25 0 0");
    kx::VexaMovie block(VFnDependencyNode(hosttest::nodeNamed("clip")), 2.2f, &factory);
    EXPECT_EQ(block.getTypeCode(), 13);
    EXPECT_EQ(block.getFileName(), "vexa://clip.outColor");
    ASSERT_TRUE(block.link());
    kx::Intersection hit;
    hit.uv = V2(0.5f, 0.5f);
    kx::ShaderContext context(&hit, nullptr, nullptr);
    // The block stores colour constants gamma corrected; the movie adds no
    // gamma of its own.
    expectColorNear(block.getOutputNode("outColor")->evalColor(context), Color(std::pow(0.25f, 1 / 2.2f), 0, 0, 1));
    EXPECT_FLOAT_EQ(block.getOutputNode("outAlpha")->calcFloat(context), 1.0f);
}

} // namespace

namespace {

// A 2 x 2 image whose texel (x, y), row 0 at the bottom, is red x and
// green y, through the host's placement node as the converter builds it.
class PlacedFileTexture : public imagetest::ImageNetworkTest {
protected:
    // The base class has to be set up first, as the reader is registered with its factory.
    void SetUp() override {
        ImageNetworkTest::SetUp();
        auto* quadrants = new texturetest::PatternFactory(
            2, 2, [](int x, int y) { return Color(float(x), float(y), 0.5f, 1); }, 8);
        ASSERT_TRUE(factory.registerReader("fake", quadrants));
    }
};

TEST_F(PlacedFileTexture, EachQuadrantReadsItsTexel) {
    // Texel centres lie at 0.25 and 0.75: the bilinear mip-map lookup takes a
    // tenth of the neighbour at 0.3 and 0.7, the elliptical one (whose
    // footprint is at least a texel wide) a little more.
    const struct {
        int filterType;
        float tolerance;
    } cases[] = {{1, 0.1f + 1e-5f}, {3, 0.25f}};
    for (const auto& c : cases) {
        const std::string tex = "quad" + std::to_string(c.filterType);
        const std::string place = "place" + std::to_string(c.filterType);
        // Both the coordinate and the filter size are wired from the placement node, so the test
        // covers the path a scene would use rather than constants on the file node.
        vel("createNode place2dTexture -n " + place + "; createNode file -n " + tex + "; setAttr " + tex +
            ".fileTextureName -type \"string\" " + existing("quad.fake") + "; setAttr " + tex + ".filterType " +
            std::to_string(c.filterType) + "; connectAttr " + place + ".outUV " + tex + ".uvCoord; connectAttr " +
            place + ".outUvFilterSize " + tex + ".uvFilterSize");
        kx::ShaderBlock* block = network(tex);
        ASSERT_NE(block, nullptr);
        const kx::ShaderNode* color = block->getOutputNode("outColor");
        ASSERT_NE(color, nullptr);
        for (const int y : {0, 1}) {
            for (const int x : {0, 1}) {
                kx::Intersection hit;
                // Gives 0.3 or 0.7 on each axis. At 0.3 the neighbour's share is (0.3 - 0.25) /
                // 0.5 = 0.1, which is why the bilinear tolerance is just above 0.1.
                hit.uv = V2(0.3f + 0.4f * float(x), 0.3f + 0.4f * float(y));
                kx::ShaderContext context(&hit, nullptr, nullptr);
                const Color got = color->evalColor(context);
                EXPECT_NEAR(got.r, float(x), c.tolerance) << c.filterType << " at " << hit.uv.x << ", " << hit.uv.y;
                // Reading the rows upside down would give about 0.9 where 0 is expected, well
                // outside both tolerances.
                EXPECT_NEAR(got.g, float(y), c.tolerance) << c.filterType << " at " << hit.uv.x << ", " << hit.uv.y;
            }
        }
    }
}

} // namespace

namespace {

// A host displacement shader fed by a file texture's alpha, over a 4 x 4
// grey image whose value and alpha are (x + 1) / 4 in column x (the range
// query reads the texels' luminance).
class DisplacedByFile : public imagetest::ImageNetworkTest {
protected:
    void SetUp() override {
        ImageNetworkTest::SetUp();
        auto* columns = new texturetest::PatternFactory(
            4, 4, [](int x, int) {
                // Columns 0 to 3 hold 0.25, 0.5, 0.75 and 1. Grey and alpha are equal, so
                // luminance and alpha give the same range.
                const float g = float(x + 1) / 4.0f;
                return Color(g, g, g, g);
            }, 32);
        ASSERT_TRUE(factory.registerReader("fake", columns));
        auto list = std::make_unique<kx::VertexList>(3, 1);
        // The triangle covers u from 0.3 to 0.6. Times four columns that is 1.2 to 2.4, so it
        // touches columns 1 and 2 and neither of the outer ones.
        const V2 uv[] = {V2(0.3f, 0.1f), V2(0.6f, 0.1f), V2(0.3f, 0.2f)};
        for (uint32_t i = 0; i < 3; ++i) {
            // The corners are (0, 0), (1, 0) and (0, 1) in the plane z = 0, with the normal along
            // z.
            list->setVertex(i, kx::Vec3<float>(float(i == 1), float(i == 2), 0), kx::Vec3<float>(0, 0, 1));
            list->setUVTangent(i, 0, uv[i], {}, {});
        }
        const uint32_t indices[] = {0, 1, 2};
        kx::MaterialInterface* const materials[] = {nullptr};
        // The vertex list is handed over to the shape, which the fixture keeps alive for the test
        // body.
        shape = kx::Shape::createTriangles("tri", std::move(list), indices, materials);
    }
    std::unique_ptr<kx::Shape> shape;
};

TEST_F(DisplacedByFile, TheTrianglesBoundsAreTheTexelRangeUnderItsUVs) {
    const struct {
        const char* type;
        const char* alphaGain;
        float lower, upper; // before the scale of 2
    } cases[] = {
        // Columns 1 and 2 lie under u in [0.3, 0.6].
        {"file", "1", 0.5f, 0.75f},
        // A negative gain turns the range round; it stays ordered.
        {"file", "-1", -0.75f, -0.5f},
    };
    for (const auto& c : cases) {
        // The sign is spelled out because a minus is not allowed in a node name.
        const std::string tex = std::string("t") + (c.alphaGain[0] == '-' ? "neg" : "pos");
        const std::string disp = "d" + tex;
        // The scale attribute does not come with the host's shader, so it has to be added before
        // it can be set.
        vel("createNode file -n " + tex + "; setAttr " + tex + ".fileTextureName -type \"string\" " +
            existing("alpha.fake") + "; setAttr " + tex + ".alphaGain " + c.alphaGain +
            "; createNode displacementShader -n " + disp + "; addAttr -ln kxrDisplacementScale -at float " + disp +
            "; setAttr " + disp + ".kxrDisplacementScale 2; connectAttr " + tex + ".outAlpha " + disp +
            ".displacement");
        kx::ShaderBlock* block = network(disp);
        ASSERT_NE(block, nullptr);
        // The host's displacement shader lacks the plug-in's settings, which
        // are reported and defaulted.
        std::unique_ptr<kx::DisplacementShaderImp> shader;
        (void)logOf([&] { shader = std::make_unique<kx::DisplacementShaderImp>(*block); });
        float lower = 0, upper = 0;
        shader->displacementBoundsForTriangle(lower, upper, shape->triangles[0], nullptr);
        // Sampling the triangle instead would widen the range by a tenth.
        EXPECT_FLOAT_EQ(lower, 2 * c.lower) << c.alphaGain;
        // The scale is applied after the gain: 0.5 to 0.75 becomes 1 to 1.5, and with a gain of -1
        // it becomes -1.5 to -1.
        EXPECT_FLOAT_EQ(upper, 2 * c.upper) << c.alphaGain;
    }
}

} // namespace
