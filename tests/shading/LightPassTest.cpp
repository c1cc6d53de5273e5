/*
 * Checks that the light pass bakes each target with just the lights of the entry that lists it.
 * The fixture's constructor builds the scene, the entries and the pass; tests that evaluate call
 * setup first, which turns light names into lights and targets into records. A sample names its
 * target through a string pointer in an extra-data frame, from which the pass finds the record and
 * writes a colour. The recording shader is shared by the samples of one test, so its call counts
 * add up.
 */
#include "shading/LightPass.h"

#include "config/BakeComponentSettings.h"
#include "config/FrameSettings.h"
#include "GraphFixtures.h"
#include "PassTestSupport.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraData.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "raytrace/base/RayCounter.h"
#include "scene/Scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using graphtest::expectColor;
using passtest::PassHit;
using passtest::RecordingShader;
using passtest::TestLight;

// A scene of three lights and a light pass over five entries:
//   0 LightMap of "key" (and the absent "ghost") for "wall" and "floor",
//   1 ShadowMap of "fill" and "rim" for "floor" (replacing entry 0 there),
//   2 LightMap of no existing light for "dark",
//   3 FullShading of "key" for "shaded",
//   4 an unknown bake type for "odd".
class LightPassTest : public ::testing::Test {
protected:
    LightPassTest() {
        key = addLight("key", kx::Color(1, 0, 0, 1), 1.0f);
        fill = addLight("fill", kx::Color(0, 1, 0, 1), 0.5f);
        addLight("rim", kx::Color(0, 0, 1, 1), 1.0f);
        scene.prepareLights();
        addEntry({"key", "ghost"}, {"wall", "floor"}, kx::LightPassLightMap);
        addEntry({"fill", "rim"}, {"floor"}, kx::LightPassShadowMap);
        addEntry({"nobody"}, {"dark"}, kx::LightPassLightMap);
        addEntry({"key"}, {"shaded"}, kx::LightPassFullShading);
        addEntry({"key"}, {"odd"}, 7);
        pass = std::make_unique<kx::LightPass>(components.lightPass, handler);
        // The layout needs the slot names that the pass registers with the handler on
        // construction, so it can only be built after the pass.
        layout = std::make_unique<kx::IntersectionExtraData>(0, 0, pass->slotNames, handler);
    }

    TestLight* addLight(const std::string& name, const kx::Color& color, float cosine) {
        auto light = std::make_unique<TestLight>(name, scene.newLightId(), color, cosine);
        // Taken before the move empties `light`. The scene owns the object from then on, so the
        // returned pointer is valid only as long as the scene.
        TestLight* raw = light.get();
        scene.addLight(std::move(light), {"*"}, kx::LightManager::kLinkIncluding);
        return raw;
    }

    void addEntry(const std::vector<std::string>& lights, const std::vector<std::string>& targets, int type) {
        kx::LightPassEntry entry;
        for (const std::string& name : lights) entry.lights.addClone(kx::KXCType<std::string>("element", name));
        for (const std::string& name : targets)
            entry.affectedTargets.addClone(kx::KXCType<std::string>("element", name));
        entry.bakeType.set(type);
        components.lightPass.addClone(entry);
    }

    // A frame for one hit whose "targetBakeShape" points at `shapeName`.
    kx::ExtraDataFrame* frameNaming(const std::string* shapeName) {
        kx::ExtraDataFrame* frame = stack.push(*layout);
        // Copies the pointer itself and not the characters, so the string must outlive each
        // evaluation that uses this frame. A null pointer can be stored the same way.
        std::memcpy(frame->getSlot(pass->shapeSlot), static_cast<const void*>(&shapeName), sizeof(shapeName));
        return frame;
    }

    kx::Color bake(const std::string& target, const RecordingShader& shader, uint8_t rayType = kx::RayPrimary) {
        PassHit h(scene.getLightManager(), rayType);
        h.hit.objectData = frameNaming(&target);
        // A grey that no expected result has, so a colour the pass left untouched would show up.
        kx::Color out(0.3f, 0.3f, 0.3f, 0.3f);
        pass->evaluate(h.context, &shader, out);
        return out;
    }

    kx::Scene scene;
    TestLight* key = nullptr;
    TestLight* fill = nullptr;
    kx::RenderComponents components;
    kx::IntersectionExtraDataHandler handler;
    std::unique_ptr<kx::LightPass> pass;
    std::unique_ptr<kx::IntersectionExtraData> layout;
    kx::ExtraDataStack stack;
    const RecordingShader shader{kx::Color(0.5f, 0.25f, 0.125f, 1.0f), true};
};

TEST_F(LightPassTest, ConstructionDefinesTheTargetSlots) {
    EXPECT_EQ(pass->name, "LightPass");
    EXPECT_TRUE(pass->overridesShading);
    EXPECT_FALSE(pass->setUp);
    EXPECT_EQ(pass->targetSlot, handler.getIndex("targetIntersection"));
    EXPECT_EQ(pass->shapeSlot, handler.getIndex("targetBakeShape"));
    EXPECT_EQ(handler.getSize("targetIntersection"), static_cast<int32_t>(sizeof(kx::Intersection)));
    EXPECT_EQ(handler.getSize("targetBakeShape"), 8);
    EXPECT_EQ(pass->slotNames, (std::set<std::string>{"targetBakeShape", "targetIntersection"}));
    EXPECT_EQ(pass->entries.size(), 5);
    EXPECT_EQ(pass->getWideOutput(), nullptr);
}

TEST_F(LightPassTest, SetupBuildsOneManagerPerEntryOverTheNamedSceneLights) {
    pass->setup(scene);
    EXPECT_TRUE(pass->setUp);
    ASSERT_EQ(pass->entryRecords.size(), 5u);
    // The absent "ghost" is dropped, so entry 0 has one light instead of two. Entry 2 finds none
    // but still gets a record, which keeps record numbers equal to entry numbers.
    const std::vector<size_t> lightCounts = {1, 2, 0, 1, 1};
    for (size_t i = 0; i < lightCounts.size(); ++i) {
        const kx::LightManager& lights = *pass->entryRecords[i]->lights;
        EXPECT_EQ(lights.getLights().size(), lightCounts[i]) << "entry " << i;
        // "key" stands in several managers at once while the scene owns it; a manager that owned
        // its lights as well would delete it again.
        EXPECT_FALSE(lights.getOwnsLights());
    }
    EXPECT_EQ(pass->entryRecords[0]->lights->getLights()[0], key);
    EXPECT_EQ(pass->entryRecords[1]->bakeType, kx::LightPassShadowMap);
    EXPECT_EQ(pass->findTarget("wall"), pass->entryRecords[0].get());
    EXPECT_EQ(pass->findTarget("floor"), pass->entryRecords[1].get()); // the later entry decides
    EXPECT_EQ(pass->findTarget("key"), nullptr);
    // Six names are listed over the five entries, but "floor" occurs twice and counts once.
    EXPECT_EQ(pass->targets.size(), 5u);
    // The scene's lights keep their numbering.
    EXPECT_EQ(fill->index, 1u);

    // Setting up again rebuilds the same records.
    pass->setup(scene);
    // Appending instead of rebuilding would give ten records here.
    EXPECT_EQ(pass->entryRecords.size(), 5u);
    EXPECT_EQ(pass->findTarget("floor"), pass->entryRecords[1].get());
}

TEST_F(LightPassTest, EachTargetIsBakedWithItsEntrysLightsAndType) {
    pass->setup(scene);
    // Light map: "key" only, over the material's normal.
    expectColor(bake("wall", shader), 1, 0, 0, 1, "wall");
    EXPECT_EQ(key->lastNormal, kx::Vec3<float>(0, 1, 0));
    // Shadow map: the material's shadow pass.
    expectColor(bake("floor", shader), 0.75f, 0.75f, 0.75f, 1.0f, "floor");
    // Entry 1 wins over entry 0 for "floor", so the material's shadow function runs once; the
    // light map of "wall" before it has not counted.
    EXPECT_EQ(shader.shadowCalls, 1);
    // An entry none of whose lights exist bakes black.
    expectColor(bake("dark", shader), 0, 0, 0, 0, "dark");
    // Full shading sees only the entry's light.
    expectColor(bake("shaded", shader), 1, 0, 0, 1, "shaded");
    ASSERT_EQ(shader.calls.size(), 1u);
    EXPECT_EQ(shader.calls[0].lightManager, pass->entryRecords[3]->lights.get());
    // An unknown bake type still gives the colour of the entry's light, but with alpha 0 where the
    // light map of the same light has alpha 1.
    expectColor(bake("odd", shader), 1, 0, 0, 0, "odd");
    // Any ray type is baked.
    expectColor(bake("wall", shader, kx::RayFinalGather), 1, 0, 0, 1, "gather ray");
}

TEST_F(LightPassTest, SamplesWithoutAListedTargetAreBlack) {
    pass->setup(scene);
    expectColor(bake("unlisted", shader), 0, 0, 0, 0, "unlisted");

    PassHit h(scene.getLightManager());
    // White at the start, so a black result must have been written by the pass.
    kx::Color out(1, 1, 1, 1);
    pass->evaluate(h.context, &shader, out); // no extra data at all
    expectColor(out, 0, 0, 0, 0, "no extra data");

    h.hit.objectData = frameNaming(nullptr);
    out = kx::Color(1, 1, 1, 1);
    pass->evaluate(h.context, &shader, out);
    expectColor(out, 0, 0, 0, 0, "null name");

    // A frame without the slot (another pass's layout).
    const kx::IntersectionExtraData bare(1, 0);
    // The layout was made without slot names, so looking up the shape slot in its frame finds
    // nothing.
    h.hit.objectData = stack.push(bare);
    pass->evaluate(h.context, &shader, out);
    expectColor(out, 0, 0, 0, 0, "no slot");
    EXPECT_TRUE(shader.calls.empty());
}

// A transfer bake names the target through the target record stored with
// the source hit, not through the source hit's own slot.
TEST_F(LightPassTest, TransferBakesReadTheTargetRecordsExtraData) {
    pass->setup(scene);
    const std::string source = "unlisted";
    const std::string target = "wall";
    kx::Intersection targetHit;
    targetHit.objectData = frameNaming(&target);
    kx::ExtraDataFrame* sourceFrame = frameNaming(&source);
    // The record is copied as raw bytes, including its `objectData` pointer, so that has to be set
    // before. The chain is then: source frame, target slot, copied hit, target frame, shape slot,
    // "wall".
    std::memcpy(sourceFrame->getSlot(pass->targetSlot), static_cast<const void*>(&targetHit), sizeof(targetHit));

    kx::FrameSettings frameSettings;
    // The two transfer types follow the stored record to "wall" and give the key light's red. The
    // texture bake reads the source hit's own shape slot, finds "unlisted" and gives black.
    for (const int type : {kx::RenderTypeSurfaceTransfer, kx::RenderTypeVertexTransfer, kx::RenderTypeTextureBake}) {
        frameSettings.renderType.set(type);
        PassHit h(scene.getLightManager());
        h.renderContext.frameSettings = &frameSettings;
        h.hit.objectData = sourceFrame;
        kx::Color out;
        pass->evaluate(h.context, &shader, out);
        if (type == kx::RenderTypeTextureBake)
            expectColor(out, 0, 0, 0, 0, "texture bake reads the hit");
        else
            expectColor(out, 1, 0, 0, 1, "transfer type " + std::to_string(type));
    }
}

TEST_F(LightPassTest, RayCountsReturnAndTheThreadsSequenceContinues) {
    pass->setup(scene);
    const std::string target = "shaded";
    PassHit h(scene.getLightManager());
    h.hit.objectData = frameNaming(&target);
    h.renderContext.random.seed(99);
    // A twin generator with the same seed predicts each number the shader draws. If the shader
    // drew from a copy that was then dropped, the second round would repeat the first number.
    kx::MersenneTwister expected(99);
    for (int i = 0; i < 2; ++i) {
        kx::Color out;
        pass->evaluate(h.context, &shader, out);
        EXPECT_EQ(shader.calls.back().random, expected.nextFloat());
        EXPECT_EQ(h.context.renderContext, &h.renderContext);
    }
    // Each evaluation adds one reflection ray, so two rounds give 2: rays counted during shading
    // must reach the caller's counter.
    EXPECT_EQ(h.renderContext.getRayCounter().getRayCount(kx::RayReflection), 2u);
    EXPECT_EQ(h.renderContext.lightManager, scene.getLightManager());
}

} // namespace
