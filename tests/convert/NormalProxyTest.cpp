// Evaluation of host blocks on a shading context: constants after gamma and
// the world normal that follows the camera-space normal input.
#include "ConvertTest.h"

#include "convert/VexaNormalProxy.h"
#include "support/ShaderContextFixture.h"

namespace {

using converttest::ConvertTest;

// Evaluates linked blocks at a hand-made hit at (1, 2, 0). The fixture starts with a block table
// made with gamma 1, which a test may replace before it asks for blocks.
class NormalProxy : public ConvertTest {
protected:
    // The normal has length 1 (0.36 + 0.64) and lies on no axis, so it can't be mistaken for the
    // axis-aligned normals that the perturbed cases expect.
    NormalProxy() : hand(nullptr, nullptr, sctest::V3(1, 2, 0)) { hand.hit.normal = sctest::V3(0.6f, 0.0f, 0.8f); }

    // Reaches the proxy node behind the "normalWorld" input, so that a test can check its
    // perturbed mark next to the evaluated normal.
    const kx::VexaNormalProxyNode& proxyOf(const kx::ShaderBlock& block) {
        const auto* channel = dynamic_cast<const kx::VexaNormalProxyChannel*>(block.getChannel("normalWorld"));
        EXPECT_NE(channel, nullptr);
        EXPECT_NE(channel->getProxyNode(), nullptr);
        return *channel->getProxyNode();
    }

    sctest::HandContext hand;
};

TEST_F(NormalProxy, AConstantNetworkGivesTheHostValueAfterGamma) {
    vel("createNode lambert -n mat; setAttr mat.color 0.5 0.25 1; setAttr mat.diffuse 0.6;"
        "createNode lambert -n user; connectAttr mat.color user.ambientColor");
    // Must come before linked(), which builds its blocks from the current table.
    table = std::make_unique<converttest::TestBlockTable>(converttest::kGamma22);
    kx::ShaderBlock& user = linked("user");
    const kx::Color color = user.getOutputNode("ambientColor")->evalColor(hand.context);
    // The table's 1/2.2 acts as the exponent 2.2 on colours: 0.5 becomes about 0.2176, 0.25 about
    // 0.0474, and 1 stays 1.
    sctest::expectColorNear(color, kx::Color(0.2176376f, 0.0473661f, 1.0f, 0.0f));
    EXPECT_FLOAT_EQ(block("mat").getOutputNode("diffuse")->calcFloat(hand.context), 0.6f) << "floats stay as they are";
}

TEST_F(NormalProxy, AnUnconnectedCameraNormalGivesTheShadingNormal) {
    vel("createNode lambert -n mat");
    kx::ShaderBlock& mat = linked("mat");
    // Input and output of the same name must agree, and both give the hit's own normal when
    // nothing feeds normalCamera.
    sctest::expectVecNear(mat.getInputNode("normalWorld")->evalVec3(hand.context), hand.hit.normal);
    sctest::expectVecNear(mat.getOutputNode("normalWorld")->evalVec3(hand.context), hand.hit.normal);
    EXPECT_EQ(proxyOf(mat).perturbed, 0);
}

TEST_F(NormalProxy, ASourceWithAWorldTwinIsReadDirectly) {
    vel("createNode lambert -n mat; createNode bump2d -n bump; connectAttr bump.outNormal mat.normalCamera");
    kx::ShaderBlock& mat = linked("mat");
    // The expected (0, 1, 0) differs from the hit normal (0.6, 0, 0.8), so falling back to the hit
    // would fail here.
    sctest::expectVecNear(mat.getInputNode("normalWorld")->evalVec3(hand.context), sctest::V3(0, 1, 0));
    EXPECT_EQ(proxyOf(mat).perturbed, 1);
}

TEST_F(NormalProxy, ASourceWithoutAWorldTwinIsTurnedByTheEyeToWorldMatrixUnnormalised) {
    // The eye-to-world matrix comes from a transform turned a quarter about z.
    vel("createNode lambert -n mat; addAttr -ln matrixEyeToWorld -dt matrix mat;"
        "createNode transform -n eye; setAttr eye.rotate 0 0 90; connectAttr eye.matrix mat.matrixEyeToWorld;"
        "createNode transform -n offset; setAttr offset.translate 2 0 0; connectAttr offset.translate mat.normalCamera");
    kx::ShaderBlock& mat = linked("mat");
    // A quarter turn about z takes (2, 0, 0) to (0, 2, 0). The length stays 2, so normalising the
    // result would break this check.
    sctest::expectVecNear(mat.getInputNode("normalWorld")->evalVec3(hand.context), sctest::V3(0, 2, 0));
    EXPECT_EQ(proxyOf(mat).perturbed, 1);
}

} // namespace
