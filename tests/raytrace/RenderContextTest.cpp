/*
 * Exercises the state a rendering thread works with: the render context with its random generator,
 * ray serials and optional caches, then the shadow cache, per-instance data layouts, triangle
 * cache and gather buffers on their own. TriangleScene builds a shape with one triangle whose
 * instances feed the cache tests, and shadowRay makes the probes sent at it. A shadow cache lookup
 * both counts and may empty the entry it tests, so the order of calls and the expected counters
 * belong together. The same holds for the marks of the object data stack and for the nested
 * acquire and release of gather buffers.
 */
#include "raytrace/RenderContext.h"

#include "config/RenderSettings.h"
#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "core/ThreadData.h"
#include "DisplacementFakes.h"
#include "ThreadWithData.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "raytrace/base/Ray.h"
#include "raytrace/GatherCellPool.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/ShadowCache.h"
#include "raytrace/TriangleCache.h"
#include "scene/CylinderPrimitive.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/RenderPass.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using V3 = kx::Vec3<float>;
using testsupport::runWithThreadData;

// A concrete pass that exists to carry slotNames into ObjectDataCache. The tests never call
// evaluate themselves, so it just writes a fixed color.
class TestPass final : public kx::RenderPass {
public:
    TestPass() : RenderPass("test") {}
    void evaluate(kx::ShaderContext&, const kx::SurfaceShaderInterface*, kx::Color& out) const override {
        out = colorBlack;
    }
};

// The unit triangle (0,0,0), (1,0,0), (0,1,0) facing +z, with `uvSets` UV
// sets, and instances of it.
struct TriangleScene {
    // The vertex list moves into the shape, which the scene then owns. The number of UV sets
    // matters only to the object data tests, where it decides how large a layout gets.
    explicit TriangleScene(uint64_t uvSets = 1) {
        auto list = std::make_unique<kx::VertexList>(3, uvSets);
        list->setVertex(0, V3(0, 0, 0), V3(0, 0, 1));
        list->setVertex(1, V3(1, 0, 0), V3(0, 0, 1));
        list->setVertex(2, V3(0, 1, 0), V3(0, 0, 1));
        const uint32_t indices[3] = {0, 1, 2};
        kx::MaterialInterface* materials[1] = {nullptr};
        shape = kx::Shape::createTriangles("tri", std::move(list), indices, materials);
    }

    // The instance is given a raw pointer to the shape, so the scene has to outlive each instance
    // placed from it.
    std::unique_ptr<kx::Instance> place(uint32_t flags, const kx::Mtx4<float>& m = kx::Mtx4<float>(),
                                        kx::MaterialInterface* material = nullptr) const {
        return std::make_unique<kx::Instance>("inst", m, shape.get(), material, kx::RenderStats(flags));
    }

    // The reference points into the shape's own array and is valid only as long as the scene is.
    // The caches are also keyed or filled through it.
    [[nodiscard]] const kx::Triangle& triangle() const { return shape->triangles[0]; }

    std::unique_ptr<kx::Shape> shape;
};

// The directions passed in this file all have length 1, so the maxDistance given to a lookup can
// be read as a plain world-space distance.
kx::Ray shadowRay(const V3& origin, const V3& direction) {
    kx::Ray ray;
    ray.origin = origin;
    ray.direction = direction;
    ray.type = kx::RayShadow;
    return ray;
}

// ---------------------------------------------------------------- contexts

TEST(RenderContext, CachesExistUnlessDisabled) {
    kx::RenderContext full(kx::RenderContext::Options{});
    ASSERT_NE(full.shadowCache, nullptr);
    EXPECT_EQ(full.shadowCache->getCapacity(), 1024u);
    EXPECT_EQ(full.shadowCache->getLookups(), 0u);
    EXPECT_NE(full.gatherScratch, nullptr);
    EXPECT_NE(full.rayCounter, nullptr);
    EXPECT_EQ(full.randomOverride, nullptr);

    // noCaches leaves out the shadow cache and the gather scratch but not the ray counter, which
    // every context here has.
    kx::RenderContext bare(kx::RenderContext::Options{.noCaches = true});
    EXPECT_EQ(bare.shadowCache, nullptr);
    EXPECT_EQ(bare.gatherScratch, nullptr);
    EXPECT_NE(bare.rayCounter, nullptr);

    // Copies have caches exactly where the source has them, never shared.
    const kx::RenderContext fullCopy(full);
    ASSERT_NE(fullCopy.shadowCache, nullptr);
    EXPECT_NE(fullCopy.shadowCache.get(), full.shadowCache.get());
    EXPECT_NE(fullCopy.gatherScratch.get(), full.gatherScratch.get());
    EXPECT_NE(fullCopy.rayCounter.get(), full.rayCounter.get());
    const kx::RenderContext bareCopy(bare);
    EXPECT_EQ(bareCopy.shadowCache, nullptr);
    EXPECT_EQ(bareCopy.gatherScratch, nullptr);
}

TEST(RenderContext, ConstructorSeedsFromItsOwnAddress) {
    // Both contexts live on the heap at the same time, so their addresses differ. The seed is the
    // address cut to 32 bits, and the expected generators repeat that same cut.
    auto a = std::make_unique<kx::RenderContext>(kx::RenderContext::Options{.noCaches = true});
    auto b = std::make_unique<kx::RenderContext>(kx::RenderContext::Options{.noCaches = true});
    kx::MersenneTwister expectA(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.get())));
    kx::MersenneTwister expectB(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b.get())));
    std::vector<uint32_t> drawsA;
    std::vector<uint32_t> drawsB;
    for (int i = 0; i < 8; ++i) {
        drawsA.push_back(a->getRandom().nextUInt());
        drawsB.push_back(b->getRandom().nextUInt());
        EXPECT_EQ(drawsA.back(), expectA.nextUInt());
        EXPECT_EQ(drawsB.back(), expectB.nextUInt());
    }
    EXPECT_NE(drawsA, drawsB);
}

TEST(RenderContext, CopyContinuesTheSourceSequenceAndKeepsPointers) {
    const kx::RenderSettings settings;
    kx::ObjectDataCache cache(nullptr, nullptr);
    kx::RenderContext source(kx::RenderContext::Options{.settings = &settings, .objectDataCache = &cache});
    // The generator keeps 624 words of state, so 700 draws force one regeneration and stop in the
    // middle of the second block. A copy that only took the seed, or lost the position, would give
    // other numbers.
    for (int i = 0; i < 700; ++i) (void)source.getRandom().nextUInt(); // past the first twist
    // This snapshot is taken before the context is copied, so it stands at the same position as
    // the copy and advances on its own.
    kx::MersenneTwister expected = source.random;

    kx::RenderContext copy(source);
    EXPECT_EQ(copy.settings, &settings);
    EXPECT_EQ(copy.objectDataCache, &cache);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(copy.getRandom().nextUInt(), expected.nextUInt());
}

// A thread's rays draw one sequence of serials whether they take them from
// the counter its context was handed or look the thread up; contexts made
// from it for other threads (a copy, sameRun) look their own thread up, and
// a context with none handed in serves whichever thread uses it.
TEST(RenderContext, RaySerialsComeFromTheHandedInCounterOrTheCallingThread) {
    kx::TLSData first;
    first.raySerial = 40;
    // The context gets the address of the counter, so the TLSData must stay alive while rays are
    // made through it.
    kx::RenderContext bound(kx::RenderContext::Options{.noCaches = true, .raySerials = &first.raySerial});
    kx::RenderContext copy(bound);
    kx::RenderContext sameRun(bound.sameRun(nullptr));
    kx::RenderContext unbound(kx::RenderContext::Options{.noCaches = true});
    // plain and last look the thread up, made and copied use the handed-in pointer, and looked
    // goes through a context without one. The unbroken run 40 to 44 shows that all these routes
    // advance the same variable.
    runWithThreadData(first, [&] {
        const kx::Ray plain;
        const kx::Ray made(bound.raySerialCounter());
        const kx::Ray copied(made, bound.raySerialCounter());
        const kx::Ray looked(unbound.raySerialCounter());
        const kx::Ray last;
        EXPECT_EQ(plain.serial, 40);
        EXPECT_EQ(made.serial, 41);
        EXPECT_EQ(copied.serial, 42);
        EXPECT_EQ(looked.serial, 43);
        EXPECT_EQ(last.serial, 44);
    });
    EXPECT_EQ(first.raySerial, 45u);

    kx::TLSData second;
    second.raySerial = 100;
    // Had copy or sameRun kept the pointer to the first counter, they would give 45 and 46 here
    // and the first counter would move. Instead they draw 100 and 101 from the second thread data.
    runWithThreadData(second, [&] {
        EXPECT_EQ(kx::Ray(copy.raySerialCounter()).serial, 100);
        EXPECT_EQ(kx::Ray(sameRun.raySerialCounter()).serial, 101);
        EXPECT_EQ(kx::Ray(unbound.raySerialCounter()).serial, 102);
    });
    EXPECT_EQ(second.raySerial, 103u);
    EXPECT_EQ(first.raySerial, 45u);
}

TEST(RenderContext, OverrideReplacesTheOwnGeneratorAndIsCopied) {
    kx::RenderContext context(kx::RenderContext::Options{.noCaches = true});
    kx::MersenneTwister other(5489);
    kx::MersenneTwister expected(5489);
    // The override is a plain pointer to a generator the caller keeps alive. Draws through the
    // context advance that generator, not the context's own.
    context.randomOverride = &other;
    EXPECT_EQ(&context.getRandom(), &other);
    EXPECT_EQ(context.getRandom().nextUInt(), expected.nextUInt());

    kx::RenderContext copy(context);
    EXPECT_EQ(&copy.getRandom(), &other);
    // The copy took the pointer, so both contexts shared one generator until now. Clearing it in
    // the copy brings back the copy's own generator and leaves the source as it was.
    copy.randomOverride = nullptr;
    EXPECT_EQ(&copy.getRandom(), &copy.random);
}

// ---------------------------------------------------------------- shadow cache

TEST(ShadowCache, CapacityIsTheNextPowerOfTwo) {
    // A request of 0 still gives one entry, and exact powers of two are not doubled. The power of
    // two is what lets a key be masked into an index.
    const struct {
        uint32_t requested;
        uint32_t capacity;
    } cases[] = {{0, 1}, {1, 1}, {3, 4}, {1000, 1024}, {1024, 1024}, {1025, 2048}};
    for (const auto& c : cases) EXPECT_EQ(kx::ShadowCache(c.requested).getCapacity(), c.capacity) << c.requested;
}

// An empty entry counts as a lookup without a hit, so the hit rate also reflects keys that were
// never stored.
TEST(ShadowCache, EmptyEntryAnswersFalseAndCountsTheLookup) {
    kx::ShadowCache cache(1024);
    EXPECT_FALSE(cache.lookup(5, shadowRay(V3(0.25f, 0.25f, 1), V3(0, 0, -1)), 10.0f));
    EXPECT_EQ(cache.getLookups(), 1u);
    EXPECT_EQ(cache.getHits(), 0u);
}

TEST(ShadowCache, StoredTriangleBlocksRaysThatHitIt) {
    const TriangleScene scene;
    const auto instance = scene.place(kx::RenderStats::kDefault);
    kx::ShadowCache cache(1024);
    // The key is 237 + 694 + 6797 = 7728, far above the capacity. Masked with 1023 it names entry
    // 560, and so does key + 1024 further down.
    const uint32_t key = 3 * 79 + 2 * 347 + 7 * 971;
    cache.store(key, scene.triangle(), *instance);

    EXPECT_TRUE(cache.lookup(key, shadowRay(V3(0.25f, 0.25f, 1), V3(0, 0, -1)), 10.0f));
    // Keys are masked: key + capacity names the same entry.
    EXPECT_TRUE(cache.lookup(key + 1024, shadowRay(V3(0.1f, 0.1f, 2), V3(0, 0, -1)), 10.0f));
    EXPECT_EQ(cache.getHits(), 2u);
    EXPECT_EQ(cache.getLookups(), 2u);

    // A ray that misses the triangle gets false, and the entry is emptied.
    EXPECT_FALSE(cache.lookup(key, shadowRay(V3(0.75f, 0.75f, 1), V3(0, 0, -1)), 10.0f));
    EXPECT_EQ(cache.getEntry(key).instance, nullptr);
    // This ray would hit the stored triangle. It gets false only because the miss before it
    // emptied the entry, and it still counts as the fourth lookup.
    EXPECT_FALSE(cache.lookup(key, shadowRay(V3(0.25f, 0.25f, 1), V3(0, 0, -1)), 10.0f));
    EXPECT_EQ(cache.getHits(), 2u);
    EXPECT_EQ(cache.getLookups(), 4u);
}

TEST(ShadowCache, EntryTestFollowsVisibilityFacingAndDistance) {
    const TriangleScene scene;
    // The default flags include double-sided, which would let both faces block. The bit has to go
    // before facing or kOpposite can make a difference.
    const uint32_t singleSided = kx::RenderStats::kDefault & ~kx::RenderStats::kDoubleSided;
    // The cases fix the limits of the hit test: a hit at distance 1 needs maxDistance above 1, a
    // hit at distance 0 does not count, and the long edge, where the two edge coordinates add up
    // to 1, belongs to the triangle.
    const struct {
        const char* name;
        uint32_t flags;
        V3 origin;
        V3 direction;
        float maxDistance;
        bool blocked;
    } cases[] = {
        {"front face", singleSided, V3(0.25f, 0.25f, 1), V3(0, 0, -1), 10.0f, true},
        {"back face, single-sided", singleSided, V3(0.25f, 0.25f, -1), V3(0, 0, 1), 10.0f, false},
        {"back face, double-sided", kx::RenderStats::kDefault, V3(0.25f, 0.25f, -1), V3(0, 0, 1), 10.0f, true},
        {"opposite hides the front", singleSided | kx::RenderStats::kOpposite, V3(0.25f, 0.25f, 1), V3(0, 0, -1),
         10.0f, false},
        {"opposite shows the back", singleSided | kx::RenderStats::kOpposite, V3(0.25f, 0.25f, -1), V3(0, 0, 1),
         10.0f, true},
        {"casts no shadows", kx::RenderStats::kDefault & ~kx::RenderStats::kCastsShadows, V3(0.25f, 0.25f, 1),
         V3(0, 0, -1), 10.0f, false},
        {"ends exactly at the triangle", singleSided, V3(0.25f, 0.25f, 1), V3(0, 0, -1), 1.0f, false},
        {"ends just beyond it", singleSided, V3(0.25f, 0.25f, 1), V3(0, 0, -1), 1.0001f, true},
        {"on the long edge", singleSided, V3(0.5f, 0.5f, 1), V3(0, 0, -1), 10.0f, true},
        {"starts on the triangle", singleSided, V3(0.25f, 0.25f, 0), V3(0, 0, -1), 10.0f, false},
        {"parallel to it", kx::RenderStats::kDefault, V3(-1, 0.25f, 0), V3(1, 0, 0), 10.0f, false},
    };
    for (const auto& c : cases) {
        const auto instance = scene.place(c.flags);
        // Each case gets its own cache because a failed lookup empties the entry and would
        // otherwise affect the next case.
        kx::ShadowCache cache(16);
        cache.store(1, scene.triangle(), *instance);
        EXPECT_EQ(cache.lookup(1, shadowRay(c.origin, c.direction), c.maxDistance), c.blocked) << c.name;
        // Failing entries are emptied; blocking ones stay.
        EXPECT_EQ(cache.getEntry(1).instance != nullptr, c.blocked) << c.name;
    }
}

TEST(ShadowCache, StoreUsesWorldSpaceCorners) {
    const TriangleScene scene;
    kx::Mtx4<float> m;
    // Elements 12 to 14 hold the translation and element 0 the x scale. The corners become
    // (0,0,5), (2,0,5) and (0,1,5), and the edges are stored as differences from the first corner,
    // so the translation drops out of them.
    m.m[12] = 0.0f;
    m.m[13] = 0.0f;
    m.m[14] = 5.0f;
    m.m[0] = 2.0f; // stretched along x
    const auto instance = scene.place(kx::RenderStats::kDefault, m);
    kx::ShadowCache cache(4);
    cache.store(2, scene.triangle(), *instance);
    const kx::ShadowCache::Entry& entry = cache.getEntry(2);
    EXPECT_EQ(entry.instance, instance.get());
    EXPECT_EQ(entry.vertex0, V3(0, 0, 5));
    EXPECT_EQ(entry.edge1, V3(2, 0, 0));
    EXPECT_EQ(entry.edge2, V3(0, 1, 0));
    // Blocks at x = 1.5, which only the stretched triangle covers.
    EXPECT_TRUE(cache.lookup(2, shadowRay(V3(1.5f, 0.1f, 6), V3(0, 0, -1)), 10.0f));
}

// Only a displacement that reports the render-time method keeps an instance out of the cache.
// Pre-tessellation, and a displacement without a method, are stored like plain triangles.
TEST(ShadowCache, StoreSkipsCurvesAndRenderTimeDisplacement) {
    const TriangleScene scene;
    fakes::MethodDisplacement renderTime(kx::DisplacementMethodInterface::kRenderTime);
    fakes::MethodDisplacement preTessellated(kx::DisplacementMethodInterface::kPreTessellation);
    fakes::NullDisplacement withoutMethod("plain");
    kx::MaterialInterface displaced("displaced", nullptr, nullptr, &renderTime);
    kx::MaterialInterface tessellated("tessellated", nullptr, nullptr, &preTessellated);
    kx::MaterialInterface plain("plain", nullptr, nullptr, &withoutMethod);

    kx::ShadowCache cache(8);
    // A temporary instance will do here because the entry must stay empty. The next two cases
    // compare the stored pointer, so they need instances that live on.
    cache.store(0, scene.triangle(), *scene.place(kx::RenderStats::kDefault, kx::Mtx4<float>(), &displaced));
    EXPECT_EQ(cache.getEntry(0).instance, nullptr);
    const auto tessellatedInstance = scene.place(kx::RenderStats::kDefault, kx::Mtx4<float>(), &tessellated);
    cache.store(1, scene.triangle(), *tessellatedInstance);
    EXPECT_EQ(cache.getEntry(1).instance, tessellatedInstance.get());
    const auto plainInstance = scene.place(kx::RenderStats::kDefault, kx::Mtx4<float>(), &plain);
    cache.store(2, scene.triangle(), *plainInstance);
    EXPECT_EQ(cache.getEntry(2).instance, plainInstance.get());

    // A curve segment has no corners to remember.
    auto list = std::make_unique<kx::VertexList>(2, 1);
    list->setVertex(0, V3(0, 0, 0), V3(0, 0, 1));
    list->setVertex(1, V3(0, 0, 1), V3(0, 0, 1));
    const uint32_t ends[2] = {0, 1};
    const auto curve = kx::Shape::createCurves("curve", std::move(list), ends, nullptr);
    const kx::Instance curveInstance("c", kx::Mtx4<float>(), curve.get(), nullptr, kx::RenderStats());
    cache.store(3, curve->curveSegments[0], curveInstance);
    EXPECT_EQ(cache.getEntry(3).instance, nullptr);
}

TEST(ShadowCache, ReportPrintsNothingBeforeTheFirstLookup) {
    kx::ShadowCache cache(4);
    testing::internal::CaptureStdout();
    cache.report();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    const TriangleScene scene;
    const auto instance = scene.place(kx::RenderStats::kDefault);
    cache.store(0, scene.triangle(), *instance);
    // One hit and two lookups of empty entries make 1 of 3, printed as 33.33. The lookups run
    // outside the capture, so only the text of report is compared.
    EXPECT_TRUE(cache.lookup(0, shadowRay(V3(0.25f, 0.25f, 1), V3(0, 0, -1)), 10.0f));
    EXPECT_FALSE(cache.lookup(1, shadowRay(V3(0.25f, 0.25f, 1), V3(0, 0, -1)), 10.0f));
    EXPECT_FALSE(cache.lookup(2, shadowRay(V3(0.25f, 0.25f, 1), V3(0, 0, -1)), 10.0f));
    testing::internal::CaptureStdout();
    cache.report();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[INFO]     Hit rate for shadow cache\n[INFO]     hits(1) / total(3) = 33.33 hit rate.\n");
}

// ---------------------------------------------------------------- object data

TEST(ObjectDataCache, LayoutIsMadeOncePerInstanceAndCarriesExtraUVSetsAndSlots) {
    kx::IntersectionExtraDataHandler handler;
    // define hands out indices in order, and getOffset below is asked by these indices: 0 for
    // alpha, 1 for beta.
    ASSERT_EQ(handler.define("alpha", 12), 0);
    ASSERT_EQ(handler.define("beta", 4), 1);
    TestPass pass;
    // Only slots that the pass names and the handler also knows take up room. "unknown" is defined
    // nowhere and adds nothing, while alpha is defined but not named, so its offset is -1.
    pass.slotNames = {"beta", "unknown"};
    kx::ObjectDataCache cache(&handler, &pass);

    // The first UV set is not counted as extra, so three sets leave two. Their data takes 16 + 48
    // = 64 bytes, which is why beta starts at 64 and the total is 68.
    const TriangleScene threeSets(3);
    const auto instance = threeSets.place(kx::RenderStats::kDefault);
    kx::ExtraDataFrame* first = cache.pushObjectData(*instance);
    ASSERT_NE(first, nullptr);
    // Two extra UV sets (8 bytes each), their tangent sets (24 each), "beta".
    EXPECT_EQ(first->layout->getUVSetCount(), 2);
    EXPECT_EQ(first->layout->getTangentSetCount(), 2);
    EXPECT_EQ(first->layout->getTotalSize(), 2 * 8 + 2 * 24 + 4);
    EXPECT_EQ(first->layout->getOffset(1), 64);
    EXPECT_EQ(first->layout->getOffset(0), -1);
    // A second push for the same instance makes a new frame but reuses the layout, so there are
    // two frames and one layout.
    kx::ExtraDataFrame* second = cache.pushObjectData(*instance);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->layout, first->layout);
    EXPECT_EQ(cache.getLayoutCount(), 1u);
    EXPECT_EQ(cache.getStack().getFrameCount(), 2u);
    EXPECT_EQ(cache.getRenderPass(), &pass);
}

TEST(ObjectDataCache, EmptyLayoutsPushNoFrame) {
    // Both the handler and the pass may be null; the layout then depends on the UV sets alone.
    kx::ObjectDataCache cache(nullptr, nullptr);
    const TriangleScene oneSet(1);
    const auto instance = oneSet.place(kx::RenderStats::kDefault);
    EXPECT_EQ(cache.pushObjectData(*instance), nullptr);
    const TriangleScene noSets(0);
    const auto bare = noSets.place(kx::RenderStats::kDefault);
    EXPECT_EQ(cache.pushObjectData(*bare), nullptr);
    // Layouts are remembered even when they are empty, so both instances count here although
    // neither pushed a frame.
    EXPECT_EQ(cache.getLayoutCount(), 2u);
    EXPECT_EQ(cache.getStack().getFrameCount(), 0u);
}

TEST(ObjectDataCache, MarksReleaseFramesPushedSinceTheLastMark) {
    kx::ObjectDataCache cache(nullptr, nullptr);
    // Two UV sets are the fewest that give a layout some content without slots. With one set the
    // pushes would return null and there would be no frames to count.
    const TriangleScene twoSets(2);
    const auto instance = twoSets.place(kx::RenderStats::kDefault);
    ASSERT_NE(cache.pushObjectData(*instance), nullptr);
    cache.pushExtraDataMark();
    ASSERT_NE(cache.pushObjectData(*instance), nullptr);
    cache.pushExtraDataMark();
    ASSERT_NE(cache.pushObjectData(*instance), nullptr);
    ASSERT_NE(cache.pushObjectData(*instance), nullptr);
    EXPECT_EQ(cache.getStack().getFrameCount(), 4u);
    // The marks were set at one and two frames. The first pop drops the two newest frames and goes
    // from 4 to 2, the second goes back to 1, and the frame pushed before any mark stays.
    cache.popExtraDataMark();
    EXPECT_EQ(cache.getStack().getFrameCount(), 2u);
    cache.popExtraDataMark();
    EXPECT_EQ(cache.getStack().getFrameCount(), 1u);
}

// ---------------------------------------------------------------- triangle cache

TEST(TriangleCache, SizeIsThePowerOfTwoAtOrAboveTheRequest) {
    // The mask is the size minus one, so a cache of one entry has mask 0 and sends every triangle
    // to that entry.
    const struct {
        uint32_t requested;
        uint64_t size;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {16, 16}, {17, 32}};
    for (const auto& c : cases) {
        const kx::TriangleCache cache(c.requested);
        EXPECT_EQ(cache.getSize(), c.size) << c.requested;
        EXPECT_EQ(cache.getMask(), c.size - 1) << c.requested;
    }
}

TEST(TriangleCache, LookupKeysTheEntryAndCountsHits) {
    const TriangleScene scene;
    kx::TriangleCache cache(16);
    const kx::Triangle* triangle = &scene.triangle();
    // Starts as true so that the check after the first lookup proves that a miss writes false.
    bool hit = true;
    kx::TriangleCache::Entry& entry = cache.lookup(triangle, hit);
    EXPECT_FALSE(hit);
    // A miss already puts the new key into the entry it returns. The caller has to fill the points
    // before the next lookup, which will report the same entry as a hit.
    EXPECT_EQ(entry.key, triangle);
    entry.points[9] = V3(1, 2, 3);
    kx::TriangleCache::Entry& again = cache.lookup(triangle, hit);
    EXPECT_TRUE(hit);
    EXPECT_EQ(&again, &entry);
    EXPECT_EQ(again.points[9], V3(1, 2, 3));
    EXPECT_EQ(cache.getLookups(), 2u);
    EXPECT_EQ(cache.getHits(), 1u);

    // Addresses 64 bytes apart take neighbouring entries; a triangle that
    // lands on a taken entry evicts its key.
    alignas(64) static unsigned char storage[64 * 17];
    // These pointers serve as keys only and must not be read through. With 16 entries, a and c are
    // 16 steps of 64 bytes apart and wrap to the same entry, while b is one step from a.
    const auto* a = reinterpret_cast<const kx::Triangle*>(storage);
    const auto* b = reinterpret_cast<const kx::Triangle*>(storage + 64);
    const auto* c = reinterpret_cast<const kx::Triangle*>(storage + 64 * 16);
    const kx::TriangleCache::Entry* entryA = &cache.lookup(a, hit);
    const kx::TriangleCache::Entry* entryB = &cache.lookup(b, hit);
    const kx::TriangleCache::Entry* entryC = &cache.lookup(c, hit);
    EXPECT_NE(entryA, entryB);
    EXPECT_EQ(entryA, entryC);
    EXPECT_EQ(entryC->key, c);
    (void)cache.lookup(a, hit);
    // a lost its entry to c, so asking for it again is a miss and in turn evicts c.
    EXPECT_FALSE(hit);
}

// ---------------------------------------------------------------- gather scratch

TEST(GatherCellPool, NestedGathersTakeDistinctBuffersThatAreReused) {
    GatherCellPool pool;
    GatherCellBuffer& outer = pool.acquire();
    // The size marks this buffer, so that the last part can tell a reused buffer with its storage
    // intact from a fresh one.
    outer.storage.resize(256);
    GatherCellBuffer& inner = pool.acquire();
    EXPECT_NE(&outer, &inner);
    EXPECT_EQ(pool.getInUse(), 2u);
    pool.release();
    // Buffers are handed out by nesting depth: one is still in use, so the second one comes back.
    // The references taken earlier must stay valid while the pool grows.
    GatherCellBuffer& innerAgain = pool.acquire();
    EXPECT_EQ(&innerAgain, &inner);
    pool.release();
    pool.release();
    pool.release(); // one too many changes nothing
    EXPECT_EQ(pool.getInUse(), 0u);
    // With nothing in use the pool starts again at the outermost buffer. Its 256 elements are
    // still there, and only two buffers were ever made.
    GatherCellBuffer& warm = pool.acquire();
    EXPECT_EQ(&warm, &outer);
    EXPECT_EQ(warm.storage.size(), 256u);
    EXPECT_EQ(pool.getBufferCount(), 2u);
}

} // namespace
