// The arithmetic utility blocks: exact values per node, the Secondary
// slots, and each node's bounds against brute-force sampling of varying
// inputs.
#include "UtilityTest.h"

#include <cfloat>
#include <string>
#include <vector>

namespace {

using utilitytest::expectColor;
using utilitytest::expectVec3;
using utilitytest::Hit;
using utilitytest::UtilityTest;
using utilitytest::V3;
using utilitytest::zeroContext;

using ArithmeticNodes = UtilityTest;

// Operation 1 adds, 2 subtracts the later elements from the first (5 - 2 - 1 = 2), 3 averages and
// 0 gives zero. A single element under operation 2 stays 7, so the first element is the starting
// value and is not itself subtracted from 0.
TEST_F(ArithmeticNodes, PlusMinusAverageSumsSubtractsAndAveragesInListOrder) {
    struct Case {
        int operation;
        std::vector<float> elements;
        float expected;
    };
    const std::vector<Case> cases = {
        {2, {7}, 7},  {2, {5, 2, 1}, 2}, {3, {1, 2, 3}, 2}, {1, {1, 2, 3}, 6},
        {0, {1, 2, 3}, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The nodes of all cases stay in one scene, so each needs a name of its own.
        const std::string name = "pma" + std::to_string(i);
        std::string script = "createNode plusMinusAverage -n " + name + "; setAttr " + name + ".operation " +
                             std::to_string(cases[i].operation) + ";";
        // One number feeds the scalar list and the x and z of the vector list. The y elements are
        // 0, so y shows whether a component picks up its neighbour's sum.
        for (size_t e = 0; e < cases[i].elements.size(); ++e) {
            const std::string v = std::to_string(cases[i].elements[e]);
            const std::string at = "[" + std::to_string(e) + "]";
            script += "setAttr " + name + ".input1D" + at + " " + v + ";";
            script += "setAttr " + name + ".input3D" + at + " " + v + " 0 " + v + ";";
        }
        vel(script);
        const float x = cases[i].expected;
        // The scalar and the vector output of a node are separate nodes with lists of their own,
        // hence both are read in each case.
        EXPECT_FLOAT_EQ(output(name, "output1D").calcFloat(zeroContext()), x) << "case " << i;
        expectVec3(output(name, "output3D").calcVec3(zeroContext()), V3(x, 0, x));
        expectVec3(output(name, "output3D").calcVec3Secondary(zeroContext()), V3(x, 0, x));
    }
}

TEST_F(ArithmeticNodes, PlusMinusAverageOfVectorsOfTwo) {
    // Both elements are the hit's UV.
    vel("createNode samplerInfo -n si; createNode plusMinusAverage -n pma; setAttr pma.operation 1;"
        "connectAttr si.uvCoord pma.input2D[0]; connectAttr si.uvCoord pma.input2D[1]");
    // The second argument sets the hit's u and leaves v at 0, so two connected elements add up to
    // (0.5, 0).
    Hit hit(1.0f, 0.25f);
    const kx::Vec2<float> sum = output("pma", "output2D").calcVec2(hit.context());
    EXPECT_FLOAT_EQ(sum.x, 0.5f);
    EXPECT_FLOAT_EQ(sum.y, 0.0f);
    // Starts an empty scene, so that the names si and pma can be used again. References to outputs
    // taken before this call must not be used after it.
    restart();
    vel("createNode samplerInfo -n si; createNode plusMinusAverage -n pma; setAttr pma.operation 3;"
        "connectAttr si.uvCoord pma.input2D[0]; connectAttr si.uvCoord pma.input2D[1]");
    // (0.25 + 0.25) / 2 = 0.25, which differs from the sum of 0.5 and so shows that the operation
    // was read anew.
    EXPECT_FLOAT_EQ(output("pma", "output2D").calcVec2(hit.context()).x, 0.25f);
}

TEST_F(ArithmeticNodes, PlusMinusAverageWithoutElementsGivesZeroValueAndBounds) {
    // Operation 3 is the delicate one: it divides by the number of elements, and 0 / 0 would be
    // NaN, which fails the comparisons below. The bounds must be 0 as well, since a minimum or
    // maximum taken over no elements could otherwise keep its starting value.
    for (int operation : {0, 1, 2, 3}) {
        const std::string name = "empty" + std::to_string(operation);
        vel("createNode plusMinusAverage -n " + name + "; setAttr " + name + ".operation " +
            std::to_string(operation));
        const kx::ShaderNode& out = output(name, "output1D");
        EXPECT_EQ(out.calcFloat(zeroContext()), 0.0f) << operation;
        EXPECT_EQ(out.minFloat(), 0.0f) << operation;
        EXPECT_EQ(out.maxFloat(), 0.0f) << operation;
        expectVec3(output(name, "output3D").minVec3(), V3(0, 0, 0));
        expectVec3(output(name, "output3D").maxVec3(), V3(0, 0, 0));
    }
}

TEST_F(ArithmeticNodes, MultiplyDivideOperations) {
    struct Case {
        int operation;
        V3 a, b, expected;
    };
    // Operation 1 multiplies, 2 divides, 3 raises to a power and 0 passes input1 on. The
    // components are worked out separately: 2 to the powers 3, 0 and 0.5 gives 8, 1 and 1.414. The
    // result for a zero divisor ignores the dividend's sign, so -3 / 0 also gives plus 1000000.
    const std::vector<Case> cases = {
        {1, {4, 6, 8}, {2, 0, -4}, {8, 0, -32}},
        // A zero divisor gives 1000000, also for 0 / 0.
        {2, {4, 6, 8}, {2, 0, 4}, {2, 1000000, 2}},
        {2, {0, -3, 1}, {0, 0, 0.5f}, {1000000, 1000000, 2}},
        {3, {2, 2, 2}, {3, 0, 0.5f}, {8, 1, std::sqrt(2.0f)}},
        {0, {4, 6, 8}, {2, 0, 4}, {4, 6, 8}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string name = "md" + std::to_string(i);
        vel("createNode multiplyDivide -n " + name + "; setAttr " + name + ".operation " +
            std::to_string(c.operation) + "; setAttr " + name + ".input1 " + std::to_string(c.a.x) + " " +
            std::to_string(c.a.y) + " " + std::to_string(c.a.z) + "; setAttr " + name + ".input2 " +
            std::to_string(c.b.x) + " " + std::to_string(c.b.y) + " " + std::to_string(c.b.z));
        const kx::ShaderNode& out = output(name, "output");
        SCOPED_TRACE("case " + std::to_string(i));
        expectVec3(out.calcVec3(zeroContext()), c.expected);
        expectVec3(out.calcVec3Secondary(zeroContext()), c.expected);
        // Constant inputs bound the output at its value.
        expectVec3(out.minVec3(), c.expected);
        expectVec3(out.maxVec3(), c.expected);
    }
}

TEST_F(ArithmeticNodes, MultiplyDivideReadsAnOperationThatVariesPerSample) {
    // The facing ratio truncates to 1 (multiply) head-on and to 0 (none) at a
    // slant.
    vel("createNode samplerInfo -n si; createNode multiplyDivide -n md; setAttr md.input1 2 3 4;"
        "setAttr md.input2 10 10 10; connectAttr si.facingRatio md.operation");
    // One linked node serves both hits, so an operation read once at link time would give the same
    // result for the two and fail.
    const kx::ShaderNode& out = output("md", "output");
    // A ratio of 0.5 tells truncation from rounding up: it becomes 0, which returns input1, where
    // rounding up would give 1 and multiply.
    Hit headOn(1.0f), slant(0.5f);
    expectVec3(out.calcVec3(headOn.context()), V3(20, 30, 40));
    expectVec3(out.calcVec3(slant.context()), V3(2, 3, 4));
    expectVec3(out.calcVec3Secondary(headOn.context()), V3(20, 30, 40));
    expectVec3(out.calcVec3Secondary(slant.context()), V3(2, 3, 4));
}

TEST_F(ArithmeticNodes, AMistypedInputFailsTheLinkWithTheLinkError) {
    // A float plug named after an implicit two-float value: its channel is
    // that value, which the float input cannot take.
    vel("createNode samplerInfo -n si; addAttr -ln pixelCenter -at \"float\" si; createNode condition -n cond;"
        "connectAttr si.pixelCenter cond.firstTerm");
    // block() converts the node without linking it, which leaves the link to be run below, where
    // its log and result can be seen.
    kx::ShaderBlock* cond = block("cond");
    ASSERT_NE(cond, nullptr);
    // Starts as true so that the check below also fails if the call never takes place.
    bool linked = true;
    const std::string log = logOf([&] { linked = cond->link(); });
    EXPECT_FALSE(linked);
    // The message gives the type the input wants first and the type of its source second.
    EXPECT_NE(log.find("Link Error: Type mismatch when linking attribute firstTerm in cond (Float to Vec2)"),
              std::string::npos)
        << log;
}

TEST_F(ArithmeticNodes, ReverseSetRangeAndGammaCorrectValues) {
    // The setRange x component works out as 2 + (5 - 0) / 10 * (4 - 2) = 3. Its z value -1 lies
    // below the old range and is carried on in a straight line to -10 instead of being held at the
    // minimum. For gammaCorrect the exponent is 1 / gamma, so 0.25 with gamma 0.5 becomes 0.25
    // squared, 0.0625.
    vel("createNode reverse -n rev; setAttr rev.input 0.2 1 3;"
        "createNode setRange -n sr; setAttr sr.value 5 0 -1; setAttr sr.oldMin 0 0 0; setAttr sr.oldMax 10 1 1;"
        "setAttr sr.min 2 0 0; setAttr sr.max 4 1 10;"
        "createNode gammaCorrect -n gc; setAttr gc.value 0.5 -0.5 0.25; setAttr gc.gamma 0 1 0.5");
    // 1 - 3 = -2 is kept: reverse does not clamp inputs above 1.
    expectVec3(output("rev", "output").calcVec3(zeroContext()), V3(0.8f, 0, -2));
    expectVec3(output("rev", "output").calcVec3Secondary(zeroContext()), V3(0.8f, 0, -2));
    // With a constant input the lower bound is the value itself, including the negative component.
    expectVec3(output("rev", "output").minVec3(), V3(0.8f, 0, -2));
    expectVec3(output("sr", "outValue").calcVec3(zeroContext()), V3(3, 0, -10));
    // Gamma 0 acts as 0.1 (the value to the power 10), a negative value as 0;
    // the alpha is 1 whatever the inputs.
    expectColor(output("gc", "outValue").calcColor(zeroContext()),
                kx::Color(std::pow(0.5f, 10.0f), 0, 0.0625f, 1), 1e-6f);
    expectColor(output("gc", "outValue").calcColorSecondary(zeroContext()),
                kx::Color(std::pow(0.5f, 10.0f), 0, 0.0625f, 1), 1e-6f);
}

TEST_F(ArithmeticNodes, SetRangeWithAnEmptyOldRangeDividesAsFloatsDo) {
    // The old range is left at its defaults and has no width. The three values then divide 0, 1
    // and -1 by zero, which gives NaN, plus infinity and minus infinity. Later tests use the NaN
    // case as a source, so a guard added to setRange would change what they test.
    vel("createNode setRange -n sr; setAttr sr.value 0 1 -1; setAttr sr.max 1 1 1");
    const V3 v = output("sr", "outValue").calcVec3(zeroContext());
    EXPECT_TRUE(std::isnan(v.x));
    EXPECT_TRUE(std::isinf(v.y) && v.y > 0);
    EXPECT_TRUE(std::isinf(v.z) && v.z < 0);
}

TEST_F(ArithmeticNodes, ClampTakesMinFirstAndKeepsTheInputsAlpha) {
    // min above max in every channel: below min gives min, anything else max;
    // the NaN of an empty old range counts as below min.
    vel("createNode setRange -n nan;"
        "createNode clamp -n cl; setAttr cl.min 0.6 0.6 0.6; setAttr cl.max 0.4 0.4 0.4; setAttr cl.input 0.1 0.5 0.9;"
        "createNode clamp -n cn; setAttr cn.min 0.2 0.2 0.2; setAttr cn.max 0.8 0.8 0.8;"
        "connectAttr nan.outValueX cn.inputX; setAttr cn.inputY 1.5; setAttr cn.inputZ 0.5");
    // 0.1 and 0.5 lie below the minimum 0.6 and become 0.6. 0.9 does not, and is then above the
    // maximum 0.4, so it becomes 0.4. Testing the maximum first would turn 0.5 into 0.4.
    const kx::Color c = output("cl", "output").calcColor(zeroContext());
    // Passing the result's own alpha as the expected one leaves alpha out of this comparison. It
    // is tested on its own at the end.
    expectColor(c, kx::Color(0.6f, 0.6f, 0.4f, c.a));
    // Here the whole colour is compared, alpha included.
    expectColor(output("cl", "output").calcColorSecondary(zeroContext()), c);
    const kx::Color n = output("cn", "output").calcColor(zeroContext());
    // The NaN in x becomes the minimum 0.2, 1.5 is cut to 0.8, and 0.5 lies inside the range and
    // is kept.
    expectColor(n, kx::Color(0.2f, 0.8f, 0.5f, n.a));

    // The alpha passes unchanged: a vector input carries alpha 0.
    vel("createNode reverse -n rv; setAttr rv.input 0.5 0.5 0.5; createNode clamp -n ca; setAttr ca.max 1 1 1;"
        "connectAttr rv.output ca.input");
    // An alpha of 0 comes through although the colour channels are clamped to their own limits.
    expectColor(output("ca", "output").calcColor(zeroContext()), kx::Color(0.5f, 0.5f, 0.5f, 0));
}

// Operations 0 to 5 are equal, not equal, greater, greater or equal, less, and less or equal.
// Plain float comparisons would answer NaN the other way round for four of them: "not equal" would
// hold, and "equal", "less" and "less or equal" would not. An implementation written with the bare
// operators therefore fails the NaN rows.
TEST_F(ArithmeticNodes, ConditionComparesAndTreatsNotANumberAsTheHostDoes) {
    struct Case {
        int operation;
        float a, b;
        bool nanFirst;
        int expected; // 1 true colour, 0 false colour, -1 black
    };
    const std::vector<Case> cases = {
        {0, 1, 1, false, 1},  {0, 1, 2, false, 0}, {1, 1, 2, false, 1}, {2, 3, 2, false, 1}, {2, 2, 2, false, 0},
        {3, 2, 2, false, 1},  {4, 1, 2, false, 1}, {4, 2, 2, false, 0}, {5, 2, 2, false, 1}, {6, 1, 1, false, -1},
        {-1, 1, 1, false, -1},
        // NaN: equal, less than and less or equal hold; the others do not.
        {0, 0, 1, true, 1},   {1, 0, 1, true, 0},  {2, 0, 1, true, 0},  {3, 0, 1, true, 0},  {4, 0, 1, true, 1},
        {5, 0, 1, true, 1},   {6, 0, 1, true, -1},
    };
    // The host's enum refuses operations outside 0 to 5; an int attribute
    // passes them on.
    vel("createNode setRange -n nan; createNode displayLayer -n op6; setAttr op6.displayType 6;"
        "createNode displayLayer -n opMinus1; setAttr opMinus1.displayType -1");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string name = "cond" + std::to_string(i);
        // The two values outside the enum arrive through connections, the others are set directly.
        const std::string operation =
            c.operation == 6    ? "connectAttr op6.displayType " + name + ".operation"
            : c.operation == -1 ? "connectAttr opMinus1.displayType " + name + ".operation"
                                : "setAttr " + name + ".operation " + std::to_string(c.operation);
        // The two colours differ in red and blue and share green, so a wrong branch shows in two
        // channels.
        std::string script = "createNode condition -n " + name + "; " + operation + "; setAttr " + name +
                             ".secondTerm " + std::to_string(c.b) +
                             "; setAttr " + name + ".colorIfTrue 1 0.5 0; setAttr " + name +
                             ".colorIfFalse 0 0.5 1;";
        // A NaN cannot be written into the script as a number, so it comes from a setRange with an
        // empty old range, where 0 / 0 is computed. The case's own first value is not used then.
        script += c.nanFirst ? "connectAttr nan.outValueX " + name + ".firstTerm"
                             : "setAttr " + name + ".firstTerm " + std::to_string(c.a);
        vel(script);
        const kx::ShaderNode& out = output(name, "outColor");
        const kx::Color got = out.calcColor(zeroContext());
        SCOPED_TRACE("case " + std::to_string(i));
        // Black for an unknown operation includes alpha 0, so here all four channels are compared.
        if (c.expected < 0) {
            expectColor(got, kx::Color(0, 0, 0, 0));
        } else {
            // Alpha is taken from the result and thereby left out, because this test is about
            // which colour is chosen.
            const kx::Color want = c.expected ? kx::Color(1, 0.5f, 0, got.a) : kx::Color(0, 0.5f, 1, got.a);
            expectColor(got, want);
        }
        expectColor(out.calcColorSecondary(zeroContext()), got);
    }
}

TEST_F(ArithmeticNodes, ContrastCurveAndItsLinearSecondaryForm) {
    struct Case {
        float value, contrast, bias, expected;
    };
    const float lowBias = 0.001f;
    // The curve up to the bias. The constant -0.6931 is the logarithm of 0.5, so with a bias of
    // 0.5 the exponent is just the contrast: 0.25 with contrast 2 gives 0.5 * (0.25 / 0.5) squared
    // = 0.125. At v equal to the bias the power is 1 and the result 0.5.
    const auto lower = [&](float v, float c) {
        return 0.5f * std::pow(v / lowBias, c * -0.6931f / std::log(lowBias));
    };
    // The curve above the bias, mirrored from the top. The factor 1 / bias - 1 is 1 for a bias of
    // 0.5, so 0.75 with contrast 2 gives 1 - 0.5 * (0.25 / 0.5) squared = 0.875. It too gives 0.5
    // at the bias, so the two halves meet there.
    const auto upper = [&](float v, float c) {
        return 1.0f - 0.5f * std::pow((1.0f - v) / (1.0f - lowBias),
                                      (1.0f / lowBias - 1.0f) * c * -0.6931f / std::log(lowBias));
    };
    // The values 0 and -1 both expect 0: a negative base with a fractional exponent would be NaN,
    // so input below zero has to be caught before the power. The two replaced-bias rows land on
    // different sides of 0.001, since 0.0005 is below it and 0.5 above.
    const std::vector<Case> cases = {
        {0.75f, 2, 0.5f, 0.875f},
        {0.5f, 2, 0.5f, 0.5f},
        {0.25f, 2, 0.5f, 0.125f},
        {0, 2, 0.5f, 0},
        {-1, 2, 0.5f, 0},
        // A bias of 0 or 1 becomes 0.001.
        {0.0005f, 2, 0, lower(0.0005f, 2)},
        {0.5f, 2, 1, upper(0.5f, 2)},
        // A contrast within 0.001 of 1 always takes the lower branch.
        {0.75f, 1.0005f, 0.5f, 0.5f * std::pow(1.5f, 1.0005f * -0.6931f / std::log(0.5f))},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string name = "ct" + std::to_string(i);
        // to_string writes six decimals, which is enough for the smallest value used, 0.0005, and
        // for the contrast 1.0005.
        const std::string v = std::to_string(c.value), k = std::to_string(c.contrast), b = std::to_string(c.bias);
        vel("createNode contrast -n " + name + "; setAttr " + name + ".value " + v + " " + v + " " + v + "; setAttr " +
            name + ".contrast " + k + " " + k + " " + k + "; setAttr " + name + ".bias " + b + " " + b + " " + b);
        const kx::ShaderNode& out = output(name, "outValue");
        SCOPED_TRACE("case " + std::to_string(i));
        // The three components get the same inputs, so one of them is checked per quantity: x for
        // the curve, y for the secondary form and z for the bound.
        EXPECT_NEAR(out.calcVec3(zeroContext()).x, c.expected, 2e-4f);
        // Secondary: 0.5 - B C + V C, with the bias as given.
        const float linear = 0.5f - c.bias * c.contrast + c.value * c.contrast;
        EXPECT_NEAR(out.calcVec3Secondary(zeroContext()).y, linear, 1e-5f);
        // The bounds are those of the linear form and not of the curve, so with constant inputs
        // they equal the secondary value.
        EXPECT_NEAR(out.minVec3().z, linear, 1e-5f);
    }
}

TEST_F(ArithmeticNodes, BlendColorsExtrapolatesAllFourChannels) {
    // color1 comes from an HSV conversion (alpha 1), color2 is a host colour
    // constant (alpha 0).
    vel("createNode hsvToRgb -n grey; setAttr grey.inHsv 0 0 0.4;"
        "createNode blendColors -n bc; setAttr bc.color2 1 0.5 0; setAttr bc.blender 1.5;"
        "connectAttr grey.outRgb bc.color1");
    const kx::ShaderNode& out = output("bc", "output");
    // The blend is blender * color1 + (1 - blender) * color2. A blender of 1.5 gives weights of
    // 1.5 and -0.5, so red is 0.6 - 0.5 = 0.1. Alpha is 1.5 * 1 - 0.5 * 0 = 1.5, which shows that
    // neither the blender nor the result is clamped.
    const kx::Color want(1.5f * 0.4f - 0.5f, 1.5f * 0.4f - 0.25f, 1.5f * 0.4f, 1.5f);
    expectColor(out.calcColor(zeroContext()), want);
    expectColor(out.calcColorSecondary(zeroContext()), want);
}

TEST_F(ArithmeticNodes, VectorProductOperations) {
    struct Case {
        int operation;
        bool normalize;
        V3 a, b, expected;
    };
    // The dot product fills all three components: 2 * 3 = 6. Normalising reduces it to the sign,
    // since the vectors are parallel or opposed. The cross product of parallel vectors is zero and
    // must stay zero when normalised, where dividing by its length would give NaN. The vector (3,
    // 0, 4) has length 5 and becomes (0.6, 0, 0.8).
    const std::vector<Case> cases = {
        {1, true, {2, 0, 0}, {3, 0, 0}, {1, 1, 1}},
        {1, false, {2, 0, 0}, {3, 0, 0}, {6, 6, 6}},
        {1, true, {-2, 0, 0}, {3, 0, 0}, {-1, -1, -1}},
        {2, true, {2, 0, 0}, {3, 0, 0}, {0, 0, 0}},
        {2, false, {2, 0, 0}, {0, 3, 0}, {0, 0, 6}},
        {2, true, {2, 0, 0}, {0, 3, 0}, {0, 0, 1}},
        {0, true, {3, 0, 4}, {0, 0, 0}, {0.6f, 0, 0.8f}},
        {0, false, {3, 0, 4}, {0, 0, 0}, {3, 0, 4}},
        // The default matrix is the identity.
        {3, false, {3, 0, 4}, {0, 0, 0}, {3, 0, 4}},
        {4, true, {3, 0, 4}, {0, 0, 0}, {0.6f, 0, 0.8f}},
        // An unknown operation (fed by a connection) writes zero.
        {5, false, {3, 0, 4}, {1, 1, 1}, {0, 0, 0}},
        {-2, true, {3, 0, 4}, {1, 1, 1}, {0, 0, 0}},
    };
    // The host's enum refuses such values; an int attribute passes them on.
    vel("createNode displayLayer -n op5; setAttr op5.displayType 5;"
        "createNode displayLayer -n opMinus2; setAttr opMinus2.displayType -2");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string name = "vp" + std::to_string(i);
        // Anything outside 0 to 4 is fed by a connection from one of the two layer nodes, chosen
        // by its sign.
        const std::string operation = c.operation >= 0 && c.operation <= 4
                                          ? "setAttr " + name + ".operation " + std::to_string(c.operation)
                                          : "connectAttr " + std::string(c.operation < 0 ? "opMinus2" : "op5") + ".displayType " + name +
                                                ".operation";
        vel("createNode vectorProduct -n " + name + "; " + operation + "; setAttr " + name + ".normalizeOutput " + (c.normalize ? "1" : "0") + "; setAttr " + name + ".input1 " +
            std::to_string(c.a.x) + " " + std::to_string(c.a.y) + " " + std::to_string(c.a.z) + "; setAttr " + name +
            ".input2 " + std::to_string(c.b.x) + " " + std::to_string(c.b.y) + " " + std::to_string(c.b.z));
        const kx::ShaderNode& out = output(name, "output");
        SCOPED_TRACE("case " + std::to_string(i));
        expectVec3(out.calcVec3(zeroContext()), c.expected);
        expectVec3(out.calcVec3Secondary(zeroContext()), c.expected);
    }
    // Unbounded.
    EXPECT_EQ(output("vp0", "output").minVec3().x, -FLT_MAX);
    // vp0 is the normalised dot product of the first case. Its value is 1, yet its bounds span the
    // whole float range, because this node does not derive them from its inputs.
    EXPECT_EQ(output("vp0", "output").maxVec3().z, FLT_MAX);
}

// Varying sources with known ranges: "fa" moves between its two colours with
// the facing ratio, "ub" between its ramp's two colours with the hit's x.
const char* const kSources =
    "createNode samplerInfo -n si;"
    "createNode blendColors -n fa; setAttr fa.color1 0.5 1 2; setAttr fa.color2 2 0.25 3;"
    "connectAttr si.facingRatio fa.blender;"
    "createNode remapValue -n ub; connectAttr si.pointWorldX ub.inputValue;"
    "setAttr ub.color[0].color_Position 0; setAttr ub.color[0].color_Color 1 0.5 0.2;"
    "setAttr ub.color[1].color_Position 1; setAttr ub.color[1].color_Color 3 2 0.4;";

// One network around the node under test. Its script may use the nodes si, fa and ub, and the
// sampling reads the named output of the named node.
struct BoundCase {
    const char* network; // built after kSources
    const char* node;
    const char* output;
};

// Every sample of the grid lies within the output's bounds (colours: r, g
// and b).
void expectWithinBounds(const kx::ShaderNode& out, const std::string& label) {
    // Chooses which evaluation and which pair of bounds to compare. Types other than float and
    // colour are taken as vectors of three, so a case has to name an output of one of these three
    // types.
    const int32_t type = out.getType().simpleId();
    for (int i = 0; i <= 10; ++i) {
        for (int j = 0; j <= 10; ++j) {
            // The two hit values move independently over an 11 by 11 grid, which brings the
            // extremes of both sources together in its corners: 121 hits per network.
            Hit hit(static_cast<float>(i) / 10.0f, static_cast<float>(j) / 10.0f);
            const std::string at = label + " at facing " + std::to_string(i) + "/10, u " + std::to_string(j) + "/10";
            // Allows for rounding, since at the grid's corners a sample can lie exactly on a bound
            // that was computed along another path.
            const float eps = 1e-4f;
            if (type == kx::ShaderTypeFloat) {
                const float v = out.calcFloat(hit.context());
                EXPECT_GE(v, out.minFloat() - eps) << at;
                EXPECT_LE(v, out.maxFloat() + eps) << at;
            } else if (type == kx::ShaderTypeColor) {
                const kx::Color v = out.calcColor(hit.context()), lo = out.minColor(), hi = out.maxColor();
                // r, g and b: the ramps' entry colours bound with alpha 1
                // whatever alpha the entries carry.
                for (int k = 0; k < 3; ++k) {
                    // Reaches green and blue by stepping on from red, so r, g and b must lie next
                    // to each other in that order in the colour.
                    EXPECT_GE((&v.r)[k], (&lo.r)[k] - eps) << at << " channel " << k;
                    EXPECT_LE((&v.r)[k], (&hi.r)[k] + eps) << at << " channel " << k;
                }
            } else {
                const V3 v = out.calcVec3(hit.context()), lo = out.minVec3(), hi = out.maxVec3();
                for (uint16_t k = 0; k < 3; ++k) {
                    EXPECT_GE(v[k], lo[k] - eps) << at << " component " << k;
                    EXPECT_LE(v[k], hi[k] + eps) << at << " component " << k;
                }
            }
        }
    }
}

TEST_F(ArithmeticNodes, BoundsHoldEverySampleOfVaryingInputs) {
    // fa.output moves between (0.5, 1, 2) and (2, 0.25, 3), and ub.outColor between (1, 0.5, 0.2)
    // and (3, 2, 0.4). In the first case x thus lies between 0.5 + 1 = 1.5 and 2 + 3 = 5. The
    // divisor in the division case stays above zero in all components. The check asks that bounds
    // contain the samples, not that they are tight: where fa is subtracted from itself they may be
    // wider than needed.
    const std::vector<BoundCase> cases = {
        {"createNode plusMinusAverage -n n; setAttr n.operation 1; connectAttr fa.output n.input3D[0];"
         "connectAttr ub.outColor n.input3D[1]",
         "n", "output3D"},
        {"createNode plusMinusAverage -n n; setAttr n.operation 2; connectAttr fa.output n.input3D[0];"
         "connectAttr ub.outColor n.input3D[1]; connectAttr fa.output n.input3D[2]",
         "n", "output3D"},
        {"createNode plusMinusAverage -n n; setAttr n.operation 3; connectAttr fa.outputR n.input1D[0];"
         "connectAttr ub.outValue n.input1D[1]; setAttr ub.value[0].value_FloatValue 0.5",
         "n", "output1D"},
        {"createNode multiplyDivide -n n; setAttr n.operation 1; connectAttr fa.output n.input1;"
         "connectAttr ub.outColor n.input2",
         "n", "output"},
        {"createNode multiplyDivide -n n; setAttr n.operation 2; connectAttr fa.output n.input1;"
         "connectAttr ub.outColor n.input2",
         "n", "output"},
        {"createNode multiplyDivide -n n; setAttr n.operation 3; connectAttr ub.outColor n.input1;"
         "setAttr n.input2 2 0.5 3",
         "n", "output"},
        {"createNode reverse -n n; connectAttr fa.output n.input", "n", "output"},
        {"createNode clamp -n n; connectAttr fa.output n.input; setAttr n.min 0.7 0.3 0.1; connectAttr ub.outColor n.max",
         "n", "output"},
        {"createNode setRange -n n; connectAttr fa.output n.value; setAttr n.oldMin 0 0 0; setAttr n.oldMax 4 4 4;"
         "connectAttr ub.outColor n.max",
         "n", "outValue"},
        {"createNode condition -n n; connectAttr si.facingRatio n.firstTerm; setAttr n.secondTerm 0.5;"
         "setAttr n.operation 2; connectAttr fa.output n.colorIfTrue; connectAttr ub.outColor n.colorIfFalse",
         "n", "outColor"},
        {"createNode gammaCorrect -n n; connectAttr ub.outColor n.value; setAttr n.gamma 2.2 0.5 1", "n", "outValue"},
        {"createNode blendColors -n n; connectAttr fa.output n.color1; connectAttr ub.outColor n.color2;"
         "connectAttr si.facingRatio n.blender",
         "n", "output"},
        {"createNode blendColors -n n; connectAttr fa.output n.color1; connectAttr ub.outColor n.color2;"
         "setAttr n.blender 0.25",
         "n", "output"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The scripts all create si, fa, ub and n, so each case needs an empty scene.
        restart();
        vel(std::string(kSources) + cases[i].network);
        // The index is the label, because the node is called n in every case.
        expectWithinBounds(output(cases[i].node, cases[i].output), "case " + std::to_string(i));
    }
}

} // namespace
