/*
 * Checks the table that maps implicit input names to indices and types, the values those inputs
 * yield for one known hit, and how a ShaderContext is copied or zeroed. nodeFor turns a name into
 * a node through the registry, and the node reads the context anew at each call, so a test can
 * change the hit or the context between two evaluations. The ImplicitValues fixture links hit,
 * ray, camera and instance into one context with numbers small enough to follow by hand.
 * Evaluating may also write to the context, as uvCoord does with the UV set.
 */
#include "shading/ImplicitNode.h"

#include "config/FrameSettings.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "scene/Instance.h"
#include "scene/OrthoCamera.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"
#include "ShaderGraphTestSupport.h"
#include "shading/EnvironmentShaders.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using kx::Color;
using kx::ImplicitNode;
using kx::ShaderContext;
using M4 = kx::Mtx4<float>;
using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;

// Fills the registry before the lookup so that a test does not depend on another having run first.
// Repeating the registration is harmless.
ImplicitNode nodeFor(const std::string& name) {
    kx::registerImplicitValues();
    return ImplicitNode(kx::lookupImplicitInput(name));
}

TEST(ImplicitRegistry, MapsThirtySevenNamesOntoThirtyFiveIndicesWithTheirTypes) {
    kx::registerImplicitValues();
    kx::registerImplicitValues(); // a second fill changes nothing
    const std::map<std::string, std::pair<uint32_t, const char*>> expected = {
        {"ICintersection", {0, "ConstIntersection"}},
        {"ICray", {1, "ConstRay"}},
        {"ICnormal", {2, "Vec3"}},
        {"normalWorld", {2, "Vec3"}},
        {"normalWorldIntersection", {2, "Vec3"}},
        {"ICcolor", {3, "Color"}},
        {"uvCoord", {4, "Vec2"}},
        {"pointWorld", {6, "Vec3"}},
        {"pointObj", {7, "Vec3"}},
        {"rayDirection", {8, "Vec3"}},
        {"rayDirectionWorld", {9, "Vec3"}},
        {"ICrayOrg", {10, "Vec3"}},
        {"ICrayDODX", {11, "Vec3"}},
        {"ICrayDODY", {12, "Vec3"}},
        {"facingRatio", {13, "Float"}},
        {"normalCamera", {14, "Vec3"}},
        {"pointCamera", {15, "Vec3"}},
        {"ICrayDepth", {16, "Int"}},
        {"ICrayReflectionDepth", {17, "Int"}},
        {"ICrayRefractionDepth", {18, "Int"}},
        {"ICrayDiffuseDepth", {19, "Int"}},
        {"tangentUCamera", {20, "Vec3"}},
        {"tangentVCamera", {21, "Vec3"}},
        {"tangentUWorld", {22, "Vec3"}},
        {"tangentVWorld", {23, "Vec3"}},
        {"uvFilterSize", {24, "Vec2"}},
        {"filterSize", {25, "Vec3"}},
        {"pixelCenter", {26, "Vec2"}},
        {"flippedNormal", {27, "Bool"}},
        {"matrixEyeToWorld", {28, "Matrix"}},
        {"matrixWorldToObject", {29, "Matrix"}},
        {"pixelAngle", {30, "Float"}},
        {"rayDistance", {31, "Float"}},
        {"matrixWorldToEye", {32, "Matrix"}},
        {"rayOrigin", {33, "Vec3"}},
        {"screenSize", {34, "Vec2"}},
        {"barycentric", {35, "Vec2"}},
    };
    // Three names share index 2, which leaves 37 - 2 = 35 distinct indices. They run from 0 to 35
    // with 5 left out.
    ASSERT_EQ(expected.size(), 37u);
    std::set<uint32_t> indices;
    for (const auto& [name, entry] : expected) {
        EXPECT_EQ(kx::lookupImplicitInput(name), entry.first) << name;
        EXPECT_EQ(kx::getImplicitValueType(entry.first).toString(), entry.second) << name;
        EXPECT_EQ(ImplicitNode(entry.first).getType().toString(), entry.second) << name;
        indices.insert(entry.first);
    }
    EXPECT_EQ(indices.size(), 35u);
    // Index 5 has no name and reports Void, the same answer as for an index past the end of the
    // table.
    EXPECT_EQ(kx::getImplicitValueType(5).toString(), "Void");
    // Lookup is exact, with case significant. An unknown or empty name gives kNotImplicit.
    for (const char* stranger : {"uvcoord", "UVCOORD", "", "color", "normalworld"}) {
        EXPECT_EQ(kx::lookupImplicitInput(stranger), kx::kNotImplicit) << stranger;
    }
    EXPECT_EQ(kx::getImplicitValueType(36).toString(), "Void");
    EXPECT_EQ(kx::getImplicitValueType(4000000000u).toString(), "Void");
}

// One hit of a known shape under a camera whose camera-to-world map is
// (x, y, z) -> (-y, x, z + 10), so world-to-camera is (X, Y, Z) -> (Y, -X, Z - 10).
class ImplicitValues : public testing::Test {
protected:
    // Initialisers run in the order the members are declared, not the order written here. Shape
    // needs indices, instance needs shape, and the render context needs camera and frame.
    ImplicitValues()
        : camera("cam", M4(0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 10, 0, 0, 0, 1), kx::CameraEnvironment(), V2(1, 1)),
          shape(kx::Shape::createPoints("p", std::make_unique<kx::VertexList>(2, 1), indices, nullptr)),
          instance("i", M4(1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1), shape.get(), nullptr, kx::RenderStats()),
          renderContext(kx::RenderContext::Options{.camera = &camera, .frameSettings = &frame, .noCaches = true}),
          context(&hit, &ray, &renderContext) {
        kx::registerImplicitValues();
        // Set after the render context was built, yet screenSize reports it: the context refers to
        // this frame and keeps no copy.
        frame.resolution.set(kx::Vec2<int>(640, 480));
        hit.instance = &instance;
        // Matches the geometry: from the ray origin at z = 5 down to the hit at z = 3.
        hit.distance = 2.0f;
        hit.position = V3(1, 2, 3);
        hit.normal = V3(0, 0, 1);
        hit.tangent = V3(1, 0, 0);
        hit.bitangent = V3(0, 1, 0);
        hit.color = Color(0.1f, 0.2f, 0.3f, 0.4f);
        hit.uv = V2(0.25f, 0.5f);
        hit.barycentric = V2(0.2f, 0.3f);
        hit.rasterPosition = V2(10.5f, 20.5f);
        // The flipped bit is what flippedNormal reports.
        hit.flags = kx::Intersection::kFlagFlipped | kx::Intersection::kFlagValid;
        ray.origin = V3(1, 2, 5);
        ray.direction = V3(0, 0, -1);
        ray.dOdx = V3(0.02f, 0, 0);
        ray.dOdy = V3(0, 0.01f, 0);
        ray.depth = 3;
        ray.reflectionDepth = 1;
        ray.refractionDepth = 2;
        ray.diffuseDepth = 4;
    }

    // Keep the declaration order of these members when adding to them, because the constructor
    // passes pointers from earlier ones to later ones.
    const uint32_t indices[2] = {0, 1};
    kx::FrameSettings frame;
    kx::OrthoCamera camera;
    std::unique_ptr<kx::Shape> shape;
    kx::Instance instance;
    kx::RenderContext renderContext;
    kx::Intersection hit;
    kx::Ray ray;
    ShaderContext context;
};

TEST_F(ImplicitValues, VectorsComeFromTheHitTheRayAndTheCamera) {
    // The geometric mean of the two ray differentials, about 0.0141. filterSize gives it along
    // both surface axes and 0 along the normal.
    const float s = std::sqrt(0.02f * 0.01f);
    // Points take the full transform, directions just its rotation. For the camera (1, 2, 3)
    // becomes (2, -1, 3 - 10 = -7), while the tangent (1, 0, 0) becomes (0, -1, 0). The instance
    // is shifted by (1, 1, 1), so pointObj is (0, 1, 2). Float and Vec2 inputs read as a vector
    // give zero, and a colour loses its alpha.
    const std::vector<std::pair<const char*, V3>> cases = {
        {"ICnormal", V3(0, 0, 1)},           {"normalWorld", V3(0, 0, 1)},
        {"pointWorld", V3(1, 2, 3)},         {"pointObj", V3(0, 1, 2)},
        {"rayDirection", V3(0, 0, -1)},      {"rayDirectionWorld", V3(0, 0, -1)},
        {"ICrayOrg", V3(1, 2, 5)},           {"rayOrigin", V3(1, 2, 5)},
        {"ICrayDODX", V3(0.02f, 0, 0)},      {"ICrayDODY", V3(0, 0.01f, 0)},
        {"normalCamera", V3(0, 0, 1)},       {"pointCamera", V3(2, -1, -7)},
        {"tangentUCamera", V3(0, -1, 0)},    {"tangentVCamera", V3(1, 0, 0)},
        {"tangentUWorld", V3(1, 0, 0)},      {"tangentVWorld", V3(0, 1, 0)},
        {"filterSize", V3(s, s, 0)},         {"ICcolor", V3(0.1f, 0.2f, 0.3f)},
        {"facingRatio", V3(0, 0, 0)},        {"uvCoord", V3(0, 0, 0)},
    };
    for (const auto& [name, expected] : cases) {
        const V3 v = nodeFor(name).calcVec3(context);
        EXPECT_NEAR(v.x, expected.x, 1e-6f) << name;
        EXPECT_NEAR(v.y, expected.y, 1e-6f) << name;
        EXPECT_NEAR(v.z, expected.z, 1e-6f) << name;
    }
}

TEST_F(ImplicitValues, ScalarsAndTheirConversions) {
    // The normal points straight back along the ray, so the cosine between them is 1.
    EXPECT_FLOAT_EQ(nodeFor("facingRatio").calcFloat(context), 1.0f);
    // Twice the 0.02 ray differential divided by the hit distance of 2, which makes 0.02.
    EXPECT_FLOAT_EQ(nodeFor("pixelAngle").calcFloat(context), 2 * 0.02f / 2.0f);
    EXPECT_FLOAT_EQ(nodeFor("rayDistance").calcFloat(context), 2.0f);
    EXPECT_EQ(nodeFor("ICrayDepth").calcInt(context), 3);
    EXPECT_EQ(nodeFor("ICrayReflectionDepth").calcInt(context), 1);
    EXPECT_EQ(nodeFor("ICrayRefractionDepth").calcInt(context), 2);
    EXPECT_EQ(nodeFor("ICrayDiffuseDepth").calcInt(context), 4);
    EXPECT_TRUE(nodeFor("flippedNormal").calcBool(context));
    // Across types: int -> float and bool, float -> int and bool, bool -> int and float.
    EXPECT_EQ(nodeFor("ICrayDepth").calcFloat(context), 3.0f);
    EXPECT_TRUE(nodeFor("ICrayDepth").calcBool(context));
    // A fractional distance shows that the conversion to int drops the fraction: 2.7 becomes 2.
    hit.distance = 2.7f;
    EXPECT_EQ(nodeFor("rayDistance").calcInt(context), 2);
    EXPECT_TRUE(nodeFor("rayDistance").calcBool(context));
    EXPECT_EQ(nodeFor("flippedNormal").calcInt(context), 1);
    EXPECT_EQ(nodeFor("flippedNormal").calcFloat(context), 1.0f);
    // Values of no numeric type convert to 0.
    EXPECT_EQ(nodeFor("pointWorld").calcFloat(context), 0.0f);
    EXPECT_EQ(nodeFor("uvCoord").calcInt(context), 0);
    EXPECT_FALSE(nodeFor("ICnormal").calcBool(context));
}

TEST_F(ImplicitValues, FacingRatioIsZeroWhenTheNormalFacesAwayAndIsBoundedToTheUnitRange) {
    // A unit normal whose cosine with the reversed ray direction is -0.8, which has to be clamped
    // to 0.
    hit.normal = V3(0.6f, 0, -0.8f);
    EXPECT_EQ(nodeFor("facingRatio").calcFloat(context), 0.0f);
    // Negative zero compares equal to 0, so the check above would not notice it. This one insists
    // on a positive zero.
    EXPECT_FALSE(std::signbit(nodeFor("facingRatio").calcFloat(context)));
    // The bounds are answered without a context, so they hold for whatever hit comes later. Inputs
    // without a known range report the full float range.
    EXPECT_EQ(nodeFor("facingRatio").minFloat(), 0.0f);
    EXPECT_EQ(nodeFor("facingRatio").maxFloat(), 1.0f);
    EXPECT_EQ(nodeFor("rayDistance").minFloat(), -FLT_MAX);
    EXPECT_EQ(nodeFor("pixelAngle").maxFloat(), FLT_MAX);
}

TEST_F(ImplicitValues, ColoursClampNegativeAndNaNComponentsAndCarryAlphaOne) {
    const Color vertex = nodeFor("ICcolor").calcColor(context);
    // A true colour input keeps its own alpha of 0.4. The fixed alpha of 1 applies to vectors
    // converted to a colour, as below.
    EXPECT_EQ(vertex.a, 0.4f);
    EXPECT_EQ(vertex.g, 0.2f);
    // One component for each case: negative, NaN and ordinary. The first two turn into 0 and the
    // 0.5 passes through.
    hit.position = V3(-1, std::nanf(""), 0.5f);
    const Color c = nodeFor("pointWorld").calcColor(context);
    EXPECT_EQ(c.r, 0.0f);
    EXPECT_EQ(c.g, 0.0f);
    EXPECT_EQ(c.b, 0.5f);
    EXPECT_EQ(c.a, 1.0f);
}

TEST_F(ImplicitValues, TwoDimensionalValues) {
    EXPECT_EQ(nodeFor("pixelCenter").calcVec2(context), V2(10.5f, 20.5f));
    EXPECT_EQ(nodeFor("barycentric").calcVec2(context), V2(0.2f, 0.3f));
    EXPECT_EQ(nodeFor("screenSize").calcVec2(context), V2(640.0f, 480.0f));
    // Preset to a value the conversion does not give, so an assignment that never ran would be
    // seen.
    V2 other(7, 7);
    const std::string log = shadertest::captureLog([&] { other = nodeFor("pointWorld").calcVec2(context); });
    EXPECT_EQ(log, shadertest::errorLine("Type error, calcing Vec2 from a Vec3 typed stream"));
    // The mismatch is logged and the result is (1, 0), not the first two components (1, 2) of the
    // point.
    EXPECT_EQ(other, V2(1, 0));
}

TEST_F(ImplicitValues, UVCoordAddsTheOffsetAndResetsTheUVSet) {
    context.setUVSet(2);
    context.uvOffset = V2(0.5f, 0.25f);
    // The offset is added per component: 0.25 + 0.5 and 0.5 + 0.25.
    EXPECT_EQ(nodeFor("uvCoord").calcVec2(context), V2(0.75f, 0.75f));
    // Evaluating the node changes the context: the set selected before is gone, so code that needs
    // it later must select it again.
    EXPECT_EQ(context.getUVSet(), 0u);
}

TEST_F(ImplicitValues, UVFilterSizeKeepsTheFootprintAreaAndAspect) {
    // No primitive behind the hit: the derivatives fail.
    EXPECT_EQ(nodeFor("uvFilterSize").calcVec2(context), V2(1e-6f, 1e-6f));
    // The override replaces the derivatives that this hit cannot supply, as it has no primitive.
    context.hasDerivativeOverride = 1;
    context.dTdXOverride = V2(0.01f, 0);
    context.dTdYOverride = V2(0, 0.04f);
    const V2 size = nodeFor("uvFilterSize").calcVec2(context);
    // The derivatives span 0.01 in u and 0.04 in v. Both are halved, to 0.005 and 0.02, so the 1 :
    // 4 ratio stays.
    EXPECT_NEAR(size.x, 0.005f, 1e-7f);
    EXPECT_NEAR(size.y, 0.02f, 1e-7f);
    // In u the derivatives reach no more than 0.00005. The result is then 1e-4 in both directions,
    // even though v spans up to 0.04.
    context.dTdXOverride = V2(0.00004f, 0.01f);
    context.dTdYOverride = V2(0.00005f, 0.04f);
    EXPECT_EQ(nodeFor("uvFilterSize").calcVec2(context), V2(1e-4f, 1e-4f));
}

TEST_F(ImplicitValues, MatricesComeFromTheCameraAndTheInstance) {
    EXPECT_EQ(nodeFor("matrixEyeToWorld").calcMatrix(context), camera.getObjectToWorld());
    EXPECT_EQ(nodeFor("matrixWorldToEye").calcMatrix(context), camera.getWorldToObject());
    EXPECT_EQ(nodeFor("matrixWorldToObject").calcMatrix(context), instance.getWorldToObject());
    // An input that is not a matrix yields the default matrix.
    EXPECT_EQ(nodeFor("pointWorld").calcMatrix(context), M4());
    // Without a render context the camera matrix falls back to the default and the screen size to
    // zero, while inputs taken from the ray still work.
    ShaderContext noCamera(&hit, &ray, nullptr);
    EXPECT_EQ(nodeFor("matrixEyeToWorld").calcMatrix(noCamera), M4());
    EXPECT_EQ(nodeFor("rayDirection").calcVec3(noCamera), V3(0, 0, -1));
    EXPECT_EQ(nodeFor("screenSize").calcVec2(noCamera), V2(0, 0));
}

TEST(ShaderContext, ACopyKeepsTheStateButReopensRefractionAndTransparencyAndOwnsItsEnvironments) {
    kx::Intersection hit;
    kx::Ray ray;
    const kx::ConstantEnvironmentShader sky(Color(0, 0, 1, 1), 1.0f, "sky");
    const kx::ConstantEnvironmentShader ground(Color(0, 1, 0, 1), 1.0f, "ground");
    V3 bumped(0, 1, 0);
    ShaderContext source(&hit, &ray, nullptr);
    EXPECT_EQ(source.allowRefraction, 1);
    EXPECT_EQ(source.passMask, 0xFFFFFFFFu);
    // The fields get values unlike their defaults, so a copy that merely started afresh would be
    // caught.
    source.allowRefraction = 0;
    source.allowTransparency = 0;
    source.evalNesting = 3;
    source.secondary = 1;
    source.passMask = 0x5;
    source.setUVSet(2);
    source.uvOffset = V2(0.5f, 0.5f);
    source.normalOverride = &bumped;
    source.extraEnvironments = std::make_unique<ShaderContext::EnvironmentSet>();
    source.extraEnvironments->insert(&sky);

    ShaderContext copy(source);
    EXPECT_EQ(copy.intersection, &hit);
    EXPECT_EQ(copy.ray, &ray);
    // These two permissions are not inherited: they return to 1 although the source holds 0.
    EXPECT_EQ(copy.allowRefraction, 1);
    EXPECT_EQ(copy.allowTransparency, 1);
    EXPECT_EQ(copy.evalNesting, 3);
    EXPECT_EQ(copy.secondary, 1);
    EXPECT_EQ(copy.passMask, 0x5u);
    EXPECT_EQ(copy.getUVSet(), 2u);
    EXPECT_EQ(copy.uvOffset, V2(0.5f, 0.5f));
    EXPECT_EQ(copy.normalOverride, &bumped);
    ASSERT_NE(copy.extraEnvironments, nullptr);
    // The set itself is duplicated, so adding to the copy leaves the source with its single entry.
    // The shaders in it are still shared pointers to objects owned elsewhere.
    EXPECT_NE(copy.extraEnvironments.get(), source.extraEnvironments.get());
    copy.extraEnvironments->insert(&ground);
    EXPECT_EQ(source.extraEnvironments->size(), 1u);
    const ShaderContext plain(&hit, &ray, nullptr);
    // A missing set stays null in the copy and is not turned into an empty one.
    EXPECT_EQ(ShaderContext(plain).extraEnvironments, nullptr);

    copy.pushEvalNesting();
    // A push shifts the nesting bits left and sets the lowest: 3 (binary 11) becomes 7 (111). A
    // pop shifts right, so two of them lead through 3 to 1.
    EXPECT_EQ(copy.evalNesting, 7);
    copy.popEvalNesting();
    copy.popEvalNesting();
    EXPECT_EQ(copy.evalNesting, 1);
}

TEST(ImplicitZeroContext, EveryValueIsZeroOrIdentityAndTheContextStaysUntouched) {
    kx::registerImplicitValues();
    ShaderContext zero = ShaderContext::makeZeroContext();
    ASSERT_EQ(zero.intersection, nullptr);
    // The bound is inclusive so that the node for an unknown name is covered too, along with the
    // unused index 5.
    for (uint32_t index = 0; index <= kx::kNotImplicit; ++index) {
        const ImplicitNode node(index);
        // calcVec2 is kept out of this block because it logs a type error for some other types,
        // and the log has to stay empty here.
        std::string log = shadertest::captureLog([&] {
            EXPECT_EQ(node.calcFloat(zero), 0.0f) << index;
            EXPECT_EQ(node.calcInt(zero), 0) << index;
            EXPECT_FALSE(node.calcBool(zero)) << index;
            EXPECT_EQ(node.calcVec3(zero), V3(0, 0, 0)) << index;
            EXPECT_EQ(node.calcMatrix(zero), M4()) << index;
            const Color c = node.calcColor(zero);
            // Alpha is left out of the sum, as a vector turned into a colour carries alpha 1.
            // Components are clamped at 0 from below, so a zero sum means that all three are zero.
            EXPECT_EQ(c.r + c.g + c.b, 0.0f) << index;
        });
        EXPECT_EQ(log, "") << index;
        // Index 24 is uvFilterSize, whose fallback is a small positive size and not zero. It is
        // checked after the loop.
        if (node.getType().simpleId() == kx::ShaderTypeVec2 && index != 24) {
            EXPECT_EQ(node.calcVec2(zero), V2(0, 0)) << index;
        }
    }
    EXPECT_EQ(nodeFor("uvFilterSize").calcVec2(zero), V2(1e-6f, 1e-6f));
    // Read after the whole round of evaluations. The zero context differs from an ordinary one
    // here: its pass mask is 0, not all ones, and refraction starts out disallowed.
    EXPECT_EQ(zero.uvSet, 0u);
    EXPECT_EQ(zero.evalNesting, 0);
    EXPECT_EQ(zero.secondary, 0);
    EXPECT_EQ(zero.passMask, 0u);
    EXPECT_EQ(zero.allowRefraction, 0);
    EXPECT_EQ(zero.uvOffset, V2(0, 0));
}

} // namespace
