// The shading switches: which element each connected shape gets, the
// default, the bounds and the host queries.
#include "convert/materials/ShadingSwitchNodes.h"

#include "raytrace/hit/Intersection.h"
#include "scene/Instance.h"

#include "UtilityTest.h"

#include <algorithm>
#include <cfloat>

namespace utilitytest {
namespace {

// A checker whose "outAlpha" is 0.5 within [0.25, 1], or -6 within [-7, -5]
// when it is named "negative".
class BoundedBlock final : public kx::VexaShaderBlock {
public:
    // The node's name is the only thing that selects the range, so a script picks one through
    // createNode -n; every name other than "negative" gets the positive range.
    BoundedBlock(const VFnDependencyNode& node, float gamma) : VexaShaderBlock(node, gamma) {
        if (node.name() == "negative") addNode("outAlpha", std::make_unique<Bounded>(-6.0f, -7.0f, -5.0f));
        else addNode("outAlpha", std::make_unique<Bounded>(0.5f, 0.25f, 1.0f));
    }
    // Hands back three fixed numbers whatever the context. The bounds are wider than the value, so
    // a test can tell a switch that asks its source for minFloat and maxFloat from one that merely
    // samples it. Nothing checks that low <= value <= high; the caller keeps that order.
    class Bounded final : public kx::FloatNode {
    public:
        Bounded(float value, float low, float high) : value(value), low(low), high(high) {}
        [[nodiscard]] float calcFloat(kx::ShaderContext&) const override { return value; }
        [[nodiscard]] float minFloat() const override { return low; }
        [[nodiscard]] float maxFloat() const override { return high; }

    private:
        float value, low, high;
    };
};

// The registry is filled once, on the first call, and lives until the program ends, so the
// reference given to a converter stays valid however long that converter is kept.
const kx::BlockClassRegistry& boundedRegistry() {
    static const kx::BlockClassRegistry registry = [] {
        kx::BlockClassRegistry filled;
        kx::registerConvertBlocks(filled);
        kx::registerUtilityBlocks(filled);
        filled.add(4, [](const VFnDependencyNode& node, const kx::BlockServices& services) {
            // The explicit conversion makes the lambda return a pointer to the base block instead
            // of one to BoundedBlock.
            return std::unique_ptr<kx::ShaderBlock>(std::make_unique<BoundedBlock>(node, services.gammaExponent));
        });
        return filled;
    }();
    return registry;
}

class ShadingSwitchNodes : public UtilityTest {
protected:
    // The switch's value on a hit of an instance named `name`.
    static float valueOn(const kx::ShaderNode& node, const std::string& name) {
        // The hit holds only the address of this local, so the instance has to outlive the
        // calcFloat call. It is built here from the name alone, which lets a test ask about a path
        // that no scene node has.
        const kx::Instance instance(name, kx::Mtx4<float>(), nullptr, nullptr, kx::RenderStats());
        Hit hit;
        hit.hand.hit.instance = &instance;
        return node.calcFloat(hit.context());
    }
    // Counts log entries that contain the text, each once however often the text occurs in it. The
    // log accumulates, so clear the session's records before the step to be measured.
    static std::size_t commandsNaming(const std::string& text) {
        const auto& log = vexahost::Session::velLog();
        return static_cast<std::size_t>(
            std::count_if(log.begin(), log.end(), [&](const std::string& t) { return t.find(text) != std::string::npos; }));
    }
};

// Elements are paired with shapes by position in the reported list, not by their own connection.
// The list here is a, b, c, so aShape gets element 0 (0.1) although it is connected to element 1,
// and cShape gets element 2 (0.3) although it is connected to element 0.
TEST_F(ShadingSwitchNodes, MeshesPairWithTheFirstElementsThenNurbsSurfaces) {
    // The surface is connected first, but meshes are asked for first.
    vel("nurbsPlane -n c; polyPlane -n a; polyPlane -n b; createNode singleShadingSwitch -n sw;"
        "setAttr sw.default 0.9;"
        "setAttr sw.input[0].inSingle 0.1; connectAttr cShape.message sw.input[0].inShape;"
        "setAttr sw.input[1].inSingle 0.2; connectAttr aShape.message sw.input[1].inShape;"
        "setAttr sw.input[2].inSingle 0.3; connectAttr bShape.message sw.input[2].inShape;");
    const kx::ShaderNode& sw = output("sw", "output");
    EXPECT_EQ(block("sw")->getTypeCode(), kx::kVexaSingleSwitchCode);
    EXPECT_FLOAT_EQ(valueOn(sw, "|a|aShape"), 0.1f);
    EXPECT_FLOAT_EQ(valueOn(sw, "|b|bShape"), 0.2f);
    EXPECT_FLOAT_EQ(valueOn(sw, "|c|cShape"), 0.3f);
    EXPECT_FLOAT_EQ(valueOn(sw, "|d|dShape"), 0.9f); // not connected
    EXPECT_FLOAT_EQ(valueOn(sw, "aShape"), 0.9f);    // short names are not looked up
    EXPECT_FLOAT_EQ(sw.calcFloat(zeroContext()), 0.9f); // no hit at all
    // Each element is a plain number, yet the result still depends on which instance was hit, so
    // the switch must not be folded into one value.
    EXPECT_FALSE(sw.isConstant());
}

// Both elements connect to aShape, so it is paired first with 0.1 and then with 0.2, and the
// second pairing replaces the first.
TEST_F(ShadingSwitchNodes, AShapeReportedTwiceTakesTheLaterElement) {
    vel("polyPlane -n a; createNode singleShadingSwitch -n sw;"
        "setAttr sw.input[0].inSingle 0.1; connectAttr aShape.message sw.input[0].inShape;"
        "setAttr sw.input[1].inSingle 0.2; connectAttr aShape.message sw.input[1].inShape;");
    EXPECT_FLOAT_EQ(valueOn(output("sw", "output"), "|a|aShape"), 0.2f);
}

TEST_F(ShadingSwitchNodes, WithoutShapesEveryInstanceGetsTheDefault) {
    // The element is connected to a node that is no shape.
    vel("createNode lambert -n l; createNode singleShadingSwitch -n sw; setAttr sw.default 0.4;"
        "setAttr sw.input[0].inSingle 0.1; connectAttr l.message sw.input[0].inShape;");
    // The lambert yields no shape to pair with, so 0.1 is never returned, on a primary or a
    // secondary evaluation.
    const kx::ShaderNode& sw = output("sw", "output");
    EXPECT_FLOAT_EQ(valueOn(sw, "|a|aShape"), 0.4f);
    EXPECT_FLOAT_EQ(sw.calcFloatSecondary(zeroContext()), 0.4f);
}

TEST_F(ShadingSwitchNodes, ElementsWithoutAShapeLeaveTheSwitchWhole) {
    // Alone, an element without a shape finds none: the default everywhere.
    vel("polyPlane -n a; createNode singleShadingSwitch -n lone; setAttr lone.default 0.4;"
        "setAttr lone.input[0].inSingle 0.1;");
    EXPECT_FLOAT_EQ(valueOn(output("lone", "output"), "|a|aShape"), 0.4f);
    // Beside one, the connected element still serves its shape.
    vel("createNode singleShadingSwitch -n sw; setAttr sw.default 0.4;"
        "setAttr sw.input[0].inSingle 0.1; connectAttr aShape.message sw.input[0].inShape;"
        "setAttr sw.input[1].inSingle 0.2;");
    // There is one shape for two elements: pairing starts at element 0, which serves aShape, and
    // 0.2 is left without a shape.
    const kx::ShaderNode& sw = output("sw", "output");
    EXPECT_FLOAT_EQ(valueOn(sw, "|a|aShape"), 0.1f);
    EXPECT_FLOAT_EQ(valueOn(sw, "|b|bShape"), 0.4f);
}

TEST_F(ShadingSwitchNodes, BoundsCoverTheElementsAndTheDefault) {
    struct Case {
        const char* source;
        // A null source selects the branch that connects the lambert instead of the mesh.
        float fallback, lower, upper;
    };
    const Case cases[] = {
        {"positive", 0.5f, 0.25f, 1.0f},
        {"positive", 3.0f, 0.25f, 3.0f},  // the default widens the range
        {"negative", -6.0f, -7.0f, -5.0f}, // below zero, not raised to the smallest float
        {nullptr, 0.4f, 0.4f, 0.4f},       // no shape: the default alone
    };
    for (const Case& c : cases) {
        // Every case creates a, l and sw under the same names, so each one starts from a fresh
        // scene.
        restart();
        // This has to be in place before output() is called, so that the checker is converted to a
        // BoundedBlock with known bounds.
        converter = std::make_unique<kx::VexaShaderConverter>(boundedRegistry(), nullptr, 1.0f);
        vel("polyPlane -n a; createNode lambert -n l; createNode singleShadingSwitch -n sw;"
            "setAttr sw.default " + std::to_string(c.fallback) + ";");
        if (c.source)
            vel(std::string("createNode checker -n ") + c.source + "; connectAttr " + c.source +
                ".outAlpha sw.input[0].inSingle; connectAttr aShape.message sw.input[0].inShape;");
        else vel("setAttr sw.input[0].inSingle 9; connectAttr l.message sw.input[0].inShape;");
        // For the fallback 3 the source's [0.25, 1] grows to [0.25, 3]. In the last case the
        // unpaired element's 9 must stay out of the bounds, which leaves 0.4 on both sides.
        const kx::ShaderNode& sw = output("sw", "output");
        EXPECT_FLOAT_EQ(sw.minFloat(), c.lower) << c.fallback;
        EXPECT_FLOAT_EQ(sw.maxFloat(), c.upper) << c.fallback;
    }
}

TEST_F(ShadingSwitchNodes, VectorSwitchesPickPerShape) {
    vel("polyPlane -n a; createNode samplerInfo -n si;"
        "createNode tripleShadingSwitch -n tri; setAttr tri.default 1 2 3;"
        "setAttr tri.input[0].inTriple 4 5 6; connectAttr aShape.message tri.input[0].inShape;"
        "createNode doubleShadingSwitch -n dbl;"
        "connectAttr si.uvCoord dbl.input[0].inDouble; connectAttr aShape.message dbl.input[0].inShape;");
    const kx::ShaderNode& tri = output("tri", "output");
    const kx::ShaderNode& dbl = output("dbl", "output");
    EXPECT_EQ(block("tri")->getTypeCode(), kx::kVexaTripleSwitchCode);
    EXPECT_EQ(block("dbl")->getTypeCode(), kx::kVexaDoubleSwitchCode);
    const kx::Instance a("|a|aShape", kx::Mtx4<float>(), nullptr, nullptr, kx::RenderStats());
    const kx::Instance other("|z|zShape", kx::Mtx4<float>(), nullptr, nullptr, kx::RenderStats());
    // The second argument comes back as u: the uvCoord read through the double switch is (0.25,
    // 0), which shows that a connected element is evaluated at the hit.
    Hit onA(1.0f, 0.25f);
    onA.hand.hit.instance = &a;
    Hit elsewhere(1.0f, 0.25f);
    elsewhere.hand.hit.instance = &other;
    expectVec3(tri.calcVec3(onA.context()), V3(4, 5, 6));
    expectVec3(tri.calcVec3Secondary(elsewhere.context()), V3(1, 2, 3));
    const kx::Vec2<float> uv = dbl.calcVec2(onA.context());
    EXPECT_FLOAT_EQ(uv.x, 0.25f);
    EXPECT_FLOAT_EQ(uv.y, 0.0f);
    // Bounds per component take in the default.
    expectVec3(tri.maxVec3(), V3(std::max(4.0f, 1.0f), 5, 6));
}

TEST_F(ShadingSwitchNodes, ANameThatCouldEndTheCommandIsNotSent) {
    vel("polyPlane -n a; createNode singleShadingSwitch -n \"s;w\"; setAttr \"s;w.default\" 0.4;"
        "setAttr \"s;w.input[0].inSingle\" 0.1; connectAttr aShape.message \"s;w.input[0].inShape\";");
    vexahost::Session::clearRecords();
    // The conversion has to run inside the lambda for its message to be captured. The mesh is
    // connected, but without the query no shape is known, so the result is the default 0.4 and not
    // 0.1.
    std::string log = logOf([&] { EXPECT_FLOAT_EQ(valueOn(output("s;w", "output"), "|a|aShape"), 0.4f); });
    EXPECT_EQ(commandsNaming("listConnections"), 0u);
    EXPECT_NE(log.find("s;w"), std::string::npos) << log;
    // A plain name is asked for each shape type.
    vel("createNode singleShadingSwitch -n plain;");
    // Clearing again limits the count to the queries for this switch, which are sent even though
    // nothing is connected to it.
    vexahost::Session::clearRecords();
    (void)output("plain", "output");
    EXPECT_EQ(commandsNaming("listConnections -sh on -type "), 3u);
}

} // namespace
} // namespace utilitytest
