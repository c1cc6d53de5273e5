/*
 * Builds small scenes by hand and checks how kx::Scene stores, finds, bounds, lights and finally
 * deletes their contents. The helpers hand owning pointers to the scene, and the tests read raw
 * pointers back from its lists to compare addresses, names and indices. Light tests register links
 * by name and then call prepareLights(), which fills in the light indices, the object bits and the
 * light manager's box. Deletion tests use types whose destructors append to a shared Deaths list,
 * declared outside the scope of the scene or manager under test so that it can be read afterwards.
 */
#include "scene/Scene.h"

#include "config/KXCTypeBase.h"
#include "scene/LightManager.h"
#include "scene/LightSourceBase.h"
#include "scene/MaterialConverterInterface.h"
#include "scene/OrthoCamera.h"
#include "scene/VertexList.h"
#include "shading/interfaces/MaterialInterface.h"
#include "support/TriangleShape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;
using M4 = kx::Mtx4<float>;
using Names = std::vector<std::string>;

// The largest finite float. An empty box has its minimum at +kHuge and its maximum at -kHuge, so
// the first real box merged into it replaces both.
constexpr float kHuge = 3.4028235e38f;

// What was deleted, in order.
using Deaths = std::vector<std::string>;

std::unique_ptr<kx::Shape> makeShape(const std::string& name) {
    return testsupport::makeTriangleShape(name);
}

// The shape is passed as a raw pointer and stays owned elsewhere, so it has to outlive the
// instance.
std::unique_ptr<kx::Instance> makeInstance(const std::string& name, kx::Shape* shape,
                                           kx::RenderStats flags = kx::RenderStats()) {
    return std::make_unique<kx::Instance>(name, M4(), shape, nullptr, flags);
}

std::unique_ptr<kx::Camera> makeCamera(const std::string& name) {
    return std::make_unique<kx::OrthoCamera>(name, M4(), kx::CameraEnvironment(), V2(1, 1));
}

// Reports its own deletion, which shows whether a manager or scene owned it and at what point it
// was deleted.
class TestLight : public kx::LightSourceBase {
public:
    TestLight(std::string name, uint32_t id, Deaths* deaths = nullptr)
        : kx::LightSourceBase(std::move(name), id), deaths(deaths) {}
    // A null list means that the deletion goes unrecorded, as for the lights whose lifetime a test
    // doesn't check.
    ~TestLight() override {
        if (deaths) deaths->push_back("light " + name);
    }

private:
    // Not owned. The list must outlive the light, because the destructor writes to it.
    Deaths* deaths;
};

// A scene of instances "o0", "o1", ... of one shape, with the flags given.
class SceneFixture : public ::testing::Test {
protected:
    // Ownership moves into the scene, so the pointer for later comparisons is read back from the
    // end of its list.
    kx::Shape* addShape(const std::string& name) {
        scene.addShape(makeShape(name));
        return scene.getShapes().back().get();
    }
    kx::Instance* addInstance(const std::string& name, kx::RenderStats flags = kx::RenderStats(),
                              const Names& lightNames = {}, int mode = kx::LightManager::kLinkNone) {
        // The common shape is created on the first call, so a test that adds another shape
        // beforehand gets that one at shape index 0 and this one after it.
        if (!shape) shape = addShape("shape");
        scene.addInstance(makeInstance(name, shape, flags), lightNames, mode);
        return scene.getInstances().back().get();
    }
    // Takes a fresh id from the scene for each light, so ids follow the order of the calls.
    void addLight(const std::string& name, const Names& objects, int mode, bool alsoSecondList = false) {
        scene.addLight(std::make_unique<TestLight>(name, scene.newLightId()), objects, mode, alsoSecondList);
    }

    kx::Scene scene;
    // Owned by the scene; null until the first addInstance() call.
    kx::Shape* shape = nullptr;
};

TEST(Scene, StartsEmptyWithAnOwningLightManager) {
    const kx::Scene scene;
    EXPECT_TRUE(scene.getShapes().empty());
    EXPECT_TRUE(scene.getInstances().empty());
    EXPECT_TRUE(scene.getCameras().empty());
    EXPECT_FALSE(scene.hasIndirectLight());
    EXPECT_EQ(scene.getMaterialConverter(), nullptr);
    // With no converter set, the lookup must give null instead of going through the null
    // converter.
    EXPECT_EQ(scene.getMaterial("lambert1"), nullptr);
    ASSERT_NE(scene.getLightManager(), nullptr);
    EXPECT_TRUE(scene.getLightManager()->getLights().empty());
}

// Ids start at 1, unlike the light indices assigned by prepareLights(), which start at 0.
TEST_F(SceneFixture, LightIdsCountFromOne) {
    EXPECT_EQ(scene.newLightId(), 1u);
    EXPECT_EQ(scene.newLightId(), 2u);
    EXPECT_EQ(scene.newLightId(), 3u);
}

TEST_F(SceneFixture, InstancesAreNumberedInOrderOfAddition) {
    for (int i = 0; i < 5; ++i) addInstance("o" + std::to_string(i));
    for (uint32_t i = 0; i < 5; ++i) {
        // The index must equal the position in the list: the light manager's object bits are
        // looked up by it.
        EXPECT_EQ(scene.getInstance(i)->index, static_cast<int32_t>(i));
        EXPECT_EQ(scene.getInstance(i)->getName(), "o" + std::to_string(i));
    }
    EXPECT_EQ(scene.getInstance(4)->index, 4);
}

// Checks index 0 on empty lists first, then the first index past the end once one item is present.
// The casts to void mark the results as deliberately dropped.
TEST_F(SceneFixture, IndexedAccessBeyondTheCountThrowsOutOfRange) {
    EXPECT_THROW((void)scene.getCamera(0), std::out_of_range);
    EXPECT_THROW((void)scene.getShape(0), std::out_of_range);
    EXPECT_THROW((void)scene.getInstance(0), std::out_of_range);
    addInstance("o0");
    scene.addCamera(makeCamera("cam"));
    EXPECT_EQ(scene.getCamera(0)->getName(), "cam");
    // No shape was added explicitly here; addInstance() created it.
    EXPECT_EQ(scene.getShape(0), shape);
    EXPECT_THROW((void)scene.getCamera(1), std::out_of_range);
    EXPECT_THROW((void)scene.getInstance(1), std::out_of_range);
}

TEST_F(SceneFixture, NameLookupsTakeTheFirstExactMatch) {
    scene.addCamera(makeCamera("persp"));
    scene.addCamera(makeCamera("top"));
    // A duplicate name is accepted by the scene. The lookup below must still return camera 0, not
    // this one at index 2.
    scene.addCamera(makeCamera("persp"));
    EXPECT_EQ(scene.findCamera("persp"), scene.getCamera(0));
    EXPECT_EQ(scene.findCamera("top"), scene.getCamera(1));

    // One name is a prefix of the other, so a lookup that compared only the beginning could
    // confuse the two.
    addInstance("pCube1");
    addInstance("pCube10");
    EXPECT_EQ(scene.findInstance("pCube1"), scene.getInstance(0));
    EXPECT_EQ(scene.findInstance("pCube10"), scene.getInstance(1));
    kx::Shape* sphere = addShape("pSphereShape1");
    EXPECT_EQ(scene.findShape("pSphereShape1"), sphere);
    EXPECT_EQ(scene.findShape("shape"), shape);

    // Prefixes, extensions and other cases match nothing.
    for (const char* name : {"pCube", "pCube100", "PCUBE1", ""}) EXPECT_EQ(scene.findInstance(name), nullptr) << name;
    for (const char* name : {"pers", "Persp", "persp "}) EXPECT_EQ(scene.findCamera(name), nullptr) << name;
    EXPECT_EQ(scene.findShape("pSphere"), nullptr);

    // On empty lists the lookups return null, in contrast to the indexed getters, which throw.
    const kx::Scene empty;
    EXPECT_EQ(empty.findCamera("persp"), nullptr);
    EXPECT_EQ(empty.findInstance("pCube1"), nullptr);
    EXPECT_EQ(empty.findShape("shape"), nullptr);
}

TEST_F(SceneFixture, InstancesOfAShapeAreAppendedInListOrder) {
    kx::Shape* other = addShape("other");
    addInstance("a");
    // Added directly because the helper would give it the common shape. It sits between two
    // matches, so the search must skip it and carry on.
    scene.addInstance(makeInstance("b", other), {}, kx::LightManager::kLinkNone);
    addInstance("c");
    // Starts with one null entry, to tell appending apart from clearing or overwriting: 1 old
    // entry plus 2 matches makes 3.
    std::vector<kx::Instance*> found{nullptr};
    scene.getInstancesOfShape(shape, found);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], nullptr); // kept: the call appends
    EXPECT_EQ(found[1]->getName(), "a");
    EXPECT_EQ(found[2]->getName(), "c");
}

// Runs one lookup with standard output captured and returns the printed text; the camera comes
// back through the reference. The capture is closed before returning because GoogleTest permits
// just one at a time.
std::string renderCameraMessages(const kx::Scene& scene, const std::string& name, kx::Camera*& found) {
    testing::internal::CaptureStdout();
    found = scene.findRenderCamera(name);
    return testing::internal::GetCapturedStdout();
}

TEST_F(SceneFixture, RenderCameraFallsBackToCameraZeroAndFailsCleanlyWithoutCameras) {
    kx::Camera* found = nullptr;
    std::string out = renderCameraMessages(scene, "renderCam", found);
    EXPECT_EQ(found, nullptr);
    EXPECT_NE(out.find("Camera renderCam not found, Failed!"), std::string::npos) << out;

    scene.addCamera(makeCamera("persp"));
    scene.addCamera(makeCamera("renderCam"));
    // The match is at index 1, so this result can't come from the fallback to camera 0. A
    // successful lookup must also print nothing.
    out = renderCameraMessages(scene, "renderCam", found);
    EXPECT_EQ(found, scene.getCamera(1));
    EXPECT_TRUE(out.empty()) << out;

    out = renderCameraMessages(scene, "missing", found);
    EXPECT_EQ(found, scene.getCamera(0));
    EXPECT_NE(out.find("Camera missing not found, using camera persp instead!"), std::string::npos) << out;
}

// The list isn't empty here, but its one entry is null. The search by name has to get past that
// entry, and the fallback must report failure instead of naming a camera that isn't there.
TEST_F(SceneFixture, RenderCameraFailsWhenCameraZeroIsNull) {
    scene.addCamera(nullptr);
    kx::Camera* found = scene.getCamera(0);
    const std::string out = renderCameraMessages(scene, "renderCam", found);
    EXPECT_EQ(found, nullptr);
    EXPECT_NE(out.find("Camera renderCam not found, Failed!"), std::string::npos) << out;
}

// Compares with GoogleTest's float tolerance of 4 units in the last place, since adding the margin
// rounds. The label and axis tell which table row failed.
void expectBox(const BBox& box, const V3& min, const V3& max, const std::string& what) {
    for (uint16_t axis = 0; axis < 3; ++axis) {
        EXPECT_FLOAT_EQ(box.min[axis], min[axis]) << what << " min " << axis;
        EXPECT_FLOAT_EQ(box.max[axis], max[axis]) << what << " max " << axis;
    }
}

TEST_F(SceneFixture, BoundsCoverTheVisibleInstancesPlusAMargin) {
    // The two instances have different single flag bits and separate boxes, so the resulting box
    // reveals which of them a mask selected.
    kx::Instance* gi = addInstance("castsGI", kx::RenderStats(0x400));
    gi->worldBounds = BBox(V3(2, 2, 2), V3(3, 3, 3));
    kx::Instance* primary = addInstance("primary", kx::RenderStats(0x1));
    primary->worldBounds = BBox(V3(-1, 0, 5), V3(0, 1, 6));

    struct Case {
        uint32_t mask;
        BBox start;
        V3 min;
        V3 max;
    };
    // Widening leaves this box unchanged: near the largest float, neighbouring values are so far
    // apart that subtracting or adding 0.01 rounds away.
    const BBox empty = kx::emptyBounds();
    const BBox unit(V3(0, 0, 0), V3(1, 1, 1));
    // An instance counts when its flags share a bit with the mask. In the last row 0x4EDFF
    // contains both 0x400 and 0x1, so the unit box joins both: the minimum becomes (-1, 0, 0), the
    // maximum (3, 3, 6), and the margin of 0.01 then moves each side outwards.
    const Case cases[] = {
        // Nothing matches: the box is only widened, and an empty one stays empty.
        {0x6, empty, V3(kHuge, kHuge, kHuge), V3(-kHuge, -kHuge, -kHuge)},
        {0x6, unit, V3(-0.01f, -0.01f, -0.01f), V3(1.01f, 1.01f, 1.01f)},
        // 0x400 is photon visibility, not primary, reflection or refraction.
        {0xC00, empty, V3(1.99f, 1.99f, 1.99f), V3(3.01f, 3.01f, 3.01f)},
        {0x61, empty, V3(-1.01f, -0.01f, 4.99f), V3(0.01f, 1.01f, 6.01f)},
        {0x4EDFF, unit, V3(-1.01f, -0.01f, -0.01f), V3(3.01f, 3.01f, 6.01f)},
    };
    for (const Case& c : cases) {
        BBox box = c.start;
        scene.getBounds(c.mask, box);
        expectBox(box, c.min, c.max, "mask " + std::to_string(c.mask));
    }

    // Extended, never reset: a second call widens again.
    BBox box = empty;
    scene.getBounds(0xC00, box);
    // The first call gives 1.99 to 3.01. Merging 2 to 3 again changes nothing, but the margin is
    // applied once more, giving 1.98 to 3.02.
    scene.getBounds(0xC00, box);
    expectBox(box, V3(1.98f, 1.98f, 1.98f), V3(3.02f, 3.02f, 3.02f), "twice");
}

TEST_F(SceneFixture, BoundsLetANaNMinimumThrough) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Both x limits are NaN while y and z are ordinary, so the effect can be seen on one axis
    // alone.
    addInstance("broken")->worldBounds = BBox(V3(nan, 0, 0), V3(nan, 1, 1));
    BBox box = kx::emptyBounds();
    scene.getBounds(kx::RenderStats::kDefault, box);
    // The caller's broken-box check then refuses to render.
    EXPECT_TRUE(std::isnan(box.min.x));
    // The NaN maximum isn't taken over, so x keeps the value of the empty box. The other axes are
    // merged and widened as usual.
    EXPECT_FLOAT_EQ(box.max.x, -kHuge);
    EXPECT_FLOAT_EQ(box.min.y, -0.01f);
    EXPECT_FLOAT_EQ(box.max.z, 1.01f);
}

// One light-link set-up over instances o0, o1, o2 and lights A, B, and which
// instances each light reaches once the lights are prepared.
struct LinkCase {
    // Also becomes the test name once everything but letters and digits is stripped, so two cases
    // must still differ after that.
    const char* what;
    // Names of lights, given from the instance side; entry i belongs to instance "o" followed by
    // i.
    struct InstanceLink {
        Names lights;
        int mode;
    } instanceLinks[3];
    // Names of instances, given from the light side, for A and then B. Where a light has a mode
    // other than kLinkNone, its own list decides and the instance side is not consulted: in the
    // last case A includes o0 and reaches it, although o0 excludes A.
    struct LightLink {
        Names objects;
        int mode;
    } lightLinks[2];
    // Expected bits in order of instance index: {true, false, false} means that A reaches o0
    // alone.
    std::vector<bool> reachesA;
    std::vector<bool> reachesB;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LinkCase. Without it, failures would print the raw bytes of the case.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.what; }

class SceneLightLinks : public ::testing::TestWithParam<LinkCase> {};

// Including limits the reach to the listed names, excluding reaches all but those, and none
// ignores the list. An empty list therefore reaches nothing when including and everything when
// excluding.
constexpr int kIn = kx::LightManager::kLinkIncluding;
constexpr int kEx = kx::LightManager::kLinkExcluding;
constexpr int kNo = kx::LightManager::kLinkNone;

TEST_P(SceneLightLinks, PreparingTurnsLinksIntoBitsPerInstanceIndex) {
    const LinkCase& c = GetParam();
    kx::Scene scene;
    scene.addShape(makeShape("shape"));
    // The instances name lights that don't exist yet. Links must be kept as names and resolved
    // later, in prepareLights().
    for (int i = 0; i < 3; ++i)
        scene.addInstance(makeInstance("o" + std::to_string(i), scene.getShape(0)), c.instanceLinks[i].lights,
                          c.instanceLinks[i].mode);
    const char* lightNames[] = {"A", "B"};
    for (int l = 0; l < 2; ++l)
        scene.addLight(std::make_unique<TestLight>(lightNames[l], scene.newLightId()), c.lightLinks[l].objects,
                       c.lightLinks[l].mode);
    const kx::LightManager& manager = *scene.getLightManager();
    // Adding a light gives it an id but no index yet.
    EXPECT_EQ(manager.getLights()[1]->index, kx::LightSourceBase::kNoIndex);

    scene.prepareLights();
    ASSERT_EQ(manager.getLights().size(), 2u);
    EXPECT_EQ(manager.getLights()[0]->index, 0u);
    EXPECT_EQ(manager.getLights()[1]->index, 1u);
    EXPECT_EQ(manager.getLights()[0]->id, 1u);
    EXPECT_EQ(manager.getLights()[1]->id, 2u);
    // One row per light, in order of light index; within a row, one bit per instance.
    ASSERT_EQ(manager.getObjectBits().size(), 2u);
    EXPECT_EQ(manager.getObjectBits()[0], c.reachesA) << c.what;
    EXPECT_EQ(manager.getObjectBits()[1], c.reachesB) << c.what;
}

const Names kAll{"*"};
// The length matters as well as the values, because whole vectors are compared: three instances,
// three bits.
const std::vector<bool> kEvery{true, true, true};
const std::vector<bool> kNone{false, false, false};

// In "instance side" neither light has links of its own, so the instances decide. o0 excludes A,
// o1 has no links, and o2 includes B, so A reaches o1 alone and B reaches all three. Names that
// match nothing, such as "ghost" and "elsewhere", have no effect.
INSTANTIATE_TEST_SUITE_P(
    Scene, SceneLightLinks,
    ::testing::Values(
        LinkCase{"no links", {{{}, kNo}, {{}, kNo}, {{}, kNo}}, {{kAll, kNo}, {{"o1"}, kNo}}, kEvery, kEvery},
        LinkCase{"star", {{{}, kNo}, {{}, kNo}, {{}, kNo}}, {{kAll, kIn}, {kAll, kEx}}, kEvery, kNone},
        LinkCase{"empty lists", {{{}, kNo}, {{}, kNo}, {{}, kNo}}, {{{}, kIn}, {{}, kEx}}, kNone, kEvery},
        LinkCase{"named object",
                 {{{}, kNo}, {{}, kNo}, {{}, kNo}},
                 {{{"o1", "elsewhere"}, kIn}, {{"o1"}, kEx}},
                 {false, true, false},
                 {true, false, true}},
        LinkCase{"instance side",
                 {{{"A"}, kEx}, {{}, kNo}, {{"B", "ghost"}, kIn}},
                 {{{}, kNo}, {{}, kNo}},
                 {false, true, false},
                 {true, true, true}},
        LinkCase{"light side decides",
                 {{{"A"}, kEx}, {{"B"}, kIn}, {{}, kNo}},
                 {{{"o0"}, kIn}, {{}, kNo}},
                 {true, false, false},
                 {true, true, true}}),
    [](const ::testing::TestParamInfo<LinkCase>& info) {
        // GoogleTest rejects spaces in parameter names, so "no links" becomes "nolinks". The cast
        // to unsigned char is needed because isalnum is undefined for negative values.
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

TEST_F(SceneFixture, LightsWithoutInstancesOrInstancesWithoutLights) {
    // No lights means no rows at all. After a light is added, the second call must produce one
    // row, which is empty as there are no instances.
    scene.prepareLights();
    EXPECT_TRUE(scene.getLightManager()->getObjectBits().empty());

    addLight("A", kAll, kIn);
    scene.prepareLights();
    ASSERT_EQ(scene.getLightManager()->getObjectBits().size(), 1u);
    EXPECT_TRUE(scene.getLightManager()->getObjectBits()[0].empty());
}

TEST_F(SceneFixture, SecondFormOfAddLightAlsoFillsTheSecondList) {
    addLight("key", kAll, kIn);
    addLight("sub", kAll, kIn, true);
    const kx::LightManager& manager = *scene.getLightManager();
    ASSERT_EQ(manager.getLights().size(), 2u);
    ASSERT_EQ(manager.getSecondLights().size(), 1u);
    // Both lists hold the same pointer, not a copy of the light.
    EXPECT_EQ(manager.getSecondLights()[0], manager.getLights()[1]);
    // Deleted once, with the first list (checked by the sanitizer).
}

TEST_F(SceneFixture, LightManagerBoxIsTheDefaultFlagBoundsClampedToFiniteLimits) {
    addInstance("sky")->worldBounds = BBox(V3(-1e20f, -5, 0), V3(1e20f, 7, 2));
    // Seen only by envelope rays, which the default flags leave out.
    addInstance("hidden", kx::RenderStats(0x10000))->worldBounds = BBox(V3(0, -100, 0), V3(0, 100, 0));
    // The manager's box is worked out here, so the world bounds must be set beforehand.
    scene.prepareLights();
    // In x, 1e20 is cut to 1e12. In y, -5 to 7 only gains the margin; had "hidden" counted, it
    // would span about -100 to 100.
    expectBox(scene.getLightManager()->getBounds(), V3(-1e12f, -5.01f, -0.01f), V3(1e12f, 7.01f, 2.01f), "clamped");
}

TEST(LightManager, OnlyAnOwningManagerOfModeZeroNumbersLightsAndDeletesThem) {
    Deaths deaths;
    kx::Scene scene;
    scene.addShape(makeShape("shape"));
    scene.addInstance(makeInstance("o0", scene.getShape(0)), {}, kNo);
    // Lives on the stack and outlasts the manager below, which must therefore leave it alone. Its
    // own deletion is recorded only when the test ends, after the last check.
    TestLight light("A", 1, &deaths);
    {
        // The first argument says whether the manager owns its lights, the second is its mode.
        // Mode 0 alone isn't enough: without ownership, prepare() assigns neither index nor bits.
        kx::LightManager subset(false, 0);
        subset.addLight(&light);
        subset.setLightObjectLinks("A", {}, kIn);
        subset.prepare(scene);
        EXPECT_TRUE(subset.getObjectBits().empty());
        EXPECT_EQ(light.index, kx::LightSourceBase::kNoIndex);
    }
    EXPECT_TRUE(deaths.empty());
    {
        // Ownership passes to the manager with addLight(); the raw pointer is for reading the
        // index while the manager is alive.
        auto* owned = new TestLight("B", 2, &deaths);
        kx::LightManager modeOne(true, 1);
        modeOne.addLight(owned);
        modeOne.prepare(scene);
        EXPECT_TRUE(modeOne.getObjectBits().empty());
        EXPECT_EQ(owned->index, kx::LightSourceBase::kNoIndex);
    }
    // The owning manager deleted B at the end of its scope even though its mode kept it from
    // numbering the light.
    EXPECT_EQ(deaths, Deaths{"light B"});
}

TEST(LightSourceBase, StartsWithEveryPassBitAndNoIndex) {
    const TestLight light("key", 7);
    EXPECT_EQ(light.name, "key");
    EXPECT_EQ(light.id, 7u);
    EXPECT_EQ(light.index, kx::LightSourceBase::kNoIndex);
    EXPECT_EQ(light.passBits, 0xFFFFFFFFu);
}

// Records the deletion of whatever holds it.
class DeathProbe : public kx::KXCTypeBase {
public:
    DeathProbe(std::string what, Deaths& deaths) : KXCTypeBase("probe"), what(std::move(what)), deaths(deaths) {}
    ~DeathProbe() override { deaths.push_back(what); }
    std::string toString() const override { return what; }
    void accept(kx::KXCTypeVisitor&) override {}
    // The caller owns the result. A clone records its deletion too, so an unexpected copy would
    // show up as an extra entry.
    KXCTypeBase* clone() const override { return new DeathProbe(what, deaths); }

private:
    std::string what;
    Deaths& deaths;
};

// Its deletion entry names both the instance and its shape, so the expected list also proves which
// shape it pointed to.
class ProbedInstance : public kx::Instance {
public:
    ProbedInstance(const std::string& name, kx::Shape* shape, Deaths& deaths)
        : kx::Instance(name, M4(), shape, nullptr, kx::RenderStats()), deaths(deaths) {}
    // Reads its shape, so a shape deleted first is a use after free.
    ~ProbedInstance() override { deaths.push_back("instance " + getName() + " of " + shape->getName()); }

private:
    Deaths& deaths;
};

class ProbedCamera : public kx::OrthoCamera {
public:
    ProbedCamera(const std::string& name, Deaths& deaths)
        : kx::OrthoCamera(name, M4(), kx::CameraEnvironment(), V2(1, 1)), deaths(deaths) {}
    // The scene deletes this through a base pointer. Marking the destructor as override makes the
    // build fail if the base destructor is not virtual.
    ~ProbedCamera() override { deaths.push_back("camera " + getName()); }

private:
    Deaths& deaths;
};

class ProbedWastable : public kx::Wastable {
public:
    ProbedWastable(std::string name, Deaths& deaths) : name(std::move(name)), deaths(deaths) {}
    ~ProbedWastable() override { deaths.push_back("wastable " + name); }

private:
    std::string name;
    Deaths& deaths;
};

// A converter handed to the scene both as converter and as wastable.
class TestMaterialConverter : public kx::MaterialConverterInterface, public kx::Wastable {
public:
    explicit TestMaterialConverter(Deaths& deaths) : lambert("lambert1", nullptr, nullptr, nullptr), deaths(deaths) {}
    ~TestMaterialConverter() override { deaths.push_back("wastable converter"); }
    // Hands out the address of a member, so the result is valid only as long as the converter
    // lives.
    kx::MaterialInterface* getMaterial(const std::string& name) override {
        return name == lambert.name ? &lambert : nullptr;
    }

    kx::MaterialInterface lambert;

private:
    Deaths& deaths;
};

TEST(Scene, MaterialLookupForwardsToTheConverter) {
    Deaths deaths;
    {
        kx::Scene scene;
        auto converter = std::make_unique<TestMaterialConverter>(deaths);
        // Taken before the move below, which empties the unique_ptr.
        TestMaterialConverter* raw = converter.get();
        scene.addWastable(std::move(converter));
        // Registers the converter without handing over ownership, which the wastable list already
        // has. A second owner would delete it twice.
        scene.setMaterialConverter(raw);
        EXPECT_EQ(scene.getMaterialConverter(), raw);
        EXPECT_EQ(scene.getMaterial("lambert1"), &raw->lambert);
        EXPECT_EQ(scene.getMaterial("blinn1"), nullptr);
    }
    // Deleted once, as a wastable.
    EXPECT_EQ(deaths, Deaths{"wastable converter"});
}

TEST(Scene, DestructionDeletesInstancesShapesCamerasWastablesThenLights) {
    Deaths deaths;
    {
        kx::Scene scene;
        for (const char* name : {"s0", "s1"}) {
            auto shape = makeShape(name);
            // The shape carries the probe in its metadata, so the probe's entry appears when the
            // shape is destroyed.
            shape->metaData.set(std::make_unique<DeathProbe>(std::string("shape ") + name, deaths));
            scene.addShape(std::move(shape));
        }
        scene.addInstance(std::make_unique<ProbedInstance>("i0", scene.getShape(0), deaths), {}, kNo);
        scene.addInstance(std::make_unique<ProbedInstance>("i1", scene.getShape(1), deaths), {}, kNo);
        scene.addCamera(std::make_unique<ProbedCamera>("persp", deaths));
        // The converter, added after the textures it reads, goes first.
        scene.addWastable(std::make_unique<ProbedWastable>("textures", deaths));
        scene.addWastable(std::make_unique<ProbedWastable>("converter", deaths));
        scene.addLight(std::make_unique<TestLight>("key", scene.newLightId(), &deaths), kAll, kIn);
        scene.addLight(std::make_unique<TestLight>("fill", scene.newLightId(), &deaths), kAll, kIn);
        scene.setHasIndirectLight(true);
        EXPECT_TRUE(scene.hasIndirectLight());
        scene.prepareLights();
        // Preparing the lights must not delete or replace anything the scene holds.
        EXPECT_TRUE(deaths.empty());
    }
    // Instances come before shapes because their destructors read the shape's name. Wastables go
    // in reverse order of addition, so "converter", added second, is deleted first; the other
    // groups go in the order they were added.
    const Deaths expected{"instance i0 of s0",   "instance i1 of s1", "shape s0",  "shape s1",  "camera persp",
                          "wastable converter", "wastable textures", "light key", "light fill"};
    EXPECT_EQ(deaths, expected);
}

} // namespace
