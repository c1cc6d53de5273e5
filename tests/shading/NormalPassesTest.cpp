/*
 * Checks the colours that the normals, stencil and depth passes write for a hit. The tests build
 * their passes on the fixture's slot handler, adjust the shared hit, and compare what bake
 * returns. A pass has to be constructed first, because its constructor defines the slots that
 * attachFrame lays out and fills with a target record. That record reaches the pass through the
 * hit's extra data pointer. A direction component c is expected as 0.5 * c + 0.5, so -1, 0 and 1
 * read as 0, 0.5 and 1.
 */
#include "shading/NormalPasses.h"

#include "GraphFixtures.h"
#include "PassTestSupport.h"
#include "config/FrameSettings.h"
#include "core/Matrix.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraData.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "scene/Instance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using graphtest::expectColor;
using passtest::PassHit;
using passtest::RecordingShader;
using V3 = kx::Vec3<float>;

// A hit at the origin with a tangent frame along x, y and z, and an extra
// data frame for the slots of `pass` (filled by the test).
class NormalPassesTest : public ::testing::Test {
protected:
    NormalPassesTest() {
        h.hit.tangent = V3(1, 0, 0);
        h.hit.bitangent = V3(0, 1, 0);
    }

    // Starts the colour at 0.3, a value no test expects, so a channel the pass leaves unwritten
    // shows up. The zeros expected for a missing target are thereby told apart from no output at
    // all.
    kx::Color bake(const kx::RenderPass& pass, const RecordingShader* shader = nullptr) {
        kx::Color out(0.3f, 0.3f, 0.3f, 0.3f);
        pass.evaluate(h.context, shader, out);
        return out;
    }

    // Gives the hit extra data for `pass`'s slots, with a target record at
    // `targetPosition` facing +z when `withTarget`.
    void attachFrame(const kx::RenderPass& pass, bool withTarget, const V3& targetPosition = V3(0, 0, 0)) {
        // The layout covers just the slots the pass named. A later call replaces the layout and
        // points the hit at a new frame, so a record written by an earlier call is no longer the
        // one the pass reads.
        layout = std::make_unique<kx::IntersectionExtraData>(0, 0, pass.slotNames, handler);
        kx::ExtraDataFrame* frame = stack.push(*layout);
        h.hit.objectData = frame;
        if (!withTarget) return;
        kx::Intersection target;
        target.position = targetPosition;
        target.normal = V3(0, 0, 1);
        // The slot is raw memory, so the record goes in as bytes. It is looked up in the handler
        // the pass was built with, under the same name, and so lands at the index the pass reads.
        std::memcpy(static_cast<void*>(frame->getSlot(handler.getIndex("targetIntersection"))), &target,
                    sizeof(target));
    }

    // Members are destroyed in reverse order: the stack goes before the layout its frame was
    // pushed for, and the layout before the handler it was built from.
    kx::IntersectionExtraDataHandler handler;
    std::unique_ptr<kx::IntersectionExtraData> layout;
    kx::ExtraDataStack stack;
    PassHit h{nullptr};
};

// The passes share one handler, so asking for the same slot name gives them the same index. The
// depth pass names the target record alone, while the normals pass also names the UV set index.
TEST_F(NormalPassesTest, ConstructionNamesThePassesAndDefinesTheirSlots) {
    const kx::NormalsPass normals(kx::kNormalsTangentSpace, false, false, kx::kFlipDefault, nullptr, handler);
    EXPECT_EQ(normals.name, "tpNormals");
    EXPECT_TRUE(normals.overridesShading);
    EXPECT_EQ(normals.slotNames, (std::set<std::string>{"bakeUVSetIndex", "targetIntersection"}));
    EXPECT_EQ(normals.targetSlots.intersection, handler.getIndex("targetIntersection"));
    EXPECT_EQ(normals.getWideOutput(), nullptr);

    const kx::NormalsWithStencilPass stencil(kx::kNormalsWorldSpace, false, false, kx::kFlipDefault, nullptr, handler);
    EXPECT_EQ(stencil.name, "tpNormals");
    EXPECT_EQ(stencil.alphaPass, nullptr);

    const kx::DepthPass depth(1, 0, handler);
    EXPECT_EQ(depth.name, "tpDispacement");
    EXPECT_TRUE(depth.overridesShading);
    EXPECT_EQ(depth.slotNames, (std::set<std::string>{"targetIntersection"}));
    EXPECT_EQ(depth.targetSlot, handler.getIndex("targetIntersection"));
}

TEST_F(NormalPassesTest, EncodingAndChannelFlips) {
    struct Case {
        V3 normal;
        int32_t flip;
        float r, g, b;
    };
    // With (1, 0, 0), kFlipInvertRed turns red into -1, which encodes as 0, and kFlipRedGreen
    // moves the 1 to green. The length 2 normal must be normalised before encoding, or blue would
    // come out as 1.5.
    const Case cases[] = {
        {V3(0, 0, 1), kx::kFlipDefault, 0.5f, 0.5f, 1.0f},     {V3(1, 0, 0), kx::kFlipDefault, 1.0f, 0.5f, 0.5f},
        {V3(1, 0, 0), kx::kFlipInvertRed, 0.0f, 0.5f, 0.5f},   {V3(0, 1, 0), kx::kFlipInvertGreen, 0.5f, 0.0f, 0.5f},
        {V3(1, 0, 0), kx::kFlipRedGreen, 0.5f, 1.0f, 0.5f},    {V3(0, 0, 2), 7, 0.5f, 0.5f, 1.0f},
        {V3(0, 0, 0), kx::kFlipDefault, 0.5f, 0.5f, 0.5f}, // a zero normal is not normalised
    };
    // One table serves all three space values, so in this fixture camera space and the value 9
    // must give the same colours as world space.
    for (const int32_t space : {kx::kNormalsWorldSpace, kx::kNormalsCameraSpace, 9})
        for (const Case& c : cases) {
            const kx::NormalsPass pass(space, false, false, c.flip, nullptr, handler);
            h.hit.normal = c.normal;
            expectColor(bake(pass), c.r, c.g, c.b, 1.0f,
                        "space " + std::to_string(space) + " flip " + std::to_string(c.flip));
        }
}

TEST_F(NormalPassesTest, TangentSpaceIsThatOfTheTransferTarget) {
    kx::FrameSettings frame;
    // The surface transfer render type is what makes the pass take its tangent frame from the
    // stored target instead of the hit.
    frame.renderType.set(kx::RenderTypeSurfaceTransfer);
    h.renderContext.frameSettings = &frame;
    struct Case {
        V3 normal;
        int32_t flip;
        float r, g, b;
    };
    // Each channel is the dot product of the normal with one target axis. For (0, 1, 0) the
    // tangent (0, 1, 0) gives 1, so red is 1.0; for (-1, 0, 0) the bitangent (-1, 0, 0) gives 1,
    // so green is 1.0.
    const Case cases[] = {
        {V3(0, 0, 1), kx::kFlipDefault, 0.5f, 0.5f, 1.0f},
        {V3(0, 0, 1), kx::kFlipInvertGreen, 0.5f, 0.5f, 1.0f},
        {V3(0, 1, 0), kx::kFlipDefault, 1.0f, 0.5f, 0.5f}, // along the target's tangent
        {V3(0, 1, 0), kx::kFlipInvertRed, 0.0f, 0.5f, 0.5f},
        {V3(-1, 0, 0), kx::kFlipDefault, 0.5f, 1.0f, 0.5f}, // along its bitangent
    };
    for (const Case& c : cases) {
        const kx::NormalsPass pass(kx::kNormalsTangentSpace, false, false, c.flip, nullptr, handler);
        attachFrame(pass, true);
        // The target's frame: tangent +y, bitangent -x, normal +z.
        kx::Intersection target;
        target.normal = V3(0, 0, 1);
        target.tangent = V3(0, 1, 0);
        target.bitangent = V3(-1, 0, 0);
        // Overwrites the record attachFrame has just stored, which sets a position and normal but
        // no tangents.
        std::memcpy(static_cast<void*>(h.hit.objectData->getSlot(pass.targetSlots.intersection)), &target,
                    sizeof(target));
        h.hit.normal = c.normal;
        expectColor(bake(pass), c.r, c.g, c.b, 1.0f, "flip " + std::to_string(c.flip));
    }
}

TEST_F(NormalPassesTest, BumpedNormalInTangentSpaceUsesTheTargetFrame) {
    // The material's bumped normal is (0, 1, 0): along the tangent (+y) of
    // the hit's frame, that is tangent-space x.
    h.hit.tangent = V3(0, 1, 0);
    h.hit.bitangent = V3(-1, 0, 0);
    const RecordingShader shader;
    // No target record is attached here, so the tangent frame is the one set on the hit above.
    const kx::NormalsPass bumped(kx::kNormalsTangentSpace, false, true, kx::kFlipDefault, nullptr, handler);
    expectColor(bake(bumped, &shader), 1.0f, 0.5f, 0.5f, 1.0f, "bumped");
    // Differs from the first pass in the bump flag alone. The shader is still passed in, but the
    // hit's own +z normal is encoded.
    const kx::NormalsPass flat(kx::kNormalsTangentSpace, false, false, kx::kFlipDefault, nullptr, handler);
    expectColor(bake(flat, &shader), 0.5f, 0.5f, 1.0f, 1.0f, "unbumped");
}

TEST_F(NormalPassesTest, ObjectSpaceUsesTheInstanceTransposeAndIgnoresBump) {
    // A quarter turn about z: object x goes to world y.
    const kx::Mtx4<float> turn(0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    const kx::Instance instance("turned", turn, nullptr, nullptr, kx::RenderStats());
    // The transpose takes world (0, 1, 0) back to object (1, 0, 0), hence red 1.0. Applying the
    // matrix itself would give (-1, 0, 0) and red 0, so the expected colour also pins the
    // direction of the transform.
    h.hit.instance = &instance;
    h.hit.normal = V3(0, 1, 0); // world y is object x
    const RecordingShader shader;
    for (const bool useBump : {false, true}) {
        const kx::NormalsPass pass(kx::kNormalsObjectSpace, false, useBump, kx::kFlipDefault, nullptr, handler);
        expectColor(bake(pass, &shader), 1.0f, 0.5f, 0.5f, 1.0f, useBump ? "bump" : "no bump");
    }
}

TEST_F(NormalPassesTest, DisplacementAlphaCarriesTheSignedDistance) {
    auto depth = std::make_unique<kx::DepthPass>(1.0f, 0.0f, handler);
    // The depth pass is moved into the normals pass, which then owns it and takes its alpha from
    // it. The hit at z 0 minus the target at z -0.25, along +z, gives 0.25; scale 1 and offset 0
    // leave that unchanged.
    const kx::NormalsPass pass(kx::kNormalsWorldSpace, false, false, kx::kFlipDefault, std::move(depth), handler);
    attachFrame(pass, true, V3(0, 0, -0.25f)); // the source lies 0.25 in front of the target
    expectColor(bake(pass), 0.5f, 0.5f, 1.0f, 0.25f);
}

TEST_F(NormalPassesTest, DepthIsSignedByTheTargetNormalThenOffsetAndScaled) {
    // Constructing the pass defines the target slot in the handler, yet the frame pushed below is
    // laid out for "other" alone. The pass has to notice that this frame lacks its slot and write
    // zeros.
    const kx::DepthPass plain(1.0f, 0.0f, handler);
    (void)handler.define("other", 4);
    const kx::IntersectionExtraData other(0, 0, {"other"}, handler);
    h.hit.objectData = stack.push(other);
    expectColor(bake(plain), 0, 0, 0, 0, "no target slot");
    h.hit.objectData = nullptr;
    expectColor(bake(plain), 0, 0, 0, 0, "no extra data");

    attachFrame(plain, true, V3(0, 0, 2)); // the source lies 2 behind the target
    expectColor(bake(plain), -2, -2, -2, -2, "behind");
    // The arguments are scale, then offset, and the offset is added before scaling. This pass can
    // read the frame attached for the plain one because both got the same slot index from the
    // handler.
    const kx::DepthPass remapped(0.5f, 3.0f, handler);
    expectColor(bake(remapped), 0.5f, 0.5f, 0.5f, 0.5f, "(-2 + 3) * 0.5");
    attachFrame(plain, true, V3(0, 0, -2));
    expectColor(bake(plain), 2, 2, 2, 2, "in front");
}

TEST_F(NormalPassesTest, StencilMarksTransferMissesWithAlphaZero) {
    // Alpha is 1 here so that the 0 expected on a miss can't have come from the stencil colour
    // itself.
    const kx::Color red(1, 0, 0, 1);
    const kx::NormalsWithStencilPass coloured(kx::kNormalsWorldSpace, false, false, kx::kFlipDefault, &red, handler);
    const kx::NormalsWithStencilPass plain(kx::kNormalsWorldSpace, false, false, kx::kFlipDefault, nullptr, handler);
    expectColor(bake(coloured), 0.5f, 0.5f, 1.0f, 1.0f, "found a source");
    // The flag stays set on the shared hit, so the check for a found source has to run before this
    // line. Both passes below then see a miss.
    h.hit.flags |= kx::Intersection::kFlagStencil;
    expectColor(bake(coloured), 1, 0, 0, 0, "miss with a stencil colour");
    expectColor(bake(plain), 0.5f, 0.5f, 1.0f, 0.0f, "miss without one");
}

TEST_F(NormalPassesTest, SecondaryRaysGetThePassValueToo) {
    const kx::NormalsPass pass(kx::kNormalsWorldSpace, false, false, kx::kFlipDefault, nullptr, handler);
    const RecordingShader shader;
    h.ray.type = kx::RayReflection;
    expectColor(bake(pass, &shader), 0.5f, 0.5f, 1.0f, 1.0f);
    // The value comes from the pass even for a reflection ray, without any recorded call to the
    // shader.
    EXPECT_TRUE(shader.calls.empty());
}

} // namespace
