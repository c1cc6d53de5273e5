// The UV chooser: links read from the host, sets resolved against the
// scene's shapes, and the context switched to the hit shape's set.
#include "convert/materials/VexaUVChooser.h"

#include "scene/Instance.h"
#include "scene/Scene.h"
#include "scene/Shape.h"

#include "UtilityTest.h"

namespace utilitytest {
namespace {

// Checks that a UV chooser makes a hit use the UV set its shape is linked to, and the primary set
// when there is no usable link. The links come from the host network, while the set indices come
// from shapes in a separate render scene, and the two are matched by shape name. The order is
// therefore fixed: run the host script, add the shapes, convert the chooser, call resolveUVSets(),
// and then evaluate outUv on a hit.
class VexaUVChooserTest : public UtilityTest {
protected:
    // A scene shape named `name` whose UV sets are named `sets`.
    kx::Shape& addShape(const std::string& name, const std::vector<std::string>& sets) {
        auto vertices = std::make_unique<kx::VertexList>(1, sets.size());
        for (std::size_t s = 0; s < sets.size(); ++s) vertices->setUVSetName(s, sets[s]);
        auto shape = std::make_unique<kx::Shape>(name, std::move(vertices));
        // The reference is taken before the move, since the local pointer is null once the scene
        // has taken the shape over.
        kx::Shape& made = *shape;
        scene.addShape(std::move(shape));
        return made;
    }
    kx::VexaUVChooser& chooser(const std::string& name) {
        (void)output(name, "outUv");
        auto* made = dynamic_cast<kx::VexaUVChooser*>(block(name));
        // A gtest ASSERT would not compile here, because fatal assertions need a function that
        // returns void.
        EXPECT_NE(made, nullptr);
        return *made;
    }
    // "outUv" on a hit of `shape` at UV (0.25, 0) with offset `offset`; the
    // context's UV set afterwards in `set`.
    kx::Vec2<float> outUv(const std::string& name, kx::Shape* shape, kx::Vec2<float> offset, uint32_t& set) {
        const kx::Instance instance("|x|" + (shape ? shape->getName() : std::string("none")), kx::Mtx4<float>(), shape,
                                    nullptr, kx::RenderStats());
        Hit hit(1.0f, 0.25f);
        hit.hand.hit.instance = &instance;
        hit.context().uvOffset = offset;
        // Set 7 exists on none of the test shapes. If the node failed to write the context's set,
        // the 7 would come back and not pass for the primary set 0.
        hit.context().setUVSet(7);
        // Evaluation goes through the block that chooser() has already converted, so the sets
        // resolved on it are the ones in use.
        const kx::Vec2<float> uv = block(name)->getOutputNode("outUv")->calcVec2(hit.context());
        set = hit.context().getUVSet();
        return uv;
    }
    kx::Scene scene;
};

TEST_F(VexaUVChooserTest, LinkedShapesSwitchToTheirSetAndStayThere) {
    vel("polyPlane -n p; polyUVSet -create -uvSet second pShape; polyPlane -n q;"
        "createNode uvChooser -n ch; connectAttr pShape.uvSet[1].uvSetName ch.uvSets[0];");
    kx::Shape& p = addShape("pShape", {"map1", "second"});
    // Has the same set names as pShape but no link. It shows that the switch depends on the link
    // and not on a set called "second" being present.
    kx::Shape& q = addShape("qShape", {"map1", "second"});
    kx::VexaUVChooser& ch = chooser("ch");
    EXPECT_EQ(ch.getTypeCode(), kx::kUVChooserBlockCode);
    // The log is captured because a correct link must resolve silently; the two tests at the end
    // rely on warnings to report a bad one.
    const std::string log = logOf([&] { ch.resolveUVSets(scene); });
    EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
    uint32_t set = 0;
    const kx::Vec2<float> uv = outUv("ch", &p, kx::Vec2<float>(0.5f, 0.125f), set);
    // "second" is at index 1 in the list given to addShape(), and that position is what the
    // context receives.
    EXPECT_EQ(set, 1u);
    // No extra UV data on the hand-made hit: its primary UV, plus the offset.
    EXPECT_FLOAT_EQ(uv.x, 0.75f);
    EXPECT_FLOAT_EQ(uv.y, 0.125f);
    (void)outUv("ch", &q, kx::Vec2<float>(), set);
    EXPECT_EQ(set, 0u);
    (void)outUv("ch", nullptr, kx::Vec2<float>(), set);
    // A hit whose instance has no shape can't be matched with a link, so it must fall back to set
    // 0 without reading the shape.
    EXPECT_EQ(set, 0u);
}

TEST_F(VexaUVChooserTest, WithoutLinksEveryShapeUsesThePrimarySet) {
    vel("polyPlane -n p; createNode uvChooser -n ch;");
    kx::Shape& p = addShape("pShape", {"map1", "second"});
    chooser("ch").resolveUVSets(scene);
    // Starts at a value that is not expected, so the 0 below has to come from the call.
    uint32_t set = 9;
    const kx::Vec2<float> uv = outUv("ch", &p, kx::Vec2<float>(1.0f, 2.0f), set);
    EXPECT_EQ(set, 0u);
    // With no link the offset still applies: 0.25 + 1 = 1.25.
    EXPECT_FLOAT_EQ(uv.x, 1.25f);
    EXPECT_FLOAT_EQ(uv.y, 2.0f);
}

TEST_F(VexaUVChooserTest, AShapeLinkedTwiceWarnsAndTheSecondLinkWins) {
    vel("polyPlane -n p; polyUVSet -create -uvSet second pShape; polyUVSet -create -uvSet third pShape;"
        "createNode uvChooser -n ch; connectAttr pShape.uvSet[1].uvSetName ch.uvSets[0];"
        "connectAttr pShape.uvSet[2].uvSetName ch.uvSets[1];");
    kx::Shape& p = addShape("pShape", {"map1", "second", "third"});
    const std::string log = logOf([&] { chooser("ch").resolveUVSets(scene); });
    EXPECT_NE(log.find("Shape: pShape uv linked multiple times in ch"), std::string::npos) << log;
    uint32_t set = 0;
    (void)outUv("ch", &p, kx::Vec2<float>(), set);
    // Links are taken in the order of uvSets. Entry 0 asks for "second" at index 1, then entry 1
    // asks for "third" at index 2 and replaces it.
    EXPECT_EQ(set, 2u);
}

TEST_F(VexaUVChooserTest, AMissingSetWarnsAndFallsBackToThePrimarySet) {
    vel("polyPlane -n p; polyUVSet -create -uvSet second pShape;"
        "createNode uvChooser -n ch; connectAttr pShape.uvSet[1].uvSetName ch.uvSets[0];");
    kx::Shape& p = addShape("pShape", {"map1"}); // the scene's shape lacks the set
    const std::string log = logOf([&] { chooser("ch").resolveUVSets(scene); });
    EXPECT_NE(log.find("Failed to find uv set named second on shape pShape"), std::string::npos) << log;
    uint32_t set = 5;
    (void)outUv("ch", &p, kx::Vec2<float>(), set);
    // The host shape has "second", so the link itself is valid. The name is missing in the render
    // scene alone, and the shape must then act as if it had no link.
    EXPECT_EQ(set, 0u);
}

} // namespace
} // namespace utilitytest
