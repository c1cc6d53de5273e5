/*
 * Checks the hit record on its own: its default state as a miss, what construction stores, how it
 * turns to face a ray, and how it is copied. The flag bits link these tests, since validity,
 * flipping and the stencil mark share one field and a change to one must leave the others alone.
 * Turning is stateful: a flip negates the stored normals, so later calls judge the new ones.
 */
#include "raytrace/hit/Intersection.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;

// A record as a converter would make it for a hit on the upward face z = 0.
kx::Intersection makeHit(int valid) {
    const float barycentric[2] = {0.25f, 0.5f};
    const uint32_t renderFlags = 0x1234;
    // Static, so the address kept in the record stays valid after this function returns.
    static const int source = 0;
    return kx::Intersection(valid, 2.5f, V3(1, 2, 3), V3(0, 0, 1), V2(0.75f, 0.125f), V3(0, 0, 1), nullptr, nullptr,
                            &source, nullptr, barycentric, &renderFlags, V3(1, 0, 0), V3(0, 1, 0), V3(2, 0, 0),
                            V3(0, 3, 0), nullptr, 0.01f, 0.02f, 1);
}

TEST(Intersection, MissRecordHasDefaultFlagsAndNoPointers) {
    const kx::Intersection miss;
    EXPECT_EQ(miss.renderFlags, 0x4EDFFu);
    EXPECT_EQ(miss.flags, 0);
    EXPECT_FALSE(miss.isValid());
    EXPECT_EQ(miss.material, nullptr);
    EXPECT_EQ(miss.instance, nullptr);
    EXPECT_EQ(miss.primitive, nullptr);
    EXPECT_EQ(miss.hitData, nullptr);
    EXPECT_EQ(miss.objectData, nullptr);
    // Pins the record's size, so an added field or changed padding fails here.
    EXPECT_EQ(sizeof(kx::Intersection), 192u);
}

TEST(Intersection, ConstructionStoresValuesAndValidBitOnly) {
    // The argument has three bits set, yet only the valid bit may reach the flags.
    const kx::Intersection hit = makeHit(7);
    EXPECT_EQ(hit.flags, kx::Intersection::kFlagValid);
    EXPECT_FLOAT_EQ(hit.distance, 2.5f);
    EXPECT_EQ(hit.position, V3(1, 2, 3));
    EXPECT_EQ(hit.uv, V2(0.75f, 0.125f));
    EXPECT_EQ(hit.barycentric, V2(0.25f, 0.5f));
    EXPECT_EQ(hit.rasterPosition, V2(0, 0));
    EXPECT_EQ(hit.renderFlags, 0x1234u);
    EXPECT_EQ(hit.getTangent(), V3(1, 0, 0));
    EXPECT_EQ(hit.getBitangent(), V3(0, 1, 0));
    V3 dPdu;
    V3 dPdv;
    hit.getSurfaceDerivatives(dPdu, dPdv);
    EXPECT_EQ(dPdu, V3(2, 0, 0));
    EXPECT_EQ(dPdv, V3(0, 3, 0));
    EXPECT_FLOAT_EQ(hit.shadowBias, 0.01f);
    EXPECT_FLOAT_EQ(hit.giBias, 0.02f);
    EXPECT_EQ(hit.opaque, 1);

    // A zero valid flag is what the tile renderer takes for a miss.
    const kx::Intersection invalid = makeHit(0);
    EXPECT_EQ(invalid.flags, 0);
    EXPECT_FALSE(invalid.isValid());
}

TEST(Intersection, FaceForwardFlipsBackHitsOnceAndNeverWhenLocked) {
    kx::Intersection hit = makeHit(1);
    const V3 fromAbove(0, 0, -1);
    hit.faceForward(fromAbove);
    EXPECT_FALSE(hit.isFlipped()) << "a front hit keeps its normals";
    EXPECT_EQ(hit.normal, V3(0, 0, 1));

    // The dot product with the geometric normal is 0.8, so this is a back hit. After the flip it
    // is -0.8, which is why the second call does nothing.
    const V3 fromBelow(0.6f, 0, 0.8f);
    hit.faceForward(fromBelow);
    EXPECT_TRUE(hit.isFlipped());
    EXPECT_EQ(hit.flags, kx::Intersection::kFlagValid | kx::Intersection::kFlagFlipped);
    EXPECT_EQ(hit.normal, V3(0, 0, -1));
    EXPECT_EQ(hit.geometricNormal, V3(0, 0, -1));
    hit.faceForward(fromBelow);
    EXPECT_EQ(hit.normal, V3(0, 0, -1)) << "a second call with the same direction changes nothing";
    EXPECT_EQ(hit.geometricNormal, V3(0, 0, -1));

    // Only the geometric normal decides; the shading normal follows it.
    kx::Intersection bumped = makeHit(1);
    // The shading normal's dot product with the ray is 0.8 and would call for a flip, but the
    // geometric normal's is -1, so nothing turns.
    bumped.normal = V3(0, 0.6f, -0.8f);
    bumped.faceForward(fromAbove);
    EXPECT_EQ(bumped.normal, V3(0, 0.6f, -0.8f));

    kx::Intersection locked = makeHit(1);
    locked.setFlipLocked(true);
    locked.faceForward(fromBelow);
    EXPECT_FALSE(locked.isFlipped());
    EXPECT_EQ(locked.normal, V3(0, 0, 1));
    EXPECT_EQ(locked.geometricNormal, V3(0, 0, 1));
}

TEST(Intersection, AssignCopiesEveryFieldWithTheFlagBits) {
    kx::Intersection source = makeHit(1);
    // Flipping and marking the source first gives the copy more than the valid bit to carry over.
    source.faceForward(V3(0, 0, 1));
    source.setStencil(true);
    // Construction does not take the raster position or colour, so they are set here to values a
    // skipped field would not match.
    source.rasterPosition = V2(10.5f, 20.5f);
    source.color = kx::Color(0.1f, 0.2f, 0.3f, 0.4f);

    kx::Intersection target;
    target.assign(source);
    EXPECT_TRUE(target.isStencil());
    EXPECT_TRUE(target.isFlipped());
    EXPECT_TRUE(target.isValid());
    EXPECT_EQ(target.rasterPosition, V2(10.5f, 20.5f));
    EXPECT_EQ(target.hitData, source.hitData);
    EXPECT_EQ(target.normal, source.normal);
    EXPECT_FLOAT_EQ(target.color.a, 0.4f);
    EXPECT_EQ(target.renderFlags, 0x1234u);

    target.setStencil(false);
    EXPECT_FALSE(target.isStencil());
    EXPECT_TRUE(target.isFlipped()) << "clearing one bit keeps the others";
}

} // namespace
