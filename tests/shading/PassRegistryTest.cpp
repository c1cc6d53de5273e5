/*
 * Checks how pass names map to bits of a 32-bit mask, how wide outputs become display colours, and
 * how a pass finds the tangent frame of a transfer target. The registry tests build their own
 * registry, so bits handed out in one don't shift those in another. The target tests follow the
 * order a pass needs: registerTargetSlots defines the slots and collects their names, a layout is
 * made from those names, the record is copied into a pushed frame, and targetFrame reads it back
 * through the hit. The render type in the frame settings decides whether the stored target or the
 * hit supplies the axes.
 */
#include "shading/PassRegistry.h"

#include "config/FrameSettings.h"
#include "GraphFixtures.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraData.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "shading/interfaces/PassBits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

using graphtest::captureOutput;
using graphtest::countOf;
using graphtest::expectColor;
using V3 = kx::Vec3<float>;

TEST(PassRegistry, ResetEntersTheNineFixedNames) {
    kx::PassRegistry registry;
    // The nine fixed names take bits 0x1 to 0x100, so the first new name gets 0x200. After the
    // reset that bit is free again and "extra" is gone.
    EXPECT_EQ(registry.define("extra"), 0x200u);
    registry.reset();
    EXPECT_EQ(registry.getNextBit(), 0x200u);
    ASSERT_EQ(registry.getBits().size(), 9u);
    for (const kx::PassBitName& fixed : kx::kFixedPassBits) EXPECT_EQ(registry.getBits().at(fixed.name), fixed.bit);
}

TEST(PassRegistry, DefineKnownNamesKeepsTheirBitsAndNewNamesTakeTheNextOne) {
    kx::PassRegistry registry;
    EXPECT_EQ(registry.define("diffuse"), 0x1u);
    EXPECT_EQ(registry.define("indirectillum"), 0x100u);
    EXPECT_EQ(registry.getNextBit(), 0x200u);
    EXPECT_EQ(registry.define("tpCustom"), 0x200u);
    EXPECT_EQ(registry.define("tpOther"), 0x400u);
    // Defining a name again returns its old bit and uses up none: two new names move the next bit
    // from 0x200 to 0x800, not further.
    EXPECT_EQ(registry.define("tpCustom"), 0x200u);
    EXPECT_EQ(registry.getNextBit(), 0x800u);
}

TEST(PassRegistry, AfterTwentyTwoNewNamesEveryDefineIsRefused) {
    kx::PassRegistry registry;
    uint32_t expected = 0x200;
    // Bit 9 (0x200) up to bit 30 (0x40000000) makes 22 new names. The next bit would then be
    // 0x80000000, which is kFullBit, the mark that the registry is full.
    for (int i = 0; i < 22; ++i, expected <<= 1) EXPECT_EQ(registry.define("pass" + std::to_string(i)), expected);
    EXPECT_EQ(registry.getNextBit(), kx::PassRegistry::kFullBit);
    // Once full, define refuses names it already knows as well, so a caller that needs the bit of
    // a known name can't get it this way any more.
    for (const char* name : {"one more", "diffuse", "pass0"}) {
        // Starts at 1 so that the 0 checked below must have come from define.
        uint32_t bit = 1;
        const std::string log = captureOutput([&] { bit = registry.define(name); });
        EXPECT_EQ(bit, 0u) << name;
        EXPECT_EQ(countOf(log, "[WARNING]  Too many passes defined"), 1) << name;
    }
    EXPECT_EQ(registry.getBits().count("one more"), 0u);
}

TEST(PassRegistry, MaskToTextListsNamesInNameOrder) {
    kx::PassRegistry registry;
    const uint32_t custom = registry.define("Zebra");
    struct Row {
        uint32_t mask;
        const char* text;
    };
    // Order follows the name, not the bit: 0x5 is diffuse (0x1) and ambient (0x4), yet ambient
    // comes first. The separator follows the last name too, and set bits without a name add
    // nothing, so 0x80000000 gives an empty text.
    const Row rows[] = {
        {0x5, "ambient | diffuse | "},
        {0, ""},
        {0x140, "indirectillum | shadow | "},
        {custom | 0x80, "Zebra | incandescence | "}, // byte-wise: capitals first
        {0xFFFFFFFF,
         "Zebra | ambient | diffuse | incandescence | indirectillum | reflection | refraction | shadow | specular | sss | "},
        {0x80000000, ""},
    };
    for (const Row& r : rows) EXPECT_EQ(registry.maskToText(r.mask), r.text) << std::hex << r.mask;
}

TEST(WideOutputMapper, ComponentsDefaultsAndDisplayColour) {
    const kx::WideOutputMapper mapper("shPassWideOutput", 5);
    EXPECT_EQ(mapper.getName(), "shPassWideOutput");
    EXPECT_EQ(mapper.componentCount(), 5u);
    EXPECT_EQ(mapper.componentName(0), "0");
    // The name is simply the index in decimal; 12 is accepted although this mapper has five
    // components.
    EXPECT_EQ(mapper.componentName(12), "12");
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(mapper.defaultValues()[i], 0.0f);

    // The first three components become red, green and blue, and alpha is 1. The two 9s would
    // stand out if a later component leaked into the colour.
    const float values[5] = {0.25f, 0.5f, 0.75f, 9.0f, 9.0f};
    expectColor(mapper.toColor(values), 0.25f, 0.5f, 0.75f, 1.0f, "five");
    // The array does hold 0.75 at index 2, so blue 0 shows that the component count, not the data,
    // limits what is read.
    expectColor(kx::WideOutputMapper("two", 2).toColor(values), 0.25f, 0.5f, 0.0f, 1.0f, "two");
    expectColor(kx::WideOutputMapper("none", 0).toColor(values), 0.0f, 0.0f, 0.0f, 1.0f, "none");
}

TEST(TargetSlots, RegisterDefinesBothSlotsAndNamesThem) {
    kx::IntersectionExtraDataHandler handler;
    // An unrelated slot takes index 0 first, so the target slots are registered in a handler that
    // is already in use.
    ASSERT_EQ(handler.define("aaa", 4), 0);
    std::set<std::string> names{"mine"};
    kx::TargetSlots slots;
    kx::registerTargetSlots(handler, names, slots);
    EXPECT_EQ(slots.intersection, handler.getIndex("targetIntersection"));
    EXPECT_EQ(slots.uvSetIndex, handler.getIndex("bakeUVSetIndex"));
    EXPECT_EQ(handler.getSize("targetIntersection"), static_cast<int32_t>(sizeof(kx::Intersection)));
    EXPECT_EQ(handler.getSize("bakeUVSetIndex"), 4);
    EXPECT_EQ(names, (std::set<std::string>{"bakeUVSetIndex", "mine", "targetIntersection"}));

    // A second pass finds the same slots.
    kx::TargetSlots again;
    // The same names and sizes are defined again, which must return the existing indices. That
    // lets several passes share one record per hit.
    kx::registerTargetSlots(handler, names, again);
    EXPECT_EQ(again.intersection, slots.intersection);
    EXPECT_EQ(again.uvSetIndex, slots.uvSetIndex);
}

TEST(TargetSlots, ASlotDefinedWithAnotherSizeIsAbsentFromEveryHit) {
    kx::IntersectionExtraDataHandler handler;
    ASSERT_GE(handler.define("targetIntersection", 16), 0);
    std::set<std::string> names;
    kx::TargetSlots slots;
    const std::string log = captureOutput([&] { kx::registerTargetSlots(handler, names, slots); });
    // A slot of 16 bytes doesn't match the size of an intersection record, so the index becomes -1
    // and an error is logged. The UV set slot is registered regardless.
    EXPECT_EQ(slots.intersection, -1);
    EXPECT_GE(slots.uvSetIndex, 0);
    EXPECT_NE(log.find("[ERROR]"), std::string::npos);
}

// A hit whose extra data carries the target slots, and a render context
// whose frame settings choose the render type.
class TargetFrameTest : public ::testing::Test {
protected:
    TargetFrameTest() {
        // Has to come first: it fills in the names the layout is built from and the indices used
        // to address the slots below. The hit and the target get different vectors throughout,
        // with derivatives of lengths 2 to 5, so a result shows which record and which pair of
        // axes it came from.
        kx::registerTargetSlots(handler, names, slots);
        layout = std::make_unique<kx::IntersectionExtraData>(0, 0, names, handler);
        hit.normal = V3(0, 0, 1);
        hit.tangent = V3(1, 0, 0);
        hit.bitangent = V3(0, 1, 0);
        hit.dPdu = V3(2, 0, 0);
        hit.dPdv = V3(0, 3, 0);
        hit.objectData = stack.push(*layout);
        target.normal = V3(0, 1, 0);
        target.tangent = V3(0, 0, 1);
        target.bitangent = V3(1, 0, 0);
        target.dPdu = V3(0, 0, 4);
        target.dPdv = V3(5, 0, 0);
        // Must be set before the copy below, since the slot receives the record's bytes as they
        // are at that moment.
        target.objectData = hit.objectData; // the generator stores the UV set beside the record
        std::memcpy(hit.objectData->getSlot(slots.intersection), static_cast<const void*>(&target), sizeof(target));
        const int32_t uvSet = 2;
        std::memcpy(hit.objectData->getSlot(slots.uvSetIndex), &uvSet, sizeof(uvSet));
    }

    // The UV set starts at -1, which neither the stored value 2 nor the fallback 0 can be mistaken
    // for.
    struct Frame {
        V3 normal, tangent, bitangent;
        int32_t uvSet = -1;
    };

    // Changes the render type in the shared settings, which the render context sees through its
    // pointer, then asks for the frame. With derivatives set, dPdu and dPdv are returned in place
    // of tangent and bitangent; the normal is the same either way.
    Frame frameFor(int renderType, bool derivatives) {
        frameSettings.renderType.set(renderType);
        kx::Ray ray;
        kx::ShaderContext context(&hit, &ray, &renderContext);
        Frame f;
        EXPECT_TRUE(kx::targetFrame(slots, context, f.normal, f.tangent, f.bitangent, f.uvSet, derivatives));
        return f;
    }

    kx::IntersectionExtraDataHandler handler;
    std::set<std::string> names;
    kx::TargetSlots slots;
    std::unique_ptr<kx::IntersectionExtraData> layout;
    kx::ExtraDataStack stack;
    kx::Intersection hit;
    kx::Intersection target;
    kx::FrameSettings frameSettings;
    // Holds a pointer to the settings declared just above, which therefore outlive it.
    kx::RenderContext renderContext{{.frameSettings = &frameSettings, .noCaches = true}};
};

TEST_F(TargetFrameTest, TransferBakesReadTheStoredTargetOthersTheHit) {
    struct Row {
        int renderType;
        bool derivatives;
        V3 normal, tangent, bitangent;
    };
    // Only the two transfer types return the target's vectors. The UV set is 2 in every row,
    // because the stored index is used even when the axes come from the hit.
    const Row rows[] = {
        {kx::RenderTypeRender, false, V3(0, 0, 1), V3(1, 0, 0), V3(0, 1, 0)},
        {kx::RenderTypeTextureBake, true, V3(0, 0, 1), V3(2, 0, 0), V3(0, 3, 0)},
        {kx::RenderTypeSurfaceTransfer, false, V3(0, 1, 0), V3(0, 0, 1), V3(1, 0, 0)},
        {kx::RenderTypeVertexTransfer, true, V3(0, 1, 0), V3(0, 0, 4), V3(5, 0, 0)},
    };
    for (const Row& r : rows) {
        const Frame f = frameFor(r.renderType, r.derivatives);
        EXPECT_EQ(f.normal, r.normal) << r.renderType;
        EXPECT_EQ(f.tangent, r.tangent) << r.renderType;
        EXPECT_EQ(f.bitangent, r.bitangent) << r.renderType;
        EXPECT_EQ(f.uvSet, 2) << r.renderType;
    }
}

TEST_F(TargetFrameTest, WithoutSlotsTheHitAndUVSetZeroServe) {
    // The hit's instance kept no extra data.
    hit.objectData = nullptr;
    // A transfer type is chosen on purpose: even then, a hit without extra data falls back to its
    // own axes, and the UV set is written as 0.
    const Frame f = frameFor(kx::RenderTypeSurfaceTransfer, false);
    EXPECT_EQ(f.normal, V3(0, 0, 1));
    EXPECT_EQ(f.tangent, V3(1, 0, 0));
    EXPECT_EQ(f.uvSet, 0);

    kx::ShaderContext empty(nullptr, nullptr, &renderContext);
    V3 n, t, b;
    int32_t uv = 7;
    // Without a hit there is no frame to give, so the call returns false and leaves the UV set at
    // the caller's 7.
    EXPECT_FALSE(kx::targetFrame(slots, empty, n, t, b, uv, false));
    EXPECT_EQ(uv, 7);
}

} // namespace
