// Host nodes as shader blocks: which attributes become constants, implicit
// inputs and references, the child overrides, arrays and the outputs.
#include "ConvertTest.h"

#include "convert/VexaNormalProxy.h"
#include "raytrace/ShaderContext.h"
#include "vexa/VAttributes.h"

#include <set>
#include <vector>

namespace {

using converttest::ConvertTest;
using converttest::kGamma22;

// Copied from the converter's own list, so the tests below follow it when it changes.
const std::vector<std::string> kStandardInputs(std::begin(kx::kStandardImplicitInputs),
                                                 std::end(kx::kStandardImplicitInputs));

// A set drops order, so comparing two of them tests which channels exist and not the sequence in
// which they were made.
std::set<std::string> inputNames(const kx::ShaderBlock& block) {
    std::set<std::string> names;
    for (const kx::ShaderChannel* channel : block.getChannels()) names.insert(channel->getName());
    return names;
}

// Adds to `node` a dynamic compound array "entries" of a float "amount" and a
// message "link".
// An array "entries" of compounds: a float "amount" and a second child
// "link", a message (a connection) or mesh data (a kind without a value).
void addEntries(const VObject& node, bool messageLink) {
    VFnNumericAttribute number;
    const VObject amount = number.create("amount", "amt", VFnNumericData::kFloat, 0.0);
    VFnMessageAttribute message;
    VFnTypedAttribute typed;
    // The two kinds lead to opposite outcomes in the array test below: a message child converts to
    // a Void member, while mesh data has no value and makes its element fail.
    const VObject link = messageLink ? message.create("link", "lnk") : typed.create("link", "lnk", VFnData::kMesh);
    VFnCompoundAttribute compound;
    const VObject entries = compound.create("entries", "ent");
    // ASSERT in a helper returns from the helper alone, and the calling test goes on. Both
    // children are attached before the compound reaches the node, so the single addAttribute call
    // brings in the whole tree.
    ASSERT_TRUE(compound.addChild(amount));
    ASSERT_TRUE(compound.addChild(link));
    // The compound is the array and its children are not, hence plug names such as
    // entries[0].amount.
    ASSERT_TRUE(compound.setArray(true));
    ASSERT_TRUE(VFnDependencyNode(node).addAttribute(entries));
}

TEST_F(ConvertTest, ANodeWithoutInputsOfItsOwnGetsTheStandardInputsTheirOutputsAndMessage) {
    // A time node has one attribute of its own beside the base node's.
    vel("createNode time -n clock");
    const kx::ShaderBlock& clock = block("clock");
    std::set<std::string> expected(kStandardInputs.begin(), kStandardInputs.end());
    // The first two come from the base node and the third is the time node's own.
    expected.insert({"caching", "nodeState", "outTime"});
    // Equality also fails on a surplus name, so an attribute that starts to convert by mistake
    // shows up here. "message" is not among the inputs, although it has an output further down.
    EXPECT_EQ(inputNames(clock), expected);
    for (const std::string& input : kStandardInputs) {
        const kx::ShaderChannel* channel = clock.getChannel(input);
        // The world normal goes through a proxy channel of its own, so the check for an implicit
        // channel does not fit it.
        if (input == "normalWorld")
            EXPECT_NE(dynamic_cast<const kx::VexaNormalProxyChannel*>(channel), nullptr);
        else
            EXPECT_NE(dynamic_cast<const kx::ImplicitChannel*>(channel), nullptr) << input;
        // An input is also published as an output of the same name that passes its value on.
        EXPECT_NE(dynamic_cast<const kx::PropagationNode*>(clock.getOutputNode(input)), nullptr) << input;
    }
    EXPECT_NE(channelAs<kx::ConstantChannel>(clock, "caching"), nullptr);
    EXPECT_TRUE(clock.hasOutput("caching"));
    EXPECT_NE(dynamic_cast<const kx::VoidConstantNode*>(clock.getOutputNode("message")), nullptr);
    EXPECT_EQ(clock.getTypeCode(), kx::kVexaShaderBlockCode);
}

TEST_F(ConvertTest, AttributesBecomeImplicitConstantOrReferenceByNameAndSource) {
    // An attribute named like an implicit value, and plain floats fed from a
    // node that computes (a reference: a texture, the time node) or from a
    // source whose value the host already has (an animation curve: a
    // constant).
    vel("createNode kxrUtility -n util; createNode file -n tex; createNode time -n clock;"
        "createNode animCurveTL -n curve; currentTime 3;"
        "createNode kxrUtility -n plainUV; addAttr -ln uvCoord -at float plainUV;"
        "createNode kxrUtility -n linkedUV; addAttr -ln uvCoord -at float linkedUV;"
        "connectAttr tex.outAlpha linkedUV.uvCoord;"
        "addAttr -ln fromTime -at float util; connectAttr clock.outTime util.fromTime;"
        "addAttr -ln fromCurve -at float util; connectAttr curve.outColorR util.fromCurve;"
        "addAttr -ln fromTexture -at float util; connectAttr tex.outAlpha util.fromTexture");
    EXPECT_NE(channelAs<kx::ImplicitChannel>(block("plainUV"), "uvCoord"), nullptr);
    // A texture's own two-number "uvCoord" too; its unconnected components
    // have no channels.
    EXPECT_NE(channelAs<kx::ImplicitChannel>(block("tex"), "uvCoord"), nullptr);
    // Had the components been given channels, they would stand beside the implicit value under
    // names of their own.
    EXPECT_FALSE(block("tex").hasInput("uCoord"));
    // The attribute has the same name as in plainUV, but it is connected here, and the connection
    // wins over the name.
    const auto* linked = channelAs<kx::ReferenceChannel>(block("linkedUV"), "uvCoord");
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->getBlockName(), "tex");
    EXPECT_EQ(linked->getOutputName(), "outAlpha");

    const kx::ShaderBlock& util = block("util");
    const auto* fromTime = channelAs<kx::ReferenceChannel>(util, "fromTime");
    ASSERT_NE(fromTime, nullptr) << "the time node computes the render's time itself";
    EXPECT_EQ(fromTime->getBlockName(), "clock");
    EXPECT_EQ(fromTime->getOutputName(), "outTime");
    EXPECT_NE(channelAs<kx::ConstantChannel>(util, "fromCurve"), nullptr);
    float value = 0.0f;
    EXPECT_TRUE(util.getConstantFloat("fromCurve", value, true));
    // Read back from the host instead of written as a number, because the curve has no keys set
    // here and its value is the host's affair. The script moved the time to 3 beforehand.
    EXPECT_EQ(value, std::stof(vel("getAttr util.fromCurve")))
        << "the host's value at the current time";
    const auto* fromTexture = channelAs<kx::ReferenceChannel>(util, "fromTexture");
    ASSERT_NE(fromTexture, nullptr);
    // Comparing addresses shows that the reference leads to the block held in the table and not to
    // a second conversion of the same node.
    EXPECT_EQ(fromTexture->getBlock(), &block("tex")) << "the creator resolved the upstream block";
}

TEST_F(ConvertTest, ColourConstantsAreLinearisedWithTheGammaExponentAlphaZero) {
    vel("createNode lambert -n mat; setAttr mat.color 0.5 0.5 0.5");
    struct Case {
        float exponent;
        float expected;
    };
    // The exponent is applied to each channel: 0.5 to the power 2.2 is about 0.2176, and an
    // exponent of 1 leaves 0.5 as it is.
    for (const Case& c : {Case{kGamma22, 0.2176376f}, Case{1.0f, 0.5f}}) {
        // The exponent is given when a table is constructed, so each case needs a table of its
        // own, which converts the material afresh.
        converttest::TestBlockTable own(c.exponent);
        kx::Color color;
        ASSERT_TRUE(own.getBlock("mat")->getConstantColor("color", color, true));
        EXPECT_NEAR(color.r, c.expected, 1e-5f) << c.exponent;
        EXPECT_NEAR(color.g, c.expected, 1e-5f);
        EXPECT_NEAR(color.b, c.expected, 1e-5f);
        // Compared exactly: the alpha is set to 0 and does not come out of the power function.
        EXPECT_EQ(color.a, 0.0f);
    }
}

TEST_F(ConvertTest, ConstantKindsFollowTheAttributeKind) {
    vel("createNode file -n tex; setAttr tex.fileTextureName \"a.exr\"; setAttr tex.filterType 2;"
        "setAttr tex.alphaIsLuminance 1; setAttr tex.alphaGain 0.25; createNode transform -n t");
    // A three-component attribute named with "color" but not used as one.
    VFnNumericAttribute point;
    // createPoint makes three floats without marking them as a colour. The attribute has to be on
    // the node before block("tex") converts it.
    ASSERT_TRUE(VFnDependencyNode(hosttest::nodeNamed("tex")).addAttribute(point.createPoint("colorBias", "cbi")));
    const kx::ShaderBlock& tex = block("tex");
    struct Case {
        const char* input;
        int32_t channelType;
    };
    for (const Case& c : {Case{"fileTextureName", kx::ShaderTypeString}, Case{"filterType", kx::ShaderTypeInt},
                          Case{"alphaIsLuminance", kx::ShaderTypeBool}, Case{"alphaGain", kx::ShaderTypeFloat},
                          Case{"coverage", kx::ShaderTypeVec2}, Case{"colorGain", kx::ShaderTypeColor},
                          Case{"colorBias", kx::ShaderTypeVec3}}) {
        // The asserted cast comes first because the type is read through the pointer.
        const auto* channel = channelAs<kx::ConstantChannel>(tex, c.input);
        ASSERT_NE(channel, nullptr) << c.input;
        EXPECT_EQ(channel->getType().simpleId(), c.channelType) << c.input;
    }
    std::string name;
    EXPECT_TRUE(tex.getConstantString("fileTextureName", name, true));
    EXPECT_EQ(name, "a.exr");
    EXPECT_NE(dynamic_cast<const kx::Vec3ConstantNode*>(tex.getInputNode("colorBias")), nullptr);
    // plugShaderType answers Color for the very plug whose channel was made as Vec3 above. The two
    // answers differ on purpose in this test, so code that needs the type of a converted input has
    // to ask the channel and not the plug.
    EXPECT_EQ(kx::VexaShaderBlock::plugShaderType(hosttest::plugNamed("tex.colorBias")).simpleId(),
              kx::ShaderTypeColor);
    EXPECT_EQ(kx::VexaShaderBlock::plugShaderType(hosttest::plugNamed("t.rotateOrder")).simpleId(),
              kx::ShaderTypeInt);
}

TEST_F(ConvertTest, ConnectedColourComponentsStackOverridesOverTheParent) {
    vel("createNode lambert -n mat; setAttr mat.color 0.5 0.25 0.125;"
        "createNode file -n red; setAttr red.alphaGain 0.3; createNode file -n blue; setAttr blue.alphaGain 0.7;"
        "connectAttr red.outAlpha mat.colorR");
    {
        // The inner scope ends the life of this reference before the table that owns the block is
        // replaced below.
        const kx::ShaderBlock& mat = block("mat");
        // With one component connected, the constant moves to the name colorPARENT, and "color"
        // becomes an override that puts colorR over it. Readers go on asking for "color" and need
        // not know of the change.
        EXPECT_NE(channelAs<kx::ConstantChannel>(mat, "colorPARENT"), nullptr);
        EXPECT_NE(channelAs<kx::ColorOverrideChannel>(mat, "color"), nullptr);
        EXPECT_NE(channelAs<kx::ReferenceChannel>(mat, "colorR"), nullptr);
        EXPECT_FALSE(mat.hasInput("colorG")) << "an unconnected component is its parent's";
    }
    vel("connectAttr blue.outAlpha mat.colorB");
    // The old table would return its cached block, made before blue was connected. A new table
    // converts the material again, and the exponent of 1 keeps the constant 0.25 unchanged for the
    // green check.
    table = std::make_unique<converttest::TestBlockTable>(1.0f);
    kx::ShaderBlock& mat = linked("mat");
    EXPECT_NE(channelAs<kx::ConstantChannel>(mat, "colorPARENT"), nullptr);
    // Two connected components need two overrides. The longer name belongs to the one in the
    // middle, between the constant and the "color" that readers ask for.
    EXPECT_NE(channelAs<kx::ColorOverrideChannel>(mat, "colorPARENTPARENTPARENT"), nullptr);
    EXPECT_NE(channelAs<kx::ColorOverrideChannel>(mat, "color"), nullptr);
    EXPECT_NE(channelAs<kx::ReferenceChannel>(mat, "colorB"), nullptr);
    // Red and blue come from the alpha gains of the two file nodes, 0.3 and 0.7, in place of the
    // constant's 0.5 and 0.125. Green falls through both overrides to the constant.
    const kx::Color color = mat.getOutputNode("color")->evalColor(converttest::zeroContext());
    EXPECT_FLOAT_EQ(color.r, 0.3f);
    EXPECT_FLOAT_EQ(color.g, 0.25f);
    EXPECT_FLOAT_EQ(color.b, 0.7f);
}

TEST_F(ConvertTest, ArraysKeepTheirElementsAndAFailingElementLeavesNoArray) {
    // Writing elements 0 and 3 creates just those two and leaves a gap at 1 and 2.
    vel("createNode remapValue -n empty; createNode remapValue -n ramp;"
        "setAttr ramp.value[0].value_Position 0.5; setAttr ramp.value[3].value_FloatValue 1");
    // An array without elements still gets a channel, so a reader can tell an empty array from a
    // missing input.
    const auto* none = channelAs<kx::ArrayChannel>(block("empty"), "value");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->size(), 0u);
    const kx::ShaderBlock& ramp = block("ramp");
    const auto* two = channelAs<kx::ArrayChannel>(ramp, "value");
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(two->size(), 2u) << "physical elements";
    // getElement counts physical elements while channel names carry the logical index, so position
    // 1 is value[3]. The array refers to the same channel object that the block lists by name.
    EXPECT_EQ(two->getElement(1), ramp.getChannel("value[3]"));
    EXPECT_TRUE(ramp.hasInput("value[3].value_FloatValue")) << testing::PrintToString(inputNames(ramp));

    // Each element's mesh-data child has no value: no element converts.
    vel("createNode kxrUtility -n holder");
    // The attribute must exist before the setAttr calls below can create its elements.
    addEntries(hosttest::nodeNamed("holder"), false);
    vel("setAttr holder.entries[0].amount 2; setAttr holder.entries[1].amount 3");
    kx::ShaderBlock& holder = linked("holder");
    // The failure travels upwards: the mesh child has no value, so its element is not made, and
    // without the element there is no array, neither as an input nor as an output.
    EXPECT_FALSE(holder.hasInput("entries"));
    EXPECT_FALSE(holder.hasInput("entries[0]"));
    EXPECT_FALSE(holder.hasOutput("entries"));
    // What converted before the failure stays an input of its own, referred
    // to by nothing but its own pass-through output.
    float amount = 0.0f;
    // "amount" is the first child of the compound and is converted before the mesh child fails,
    // which is why it is left behind.
    EXPECT_TRUE(holder.getConstantFloat("entries[0].amount", amount, true));
    EXPECT_EQ(amount, 2.0f);
    EXPECT_NE(holder.getOutputNode("entries[0].amount"), nullptr);

    // A connection child left unconnected is a Void member: the elements and
    // the array stay whole, of the type a switch links them as.
    vel("createNode kxrUtility -n links");
    addEntries(hosttest::nodeNamed("links"), true);
    vel("setAttr links.entries[0].amount 2; setAttr links.entries[1].amount 3");
    kx::ShaderBlock& links = linked("links");
    const auto* whole = channelAs<kx::ArrayChannel>(links, "entries");
    ASSERT_NE(whole, nullptr) << testing::PrintToString(inputNames(links));
    EXPECT_EQ(whole->size(), 2u);
    // Taken from element 1 to show that the Void member is made for later elements too, and not
    // for the first alone.
    const auto* link = channelAs<kx::ConstantChannel>(links, "entries[1].link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->getType().simpleId(), kx::ShaderTypeVoid);
    // Built by hand with the members in the order of the compound's children, float first and then
    // the connection. Member order is part of the type, so swapping the two addMember calls would
    // describe another compound.
    kx::ShaderType element = kx::ShaderType::makeCompound();
    element.addMember(kx::ShaderType(kx::ShaderTypeFloat));
    element.addMember(kx::ShaderType(kx::ShaderTypeVoid));
    EXPECT_TRUE(kx::ShaderType::makeArrayOf(element).isCompatible(whole->getType()));
}

TEST_F(ConvertTest, AttributesAlreadyConvertedAreNotConvertedAgain) {
    vel("createNode kxrUtility -n util; addAttr -ln facingRatio -at float util");
    // The log is taken around the table's first request for the node, which is when the conversion
    // runs.
    std::string log = logOf([&] { (void)block("util"); });
    EXPECT_EQ(log.find("Duplicate attribute"), std::string::npos) << log;
    // A child reached again through a second walk of its parent is a duplicate.
    kx::ShaderBlock& util = block("util");
    log = logOf([&] {
        // The using-declarations let the test construct this block and call convertPlug directly,
        // which the table does not offer.
        struct Probe : kx::VexaShaderBlock {
            using VexaShaderBlock::VexaShaderBlock;
            using VexaShaderBlock::convertPlug;
        };
        // Constructing the probe already converts the node's attributes, so the single explicit
        // call below is the second attempt. The probe is separate from the table's block.
        Probe probe(VFnDependencyNode(hosttest::nodeNamed("util")), 1.0f);
        // A duplicate yields null and not the channel made earlier, so a caller cannot take the
        // result as a lookup.
        EXPECT_EQ(probe.convertPlug(hosttest::plugNamed("util.facingRatio")), nullptr);
    });
    EXPECT_NE(log.find("Duplicate attribute facingRatio"), std::string::npos) << log;
    // The block in the table still has its channel, as the refused duplicate belonged to the
    // probe.
    EXPECT_NE(channelAs<kx::ImplicitChannel>(util, "facingRatio"), nullptr);
}

TEST_F(ConvertTest, ComponentOutputsResolveToAParentPublishedLater) {
    vel("createNode file -n tex; setAttr tex.colorGain 0.1 0.2 0.3");
    kx::ShaderBlock& tex = linked("tex");
    // "outColor" is an output attribute: the host block made only its
    // component outputs; the texture block published the parent afterwards.
    EXPECT_FALSE(tex.hasInput("outColor"));
    // With no texture file named, the output colour is the colour gain itself.
    const float expected[] = {0.1f, 0.2f, 0.3f};
    const char* const names[] = {"outColorR", "outColorG", "outColorB"};
    for (int i = 0; i < 3; ++i) {
        // The component nodes were made before their parent existed, so they can find it no
        // earlier than at link time. This is why the test uses linked() and not block().
        const kx::ShaderNode* component = tex.getOutputNode(names[i]);
        ASSERT_NE(component, nullptr) << names[i];
        // Three different expected values make sure that each component reads its own channel of
        // the parent.
        EXPECT_FLOAT_EQ(component->calcFloat(converttest::zeroContext()), expected[i]) << names[i];
    }
}

} // namespace
