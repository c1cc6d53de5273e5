#include "raytrace/BlockPoolT.h"
#include "raytrace/PrimitiveStore.h"

#include "GridTestSupport.h"
#include "raytrace/IntersectCylinder.h"
#include "raytrace/IntersectInstanceGrid.h"
#include "raytrace/PackTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

using gridtest::V3;

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// 48 bytes: 4 MiB is no multiple of it, so the last element of a full block
// set needs a block of its own.
struct Record48 {
    uint64_t value[6];
};

// Counts its live copies, to see the pool destroy what it holds.
struct Counted {
    static int alive;
    explicit Counted(int id) : id(id) { ++alive; }
    Counted(const Counted& other) : id(other.id) { ++alive; }
    ~Counted() { --alive; }
    int id;
};
int Counted::alive = 0;

TEST(BlockPoolT, ReservesExactlyInAlignedBlocksOfAtMostFourMebibytes) {
    kx::BlockPoolT<Record48> pool;
    EXPECT_EQ(kx::BlockPoolT<Record48>::kPerBlock, 87381u); // floor(4194304 / 48)
    // 262144 x 48 bytes is exactly three blocks' worth, but three blocks of
    // 87381 hold one element less: a fourth block takes it.
    const uint64_t n = 262144;
    pool.reserve(n);
    EXPECT_EQ(pool.getBlockCount(), 4u);
    EXPECT_EQ(pool.capacity(), n);
    std::vector<const Record48*> placed;
    for (uint64_t i = 0; i < n; ++i) {
        const Record48* p = pool.append(Record48{{i, 0, 0, 0, 0, 0}});
        ASSERT_NE(p, nullptr) << i;
        placed.push_back(p);
    }
    EXPECT_EQ(pool.size(), n);
    EXPECT_EQ(pool.append(Record48{}), nullptr) << "the pool never grows";
    EXPECT_EQ(pool.size(), n);
    EXPECT_EQ(pool.getLast(), placed.back());
    // Elements keep their places; every block starts 16-byte aligned.
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(&pool[i], placed[i]);
    for (uint64_t b = 0; b < 4; ++b) EXPECT_EQ(address(&pool[b * 87381]) % 16, 0u);
    EXPECT_EQ(pool[87381].value[0], 87381u);
    uint64_t expected = 0;
    pool.forEach([&](Record48& r) { EXPECT_EQ(r.value[0], expected++); });
    EXPECT_EQ(expected, n);
}

TEST(BlockPoolT, ReservingAgainDestroysTheElementsAndZeroReservesNothing) {
    {
        kx::BlockPoolT<Counted> pool;
        pool.reserve(3);
        EXPECT_EQ(pool.getBlockCount(), 1u);
        for (int i = 0; i < 3; ++i) ASSERT_NE(pool.append(Counted(i)), nullptr);
        EXPECT_EQ(Counted::alive, 3);
        pool.reserve(0);
        EXPECT_EQ(Counted::alive, 0);
        EXPECT_EQ(pool.getBlockCount(), 0u);
        EXPECT_EQ(pool.size(), 0u);
        EXPECT_EQ(pool.getLast(), nullptr);
        EXPECT_EQ(pool.append(Counted(7)), nullptr);
        pool.reserve(2);
        ASSERT_NE(pool.append(Counted(8)), nullptr);
        EXPECT_EQ(Counted::alive, 1);
    }
    EXPECT_EQ(Counted::alive, 0) << "destruction destroys the elements";
}

class PrimitiveStoreTest : public ::testing::Test {
protected:
    PrimitiveStoreTest()
        : shape(gridtest::makeTriangleShape({V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, 5), V3(2, 0, 5),
                                             V3(0, 2, 5)})),
          instance("inst", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats()) {}

    kx::IntersectTriangle element(size_t i) { return gridtest::makeElement(instance, i, kx::Mtx4<float>()); }

    std::unique_ptr<kx::Shape> shape;
    kx::Instance instance;
};

// Pack lanes find their elements by slot: runs of any length, starting and
// ending inside the lookup's chunks of 256 slots, then single elements;
// past the last slot there is none.
TEST(LaneSources, FindsTheElementOfEverySlot) {
    const kx::IntersectTriangle corner(V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), nullptr, nullptr);
    const std::vector<kx::IntersectTriangle> pool(12000, corner);
    const std::vector<kx::IntersectTriangle> singles(3, corner);
    // (first element in the pool, count) per run, in slot order.
    const std::pair<size_t, size_t> runs[] = {{0, 3}, {100, 4096}, {5000, 1}, {6000, 4095}, {11000, 1000}};
    kx::LaneSources sources;
    std::vector<const kx::IntersectTriangle*> expected;
    for (const auto& [first, count] : runs) {
        sources.addRun(&pool[first], count);
        for (size_t k = 0; k < count; ++k) expected.push_back(&pool[first + k]);
    }
    sources.addRun(&pool[0], 0);
    for (const kx::IntersectTriangle& single : singles) {
        sources.addSingle(&single);
        expected.push_back(&single);
    }
    for (uint64_t slot = 0; slot < expected.size(); ++slot) ASSERT_EQ(sources[slot], expected[slot]) << slot;
    EXPECT_EQ(sources[expected.size()], nullptr);
    const kx::TriangleLaneSources last = sources.lanesOfPack((expected.size() - 1) / 4);
    EXPECT_EQ(last.lane[(expected.size() - 1) % 4], &singles[2]);
    EXPECT_EQ(last.lane[3], nullptr) << "the lanes past the last slot";
}

// A hit's triangle and instance come from its element, whether the element
// lies in a long stretch of consecutive triangles of one instance (read
// from the stretch), in a short or broken one, or among the singles.
TEST(LaneSources, RecordsGiveTheElementsTriangleAndInstance) {
    const std::vector<kx::Triangle> triangles(2000, kx::Triangle(0, 1, 2, nullptr, nullptr));
    kx::Instance first("first", kx::Mtx4<float>(), nullptr, nullptr, kx::RenderStats());
    kx::Instance second("second", kx::Mtx4<float>(), nullptr, nullptr, kx::RenderStats());
    std::vector<kx::IntersectTriangle> pool;
    const auto add = [&](size_t triangle, const kx::Instance* instance, size_t count, int step) {
        for (size_t k = 0; k < count; ++k) {
            const size_t index = step > 0 ? triangle + k : triangle - k;
            pool.emplace_back(V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), &triangles[index], instance);
        }
    };
    add(0, &first, 63, 1);     // one short of a stretch
    add(63, &first, 64, 1);    // a stretch that follows without a break
    add(127, &second, 300, 1); // the same triangles' order, another instance
    add(500, &second, 70, 1);  // a gap in the triangles
    add(900, &first, 100, -1); // backwards
    add(1000, &first, 600, 1); // across chunks
    pool.emplace_back(V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), nullptr, nullptr);
    add(1600, &second, 80, 1);
    kx::LaneSources sources;
    // Two runs, split inside the stretch of 300.
    sources.addRun(pool.data(), 400);
    sources.addRun(pool.data() + 400, pool.size() - 400);
    const kx::IntersectTriangle single(V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), &triangles[7], &second);
    sources.addSingle(&single);
    for (uint64_t slot = 0; slot <= pool.size(); ++slot) {
        const kx::IntersectTriangle* element = slot < pool.size() ? &pool[slot] : &single;
        const kx::LaneElement record = sources.record(slot);
        ASSERT_EQ(sources[slot], element) << slot;
        ASSERT_EQ(record.element, element) << slot;
        ASSERT_EQ(record.triangle, element->triangle) << slot;
        ASSERT_EQ(record.instance, element->instance) << slot;
    }
}

TEST_F(PrimitiveStoreTest, CountsComeFromTheReservation) {
    // Motion triangles 2, plain 3, motion steps 8, curves 4, displaced 5,
    // instance elements 6.
    const kx::PrimitiveStore with(2, 3, 8, 4, 5, 6, true);
    EXPECT_EQ(with.getMainElementCount(), 5u + 6 + 4 + 2 + 3);
    EXPECT_EQ(with.getPrimitiveCount(), 5u + 5 + 4 + 2 + 3) << "displaced triangles count twice with flat variants";
    const kx::PrimitiveStore without(2, 3, 8, 4, 5, 6, false);
    EXPECT_EQ(without.getPrimitiveCount(), 5u + 4 + 2 + 3);
    EXPECT_FALSE(without.hasUndisplaced);
    EXPECT_GT(without.bounds.min.x, without.bounds.max.x) << "bounds start empty";
}

TEST_F(PrimitiveStoreTest, MainElementsGrowBothBoxesUndisplacedOnlyTheirOwn) {
    kx::PrimitiveStore store(0, 1, 0, 0, 1, 0, true);
    ASSERT_NE(store.addTriangle(element(0)), nullptr);
    EXPECT_EQ(store.bounds.min, V3(0, 0, 0));
    EXPECT_EQ(store.bounds.max, V3(1, 1, 0));
    ASSERT_NE(store.addUndisplacedTriangle(element(1)), nullptr);
    EXPECT_EQ(store.bounds.max, V3(1, 1, 0)) << "flat replacements are not in the main grid";
    EXPECT_EQ(store.undisplacedBounds.min, V3(0, 0, 0));
    EXPECT_EQ(store.undisplacedBounds.max, V3(2, 2, 5));
    EXPECT_EQ(store.addTriangle(element(1)), nullptr) << "one plain triangle was reserved";
    EXPECT_EQ(store.getTriangles().size(), 1u);
}

// Broken geometry must not make the whole scene's box broken: such
// elements are refused and counted instead.
TEST_F(PrimitiveStoreTest, ElementsWithNonFiniteBoundsAreRefusedAndCounted) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    kx::PrimitiveStore store(0, 3, 0, 1, 0, 0, false);
    const kx::Triangle& t = shape->triangles[0];
    EXPECT_EQ(store.addTriangle(kx::IntersectTriangle(V3(nan, 0, 0), V3(1, 0, 0), V3(0, 1, 0), &t, &instance)),
              nullptr);
    EXPECT_EQ(store.addTriangle(kx::IntersectTriangle(V3(0, 0, 0), V3(inf, 0, 0), V3(0, 1, 0), &t, &instance)),
              nullptr);
    EXPECT_EQ(store.addCylinder(kx::IntersectCylinder(V3(0, 0, 0), V3(1, 0, 0), nan, 0.1f, 0, 0, nullptr, &instance)),
              nullptr);
    EXPECT_EQ(store.getSkippedCount(), 3u);
    ASSERT_NE(store.addTriangle(element(0)), nullptr);
    EXPECT_EQ(store.bounds.min, V3(0, 0, 0));
    EXPECT_EQ(store.bounds.max, V3(1, 1, 0));
}

// Copying a mesh on several threads must leave the store exactly as copying
// it triangle by triangle: the same triangles in the same places, the same
// skipped count and boxes, whole pieces without a finite triangle, and a
// reservation too small taking the first triangles that fit.
TEST_F(PrimitiveStoreTest, TrianglesCopiedInParallelMatchOneByOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const kx::Triangle& t = shape->triangles[0];
    const auto make = [&](uint64_t i) {
        // Every 7th triangle broken, and a run of 80,000 broken ones (whole pieces).
        const bool broken = i % 7 == 3 || (i >= 60000 && i < 140000);
        const float x = static_cast<float>(i % 1000) * 0.01f;
        const float y = static_cast<float>(i / 1000) * 0.01f;
        return kx::IntersectTriangle(V3(broken ? nan : x, y, 0), V3(x + 0.5f, y, 1), V3(x, y + 0.5f, -1), &t,
                                     &instance);
    };
    struct Case {
        uint64_t count;
        uint64_t reserved;
    };
    for (const Case c : {Case{150000, 150000}, Case{150000, 60000}, Case{5, 5}, Case{0, 0}}) {
        kx::PrimitiveStore oneByOne(0, c.reserved, 0, 0, 0, 0, false);
        for (uint64_t i = 0; i < c.count; ++i) (void)oneByOne.addTriangle(make(i));
        kx::PrimitiveStore parallel(0, c.reserved, 0, 0, 0, 0, false);
        parallel.addTriangles(c.count, 4, make);
        ASSERT_EQ(parallel.getTriangles().size(), oneByOne.getTriangles().size()) << c.count << " " << c.reserved;
        EXPECT_EQ(parallel.getSkippedCount(), oneByOne.getSkippedCount()) << c.count;
        EXPECT_EQ(parallel.bounds.min, oneByOne.bounds.min) << c.count;
        EXPECT_EQ(parallel.bounds.max, oneByOne.bounds.max) << c.count;
        EXPECT_EQ(parallel.undisplacedBounds.max, oneByOne.undisplacedBounds.max) << c.count;
        for (uint64_t i = 0; i < parallel.getTriangles().size(); ++i)
            ASSERT_EQ(parallel.getTriangles()[i].a, oneByOne.getTriangles()[i].a) << i;
        EXPECT_EQ(parallel.getTriangles().getLast(), oneByOne.getTriangles().size()
                                                         ? &parallel.getTriangles()[oneByOne.getTriangles().size() - 1]
                                                         : nullptr);
        EXPECT_EQ(parallel.addTriangle(make(1)) != nullptr, oneByOne.addTriangle(make(1)) != nullptr)
            << "the pool takes what is left of its reservation either way";
    }
}

TEST_F(PrimitiveStoreTest, UndisplacedInstanceVariantsAreRecorded) {
    auto shapeGrid = gridtest::buildTriangleGrid(instance, kx::Mtx4<float>(), true);
    kx::PrimitiveStore store(0, 0, 0, 0, 0, 1, true);
    kx::IntersectInstanceGrid* main = store.addInstanceElement(kx::IntersectInstanceGrid(shapeGrid.get(), &instance));
    ASSERT_NE(main, nullptr);
    kx::IntersectInstanceGrid* flat =
        store.addUndisplacedInstanceElement(main, kx::IntersectInstanceGrid(shapeGrid.get(), &instance));
    ASSERT_NE(flat, nullptr);
    EXPECT_NE(flat, main);
    ASSERT_EQ(store.undisplacedOf.size(), 1u);
    EXPECT_EQ(store.undisplacedOf.at(main), flat);
}

} // namespace
