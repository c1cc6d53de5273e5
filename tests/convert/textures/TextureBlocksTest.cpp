// The solid texture blocks as the converter makes them from host nodes:
// codes, outputs, the host's attributes linked, and the placement taken from
// a place3dTexture.
#include "convert/textures/TextureBlocks.h"

#include "convert/ConvertTest.h"
#include "convert/ShaderLinkContext.h"
#include "convert/textures/VexaTexture3dNode.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"

#include "HostTestSupport.h"

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

namespace {

using converttest::ConvertTest;
using kx::Color;

// The colour (or float) of `node` at a hit at `point`, seen along -z.
template <typename Value = Color>
Value valueAt(const kx::ShaderNode& node, const kx::Vec3<float>& point) {
    // The hit and the ray are locals that the context points to, so the value has to be computed
    // before this function returns.
    kx::Intersection hit;
    hit.position = point;
    hit.normal = hit.geometricNormal = kx::Vec3<float>(0, 0, 1);
    hit.distance = 1.0f;
    hit.flags = kx::Intersection::kFlagValid;
    kx::Ray ray;
    // Starts one unit above the point, which agrees with the hit distance of 1: for a point at z =
    // 5 the ray starts at z = 6 and travels 1 along -z.
    ray.origin = point + kx::Vec3<float>(0, 0, 1);
    ray.direction = kx::Vec3<float>(0, 0, -1);
    kx::ShaderContext context(&hit, &ray, nullptr);
    // The choice is made at compile time: a float output is read with calcFloat, anything else
    // with evalColor.
    if constexpr (std::is_same_v<Value, float>) return node.calcFloat(context);
    else return node.evalColor(context);
}

Color colorAt(const kx::ShaderNode& node, const kx::Vec3<float>& point) { return valueAt(node, point); }

// Runs each host type through creation, conversion and linking, then looks at the type code, the
// class of each output and one evaluated point.
TEST_F(ConvertTest, EachSolidTextureBecomesItsBlockOverTheHostsAttributes) {
    const struct {
        const char* type;
        int code;
    } cases[] = {{"volumeNoise", 62}, {"solidFractal", 61}, {"brownian", 19},
                 {"leather", 64},     {"granite", 63},      {"rock", 67},
                 // The marble block answers the plain block's code.
                 {"marble", 75},      {"cloud", 55},        {"stucco", 66},
                 {"crater", 75},      {"snow", 20},         {"wood", 65}};
    for (const auto& c : cases) {
        const std::string name = std::string("a") + c.type;
        vel("createNode " + std::string(c.type) + " -n " + name);
        kx::ShaderBlock& made = block(name);
        bool linkedOk = false;
        // The link runs inside `logOf` so its messages can be searched afterwards. The return
        // value and the log are checked separately, since a logged "Link Error" has to fail the
        // test even when link() returns true.
        const std::string log = logOf([&] { linkedOk = made.link(); });
        EXPECT_TRUE(linkedOk) << c.type << "\n" << log;
        EXPECT_EQ(log.find("Link Error"), std::string::npos) << c.type << "\n" << log;
        EXPECT_EQ(made.getTypeCode(), c.code) << c.type;
        const kx::ShaderNode* color = made.getOutputNode("outColor");
        const kx::ShaderNode* alpha = made.getOutputNode("outAlpha");
        // Both outputs are dereferenced below, so a null here must stop the test. That also ends
        // the loop, and the remaining types are then not checked.
        ASSERT_NE(dynamic_cast<const kx::VexaColorTexture3dNode*>(color), nullptr) << c.type;
        ASSERT_NE(dynamic_cast<const kx::VexaFloatTexture3dNode*>(alpha), nullptr) << c.type;
        // The host's default wraps: the texture answers everywhere.
        const kx::Vec3<float> far(0.3f, 0.2f, 5.0f);
        // Compared exactly: the alpha output has to deliver the very float that the colour output
        // carries in its alpha channel.
        EXPECT_EQ(valueAt<float>(*alpha, far), colorAt(*color, far).a) << c.type;
        // Stucco and crater also bump the normal, in world and eye space.
        if (c.code == 66 || std::string(c.type) == "crater") {
            // The condition names the crater by type because its code, 75, is also the marble's;
            // the stucco's 66 occurs once in the table.
            EXPECT_NE(dynamic_cast<const kx::VexaVec3Texture3dNode*>(made.getOutputNode("outNormalWorld")), nullptr);
            EXPECT_NE(dynamic_cast<const kx::VexaVec3Texture3dNode*>(made.getOutputNode("outNormal")), nullptr);
        }
    }
}

TEST_F(ConvertTest, AGraniteIsPlacedByItsPlace3dTexture) {
    // Scale 0.5 and translation 2 map world z to (z - 2) / 0.5 in the texture's space. With wrap
    // off, points outside the placement cube get the default colour.
    vel("createNode place3dTexture -n place; setAttr place.scale 0.5 0.5 0.5; setAttr place.translate 0 0 2;"
        "createNode granite -n stone; setAttr stone.wrap 0; setAttr stone.defaultColor 0.2 0.4 0.6;"
        "connectAttr place.worldInverseMatrix[0] stone.placementMatrix");
    kx::ShaderBlock& stone = linked("stone");
    const auto* color = dynamic_cast<kx::VexaTexture3dNode*>(stone.getOutputNode("outColor"));
    ASSERT_NE(color, nullptr);
    // The inverse of a halving scale: determinant 8, stored at prepare.
    kx::ShaderLinkContext prepare;
    // The determinant is read only after this call, because prepare is what stores it. It is 1 /
    // 0.5³ = 8, and the translation has no part in it.
    ASSERT_TRUE(stone.prepare(prepare));
    EXPECT_FLOAT_EQ(color->placementDeterminant(), 8.0f);

    // The alpha is the luminance of the default colour: 0.0598 + 0.2348 + 0.0684 = 0.363.
    const Color outside(0.2f, 0.4f, 0.6f, 0.299f * 0.2f + 0.587f * 0.4f + 0.114f * 0.6f);
    // These map to -1.2, 1.2 and -4, just beyond either face of the cube and far away from it.
    for (const float z : {1.4f, 2.6f, 0.0f}) {
        const Color c = colorAt(*color, kx::Vec3<float>(0, 0, z));
        EXPECT_NEAR(c.r, outside.r, 1e-6f) << z;
        EXPECT_NEAR(c.a, outside.a, 1e-6f) << z;
    }
    // One differing sample out of the eight is enough. They map to z from -0.6 to 0.8, inside the
    // cube, as does the first sample at -0.8.
    bool varies = false;
    const Color first = colorAt(*color, kx::Vec3<float>(0, 0, 1.6f));
    for (const float z : {1.7f, 1.8f, 1.9f, 2.0f, 2.1f, 2.2f, 2.3f, 2.4f}) {
        const Color c = colorAt(*color, kx::Vec3<float>(0.1f, -0.05f, z));
        varies |= c.r != first.r || c.g != first.g;
    }
    EXPECT_TRUE(varies);
}

// The colour texts that the query plug-in prints per distance.
std::map<float, std::string> colorsByDistance(const std::string& output) {
    // Keyed by distance, so a distance printed twice keeps its last colour only.
    std::map<float, std::string> colors;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t label = line.find(" outColor: ");
        // Lines of other host output are skipped; `rfind` with position 0 tests whether the line
        // starts with "at ".
        if (line.rfind("at ", 0) != 0 || label == std::string::npos) continue;
        // For "at 2.4 outColor: 0.2000 ..." the label starts at index 6, so the key is the three
        // characters from index 3, "2.4". The label is 11 characters long with its spaces, and the
        // colour text follows it.
        colors[std::stof(line.substr(3, label - 3))] = line.substr(label + 11);
    }
    return colors;
}

TEST(SolidTextureEndToEnd, TheVaryingRegionFollowsThePlacement) {
    // Hits lie at z = 5 - distance; the placement cube spans its translation
    // ± 0.5 in z. Outside it the colour is exactly the default colour with
    // its luminance as alpha.
    const std::string outside = "0.2000 0.4000 0.6000 0.3630";
    // Eighteen distances, none of them exactly 0.5 from either placement, so rounding cannot move
    // a sample across a face. At z = 0 the nine from 4.6 to 5.4 are inside, at z = 2 the five from
    // 2.6 to 3.4.
    const std::string distances = " at 2.4 2.6 2.8 3 3.2 3.4 3.6 4.4 4.6 4.7 4.8 4.9 5 5.1 5.2 5.3 5.4 5.6";
    for (const float z : {0.0f, 2.0f}) {
        const hosttest::HostRun host = hosttest::runHost(
            std::string("--batch '") + VEXA_QUERY_PLUGIN + "' '" + TEXTURE_TEST_SCENES + "/granite.vel' -c 'setAttr place.translate 0 0 " +
            std::to_string(z) + "' -c 'queryShading stone outColor" + distances + "'");
        ASSERT_EQ(host.exitCode, 0) << host.output;
        const std::map<float, std::string> colors = colorsByDistance(host.output);
        // Stops here unless each distance printed its own colour; otherwise the loop below would
        // pass over the absent ones in silence.
        ASSERT_EQ(colors.size(), 18u) << host.output;
        std::set<std::string> inside;
        for (const auto& [distance, color] : colors) {
            // Distance 2.6 is a hit at z = 2.4: with the placement at 2 it is 0.4 from the centre
            // and inside, with the placement at 0 it is outside.
            if (std::abs(5.0f - distance - z) > 0.5f) {
                EXPECT_EQ(color, outside) << "distance " << distance << ", placement at " << z;
            } else {
                EXPECT_NE(color, outside) << "distance " << distance << ", placement at " << z;
                inside.insert(color);
            }
        }
        // Differing from the default colour is not enough, as a single flat colour would do that
        // too; at least two distinct texts show a pattern.
        EXPECT_GE(inside.size(), 2u) << host.output;
    }
}

TEST(SolidTextureEndToEnd, SnowLiesWhereThePlacedNormalPointsUp) {
    // τ = (1 - exp(-(1 - 0.5) × 5)) × 1 over the surface colour (0.5, 0, 0).
    const struct {
        const char* turn;
        // With exp(-2.5) = 0.0821, τ is 0.9179. Red becomes 0.5 × 0.0821 + 0.9179 = 0.9590, and
        // green and blue, which start from 0, become τ itself. Turned the other way, the surface
        // colour remains unchanged.
        const char* color;
    } cases[] = {{"90", "0.9590 0.9179 0.9179 0.9179"}, {"-90", "0.5000 0.0000 0.0000 0.0000"}};
    for (const auto& c : cases) {
        const hosttest::HostRun host = hosttest::runHost(
            std::string("--batch '") + VEXA_QUERY_PLUGIN + "' '" + TEXTURE_TEST_SCENES +
            "/snow.vel' -c 'setAttr place.rotate " + c.turn + " 0 0' -c 'queryShading cover outColor at 2 7'");
        ASSERT_EQ(host.exitCode, 0) << host.output;
        const std::map<float, std::string> colors = colorsByDistance(host.output);
        ASSERT_EQ(colors.size(), 2u) << host.output;
        // Both distances must give the same text, so the cover depends on the turn of the
        // placement and not on the position of the hit.
        for (const auto& [distance, color] : colors) EXPECT_EQ(color, c.color) << c.turn << " at " << distance;
    }
}

} // namespace

namespace {

using converttest::ConvertTest;

TEST_F(ConvertTest, APlace2dTextureLinksOverTheHostsAttributes) {
    // The attribute is set before `block` converts the node, so the repeat is there to be linked.
    vel("createNode place2dTexture -n place; setAttr place.repeatUV 2 2");
    kx::ShaderBlock& place = block("place");
    bool linkedOk = false;
    const std::string log = logOf([&] { linkedOk = place.link(); });
    EXPECT_TRUE(linkedOk) << log;
    EXPECT_EQ(log.find("Link Error"), std::string::npos) << log;
    EXPECT_EQ(place.getTypeCode(), 10);
    ASSERT_NE(place.getOutputNode("outUV"), nullptr);
    ASSERT_NE(place.getOutputNode("outUvFilterSize"), nullptr);
    kx::Intersection hit;
    hit.uv = kx::Vec2<float>(0.3f, 0.2f);
    kx::ShaderContext context(&hit, nullptr, nullptr);
    const kx::Vec2<float> uv = place.getOutputNode("outUV")->evalVec2(context);
    // A repeat of 2 doubles (0.3, 0.2) to (0.6, 0.4). Both stay below 1, so the result does not
    // depend on how further tiles are handled.
    EXPECT_NEAR(uv.x, 0.6f, 1e-6f);
    EXPECT_NEAR(uv.y, 0.4f, 1e-6f);
}

} // namespace

namespace {

using converttest::ConvertTest;

TEST_F(ConvertTest, TwoDimensionalTexturesLinkOverTheHostsAttributes) {
    struct Case {
        const char* type;
        int code;
        kx::Vec2<float> uv;
        float red; // with the host's defaults
        float alpha;
        // An attribute and its value, appended to "setAttr <name>."; the empty default leaves the
        // host's attributes alone.
        const char* setup = "";
    };
    for (const Case& c : {Case{"grid", 5, {0.5f, 0.5f}, 0.0f, 0.0f}, Case{"grid", 5, {0.02f, 0.5f}, 1.0f, 1.0f},
                          Case{"checker", 4, {0.25f, 0.25f}, 1.0f, 1.0f},
                          Case{"checker", 4, {0.25f, 0.75f}, 0.0f, 0.0f}, Case{"bulge", 41, {0.5f, 0.5f}, 1.0f, 1.0f},
                          Case{"stencil", 39, {0.5f, 0.5f}, 0.5f, 1.0f},
                          Case{"water", 40, {0.5f, 0.5f}, 0.5f, 0.5f, "numberOfWaves 0"}}) {
        // Types occur more than once, so the coordinates go into the name to keep the nodes apart:
        // the two checkers end in 27 and 32 (25 + 2.5 and 25 + 7.5, cut to whole numbers).
        const std::string name = std::string(c.type) + std::to_string(static_cast<int>(c.uv.x * 100 + c.uv.y * 10));
        vel("createNode " + std::string(c.type) + " -n " + name);
        // Only the water case needs this: its expected 0.5 in both outputs holds for zero waves.
        if (*c.setup) vel("setAttr " + name + "." + c.setup);
        kx::ShaderBlock& texture = block(name);
        bool linkedOk = false;
        const std::string log = logOf([&] { linkedOk = texture.link(); });
        EXPECT_TRUE(linkedOk) << log;
        EXPECT_EQ(log.find("Link Error"), std::string::npos) << log;
        EXPECT_EQ(texture.getTypeCode(), c.code);
        ASSERT_NE(texture.getOutputNode("outColor"), nullptr);
        ASSERT_NE(texture.getOutputNode("outAlpha"), nullptr);
        // Only the UV is set, and the context gets no ray, so the expected values have to follow
        // from the UV and the attributes alone.
        kx::Intersection hit;
        hit.uv = c.uv;
        kx::ShaderContext context(&hit, nullptr, nullptr);
        EXPECT_NEAR(texture.getOutputNode("outColor")->evalColor(context).r, c.red, 1e-5f) << c.type;
        EXPECT_NEAR(texture.getOutputNode("outAlpha")->calcFloat(context), c.alpha, 1e-5f) << c.type;
    }
}

} // namespace
