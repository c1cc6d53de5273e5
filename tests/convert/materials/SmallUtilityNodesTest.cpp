// clearCoat, unitConversion, time and distanceBetween.
#include "convert/materials/SmallUtilityNodes.h"

#include "config/RenderSettings.h"
#include "convert/ShaderLinkContext.h"

#include "UtilityTest.h"

namespace utilitytest {
namespace {

// A checker whose "outAlpha" answers the Int 3 ("negative": -3), or the
// colour (1, 0.5, 0, 1) when it is named "tint" (the host connects only
// numbers to a generic input).
class SourceBlock final : public kx::VexaShaderBlock {
public:
    // The name is read once, at construction, so a test picks its source by what it calls the
    // checker; a name other than "tint" or "negative" gives 3.
    SourceBlock(const VFnDependencyNode& node, float gamma) : VexaShaderBlock(node, gamma) {
        if (node.name() == "tint") addNode("outAlpha", std::make_unique<ColorOut>());
        else addNode("outAlpha", std::make_unique<IntOut>(node.name() == "negative" ? -3 : 3));
    }
    class ColorOut final : public kx::ColorNode {
    public:
        // The four channels, alpha included, have to come out scaled in the conversion test, so
        // alpha is 1 here and not 0.
        [[nodiscard]] kx::Color calcColor(kx::ShaderContext&) const override { return {1.0f, 0.5f, 0.0f, 1.0f}; }
    };
    class IntOut final : public kx::IntNode {
    public:
        explicit IntOut(int value) : value(value) {}
        [[nodiscard]] int calcInt(kx::ShaderContext&) const override { return value; }

    private:
        int value;
    };
};

// The static is filled on first use and then shared, so it outlives the converter of each test
// that is built on it.
const kx::BlockClassRegistry& sourceRegistry() {
    static const kx::BlockClassRegistry registry = [] {
        kx::BlockClassRegistry filled;
        kx::registerConvertBlocks(filled);
        kx::registerUtilityBlocks(filled);
        filled.add(4, [](const VFnDependencyNode& node, const kx::BlockServices& services) {
            return std::unique_ptr<kx::ShaderBlock>(std::make_unique<SourceBlock>(node, services.gammaExponent));
        });
        return filled;
    }();
    return registry;
}

class SmallUtilityNodes : public UtilityTest {
protected:
    // Prepares `name`'s network for a render of `settings`.
    bool prepare(const std::string& name, kx::RenderSettingsBase* settings) {
        // `settings` may be null, which the time test uses to reach the error path. The block is
        // used without a null check, so `name` must be a node of the scene; the tests call
        // output() on it first, which also links the network.
        kx::ShaderLinkContext link;
        link.renderSettings = settings;
        link.blockName = name;
        return block(name)->prepare(link);
    }
};

TEST_F(SmallUtilityNodes, ClearCoatFollowsTheIndexAndTheRayAngle) {
    struct Case {
        float index, scale, bias, facing, expected;
    };
    // D . N is minus the facing ratio of the hand-made hit.
    const Case cases[] = {
        {1.5f, 1.0f, 0.0f, 1.0f, 2.384f},
        {1.0f, 3.0f, 0.25f, 1.0f, 0.25f}, // no reflectance: the bias alone
        {1.5f, 2.0f, 0.5f, 0.0f, 0.5f + 2.0f * 0.04f * (2.0f + 15.0f * 0.96f)},
    };
    // 0.04 is ((1.5 - 1) / (1.5 + 1))^2, the reflectance of index 1.5 seen head on; index 1 makes
    // it 0. The first row's 2.384 is 0.04 * (2 + 4 * 14.4): the 15 * 0.96 that the third row
    // counts once at facing 0 counts four times at facing 1.
    for (const Case& c : cases) {
        // The node name cc is used again by each row, so each needs an empty scene and a converter
        // that has not yet seen cc.
        restart();
        vel("createNode clearCoat -n cc; setAttr cc.index " + std::to_string(c.index) + "; setAttr cc.scale " +
            std::to_string(c.scale) + "; setAttr cc.bias " + std::to_string(c.bias) + ";");
        // Fetched anew for each row, since restart() replaces the converter it came from.
        kx::ShaderNode& out = output("cc", "outValue");
        Hit hit(c.facing);
        EXPECT_NEAR(out.calcFloat(hit.context()), c.expected, 1e-4f) << c.index << " " << c.facing;
    }
    // The last row's scene and converter are still in place here.
    EXPECT_EQ(block("cc")->getTypeCode(), kx::kVexaClearCoatCode);
}

TEST_F(SmallUtilityNodes, UnitConversionScalesEveryTypeAndTruncatesInts) {
    // Replaces the fixture's converter before a block is asked for, so that the checkers below
    // become SourceBlocks with known values.
    converter = std::make_unique<kx::VexaShaderConverter>(sourceRegistry(), nullptr, 1.0f);
    vel("createNode checker -n positive; createNode checker -n negative; createNode checker -n tint;"
        "createNode unitConversion -n up; setAttr up.conversionFactor 2.5; connectAttr positive.outAlpha up.input;"
        "createNode unitConversion -n down; setAttr down.conversionFactor 2.5; connectAttr negative.outAlpha down.input;"
        "createNode unitToTimeConversion -n half; setAttr half.conversionFactor 0.5;"
        "connectAttr tint.outAlpha half.input;"
        "createNode timeToUnitConversion -n twice; setAttr twice.conversionFactor 1.5;"
        "connectAttr positive.outAlpha twice.input;");
    kx::ShaderNode& up = output("up", "output");
    // The output names no value type of its own; the tests below ask such outputs for an int, a
    // colour and a float in turn.
    EXPECT_EQ(up.getType().simpleId(), kx::ShaderTypeVoid);
    // 3 * 2.5 = 7.5, cut to 7.
    EXPECT_EQ(up.calcInt(zeroContext()), 7);
    EXPECT_EQ(up.calcIntSecondary(zeroContext()), 7);
    // -3 * 2.5 = -7.5 goes towards zero, to -7; rounding down would give -8.
    EXPECT_EQ(output("down", "output").calcInt(zeroContext()), -7);
    kx::ShaderNode& half = output("half", "output");
    // The factor 0.5 applies to alpha as well: (1, 0.5, 0, 1) becomes (0.5, 0.25, 0, 0.5).
    expectColor(half.calcColor(zeroContext()), kx::Color(0.5f, 0.25f, 0.0f, 0.5f));
    expectColor(half.calcColorSecondary(zeroContext()), kx::Color(0.5f, 0.25f, 0.0f, 0.5f));
    kx::ShaderNode& twice = output("twice", "output");
    // The source is the Int 3, but asked for a float the node keeps the fraction: 3 * 1.5 = 4.5.
    EXPECT_FLOAT_EQ(twice.calcFloat(zeroContext()), 4.5f);
    EXPECT_FLOAT_EQ(twice.calcFloatSecondary(zeroContext()), 4.5f);
    EXPECT_EQ(block("twice")->getTypeCode(), kx::kVexaShaderBlockCode);
}

TEST_F(SmallUtilityNodes, TimeIsTheFrameInSixThousandthsOfASecond) {
    vel("createNode time -n t;");
    kx::ShaderNode& out = output("t", "outTime");
    EXPECT_FLOAT_EQ(out.calcFloat(zeroContext()), 1.0f); // before prepare
    kx::RenderSettings settings;
    settings.frame.set(12.0f);
    settings.fps.set(24.0f);
    ASSERT_TRUE(prepare("t", &settings));
    // Frame 12 at 24 frames per second is 0.5 seconds, and 0.5 * 6000 = 3000.
    EXPECT_FLOAT_EQ(out.calcFloat(zeroContext()), 3000.0f);
    // The value is constant over the frame, so both bounds must move with it when prepare() runs.
    EXPECT_FLOAT_EQ(out.minFloat(), 3000.0f);
    EXPECT_FLOAT_EQ(out.maxFloat(), 3000.0f);
    // No frame rate: time 0, not infinity.
    settings.fps.set(0.0f);
    // Preparing the same block again must replace the 3000 of the first call; `out` still refers
    // to the same node.
    ASSERT_TRUE(prepare("t", &settings));
    EXPECT_FLOAT_EQ(out.calcFloat(zeroContext()), 0.0f);
    // No settings to read is an error, not a silent 1.
    const std::string log = logOf([&] { EXPECT_FALSE(prepare("t", nullptr)); });
    EXPECT_NE(log.find("No render settings"), std::string::npos) << log;
}

TEST_F(SmallUtilityNodes, DistanceTransformsByConstantAndVaryingMatrices) {
    kx::RenderSettings settings;
    // Host matrices are given row by row, the translation in the last row.
    const std::string translateX = "1 0 0 0 0 1 0 0 0 0 1 0 1 0 0 1";
    vel("createNode distanceBetween -n plain; setAttr plain.point1 1 2 3; setAttr plain.point2 1 2 7;"
        "createNode distanceBetween -n moved; setAttr moved.inMatrix1 -type matrix " + translateX + ";"
        "createNode samplerInfo -n si; createNode distanceBetween -n varying;"
        "setAttr varying.inMatrix1 -type matrix " + translateX + "; connectAttr si.pointWorld varying.point2;");
    // The points differ in z alone: 7 - 3 = 4. No matrix is set, and the node answers without
    // prepare().
    EXPECT_FLOAT_EQ(output("plain", "distance").calcFloat(zeroContext()), 4.0f);
    kx::ShaderNode& moved = output("moved", "distance");
    ASSERT_TRUE(prepare("moved", &settings));
    // Both points are left at the origin; the matrix moves the first to (1, 0, 0), so the distance
    // is 1.
    EXPECT_FLOAT_EQ(moved.calcFloat(zeroContext()), 1.0f);
    EXPECT_EQ(block("moved")->getTypeCode(), kx::kVexaDistanceBetweenCode);
    kx::ShaderNode& varying = output("varying", "distance");
    ASSERT_TRUE(prepare("varying", &settings));
    // The hit lies at (4, 0, 0), which samplerInfo hands to point2. The matrix puts point1 at (1,
    // 0, 0), so the distance is 4 - 1 = 3.
    Hit hit(1.0f, 4.0f);
    EXPECT_FLOAT_EQ(varying.calcFloat(hit.context()), 3.0f);
}

TEST_F(SmallUtilityNodes, OnlyTheIdentityCountsAsTheIdentity) {
    EXPECT_TRUE(kx::matrixIsIdentity(kx::Mtx4<float>()));
    // A third of a turn about (1, 1, 1) keeps that point but moves others.
    const kx::Mtx4<float> turn(0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1);
    // A check that only transformed (1, 1, 1) and compared the result would take this matrix for
    // the identity.
    EXPECT_FALSE(kx::matrixIsIdentity(turn));
    kx::Mtx4<float> nan;
    // Element 5 is on the diagonal. Comparisons with NaN are false, so a test of the form "differs
    // by more than the tolerance" would let it through.
    nan.m[5] = std::nanf("");
    EXPECT_FALSE(kx::matrixIsIdentity(nan));
    kx::Mtx4<float> close;
    // Element 12 belongs to the translation; an offset this small is within the tolerance and
    // counts as none.
    close.m[12] = 5e-7f;
    EXPECT_TRUE(kx::matrixIsIdentity(close));

    // The turn applied by the node: (1, 0, 0) goes to (0, 1, 0).
    kx::RenderSettings settings;
    // Points are row vectors, so (1, 0, 0) picks the first row, (0, 1, 0), which is point2. Read
    // by columns the matrix would give (0, 0, 1), at a distance of sqrt(2) instead of 0.
    vel("createNode distanceBetween -n d; setAttr d.point1 1 0 0; setAttr d.point2 0 1 0;"
        "setAttr d.inMatrix1 -type matrix 0 1 0 0 0 0 1 0 1 0 0 0 0 0 0 1;");
    kx::ShaderNode& out = output("d", "distance");
    ASSERT_TRUE(prepare("d", &settings));
    EXPECT_NEAR(out.calcFloat(zeroContext()), 0.0f, 1e-6f);
}

} // namespace
} // namespace utilitytest
