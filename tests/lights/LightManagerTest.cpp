/*
 * Checks which lights a shading query meets once include and exclude links have been baked into
 * per-light object bits. A SceneBuilder adds named instances and lights, prepareLights() bakes the
 * links, and lightsAt() drains a LightIterator into names that are compared in order. Links held
 * by a light count only if they are present at that bake, while setObjectLightLinks() rewrites one
 * object's bits and has an effect only after it. The later tests cover managers that share lights
 * they do not own, and a light that arrives after the bake.
 */
#include "scene/LightManager.h"

#include "lights/LightTree.h"
#include "LightsTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

namespace {

using lightstest::drain;
using lightstest::Names;
using lightstest::SceneBuilder;
using lightstest::V3;

// With kIn only the named partners are linked, with kEx all but the named ones. With kNo the names
// are ignored, so {"A"} under kNo still leaves every light reaching the object.
constexpr int kIn = kx::LightManager::kLinkIncluding;
constexpr int kEx = kx::LightManager::kLinkExcluding;
constexpr int kNo = kx::LightManager::kLinkNone;

// The lights a shading query on `instance` meets, in order.
Names lightsAt(const kx::LightManager& manager, const kx::Instance* instance) {
    LightIterator it;
    // The point is the centre of the unit box that the link cases give their instances.
    manager.getLightsAt(it, V3(0.5f, 0.5f, 0.5f), instance);
    return drain(it);
}

// Links on instances o0..o2 and lights A, B, and the lights each instance
// meets once prepared.
struct LinkCase {
    // Serves as failure text and, stripped to letters and digits, as the test's name, so it must
    // stay distinct after stripping.
    const char* what;
    struct Link {
        Names names;
        int mode;
    } instanceLinks[3], lightLinks[2];
    Names reaching[3];
};

// GoogleTest finds this overload through the argument's namespace and prints the case's text
// instead of the struct's raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.what; }

class LinksSeenByShading : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinksSeenByShading, IterationAtAnInstanceYieldsTheLinkedLights) {
    const LinkCase& c = GetParam();
    SceneBuilder b;
    // Instances go in as o0, o1, o2, so getInstance(i) below lines up with reaching[i].
    for (int i = 0; i < 3; ++i)
        b.addInstance("o" + std::to_string(i), BBox(V3(0, 0, 0), V3(1, 1, 1)), kx::RenderStats::kDefault,
                      c.instanceLinks[i].names, c.instanceLinks[i].mode);
    b.addLight("A", c.lightLinks[0].names, c.lightLinks[0].mode);
    b.addLight("B", c.lightLinks[1].names, c.lightLinks[1].mode);
    // Puts the queries through a LightTree; ObjectLinksAfterPrepare keeps the manager's own
    // default hierarchy instead.
    b.manager().setHierarchy(std::make_unique<LightTree>());
    b.scene.prepareLights();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lightsAt(b.manager(), b.scene.getInstance(i)), c.reaching[i]) << c.what << ", o" << i;
    // Without an instance only reach matters.
    EXPECT_EQ(lightsAt(b.manager(), nullptr), (Names{"A", "B"}));
}

// Not the same as an empty list with a mode: {} under kIn links to nothing, and {} under kEx to
// everything, as the "empty lists" case shows.
const LinkCase::Link kUnlinked{{}, kNo};

// In "lights to objects" A includes o1 and B excludes it, so o1 meets A and the others meet B; the
// unknown name "nowhere" changes nothing. In "light side decides" A includes o0, which overrides
// o0's own exclusion of A, so o0 meets both. o1 includes B alone, and o2 misses A because A's list
// names only o0.
INSTANTIATE_TEST_SUITE_P(
    LightManager, LinksSeenByShading,
    ::testing::Values(
        LinkCase{"no links",
                 {kUnlinked, kUnlinked, kUnlinked},
                 {kUnlinked, kUnlinked},
                 {{"A", "B"}, {"A", "B"}, {"A", "B"}}},
        LinkCase{"lights to objects",
                 {kUnlinked, kUnlinked, kUnlinked},
                 {{{"o1", "nowhere"}, kIn}, {{"o1"}, kEx}},
                 {{"B"}, {"A"}, {"B"}}},
        LinkCase{"star", {kUnlinked, kUnlinked, kUnlinked}, {{{"*"}, kIn}, {{"*"}, kEx}}, {{"A"}, {"A"}, {"A"}}},
        LinkCase{"empty lists", {kUnlinked, kUnlinked, kUnlinked}, {{{}, kIn}, {{}, kEx}}, {{"B"}, {"B"}, {"B"}}},
        LinkCase{"objects to lights",
                 {{{"A"}, kEx}, kUnlinked, {{"B", "ghost"}, kIn}},
                 {kUnlinked, kUnlinked},
                 {{"B"}, {"A", "B"}, {"B"}}},
        LinkCase{"light side decides",
                 {{{"A"}, kEx}, {{"B"}, kIn}, kUnlinked},
                 {{{"o0"}, kIn}, kUnlinked},
                 {{"A", "B"}, {"B"}, {"B"}}}),
    [](const ::testing::TestParamInfo<LinkCase>& info) {
        // GoogleTest does not accept spaces in parameter names, so "light side decides" becomes
        // "lightsidedecides".
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

TEST(LightManager, SceneWithoutLightsHasNoBitsAndYieldsNothing) {
    SceneBuilder b;
    kx::Instance* o0 = b.addInstance("o0");
    b.scene.prepareLights();
    EXPECT_TRUE(b.manager().getObjectBits().empty());
    EXPECT_TRUE(lightsAt(b.manager(), o0).empty());
    LightIterator all;
    b.manager().iterateAllLights(all);
    EXPECT_EQ(all.next(), nullptr);
}

class ObjectLinksAfterPrepare : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"o0", "o1"}) b.addInstance(name);
        for (const char* name : {"A", "B", "C"}) b.addLight(name);
        // Without this bake the setObjectLightLinks() calls in the tests would do nothing.
        b.scene.prepareLights();
    }
    [[nodiscard]] Names at(uint32_t index) {
        // The bake's target need not be a scene instance: only its index counts.
        kx::Instance target("target", kx::Mtx4<float>(), b.shape, nullptr, kx::RenderStats());
        target.setIndex(static_cast<int32_t>(index));
        return lightsAt(b.manager(), &target);
    }

    SceneBuilder b;
};

// Each call replaces the object's earlier links instead of adding to them. The result follows the
// order of the lights, not of the list: {"C", "A"} yields A, C.
TEST_F(ObjectLinksAfterPrepare, ModesIncludeExcludeOrFreeOneObject) {
    b.manager().setObjectLightLinks(1u, {"A"}, kEx);
    EXPECT_EQ(at(1), (Names{"B", "C"}));
    EXPECT_EQ(at(0), (Names{"A", "B", "C"}));
    b.manager().setObjectLightLinks(1u, {"C", "A"}, kIn);
    EXPECT_EQ(at(1), (Names{"A", "C"}));
    b.manager().setObjectLightLinks(1u, {"A"}, kNo);
    EXPECT_EQ(at(1), (Names{"A", "B", "C"}));
}

TEST_F(ObjectLinksAfterPrepare, UnknownLightIsReportedAndSkipped) {
    testing::internal::CaptureStdout();
    b.manager().setObjectLightLinks(0u, {"Ghost"}, kIn);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Light 'Ghost' could not be found when parsing light links"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR"), std::string::npos) << out;
    // An include list whose only name is unknown still includes nothing, so the object is left
    // dark, not unlinked.
    EXPECT_TRUE(at(0).empty());

    testing::internal::CaptureStdout();
    b.manager().setObjectLightLinks(0u, {"Ghost", "B"}, kEx);
    (void)testing::internal::GetCapturedStdout();
    // The call before had cut object 0 off from every light; excluding B brings A and C back, so
    // no old bits survive.
    EXPECT_EQ(at(0), (Names{"A", "C"}));
}

TEST_F(ObjectLinksAfterPrepare, AnObjectBeyondTheBitsGrowsThemAndNewObjectsAreReached) {
    b.manager().setObjectLightLinks(4u, {"B"}, kIn);
    // Each light has its own row of bits, which grows to index + 1 = 5 entries.
    for (const std::vector<bool>& bits : b.manager().getObjectBits()) EXPECT_EQ(bits.size(), 5u);
    EXPECT_EQ(at(4), (Names{"B"}));
    // Object 3 lies in the gap filled by the growth, and the new entries start out as reached.
    EXPECT_EQ(at(3), (Names{"A", "B", "C"}));
    EXPECT_EQ(at(7), (Names{"A", "B", "C"})); // beyond the bits: never filtered
}

TEST(LightManager, SetObjectLightLinksOnAnUnpreparedManagerDoesNothing) {
    SceneBuilder b;
    b.addInstance("o0");
    b.addLight("A");
    b.manager().setObjectLightLinks(0u, {"A"}, kEx);
    EXPECT_TRUE(b.manager().getObjectBits().empty());
}

TEST(LightManager, CopySharesTheLightsAndBitsButOwnsNeither) {
    SceneBuilder b;
    b.addInstance("o0");
    b.addInstance("o1");
    b.addLight("A", {"o0"}, kIn);
    b.addLight("B");
    b.manager().setHierarchy(std::make_unique<LightTree>());
    b.scene.prepareLights();
    {
        // The inner scope destroys the copy while the original is still in use, so the checks
        // after it would show a copy that deleted shared lights.
        kx::LightManager copy(b.manager());
        EXPECT_FALSE(copy.getOwnsLights());
        EXPECT_EQ(copy.getLights(), b.manager().getLights());
        EXPECT_EQ(copy.getObjectBits(), b.manager().getObjectBits());
        EXPECT_NE(dynamic_cast<const LightTree*>(&copy.getHierarchy()), nullptr);
        EXPECT_EQ(lightsAt(copy, b.scene.getInstance(1)), (Names{"B"}));

        // The copy's own changes stay its own; preparing it keeps its bits.
        copy.setObjectLightLinks(1u, {"B"}, kEx);
        copy.prepare(b.scene);
        // The call rewrites o1's bit in every light: B is cleared and A is set, although A's own
        // link names only o0. Had prepare() rebuilt the bits from the links, o1 would meet B
        // again.
        EXPECT_EQ(lightsAt(copy, b.scene.getInstance(1)), (Names{"A"}));
        // May live on the stack because the copy does not own its lights; an owning manager would
        // try to delete it.
        lightstest::TestLight extra("extra");
        copy.addLight(&extra);
        EXPECT_EQ(copy.getLights().size(), 3u);
    }
    // Still alive and unchanged (the sanitizer checks nothing was deleted).
    EXPECT_EQ(b.manager().getLights().size(), 2u);
    EXPECT_EQ(lightsAt(b.manager(), b.scene.getInstance(1)), (Names{"B"}));
    // The extra light went into the copy's own hierarchy, so the original's count stays at two.
    EXPECT_EQ(b.manager().getHierarchy().getLightCount(), 2u);
}

TEST(LightManager, SubsetManagerNeverFiltersByLinksNorRenumbers) {
    SceneBuilder b;
    kx::Instance* o0 = b.addInstance("o0");
    b.addLight("A", {"elsewhere"}, kIn);
    b.addLight("B");
    b.scene.prepareLights();
    ASSERT_EQ(lightsAt(b.manager(), o0), (Names{"B"}));

    kx::LightManager subset(false);
    LightIterator all;
    b.manager().iterateAllLights(all);
    while (kx::LightSourceBase* light = all.next())
        if (light->name == "B" || light->name == "A") subset.addLight(light);
    // An empty include list would hide A from every object in the main manager, but the subset
    // ignores it.
    subset.setLightObjectLinks("A", {}, kIn);
    subset.prepare(b.scene);
    EXPECT_TRUE(subset.getObjectBits().empty());
    // Both lights still belong to the first manager, so preparing the subset must leave their
    // indices as that manager set them.
    EXPECT_EQ(b.manager().getLights()[0]->index, 0u);
    EXPECT_EQ(b.manager().getLights()[1]->index, 1u);
    EXPECT_EQ(lightsAt(subset, o0), (Names{"A", "B"}));
}

TEST(LightManager, LightAddedAfterPrepareWaitsAtTheRootUnfiltered) {
    SceneBuilder b;
    kx::Instance* o0 = b.addInstance("o0", BBox(V3(-1, -1, -1), V3(12, 1, 1)));
    // Twelve lights in a row, centred at x = 0 to 11, each with small bounds, so that a distant
    // point is outside them all.
    for (int i = 0; i < 12; ++i) {
        lightstest::TestLight* light = b.addLight("L" + std::to_string(i));
        light->bounds = lightstest::boxAround(V3(static_cast<float>(i), 0, 0), 0.25f);
    }
    b.manager().setHierarchy(std::make_unique<LightTree>());
    b.scene.prepareLights();
    b.manager().setObjectLightLinks(0u, {"L0"}, kIn);
    b.addLight("late", {"nothing"}, kIn); // its links are never applied
    // Node 0 is the root, and a late light is appended to its list without being sorted into the
    // tree.
    EXPECT_EQ(b.manager().getHierarchy().getNodes()[0].lights.back()->name, "late");
    LightIterator it;
    // At x = 100 none of the twelve bounded lights reaches the point. The late one is still met,
    // although o0 includes only L0 and its own link names another object.
    b.manager().getLightsAt(it, V3(100, 0, 0), o0);
    EXPECT_EQ(drain(it), (Names{"late"}));
}

} // namespace
