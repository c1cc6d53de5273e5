// Ramp attributes: the interpolation table, linking to a block's compound
// array, precomputed constant ramps and ramps evaluated per sample.
#include "ConvertTest.h"

#include "support/ShaderContextFixture.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

using converttest::ConvertTest;
using converttest::TestRemapBlock;
using Entry = kx::FloatRampEntry;

// Works on hand-written tables, with no host node or block behind them. An entry reads as
// position, value and interpolation code, and the code of a segment's left entry shapes that
// segment: 0 holds the left value (0.4 at x = 0.75), 1 is linear, and 2 and 3 give the same cosine
// ease here. Points outside the table take the nearest end's value, so 2.0 gives 1 and -1.0 gives
// 0.
TEST(VexaRampAttribute, LookupInterpolatesBetweenSortedEntries) {
    // The cosine's phase runs from pi to 2 pi across the segment, so a quarter of the way in it is
    // 1.25 pi, the cosine is -0.7071 and the weight 0.1464. The entries are 0 and 1, so the weight
    // is also the result.
    const float smooth = (std::cos(1.25f * static_cast<float>(M_PI)) + 1.0f) / 2.0f; // about 0.1464
    // EXPECT_NEAR fails on a NaN result, because the difference then compares false with the
    // tolerance. The NaN case therefore shows that lookup turns the input into a number.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<Entry> entries;
        float x;
        float expected;
    };
    // In the first unknown-code case the next segment runs from 0.5 to 1, so x = 0.25 lies before
    // it and is extrapolated: 0.5 + (0.25 - 0.5) / 0.5 * 0.5 = 0.25.
    const std::vector<Case> cases = {
        {{{0, 0, 1}, {1, 1, 1}}, 0.25f, 0.25f},
        {{{0, 0, 1}, {1, 1, 1}}, -1.0f, 0.0f},
        {{{0, 0, 1}, {1, 1, 1}}, 2.0f, 1.0f},
        {{{0, 0, 1}, {1, 1, 1}}, 1.0f, 1.0f},
        {{{0, 0, 1}, {1, 1, 1}}, nan, 0.0f},
        {{{0, 0, 2}, {1, 1, 1}}, 0.25f, smooth},
        {{{0, 0, 3}, {1, 1, 1}}, 0.25f, smooth},
        {{{0, 0.4f, 0}, {1, 1, 1}}, 0.75f, 0.4f},
        {{{0.5f, 0.7f, 1}}, -3.0f, 0.7f},
        {{{0.5f, 0.7f, 1}}, 9.0f, 0.7f},
        // An unknown code hands the point to the next segment.
        {{{0, 0, 9}, {0.5f, 0.5f, 1}, {1, 1, 1}}, 0.25f, 0.25f},
        // ... also into a segment of no width, which gives its first value.
        {{{0, 0, 9}, {0.5f, 0.5f, 1}, {0.5f, 0.8f, 1}, {1, 1, 1}}, 0.25f, 0.5f},
        {{}, 0.5f, 0.0f},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_NEAR(kx::VexaFloatRampAttribute::lookup(cases[i].entries, cases[i].x), cases[i].expected, 1e-6f)
            << "case " << i;
    // Alpha is interpolated like the other channels: from 0 to 1 it reaches 0.25, while green goes
    // a quarter of the way to 0.5, which is 0.125.
    const std::vector<kx::ColorRampEntry> colours = {{0, kx::Color(0, 0, 0, 0), 1}, {1, kx::Color(1, 0.5f, 0, 1), 1}};
    sctest::expectColorNear(kx::VexaColorRampAttribute::lookup(colours, 0.25f), kx::Color(0.25f, 0.125f, 0, 0.25f));
    sctest::expectColorNear(kx::VexaColorRampAttribute::lookup({}, 0.25f), kx::Color(0, 0, 0, 0));
}

class RampLink : public ConvertTest {
protected:
    // Casts an output to its concrete node type so that a test can reach the ramp inside it.
    // ASSERT_NE needs a void function and cannot be used here, so callers must name an output
    // whose node really is a Node.
    template <typename Node>
    Node& rampNode(kx::ShaderBlock& block, const char* output) {
        auto* node = dynamic_cast<Node*>(block.getOutputNode(output));
        EXPECT_NE(node, nullptr);
        return *node;
    }
};

TEST_F(RampLink, ConstantEntriesAreSortedOnceAndPrecomputingAgainKeepsOneCopy) {
    // Given in descending position order.
    vel("createNode remapValue -n remap; setAttr remap.inputValue 0.25;"
        "setAttr remap.value[0].value_Position 1; setAttr remap.value[0].value_FloatValue 1;"
        "setAttr remap.value[1].value_Position 0; setAttr remap.value[1].value_FloatValue 0;"
        "setAttr remap.color[0].color_Position 0; setAttr remap.color[0].color_Color 0 0 0;"
        "setAttr remap.color[1].color_Position 1; setAttr remap.color[1].color_Color 1 0.5 0");
    kx::ShaderBlock& remap = linked("remap");
    auto& value = rampNode<TestRemapBlock::ValueNode>(remap, "outValue");
    ASSERT_TRUE(value.ramp.isConstant());
    // Must hold before the first entry is read below.
    ASSERT_EQ(value.ramp.getEntries().size(), 2u);
    // The entry at position 0 was given as element 1, so finding it first shows the table was
    // sorted.
    EXPECT_EQ(value.ramp.getEntries()[0].position, 0.0f);
    EXPECT_NEAR(value.calcFloat(converttest::zeroContext()), 0.25f, 1e-6f);
    (void)value.ramp.precompute();
    (void)value.ramp.precompute();
    // If precompute added to the table instead of rebuilding it, the two extra calls would leave
    // six entries.
    EXPECT_EQ(value.ramp.getEntries().size(), 2u);
    EXPECT_NEAR(value.calcFloat(converttest::zeroContext()), 0.25f, 1e-6f);
    // The entry colours are host colour constants, which carry alpha 0, so the result's alpha is 0
    // as well.
    sctest::expectColorNear(remap.getOutputNode("outColor")->evalColor(converttest::zeroContext()),
                            kx::Color(0.25f, 0.125f, 0, 0));
}

TEST_F(RampLink, ARampWithoutEntriesGivesZeroAndBlack) {
    vel("createNode remapValue -n remap; setAttr remap.inputValue 0.5");
    kx::ShaderBlock& remap = linked("remap");
    EXPECT_EQ(remap.getOutputNode("outValue")->calcFloat(converttest::zeroContext()), 0.0f);
    sctest::expectColorNear(remap.getOutputNode("outColor")->evalColor(converttest::zeroContext()),
                            kx::Color(0, 0, 0, 0));
}

TEST_F(RampLink, EntriesFedPerSampleAreEvaluatedAtEachSample) {
    vel("createNode kxrUtility -n util; addAttr -ln facingRatio -at float util;"
        "createNode remapValue -n remap; setAttr remap.inputValue 0.25;"
        "setAttr remap.value[0].value_Position 0; setAttr remap.value[0].value_FloatValue 0;"
        "setAttr remap.value[1].value_Position 1; connectAttr util.facingRatio remap.value[1].value_FloatValue");
    kx::ShaderBlock& remap = linked("remap");
    auto& value = rampNode<TestRemapBlock::ValueNode>(remap, "outValue");
    // One connected member is enough to make the whole ramp non-constant, and no precomputed table
    // is kept then.
    EXPECT_FALSE(value.ramp.isConstant());
    EXPECT_TRUE(value.ramp.getEntries().empty());
    sctest::HandContext hand(nullptr, nullptr, sctest::V3(0, 0, 0));
    // Of unit length, since 0.36 + 0.64 = 1, and tilted away from the axes.
    hand.hit.normal = sctest::V3(0.6f, 0.0f, 0.8f);
    const float facing = block("util").getOutputNode("facingRatio")->calcFloat(hand.context);
    // A ratio of 0 would make the next check pass for an empty ramp too.
    EXPECT_GT(facing, 0.0f);
    // The ramp rises from 0 at position 0 to the sampled ratio at position 1, so a quarter of the
    // way along it gives a quarter of the ratio.
    EXPECT_NEAR(value.calcFloat(hand.context), 0.25f * facing, 1e-6f);
}

TEST_F(RampLink, ARampInputOfAnotherTypeFailsTheLink) {
    vel("createNode kxrUtility -n util; addAttr -ln value -at float util");
    const kx::ShaderBlock& util = block("util");
    // A ramp that belongs to no block, so link can be called directly and its return value
    // checked.
    kx::VexaFloatRampAttribute ramp;
    // The input "value" exists but is a plain float, not the array of compounds that a ramp reads.
    std::string log = logOf([&] { EXPECT_FALSE(ramp.link("value", const_cast<kx::ShaderBlock&>(util))); });
    EXPECT_NE(log.find("Link Error: Type mismatch"), std::string::npos) << log;
    log = logOf([&] { EXPECT_FALSE(ramp.link("missing", const_cast<kx::ShaderBlock&>(util))); });
    EXPECT_NE(log.find("Link Error: Input missing not found"), std::string::npos) << log;
}

} // namespace
