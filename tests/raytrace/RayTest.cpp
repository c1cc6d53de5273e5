/*
 * Checks how rays are built, numbered, copied, packed for SIMD use and printed, and how their
 * derivatives are projected onto a plane. Serials come from the raySerial counter of the thread's
 * kx::TLSData, so tests that expect exact serials run their body through runWithThreadData with a
 * counter set beforehand. The order in which rays are constructed is part of those tests, since
 * each construction takes the next serial. makeDistinctRay and expectSameButSerial work as a pair:
 * the first moves fields off their defaults, the second compares them after a copy or an
 * assignment.
 */
#include "raytrace/base/Ray.h"

#include "ThreadWithData.h"
#include "core/ThreadData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace {

using V3 = kx::Vec3<float>;

using testsupport::runWithThreadData;

TEST(Ray, ConstructionSetsDocumentedDefaults) {
    const kx::Ray r;
    EXPECT_EQ(r.parent, nullptr);
    EXPECT_EQ(r.origin, V3(0, 0, 0));
    EXPECT_EQ(r.time, 0.0f);
    EXPECT_EQ(r.depth + r.diffuseDepth + r.reflectionDepth + r.refractionDepth + r.transparencyDepth, 0);
    // The sums fold four channels into one check: 4 is what four channels of 1 add up to.
    EXPECT_EQ(r.weight.r + r.weight.g + r.weight.b + r.weight.a, 4.0f);
    EXPECT_EQ(r.pathWeight.r + r.pathWeight.g + r.pathWeight.b + r.pathWeight.a, 4.0f);
    EXPECT_EQ(r.ior, 1.0f);
    EXPECT_EQ(r.environment, nullptr);
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(r.type, kx::RayPrimary);
    EXPECT_EQ(r.sseBuffer, nullptr);
    EXPECT_EQ(r.sampleIndex, 0u);
}

// A ray with every field away from its default, for copy checks.
kx::Ray makeDistinctRay(kx::Ray* parent) {
    kx::Ray r;
    r.parent = parent;
    r.origin = V3(1, 2, 3);
    r.direction = V3(0, 1, 0);
    r.time = 0.5f;
    r.depth = 1;
    r.diffuseDepth = 2;
    r.reflectionDepth = 3;
    r.refractionDepth = 4;
    r.weight = kx::Color(0.1f, 0.2f, 0.3f, 0.4f);
    r.pathWeight = kx::Color(0.5f, 0.6f, 0.7f, 0.8f);
    r.ior = 1.33f;
    // The made-up addresses here and for sseBuffer are only compared as pointer values. Nothing in
    // these tests may read through them.
    r.environment = reinterpret_cast<kx::EnvironmentShaderInterface*>(uintptr_t(0x1000));
    r.dOdx = V3(1, 0, 0);
    r.dOdy = V3(0, 1, 0);
    r.dDdx = V3(0, 0, 1);
    r.dDdy = V3(1, 1, 0);
    r.flags = kx::Ray::kFlagInside;
    r.type = kx::RayRefraction;
    r.transparencyDepth = 5;
    r.sseBuffer = reinterpret_cast<const float*>(uintptr_t(0x2000));
    r.sampleIndex = 77;
    return r;
}

// Serials are left out because a copy draws its own. One channel stands for each color:
// makeDistinctRay gives every channel another value, so b (0.3) and a (0.8) would also show
// channels that were swapped.
void expectSameButSerial(const kx::Ray& a, const kx::Ray& b) {
    EXPECT_EQ(a.parent, b.parent);
    EXPECT_EQ(a.origin, b.origin);
    EXPECT_EQ(a.direction, b.direction);
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(a.depth, b.depth);
    EXPECT_EQ(a.diffuseDepth, b.diffuseDepth);
    EXPECT_EQ(a.reflectionDepth, b.reflectionDepth);
    EXPECT_EQ(a.refractionDepth, b.refractionDepth);
    EXPECT_EQ(a.weight.b, b.weight.b);
    EXPECT_EQ(a.pathWeight.a, b.pathWeight.a);
    EXPECT_EQ(a.ior, b.ior);
    EXPECT_EQ(a.environment, b.environment);
    EXPECT_EQ(a.dOdx, b.dOdx);
    EXPECT_EQ(a.dOdy, b.dOdy);
    EXPECT_EQ(a.dDdx, b.dDdx);
    EXPECT_EQ(a.dDdy, b.dDdy);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.transparencyDepth, b.transparencyDepth);
    EXPECT_EQ(a.sseBuffer, b.sseBuffer);
    EXPECT_EQ(a.sampleIndex, b.sampleIndex);
}

TEST(Ray, SerialsComeFromTheThreadCounterCopyDrawsAndAssignmentKeeps) {
    kx::TLSData data;
    data.raySerial = 40;
    runWithThreadData(data, [] {
        kx::Ray parent;
        // The parent takes 40 and the ray built inside makeDistinctRay takes 41, so returning it
        // by value must not draw another serial.
        const kx::Ray source = makeDistinctRay(&parent);
        EXPECT_EQ(parent.serial, 40);
        EXPECT_EQ(source.serial, 41);

        const kx::Ray copy(source);
        EXPECT_EQ(copy.serial, 42);
        expectSameButSerial(copy, source);

        kx::Ray target;
        EXPECT_EQ(target.serial, 43);
        // Assignment takes over the other fields but keeps the serial 43 that the target drew when
        // it was constructed.
        target = source;
        EXPECT_EQ(target.serial, 43);
        expectSameButSerial(target, source);

        // Construction draws 44 and assignSerial draws 45, which leaves the counter at 46 as the
        // next serial to hand out.
        kx::Ray again;
        again.assignSerial();
        EXPECT_EQ(again.serial, 45);
    });
    EXPECT_EQ(data.raySerial, 46u);
}

TEST(Ray, SerialCounterWrapsAndThreadsCountApart) {
    kx::TLSData a, b;
    // The counter is unsigned but the serial reads as signed: 0xFFFFFFFF becomes -1, the counter
    // wraps to 0 for the second ray and ends at 1. The untouched counter in b gives 0 to its first
    // ray, whatever a has reached.
    a.raySerial = 0xFFFFFFFFu;
    runWithThreadData(a, [] {
        const kx::Ray last;
        const kx::Ray first;
        EXPECT_EQ(last.serial, -1);
        EXPECT_EQ(first.serial, 0);
    });
    runWithThreadData(b, [] { EXPECT_EQ(kx::Ray().serial, 0); });
    EXPECT_EQ(a.raySerial, 1u);
    EXPECT_EQ(b.raySerial, 1u);
}

// A fresh std::thread has no thread data installed. Only the step between two serials is checked,
// since the starting value of the fallback counter is not fixed here.
TEST(Ray, ThreadWithoutDataStillCountsSerials) {
    std::thread([] {
        ASSERT_EQ(kx::getThreadData(), nullptr);
        const kx::Ray first;
        const kx::Ray second;
        EXPECT_EQ(second.serial, first.serial + 1);
    }).join();
}

TEST(Ray, PrepareSSESplatsAtTheNextAlignedAddressWithinTheBuffer) {
    kx::Ray r;
    r.direction = V3(0.25f, -0.5f, 1.0f);
    r.origin = V3(10, 20, -30);
    const float expected[6] = {0.25f, -0.5f, 1.0f, 10, 20, -30};
    // Sixteen successive start offsets cover every remainder modulo 16, so the result does not
    // depend on how the allocation itself is aligned.
    for (size_t misalign = 0; misalign < 16; ++misalign) {
        // The buffer ends exactly kSSEBufferBytes after the pointer passed, so
        // the sanitizer sees any write past it.
        std::unique_ptr<unsigned char[]> storage(new unsigned char[misalign + kx::Ray::kSSEBufferBytes]);
        unsigned char* buffer = storage.get() + misalign;
        r.prepareSSE(buffer);
        const auto address = reinterpret_cast<uintptr_t>(r.sseBuffer);
        EXPECT_EQ(address % 16, 0u) << misalign;
        EXPECT_GE(address, reinterpret_cast<uintptr_t>(buffer));
        // Rounding up to a multiple of 16 skips at most 15 bytes. The six values repeated four
        // times take 96 bytes, and both must fit into kSSEBufferBytes.
        EXPECT_LT(address - reinterpret_cast<uintptr_t>(buffer), 16u);
        // Each scalar fills four neighbouring floats, direction first and then origin. For v = 1,
        // floats 4 to 7 all hold -0.5.
        for (int v = 0; v < 6; ++v)
            for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(r.sseBuffer[4 * v + lane], expected[v]) << v;
    }
    // The storage of the last round is already freed at this point, so passing null must drop the
    // old pointer and not leave it dangling.
    r.prepareSSE(nullptr);
    EXPECT_EQ(r.sseBuffer, nullptr);
}

TEST(Ray, AncestorFlagReachesTheRootAndKeepsOtherBits) {
    kx::Ray root;
    kx::Ray middle;
    kx::Ray leaf;
    kx::Ray sibling;
    middle.parent = &root;
    leaf.parent = &middle;
    sibling.parent = &middle;
    root.flags = kx::Ray::kFlagInside;
    // The flag is set on the leaf itself and then on each parent up to the root. The sibling
    // shares those parents but is not on the path, so it stays 0.
    leaf.setAncestorFlag();
    EXPECT_EQ(root.flags, kx::Ray::kFlagInside | kx::Ray::kFlagDynamic);
    EXPECT_EQ(middle.flags, kx::Ray::kFlagDynamic);
    EXPECT_EQ(leaf.flags, kx::Ray::kFlagDynamic);
    EXPECT_EQ(sibling.flags, 0);
}

TEST(Ray, ToStringWritesOriginPlusTTimesDirection) {
    kx::Ray r;
    r.origin = V3(1, 2.5f, -3);
    r.direction = V3(0, 0, 1);
    EXPECT_EQ(r.toString(), "[(1, 2.5, -3) + t*(0, 0, 1)]");
}

TEST(Ray, TypeNamesAndVisibilityMasks) {
    struct Case {
        unsigned type;
        const char* name;
        uint32_t mask;
    };
    // Reflection and Glossy Reflection share the bit 0x20, and Photon covers two bits. Values from
    // 11 up are named Unknown and get an empty mask.
    const Case cases[] = {{0, "Primary", 0x1},           {1, "Reflection", 0x20},  {2, "Refraction", 0x40},
                          {3, "Shadow", 0x2},            {4, "Photon", 0xC00},     {5, "Final Gather", 0x80},
                          {6, "Glossy Reflection", 0x20}, {7, "Environment", 0},    {8, "Occlusion", 0x4000},
                          {9, "Envelope", 0x10000},      {10, "Image Plane", 0x20000}, {11, "Unknown", 0},
                          {12, "Unknown", 0},            {255, "Unknown", 0}};
    for (const Case& c : cases) {
        EXPECT_STREQ(kx::rayTypeName(c.type), c.name) << c.type;
        EXPECT_EQ(kx::rayVisibilityMask(c.type), c.mask) << c.type;
    }
}

TEST(RayDifferential, ProjectToPlaneMovesOriginDerivativesOntoTheHitPlane) {
    // A tilted plane through the origin; the ray hits it after t = 2.
    const V3 normal = vec3Normalized(V3(0, 1, 1));
    const V3 direction(0, 0, -1);
    kx::RayDifferential d;
    d.dOdx = V3(1, 0, 0);
    d.dOdy = V3(0, 1, 0);
    d.dDdx = V3(0.1f, 0, 0);
    d.dDdy = V3(0, 0.1f, 0);
    // Each offset first grows by t times its direction derivative, then slides along the direction
    // into the plane y + z = 0. For y this gives (0, 1 + 2 * 0.1, 0) and then (0, 1.2, -1.2); the
    // x offset (1.2, 0, 0) already lies in the plane.
    const kx::RayDifferential p = d.projectToPlane(normal, direction, 2.0f);
    EXPECT_EQ(p.dDdx, d.dDdx);
    EXPECT_EQ(p.dDdy, d.dDdy);
    // Both moved offsets lie in the plane.
    EXPECT_NEAR(normal.dot(p.dOdx), 0.0f, 1e-6f);
    EXPECT_NEAR(normal.dot(p.dOdy), 0.0f, 1e-6f);
    EXPECT_NEAR(p.dOdx.x, 1.2f, 1e-6f);
    // y offset 1.2 lifts the plane hit by 1.2 along -direction.
    EXPECT_NEAR(p.dOdy.y, 1.2f, 1e-6f);
    EXPECT_NEAR(p.dOdy.z, -1.2f, 1e-6f);
}

TEST(RayDifferential, ProjectToPlaneClampsOnlyLargePositiveOffsets) {
    const V3 normal(0, 0, 1);
    const V3 direction(0, 0, -1);
    kx::RayDifferential d;
    d.dOdx = V3(0, 0, 2e7f);  // dtdx = 2e7: clamped to 1e7
    d.dOdy = V3(0, 0, -2e7f); // dtdy = -2e7: used as it is
    // For x the result is 2e7 - 1e7 = 1e7, so the clamped offset no longer reaches the plane. For
    // y it is -2e7 + 2e7 = 0, exactly on it.
    const kx::RayDifferential p = d.projectToPlane(normal, direction, 1.0f);
    EXPECT_EQ(p.dOdx, V3(0, 0, 1e7f));
    EXPECT_EQ(p.dOdy, V3(0, 0, 0));
}

// The two halves check different members, so between them all four derivatives are covered: dOdx
// and dDdy after reading, dOdy and dDdx after the full round trip.
TEST(Ray, DifferentialBlockRoundTrips) {
    kx::Ray r = makeDistinctRay(nullptr);
    const kx::RayDifferential d = r.getDifferential();
    EXPECT_EQ(d.dOdx, r.dOdx);
    EXPECT_EQ(d.dDdy, r.dDdy);
    kx::Ray other;
    other.setDifferential(d);
    EXPECT_EQ(other.dOdy, r.dOdy);
    EXPECT_EQ(other.dDdx, r.dDdx);
}

} // namespace
