/*
 * Builds small grids whose cell layout can be worked out by hand, sends rays through them and
 * checks which elements are asked, in which order and with which distance limit. Probe elements
 * write each call to a log, so a walk can be read back as a list of ids. Other tests use real
 * triangles and compare the cells with a brute-force binning, or packed and nested grids with
 * plain ones. A grid is built first, then optionally subdivided, then packed, and only then
 * walked. The elements are handed over as raw pointers unless a store is moved in, so the tests
 * keep them alive beside the grid. Warnings are checked by capturing standard output around the
 * call that prints them.
 */
#include "raytrace/Grid.h"

#include "GridTestSupport.h"
#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "raytrace/IntersectInstanceGrid.h"
#include "raytrace/base/RayCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using gridtest::idsOf;
using gridtest::makeRay;
using gridtest::ProbeCall;
using gridtest::ProbeElement;
using gridtest::V3;

// Whether `text` holds `part`.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Probes in the eight cells of a 2 x 2 x 2 grid over (0,0,0)-(2,2,2); the
// probe of cell (i, j, k) has id i + 2j + 4k. A density giving about 7.65
// cells for any element count keeps the resolution at 2 x 2 x 2.
class CellWalkTest : public ::testing::Test {
protected:
    // Each probe box is 0.2 wide around its cell's centre, well away from the cell faces, so it is
    // binned into exactly one cell. The probes report no hit, which lets a walk run on through the
    // grid.
    CellWalkTest() {
        // With k outermost and i innermost the push order equals the id, so probes[3] is the probe
        // with id 3, in cell (1, 1, 0).
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) {
                    // For example i = 0, j = 1, k = 1 gives the centre (0.5, 1.5, 1.5) and the id
                    // 0 + 2 + 4 = 6.
                    const V3 centre(0.5f + i, 0.5f + j, 0.5f + k);
                    probes.push_back(std::make_unique<ProbeElement>(
                        i + 2 * j + 4 * k, BBox(centre - V3(0.1f, 0.1f, 0.1f), centre + V3(0.1f, 0.1f, 0.1f)), &log));
                }
    }

    // The grid over the eight probes and `extra`.
    std::unique_ptr<kx::Grid> makeGrid(const std::vector<kx::Intersectable*>& extra = {}) {
        // The list holds bare pointers. The fixture owns the eight probes, but the caller must
        // keep the extra elements alive as long as the grid.
        std::vector<kx::Intersectable*> list;
        for (auto& p : probes) list.push_back(p.get());
        list.insert(list.end(), extra.begin(), extra.end());
        // The density is cells per element, so dividing by the list size cancels the element
        // count. In a cube the axes then come out as ceil(cbrt(7.65)) = 2, ceil(sqrt(7.65 / 2)) =
        // 2 and ceil(7.65 / 4) = 2.
        auto grid = std::make_unique<kx::Grid>(list, BBox(V3(0, 0, 0), V3(2, 2, 2)),
                                               7.65f / static_cast<float>(list.size()), 25, 0, 4, true);
        // The ids expected by the tests mean cells only at this resolution, so it is checked for
        // each grid made here.
        EXPECT_EQ(grid->getResolution(0), 2);
        EXPECT_EQ(grid->getResolution(1), 2);
        EXPECT_EQ(grid->getResolution(2), 2);
        return grid;
    }

    // The probes asked by one walk.
    std::vector<int> walk(const kx::Grid& grid, const V3& origin, const V3& direction, float maxDistance = 100) {
        // Cleared at the start rather than the end, so a test can still look at the calls of its
        // last walk.
        log.clear();
        kx::Ray ray = makeRay(origin, direction);
        kx::RayHit hit;
        // Only for walks where no element reports a hit: a hit would fail this check and end the
        // walk early. A test with a hitting probe has to call intersect() itself.
        EXPECT_FALSE(grid.intersect(ray, counter, hit, maxDistance, nullptr));
        // A miss is also told by the distance, which must be -1 afterwards.
        EXPECT_EQ(hit.distance, -1.0f);
        return idsOf(log);
    }

    // The probes keep a pointer to this log. It is declared before them, so it is destroyed after
    // them.
    std::vector<ProbeCall> log;
    std::vector<std::unique_ptr<ProbeElement>> probes;
    kx::RayCounter counter;
};

// The ids show which axis was stepped: z adds 4, y adds 2 and x adds 1. So 0, 4, 6, 7 is a step in
// z, then y, then x.
TEST_F(CellWalkTest, CellsAreVisitedInRayOrderWithTiesToTheLaterAxis) {
    const auto grid = makeGrid();
    const V3 diagonal = vec3Normalized(V3(1, 1, 1));
    // Every crossing of the diagonal ties: z goes first, then y, then x.
    EXPECT_EQ(walk(*grid, V3(0.5f, 0.5f, 0.5f), diagonal), (std::vector<int>{0, 4, 6, 7}));
    // Backwards the same order of axes holds: from 7 = (1, 1, 1) the z step gives 3, the y step 1
    // and the x step 0. The path is therefore not the forward one reversed.
    EXPECT_EQ(walk(*grid, V3(1.5f, 1.5f, 1.5f), -diagonal), (std::vector<int>{7, 3, 1, 0}));
    // A tie of two axes only.
    EXPECT_EQ(walk(*grid, V3(0.5f, 0.5f, 0.5f), vec3Normalized(V3(1, 1, 0))), (std::vector<int>{0, 2, 3}));
    // Starting in (1, 1, 0), the y step goes first and gives 1, then the x step gives 0.
    EXPECT_EQ(walk(*grid, V3(1.5f, 1.5f, 0.5f), vec3Normalized(V3(-1, -1, 0))), (std::vector<int>{3, 1, 0}));
}

// A zero direction component has no crossing distance of its own, so these rays run along an axis
// to show that the walk neither steps sideways nor stops early because of it.
TEST_F(CellWalkTest, StartAndZeroDirectionComponents) {
    const auto grid = makeGrid();
    // Zero y and z components behave as positive ones that never cross first.
    EXPECT_EQ(walk(*grid, V3(-5, 0.5f, 1.5f), V3(1, 0, 0)), (std::vector<int>{4, 5}));
    // The start cell is (0, 1, 0) with id 2, and one step in z adds 4.
    EXPECT_EQ(walk(*grid, V3(0.5f, 1.5f, 0.5f), V3(0, 0, 1)), (std::vector<int>{2, 6}));
    // An origin inside the box starts in its own cell.
    EXPECT_EQ(walk(*grid, V3(1.5f, 0.5f, 0.5f), V3(1, 0, 0)), (std::vector<int>{1}));
    // Going the other way, the ray leaves through the low side after cell 0 and the walk ends
    // there.
    EXPECT_EQ(walk(*grid, V3(1.5f, 0.5f, 0.5f), V3(-1, 0, 0)), (std::vector<int>{1, 0}));
    // Missing the box asks nobody.
    EXPECT_TRUE(walk(*grid, V3(-5, 5, 0.5f), V3(1, 0, 0)).empty());
    // With the limit before the entry only the first cell is asked, with the
    // limit itself.
    EXPECT_EQ(walk(*grid, V3(-5, 0.5f, 0.5f), V3(1, 0, 0), 1.0f), (std::vector<int>{0}));
    // Stops the test here if nothing was logged, since the next line reads the first entry.
    ASSERT_EQ(log.size(), 1u);
    // The box is entered at about 5 and the first cell left at about 6. The probe gets the smaller
    // of the cell's exit and the ray's limit, which is 1.
    EXPECT_EQ(log[0].limit, 1.0f);
}

// With empty cells between occupied ones the walk still ends after the
// first cell, empty or not, whose exit lies beyond the limit: the occupied
// cell after an empty one is asked only when the empty one's exit is within
// the limit.
TEST(Grid, WalkEndsAfterTheFirstCellLeavingTheLimitAcrossEmptyCells) {
    std::vector<ProbeCall> log;
    // The two probes sit in the first and the third cell along x, and their ids equal their cell
    // index.
    ProbeElement first(0, BBox(V3(0.4f, 0.4f, 0.4f), V3(0.6f, 0.6f, 0.6f)), &log);
    ProbeElement last(2, BBox(V3(2.4f, 0.4f, 0.4f), V3(2.6f, 0.6f, 0.6f)), &log);
    const std::vector<kx::Intersectable*> list = {&first, &last};
    // 1.5 cells per element times two elements asks for three cells, which in a 3 x 1 x 1 box lie
    // in one row.
    kx::Grid grid(list, BBox(V3(0, 0, 0), V3(3, 1, 1)), 1.5f, 25, 0, 4, true);
    ASSERT_EQ(grid.getResolution(0), 3);
    ASSERT_EQ(grid.getResolution(1), 1);
    ASSERT_EQ(grid.getResolution(2), 1);
    // The cases below depend on this gap. Were the middle cell occupied, they would not show that
    // an empty cell can end the walk too.
    ASSERT_TRUE(grid.getCell(1, 0, 0).empty());
    // Entering at distance 5, the cells are left at about 6, 7 and 8.
    const struct {
        float maxDistance;
        std::vector<int> asked;
    } cases[] = {{5.5f, {0}}, {6.5f, {0}}, {7.5f, {0, 2}}, {100.0f, {0, 2}}};
    kx::RayCounter counter;
    for (const auto& c : cases) {
        log.clear();
        kx::Ray ray = makeRay(V3(-5, 0.5f, 0.5f), V3(1, 0, 0));
        kx::RayHit hit;
        EXPECT_FALSE(grid.intersect(ray, counter, hit, c.maxDistance, nullptr));
        EXPECT_EQ(idsOf(log), c.asked) << "limit " << c.maxDistance;
    }
}

// An element that spans several cells can report a hit lying outside the cell being walked. Taking
// it at once could pass over a nearer element in a cell further along, so the hit has to wait for
// the cell that contains it.
TEST_F(CellWalkTest, CellAcceptsOnlyHitsBeforeItsExitPlusEpsilon) {
    // Binned into cells 0 and 1 (it spans x only), hit at x = 1.5.
    ProbeElement spanning(99, BBox(V3(0.4f, 0.4f, 0.4f), V3(1.6f, 0.6f, 0.6f)), &log, 6.5f);
    const auto grid = makeGrid({&spanning});
    // Each of the two cells holds its own probe and the spanning one.
    EXPECT_EQ(grid->getCell(0, 0, 0).size(), 2u);
    EXPECT_EQ(grid->getCell(1, 0, 0).size(), 2u);
    log.clear();
    kx::Ray ray = makeRay(V3(-5, 0.5f, 0.5f), V3(1, 0, 0));
    kx::RayHit hit;
    // The ray starts at x = -5, so the distance of 6.5 is the point x = 1.5, in the second cell.
    ASSERT_TRUE(grid->intersect(ray, counter, hit, 100, nullptr));
    EXPECT_EQ(hit.distance, 6.5f);
    EXPECT_EQ(hit.source, &spanning);
    // Only the calls to the spanning probe count here. Probes 0 and 1 are asked along the same ray
    // and are filtered out by id.
    std::vector<float> limits;
    for (const ProbeCall& c : log)
        if (c.id == 99) limits.push_back(c.limit);
    ASSERT_EQ(limits.size(), 2u) << "refused in the first cell, found again in the second";
    // The first cell ends at about 6 and offers a limit of about 6.001, less than 6.5, so the
    // probe must refuse. The second offers about 7.002, and the same hit is taken there.
    EXPECT_NEAR(limits[0], 5.0f + 1.001f, 1e-3f);
    EXPECT_LT(limits[0], 6.5f);
    EXPECT_NEAR(limits[1], 5.0f + 2.002f, 1e-3f);
}

// A packed grid walks the occupied cells through an index of them; an
// element added afterwards must be found in its cell, and the cells indexed
// before must keep theirs.
TEST_F(CellWalkTest, ElementsInsertedAfterPackingAreWalked) {
    // Only the cells (0, 0, 0) and (1, 1, 1) are occupied at first, so the other six must be
    // absent from the index that packing makes.
    std::vector<kx::Intersectable*> list = {probes[0].get(), probes[7].get()};
    // Half of 7.65 for each of two elements gives the same 2 x 2 x 2 cells as makeGrid(), so the
    // fixture's ids still name the cells.
    kx::Grid grid(list, BBox(V3(0, 0, 0), V3(2, 2, 2)), 7.65f / 2.0f, 25, 0, 4, true);
    ASSERT_EQ(grid.getCellCount(), 8u);
    grid.packSSE();
    const V3 alongX(1, 0, 0);
    // This ray passes the cells of ids 2 and 3, both still empty. It is the baseline for the same
    // ray after the insertion.
    EXPECT_TRUE(walk(grid, V3(0.1f, 1.5f, 0.5f), alongX).empty());
    // Probe 3 belongs in (1, 1, 0), which had no entry when the grid was packed.
    grid.insert(probes[3].get());
    EXPECT_EQ(walk(grid, V3(0.1f, 1.5f, 0.5f), alongX), (std::vector<int>{3}));
    // The two cells occupied before packing are walked again, to show that the new entry has not
    // shifted their contents.
    EXPECT_EQ(walk(grid, V3(0.1f, 0.5f, 0.5f), alongX), (std::vector<int>{0}));
    EXPECT_EQ(walk(grid, V3(0.1f, 1.5f, 1.5f), alongX), (std::vector<int>{7}));
}

// An element that covers cells along a single axis goes into all of them unasked. Only one that
// covers cells on two or more axes has its box test consulted. The probes' last argument sets the
// answer of that test, so a refusing probe tells the two paths apart.
TEST_F(CellWalkTest, ElementsAlongOneAxisAreBinnedWithoutTheirBoxTest) {
    // The three extra probes get a log of their own, which stays unread because no ray is sent
    // here.
    std::vector<ProbeCall> unused;
    ProbeElement alongX(20, BBox(V3(0.4f, 0.4f, 0.4f), V3(1.6f, 0.6f, 0.6f)), &unused, -1, false);
    ProbeElement acrossXY(21, BBox(V3(0.4f, 0.4f, 0.4f), V3(1.6f, 1.6f, 0.6f)), &unused, -1, false);
    // Its box test accepts only what its bounds overlap: all four cells.
    ProbeElement acrossXZ(22, BBox(V3(0.4f, 0.4f, 0.4f), V3(1.6f, 0.6f, 1.6f)), &unused, -1, true);
    const auto grid = makeGrid({&alongX, &acrossXY, &acrossXZ});
    // Compares pointers, since the question is whether this very element was binned, not one with
    // equal bounds.
    const auto holds = [&](int i, int j, int k, const kx::Intersectable* e) {
        for (const kx::Intersectable* x : grid->getCell(i, j, k).elements)
            if (x == e) return true;
        return false;
    };
    // Its box test would have refused both cells, so being held here shows that the test was not
    // used.
    EXPECT_TRUE(holds(0, 0, 0, &alongX));
    EXPECT_TRUE(holds(1, 0, 0, &alongX));
    // The bits of c are the cell's i, j and k, numbered as the probe ids are: c = 6 is cell (0, 1,
    // 1). The refusing probe must be in none of the eight, although its bounds cover four.
    for (int c = 0; c < 8; ++c) EXPECT_FALSE(holds(c & 1, (c >> 1) & 1, c >> 2, &acrossXY)) << c;
    EXPECT_TRUE(holds(0, 0, 0, &acrossXZ));
    EXPECT_TRUE(holds(1, 0, 1, &acrossXZ));
    // The bounds stay between 0.4 and 0.6 in y, so the second layer in y is outside the range of
    // cells considered.
    EXPECT_FALSE(holds(0, 1, 0, &acrossXZ));
    // The query box lies in cell (1, 1, 1) but does not touch the bounds of probe 7, which start
    // at 1.4. The answer is about occupied cells, not about the elements' own boxes.
    EXPECT_TRUE(grid->anyCellOccupied(BBox(V3(1.2f, 1.2f, 1.2f), V3(1.3f, 1.3f, 1.3f))));
}

// Triangles are binned into exactly the cells whose box, scaled by 1.0001,
// the triangle-box test accepts (or, along one axis, that their bounds
// touch), whatever their size: small ones spanning a few cells, slivers,
// and large ones spanning more than a row of cells on some axis.
TEST(Grid, TrianglesAreBinnedIntoTheCellsTheirBoxTestAccepts) {
    // A fixed seed gives the same triangles on each run, so a failing cell can be looked at again.
    kx::MersenneTwister random(11);
    std::vector<kx::IntersectTriangle> triangles;
    for (int t = 0; t < 600; ++t) {
        // The size is the full range of each corner's offset, so 14 means up to 7 either way.
        // Twelve of the 600 triangles get it, the multiples of 7 among the rest get 0.9 and the
        // others 0.25.
        const float size = t % 50 == 0 ? 14.0f : (t % 7 == 0 ? 0.9f : 0.25f);
        // The first corner stays between 1 and 9. The large triangles can still reach outside the
        // 0 to 10 box, which exercises the clamping of the cell range.
        const V3 a(8 * random.nextFloat() + 1, 8 * random.nextFloat() + 1, 8 * random.nextFloat() + 1);
        const V3 b = a + V3(size * (random.nextFloat() - 0.5f), size * (random.nextFloat() - 0.5f),
                            size * (random.nextFloat() - 0.5f));
        // The third corner is the middle of the first edge moved by 0.0001 in y, so the triangle
        // has almost no area while its bounds can still cover several cells.
        const V3 c = t % 3 == 0 ? a + (b - a) * 0.5f + V3(0, 1e-4f, 0) // a sliver
                                : a + V3(size * (random.nextFloat() - 0.5f), size * (random.nextFloat() - 0.5f),
                                         size * (random.nextFloat() - 0.5f));
        triangles.emplace_back(a, b, c, nullptr, nullptr);
    }
    std::vector<kx::Intersectable*> list;
    // The pointers are taken only after the vector is complete, because growing it could move the
    // triangles.
    for (kx::IntersectTriangle& t : triangles) list.push_back(&t);
    // 100 cells for each of 600 triangles asks for 60000, about 40 along each side of the cube.
    // The grid is neither subdivided nor packed, so the cells keep their plain element lists.
    const kx::Grid grid(list, BBox(V3(0, 0, 0), V3(10, 10, 10)), 100.0f, 25, 0, 4, false);
    ASSERT_GT(grid.getResolution(0), 32) << "large triangles must span more than a row";
    BBox box;
    // Cells are measured from the bounds the grid reports, which can be a little wider than the
    // box passed in.
    grid.getBounds(box);
    const V3 size = grid.getCellSize();
    // Each triangle's clamped cell range, as the grid finds it.
    struct Range {
        // The first and last cell index on each axis, both inclusive.
        int32_t lo[3];
        int32_t hi[3];
        // The number of axes, 0 to 3, on which the triangle covers more than one cell.
        int spans;
    };
    std::vector<Range> ranges;
    for (const kx::IntersectTriangle& t : triangles) {
        BBox bounds;
        t.getBounds(bounds);
        // Negative positions are raised to 0 before the conversion to an integer and large ones
        // cut to the last cell. With 40 cells of 0.25 starting at 0, v = 2.6 gives cell 10, v = -3
        // gives cell 0 and v = 12 gives 48, cut to 39.
        const auto cellOf = [&](float v, uint16_t a) {
            return std::clamp(static_cast<int32_t>(std::max(0.0f, (v - box.min[a]) / size[a])), 0,
                              grid.getResolution(a) - 1);
        };
        // The braces set the members to zero, which the count of spanned axes needs because the
        // loop adds to it.
        Range r{};
        for (uint16_t a = 0; a < 3; ++a) {
            r.lo[a] = cellOf(bounds.min[a], a);
            r.hi[a] = cellOf(bounds.max[a], a);
            // The comparison adds 1 for an axis whose first and last cell differ.
            r.spans += r.lo[a] != r.hi[a];
        }
        ranges.push_back(r);
    }
    uint64_t binned = 0;
    uint64_t expected = 0;
    // Compares in all cells, including those that should stay empty, so both a missing and a
    // surplus entry are found.
    for (int32_t i = 0; i < grid.getResolution(0); ++i)
        for (int32_t j = 0; j < grid.getResolution(1); ++j)
            for (int32_t k = 0; k < grid.getResolution(2); ++k) {
                BBox cell;
                cell.min = box.min + vec3Mul(V3(static_cast<float>(i), static_cast<float>(j),
                                                    static_cast<float>(k)), size);
                cell.max = cell.min + size;
                // The factor has to be the one used for binning. With another one, triangles that
                // barely touch a cell face would be expected in different cells.
                cell.scaleAndPad(0.0f, 1.0001f);
                const kx::DynamicVoxel view = grid.getCell(i, j, k);
                std::vector<const kx::Intersectable*> held(view.elements.begin(), view.elements.end());
                std::vector<const kx::Intersectable*> wanted;
                // Goes through the triangles in the order of the list, because the comparison
                // below also checks the order within the cell.
                for (size_t t = 0; t < triangles.size(); ++t) {
                    const Range& r = ranges[t];
                    if (i < r.lo[0] || i > r.hi[0] || j < r.lo[1] || j > r.hi[1] || k < r.lo[2] || k > r.hi[2])
                        continue;
                    // A triangle covering cells on at most one axis passes through all cells of
                    // its range, since it is connected, so no box test is needed. With two or more
                    // axes its bounds can include cells that the triangle itself misses.
                    if (r.spans < 2 || triangles[t].overlapsBox(cell)) wanted.push_back(&triangles[t]);
                }
                binned += held.size();
                expected += wanted.size();
                ASSERT_EQ(held, wanted) << "cell " << i << " " << j << " " << k;
            }
    EXPECT_EQ(binned, expected);
    // More than two cells per triangle on average shows that the comparison was not made on
    // triangles that mostly sit in a single cell.
    EXPECT_GT(binned, list.size() * 2);
}

TEST_F(CellWalkTest, StatisticsDescribeTheTopCells) {
    const auto grid = makeGrid();
    kx::MessageLog& messages = kx::MessageLog::instance();
    // The message log is one shared instance, so the channel's setting is remembered here and put
    // back below. Left on, the extra output could upset other tests that expect silence.
    const uint32_t mask = messages.channelMask(kx::kChannelGeometry);
    messages.setChannelTypeEnabled(kx::kChannelGeometry, kx::VERBOSE, true);
    testing::internal::CaptureStdout();
    grid->printStatistics();
    const std::string out = testing::internal::GetCapturedStdout();
    // Restores just the verbose bit, before the text is checked.
    messages.setChannelTypeEnabled(kx::kChannelGeometry, kx::VERBOSE, (mask & kx::VERBOSE) != 0);
    EXPECT_TRUE(contains(out, "Number of voxels                    : 8\n"));
    EXPECT_TRUE(contains(out, "Number of occupied voxels           : 8\n"));
    // Eight probes in eight cells, one in each, so both averages and the maximum are 1.
    EXPECT_TRUE(contains(out, "Average elements per voxel          : 1.000000\n"));
    EXPECT_TRUE(contains(out, "Average elements per occupied voxel : 1.000000\n"));
    EXPECT_TRUE(contains(out, "Max elements in a voxel             : 1\n"));
}

// A store without primitives is a valid input: the grid has no cells, no extent and no message,
// and can still be asked for statistics and hits.
TEST(Grid, EmptyGridMissesEverythingSilently) {
    testing::internal::CaptureStdout();
    const kx::Grid grid(std::make_unique<kx::PrimitiveStore>(0, 0, 0, 0, 0, 0, false), 1.0f, 25, 0, 4, true);
    // Printed while the output is still captured, so the check for silence covers the constructor
    // and the statistics alike.
    grid.printStatistics();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(grid.hasCells());
    EXPECT_EQ(grid.getResolution(0) + grid.getResolution(1) + grid.getResolution(2), 0);
    BBox box;
    grid.getBounds(box);
    EXPECT_EQ(box.min, V3(0, 0, 0));
    EXPECT_EQ(box.max, V3(0, 0, 0));
    EXPECT_EQ(grid.getPrimitiveCount(), 0);
    kx::RayCounter counter;
    kx::Ray ray = makeRay(V3(0, 0, 5), V3(0, 0, -1));
    kx::RayHit hit;
    // A leftover distance from an earlier use, to show that a miss overwrites it with -1.
    hit.distance = 3.0f;
    EXPECT_FALSE(grid.intersect(ray, counter, hit, 100, nullptr));
    EXPECT_EQ(hit.distance, -1.0f);
}

// A box that cannot be divided is reported by the constructor and leaves a grid without cells, on
// which a ray simply misses.
TEST(Grid, BrokenBoxesAreReportedAndGiveNoCells) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        BBox box;
        float density;
        const char* text;
    };
    // The first four cases have an unusable box. The last has a proper one but asks for no cells,
    // and must end in the same report.
    const Case cases[] = {
        {"inverted", BBox(V3(1, 1, 1), V3(0, 0, 0)), 1.0f, "([(1, 1, 1) - (0, 0, 0)])"},
        {"NaN", BBox(V3(0, 0, 0), V3(1, nan, 1)), 1.0f, "([(0, 0, 0) - (1, nan, 1)])"},
        {"infinite", BBox(V3(-inf, 0, 0), V3(1, 1, 1)), 1.0f, "([(-inf, 0, 0) - (1, 1, 1)])"},
        {"too large to enlarge", BBox(V3(-1.7e38f, 0, 0), V3(1.7e38f, 1, 1)), 1.0f, ""},
        {"no cells at density 0", BBox(V3(0, 0, 0), V3(1, 1, 1)), 0.0f, "([(0, 0, 0) - (1, 1, 1)])"},
    };
    std::vector<ProbeCall> log;
    // This probe would report a hit at 0.5, so a grid that still asked it would be noticed by the
    // return value and by the log.
    ProbeElement probe(1, BBox(V3(0, 0, 0), V3(1, 1, 1)), &log, 0.5f);
    kx::Intersectable* const list[] = {&probe};
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        // Built between the start and the end of the capture, as the report comes from the
        // constructor.
        const kx::Grid grid(list, c.box, c.density, 25, 0, 4, true);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(contains(out, "Scene Bounding Box is broken, not rendering ")) << c.name;
        EXPECT_TRUE(contains(out, c.text)) << c.name;
        EXPECT_FALSE(grid.hasCells()) << c.name;
        kx::RayCounter counter;
        kx::Ray ray = makeRay(V3(0.5f, 0.5f, 0.5f), V3(0, 0, 1));
        kx::RayHit hit;
        EXPECT_FALSE(grid.intersect(ray, counter, hit, 100, nullptr)) << c.name;
        EXPECT_EQ(hit.distance, -1.0f) << c.name;
        // The log is shared by all cases and not cleared, so it has to stay empty through the
        // whole loop.
        EXPECT_TRUE(log.empty()) << c.name;
    }
}

TEST(Grid, ResolutionFollowsTheBoxAndStaysWithinTheCellLimit) {
    int32_t res[3];
    testing::internal::CaptureStdout();
    // The longest axis comes first and each later one uses the rounded results before it:
    // cbrt(4000) = 15.9 gives 16 for z, sqrt(62.5) = 7.9 gives 8 for y, and 500 / 128 = 3.9 gives
    // 4 for x. Rounding up makes 512 cells for the 500 asked.
    ASSERT_TRUE(kx::Grid::computeResolution(500, V3(1, 2, 4), 1000000, res));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(res[0], 4); // ceil(500 / (8 x 16))
    EXPECT_EQ(res[1], 8); // ceil(sqrt(2 x 500 / 16))
    EXPECT_EQ(res[2], 16); // ceil(cbrt(500 x 16 / 2))

    // Far more cells than allowed: cut to the limit, still a cube.
    testing::internal::CaptureStdout();
    // A cube within 1000 cells has at most 10 on a side. The checks accept 9 as well, as the
    // reduction works in floating point.
    ASSERT_TRUE(kx::Grid::computeResolution(1e12, V3(1, 1, 1), 1000, res));
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "exceeds the limit of 1000 cells"));
    // Widened before multiplying, so that a resolution that was not cut would fail the check
    // instead of overflowing.
    EXPECT_LE(static_cast<int64_t>(res[0]) * res[1] * res[2], 1000);
    EXPECT_GE(res[0], 9);
    EXPECT_EQ(res[0], res[1]);
    EXPECT_EQ(res[1], res[2]);

    // A needle-thin box asks for billions of cells along its length for a
    // single element (more than an int holds): thin axes keep one cell.
    testing::internal::CaptureStdout();
    // The plain formula gives cbrt(1e24 / 0.000016), about 4e9 cells in z, past the 2147483647 a
    // 32-bit int holds. The limit must be applied before the conversion.
    ASSERT_TRUE(kx::Grid::computeResolution(1, V3(0.004f, 0.004f, 1e12f), 1000000, res));
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "exceeds the limit"));
    EXPECT_EQ(res[0], 1);
    EXPECT_EQ(res[1], 1);
    // The one long axis should use nearly the whole allowance, not just stay below it.
    EXPECT_GE(res[2], 999999);
    EXPECT_LE(res[2], 1000000);

    // Billions of elements at density 1 pass 32 bits without wrapping.
    testing::internal::CaptureStdout();
    // 6e9 is more than the 4294967295 that 32 unsigned bits hold, so a wrapped count would look
    // like a smaller request.
    ASSERT_TRUE(kx::Grid::computeResolution(6e9, V3(1, 1, 1), kx::Grid::kMaxCellCount, res));
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "exceeds the limit"));
    EXPECT_LE(static_cast<uint64_t>(res[0]) * res[1] * res[2], kx::Grid::kMaxCellCount);
    // Staying below the limit is not enough: at least half of it must be used, so a wrapped or
    // overly cut resolution is caught too.
    EXPECT_GT(static_cast<uint64_t>(res[0]) * res[1] * res[2], kx::Grid::kMaxCellCount / 2);

    // Zero, negative and NaN counts are refused. The array still holds the previous call's result
    // at the first of them, so the zeros show that a refusal clears it.
    for (const double none : {0.0, -5.0, std::nan("")}) {
        EXPECT_FALSE(kx::Grid::computeResolution(none, V3(1, 1, 1), 1000, res)) << none;
        EXPECT_EQ(res[0] + res[1] + res[2], 0);
    }
}

// A scene without thickness in z would give a box that cannot be divided on that axis, so the box
// has to be widened, and must stay wide after rounding to float.
TEST(Grid, FlatSceneGetsAThinButProperBox) {
    // Far from the origin 0.0015 is less than one float step of the
    // coordinate: the widening is at least one step on each side.
    for (const float z : {0.0f, 40000.0f, 1e5f, 1e7f}) {
        SCOPED_TRACE(z);
        // Two triangles in the plane z, each from three corners in a row. The second one, around
        // (1.2, 1.2), is the one the ray below aims at.
        auto shape = gridtest::makeTriangleShape(
            {V3(0, 0, z), V3(1, 0, z), V3(0, 1, z), V3(1, 1, z), V3(2, 1, z), V3(1, 2, z)});
        const kx::Instance instance("flat", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
        testing::internal::CaptureStdout();
        const auto grid = gridtest::buildTriangleGrid(instance, kx::Mtx4<float>(), true);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(contains(log, "broken")) << log;
        BBox box;
        grid->getBounds(box);
        if (z == 0.0f) {
            EXPECT_FLOAT_EQ(box.min.z, -0.0015f);
            EXPECT_FLOAT_EQ(box.max.z, 0.0015f);
        } else {
            // Near 40000 neighbouring floats are 1/256, about 0.0039, apart, so adding 0.0015
            // rounds back to z. Near 1e7 the step is a whole unit. The box must still reach at
            // least the next float on each side.
            EXPECT_LE(box.min.z, std::nextafter(z, 0.0f));
            EXPECT_GE(box.max.z, std::nextafter(z, INFINITY));
        }
        // Axes that have an extent are widened as well, here by 0.001: the scene runs from 0 to 2
        // in x and y.
        EXPECT_NEAR(box.min.x, -0.001f, 1e-7f);
        EXPECT_NEAR(box.max.y, 2.001f, 1e-6f);
        EXPECT_GE(grid->getResolution(2), 1);
        EXPECT_EQ(grid->getPrimitiveCount(), 2);
        kx::RayCounter counter;
        // z + 3 is exact for all four values of z, so the distance can be compared with exactly 3.
        kx::Ray ray = makeRay(V3(1.2f, 1.2f, z + 3), V3(0, 0, -1));
        kx::RayHit hit;
        ASSERT_TRUE(grid->intersect(ray, counter, hit, 100, nullptr));
        EXPECT_EQ(hit.distance, 3.0f);
        EXPECT_EQ(hit.primitive, &shape->triangles[1]);
        // In the triangle (1, 1), (2, 1), (1, 2) the point (1.2, 1.2) lies 0.2 along the edge to
        // the second corner.
        EXPECT_NEAR(hit.u, 0.2f, 1e-6f);
    }
}

// One bad element must not spoil the scene: it is counted and left out, while the others are still
// binned and hit.
TEST(Grid, ElementsWithNonFiniteBoundsAreLeftOutWithAWarning) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first three corners form a usable triangle; the NaN in the fourth spoils only the second
    // one.
    auto shape = gridtest::makeTriangleShape(
        {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(nan, 0, 0), V3(1, 0, 0), V3(0, 1, 0)});
    const kx::Instance instance("broken", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
    testing::internal::CaptureStdout();
    const auto grid = gridtest::buildTriangleGrid(instance, kx::Mtx4<float>(), true);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(),
                         "1 elements with non-finite bounds were left out of the grid"));
    ASSERT_TRUE(grid->hasCells()) << "the scene still renders";
    EXPECT_EQ(grid->getSkippedCount(), 1u);
    kx::RayCounter counter;
    // Aimed at the middle of the remaining triangle.
    kx::Ray ray = makeRay(V3(0.25f, 0.25f, 1), V3(0, 0, -1));
    kx::RayHit hit;
    EXPECT_TRUE(grid->intersect(ray, counter, hit, 100, nullptr));

    // Direct insertion skips them too.
    std::vector<ProbeCall> log;
    ProbeElement good(1, BBox(V3(0, 0, 0), V3(1, 1, 1)), &log);
    // Infinite rather than NaN this time, as both count as non-finite.
    ProbeElement bad(2, BBox(V3(0, 0, 0), V3(1, std::numeric_limits<float>::infinity(), 1)), &log);
    kx::Intersectable* const list[] = {&good, &bad};
    testing::internal::CaptureStdout();
    const kx::Grid probes(list, BBox(V3(0, 0, 0), V3(1, 1, 1)), 1.0f, 25, 0, 4, true);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "1 elements with non-finite bounds"));
    EXPECT_EQ(probes.getSkippedCount(), 1u);
}

// Coincident probes in a one-cell grid: the cell is offered a child grid
// when it holds more than the threshold (four times it with useSSE); the
// child, no better than the cell, is then discarded.
TEST(Grid, CrowdedCellsAreOfferedAChildGrid) {
    struct Case {
        bool useSSE;
        int count;
        bool offered;
    };
    // The threshold is 1, so with useSSE the bound is 4: four probes are not more than that, five
    // are. Without it the bound is 1, and two probes are enough.
    const Case cases[] = {{true, 4, false}, {true, 5, true}, {false, 1, false}, {false, 2, true}};
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<ProbeElement>> probes;
        std::vector<kx::Intersectable*> list;
        for (int i = 0; i < c.count; ++i) {
            // No log is needed, because no ray is sent through these grids.
            probes.push_back(std::make_unique<ProbeElement>(i, BBox(V3(0, 0, 0), V3(1, 1, 1)), nullptr));
            list.push_back(probes.back().get());
        }
        // Even five elements at density 0.01 ask for only 0.05 of a cell, which is rounded up to
        // one, so all probes share it. The 1 after the density is the threshold.
        kx::Grid grid(list, BBox(V3(0, 0, 0), V3(1, 1, 1)), 0.01f, 1, 0, 4, c.useSSE);
        ASSERT_EQ(grid.getCellCount(), 1u);
        grid.subdivide();
        const kx::DynamicVoxel& cell = grid.getCell(0, 0, 0);
        // The mark stays set after the child is discarded, so it tells an offered cell from one
        // that was passed over.
        EXPECT_EQ(cell.visited != 0, c.offered) << c.useSSE << " " << c.count;
        EXPECT_EQ(cell.size(), static_cast<size_t>(c.count)) << "the child was discarded";
        // A cell taken over by a child would hold a grid as its element instead of the probe.
        EXPECT_EQ(cell.elements[0]->getType(), kx::Intersectable::TypeDefault);
    }
}

// 200 small triangles in the unit cube's corner of a 10-unit scene.
std::vector<V3> clusteredCorners(int clustered, uint32_t seed) {
    // The seed fixes the cluster, so the counts in the test are the same on each run.
    kx::MersenneTwister random(seed);
    std::vector<V3> corners;
    for (int t = 0; t < clustered; ++t) {
        const V3 a{random.nextFloat(), random.nextFloat(), random.nextFloat()}; // braces: drawn in order
        corners.push_back(a);
        corners.push_back(a + V3(0.02f, 0, 0));
        corners.push_back(a + V3(0, 0.02f, 0.01f));
    }
    // One lone triangle at the far corner stretches the scene to 10 units, so the cluster, which
    // ends at about 1, is crowded into the first cell.
    corners.push_back(V3(9.9f, 9.9f, 9.9f));
    corners.push_back(V3(10, 9.9f, 10));
    corners.push_back(V3(9.9f, 10, 10));
    return corners;
}

TEST(Grid, ChildGridTakesACrowdedCellUpToTheMaximumDepth) {
    auto shape = gridtest::makeTriangleShape(clusteredCorners(200, 3));
    const kx::Instance instance("cluster", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
    const auto grid = gridtest::buildTriangleGrid(instance, kx::Mtx4<float>(), true);
    const kx::DynamicVoxel& corner = grid->getCell(0, 0, 0);
    // When a child grid takes a cell over, it replaces the cell's elements as a single element.
    ASSERT_EQ(corner.size(), 1u);
    // Has to stop the test on failure, since the cast below is valid only for a grid.
    ASSERT_EQ(corner.elements[0]->getType(), kx::Intersectable::TypeGrid);
    const auto* child = static_cast<const kx::Grid*>(corner.elements[0]);
    EXPECT_EQ(child->getDepth(), 1);
    EXPECT_GT(child->getCellCount(), 100u);
    EXPECT_EQ(child->getPrimitiveCount(), 0) << "child grids own no store";
    EXPECT_GT(child->getPackCount(), 0u) << "child grids pack their own cells";
    // The parent's figure includes the child's.
    EXPECT_GT(grid->getMemoryUsage(), child->getMemoryUsage());

    const auto flat = gridtest::buildTriangleGrid(instance, kx::Mtx4<float>(), true, 0);
    EXPECT_FALSE(flat->getCell(0, 0, 0).packRefs.empty()) << "maximum depth 0 makes no child grids";
    EXPECT_TRUE(flat->getCell(0, 0, 0).elements.empty());

    // Both find the same triangle.
    kx::RayCounter counter;
    for (int i = 0; i < 50; ++i) {
        const kx::Triangle& target = shape->triangles[static_cast<size_t>(i)];
        // The offset is 0.2 of each edge, (0.02, 0, 0) and (0, 0.02, 0.01), from the first corner,
        // so the ray passes through the inside of the target. Another triangle may lie above it,
        // which is why the two grids are compared with each other and not with the target.
        const V3 aim = target.getPosition(0) + V3(0.004f, 0.004f, 0.002f);
        kx::Ray a = makeRay(aim + V3(0, 0, 5), V3(0, 0, -1));
        // Each grid gets its own copy of the ray, so the second search starts from the same state
        // as the first.
        kx::Ray b = a;
        kx::RayHit hitA;
        kx::RayHit hitB;
        ASSERT_TRUE(grid->intersect(a, counter, hitA, 100, nullptr));
        ASSERT_TRUE(flat->intersect(b, counter, hitB, 100, nullptr));
        EXPECT_EQ(hitA.primitive, hitB.primitive);
        EXPECT_EQ(hitA.distance, hitB.distance);
    }
}

TEST(Grid, ChildGridThatSplitsNothingIsDiscarded) {
    std::vector<V3> corners;
    // 101 is the smallest count that triggers a child: the threshold is 25, four times that with
    // useSSE is 100, and a cell must hold more. Being identical, the triangles cannot be separated
    // by smaller cells.
    for (int t = 0; t < 101; ++t) {
        corners.push_back(V3(0.1f, 0.1f, 0.1f));
        corners.push_back(V3(0.3f, 0.1f, 0.1f));
        corners.push_back(V3(0.1f, 0.3f, 0.1f));
    }
    for (const V3& p : {V3(9.9f, 9.9f, 9.9f), V3(10, 9.9f, 10), V3(9.9f, 10, 10)}) corners.push_back(p);
    auto shape = gridtest::makeTriangleShape(corners);
    const kx::Instance instance("stack", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
    // Sized for 102 triangles: the stack of 101 and the one that stretches the scene.
    auto store = std::make_unique<kx::PrimitiveStore>(0, 102, 0, 0, 0, 0, false);
    for (size_t i = 0; i < 102; ++i) (void)store->addTriangle(gridtest::makeElement(instance, i, kx::Mtx4<float>()));
    kx::Grid grid(std::move(store), 1.0f, 25, 0, 4, true);
    grid.subdivide();
    const kx::DynamicVoxel& corner = grid.getCell(0, 0, 0);
    // Shows that a child was tried. Without this the unchanged contents below could also mean that
    // the cell was passed over.
    EXPECT_EQ(corner.visited, 1);
    EXPECT_EQ(corner.size(), 101u);
    EXPECT_EQ(corner.elements[0]->getType(), kx::Intersectable::TypeTriangle);
}

TEST(Grid, PackingPutsFullPacksThenTheRestThenOtherElements) {
    std::vector<V3> corners;
    // Five copies of one triangle, 0.1 apart in z, so triangle 0 is the nearest for a ray coming
    // from below.
    for (int t = 0; t < 5; ++t)
        for (const V3& p : {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)}) corners.push_back(p + V3(0, 0, 0.1f * t));
    auto shape = gridtest::makeTriangleShape(corners);
    const kx::Instance instance("five", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
    std::vector<kx::IntersectTriangle> triangles;
    for (size_t i = 0; i < 5; ++i) triangles.push_back(gridtest::makeElement(instance, i, kx::Mtx4<float>()));
    std::vector<ProbeCall> log;
    ProbeElement probe(7, BBox(V3(0, 0, 0), V3(1, 1, 1)), &log);
    // The probe stands between the triangles, so the checks can tell the order of the triangles
    // alone from the order of the whole list.
    const std::vector<kx::Intersectable*> list = {&triangles[0], &triangles[1], &probe, &triangles[2],
                                                  &triangles[3], &triangles[4]};

    for (const bool useSSE : {true, false}) {
        kx::Grid grid(list, BBox(V3(0, 0, 0), V3(1, 1, 1)), 0.01f, 25, 0, 4, useSSE);
        grid.packSSE();
        const kx::DynamicVoxel& cell = grid.getCell(0, 0, 0);
        if (!useSSE) {
            EXPECT_EQ(std::vector<kx::Intersectable*>(cell.elements.begin(), cell.elements.end()), list)
                << "without useSSE nothing is packed";
            continue;
        }
        // Two pack references and one plain element: size() counts references, not the triangles
        // behind them.
        ASSERT_EQ(cell.size(), 3u);
        ASSERT_EQ(cell.elements.size(), 1u);
        EXPECT_EQ(cell.elements[0], &probe);
        // A full pack, then one lane of the next, in list order; the
        // unused lanes stay empty.
        ASSERT_EQ(cell.packRefs.size(), 2u);
        // A reference carries a pack number and a mask of the lanes in use, here all four and then
        // only the first.
        EXPECT_EQ(kx::lanesOf(cell.packRefs[0]), 0xFu);
        EXPECT_EQ(kx::lanesOf(cell.packRefs[1]), 0x1u);
        const kx::TriangleLaneSources& full = cell.packSources[kx::packOf(cell.packRefs[0])];
        const kx::TriangleLaneSources& rest = cell.packSources[kx::packOf(cell.packRefs[1])];
        EXPECT_EQ(full.lane[0], &triangles[0]);
        // Lane 2 holds triangles[2] although it came fourth in the list, as the probe before it
        // takes no lane.
        EXPECT_EQ(full.lane[2], &triangles[2]);
        EXPECT_EQ(full.lane[3], &triangles[3]);
        EXPECT_EQ(full.lane[2]->triangle, &shape->triangles[2]);
        EXPECT_EQ(rest.lane[0], &triangles[4]);
        EXPECT_EQ(rest.lane[1], nullptr);
        const kx::TriangleLanes& restLanes = cell.packLanes[kx::packOf(cell.packRefs[1])];
        EXPECT_EQ(restLanes.rows[0][1], 0.0f);
        // A row holds one coordinate for all four lanes, so the second index is the lane. Here the
        // value is 0.1, the height of the second copy.
        EXPECT_EQ(cell.packLanes[kx::packOf(cell.packRefs[0])].rows[2][1], triangles[1].a.z) << "A.z of lane 1";
        EXPECT_EQ(grid.getPackCount(), 2u);
        EXPECT_EQ(grid.getOwnPackCount(), 2u);
        // The references and the probe count, the packs (the grid's) and
        // the plain triangles in the store not.
        EXPECT_EQ(cell.getMemoryUsage(),
                  static_cast<int>(2 * sizeof(uint32_t) + 2 * sizeof(uint32_t) + sizeof(void*) + 1000));

        kx::RayCounter counter;
        kx::Ray ray = makeRay(V3(0.2f, 0.2f, -3), V3(0, 0, 1));
        kx::RayHit hit;
        // The ray starts 3 below the first copy, which is the nearest, so the four other hits at
        // up to 3.4 must lose.
        ASSERT_TRUE(grid.intersect(ray, counter, hit, 100, nullptr));
        EXPECT_EQ(hit.primitive, &shape->triangles[0]);
        EXPECT_EQ(hit.source, &triangles[0]) << "the lane's element";
        // The probe behind the packs is still asked, with their best hit as its limit.
        ASSERT_EQ(log.size(), 1u);
        // The limit is the hit at 3, not the cell's exit at about 4, so an element behind the best
        // hit can be refused.
        EXPECT_EQ(log[0].limit, hit.distance);
        log.clear();
    }
}

// A packed grid keeps only its occupied cells' starts: every cell's view
// still holds what it held before packing, empty cells (before, between and
// after the occupied ones) nothing.
TEST(Grid, PackedCellViewsKeepEveryCellsContents) {
    // Two of the five positions share the cell (1, 2, 0); the others have one each. Together with
    // the probe in (2, 1, 1) that leaves 59 of the 64 cells empty.
    std::vector<V3> corners;
    // Small triangles in a few scattered cells of a 4 x 4 x 4 grid.
    for (const V3& at : {V3(0.3f, 0.3f, 0.3f), V3(1.3f, 2.3f, 0.3f), V3(1.3f, 2.4f, 0.4f), V3(3.3f, 3.3f, 3.3f),
                         V3(2.2f, 0.2f, 3.6f)})
        for (const V3& p : {V3(0, 0, 0), V3(0.2f, 0, 0), V3(0, 0.2f, 0)}) corners.push_back(at + p);
    auto shape = gridtest::makeTriangleShape(corners);
    const kx::Instance instance("scattered", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
    std::vector<kx::IntersectTriangle> triangles;
    for (size_t i = 0; i < shape->triangles.size(); ++i)
        triangles.push_back(gridtest::makeElement(instance, i, kx::Mtx4<float>()));
    ProbeElement probe(7, BBox(V3(2.1f, 1.1f, 1.1f), V3(2.2f, 1.2f, 1.2f)), nullptr);
    std::vector<kx::Intersectable*> list;
    for (kx::IntersectTriangle& t : triangles) list.push_back(&t);
    list.push_back(&probe);

    // About 64 cells for the six elements.
    kx::Grid grid(list, BBox(V3(0, 0, 0), V3(4, 4, 4)), 64.0f / 6.0f, 25, 0, 4, true);
    ASSERT_EQ(grid.getCellCount(), 64u);
    // Holds copies of the element lists, because packing rearranges the storage that a cell's view
    // looks into.
    std::vector<std::vector<kx::Intersectable*>> before;
    for (int32_t k = 0; k < 4; ++k)
        for (int32_t j = 0; j < 4; ++j)
            for (int32_t i = 0; i < 4; ++i) {
                const kx::DynamicVoxel cell = grid.getCell(i, j, k);
                before.emplace_back(cell.elements.begin(), cell.elements.end());
            }
    grid.packSSE();
    size_t c = 0;
    for (int32_t k = 0; k < 4; ++k)
        for (int32_t j = 0; j < 4; ++j)
            for (int32_t i = 0; i < 4; ++i, ++c) {
                const kx::DynamicVoxel cell = grid.getCell(i, j, k);
                std::vector<kx::Intersectable*> after(cell.elements.begin(), cell.elements.end());
                // Turns the packs back into elements, taking only the lanes that the reference's
                // mask names, since a shared pack can hold triangles of other cells.
                for (const uint32_t reference : cell.packRefs)
                    for (int lane = 0; lane < 4; ++lane)
                        if (kx::lanesOf(reference) & (1u << lane))
                            after.push_back(const_cast<kx::IntersectTriangle*>(
                                cell.packSources[kx::packOf(reference)].lane[lane]));
                // Packing may change the order within a cell, so both lists are sorted and only
                // their contents are compared. The index c runs in step with the loops that filled
                // `before`.
                std::vector<kx::Intersectable*> expected = before[c];
                std::sort(expected.begin(), expected.end());
                std::sort(after.begin(), after.end());
                EXPECT_EQ(after, expected) << "cell " << i << " " << j << " " << k;
            }
}

// Packs are shared between cells, so a cell's triangles can sit in its
// packs out of their order; equally near hits still go to the one binned
// first, as when each cell packs its own triangles four by four.
TEST(Grid, EquallyNearHitsGoToTheFirstTriangleOfTheCell) {
    // All in the plane z = 0.5, corners on eighths so both distances are exact.
    auto shape = gridtest::makeTriangleShape({V3(1.25f, 0.25f, 0.5f), V3(1.75f, 0.25f, 0.5f),
                                              V3(1.25f, 0.75f, 0.5f), V3(0.25f, 0.125f, 0.5f),
                                              V3(1.875f, 0.125f, 0.5f), V3(0.25f, 0.875f, 0.5f)});
    const kx::Instance instance("coplanar", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
    // `small` lies in the second cell only, `large` in both.
    const kx::IntersectTriangle small = gridtest::makeElement(instance, 0, kx::Mtx4<float>());
    // It reaches from x = 0.25 to 1.875, across the boundary at 1, while the small one starts at
    // 1.25.
    const kx::IntersectTriangle large = gridtest::makeElement(instance, 1, kx::Mtx4<float>());
    struct Case {
        std::vector<const kx::IntersectTriangle*> order;
        const kx::Triangle* expected;
    };
    // The same two triangles in both orders, so the winner can only come from the order and not
    // from the shape or the distance.
    const Case cases[] = {{{&small, &large}, &shape->triangles[0]}, {{&large, &small}, &shape->triangles[1]}};
    for (const Case& c : cases) {
        std::vector<kx::Intersectable*> list;
        for (const kx::IntersectTriangle* t : c.order) list.push_back(const_cast<kx::IntersectTriangle*>(t));
        // Two elements at density 1 ask for two cells, which split the 2 x 1 x 1 box at x = 1.
        kx::Grid grid(list, BBox(V3(0, 0, 0), V3(2, 1, 1)), 1.0f, 25, 0, 4, true);
        ASSERT_EQ(grid.getResolution(0), 2);
        grid.packSSE();
        kx::RayCounter counter;
        // The point (1.3125, 0.3125) is inside both triangles, and from z = -3 to the plane at 0.5
        // both are exactly 3.5 away.
        kx::Ray ray = makeRay(V3(1.3125f, 0.3125f, -3), V3(0, 0, 1));
        kx::RayHit hit;
        ASSERT_TRUE(grid.intersect(ray, counter, hit, 100, nullptr));
        EXPECT_EQ(hit.distance, 3.5f);
        EXPECT_EQ(hit.primitive, c.expected) << "first in the cell's order";
    }
}

// Flat variants of displaced triangles and undisplaced instance elements
// live only in the undisplaced clone.
TEST(Grid, UndisplacedCloneSwapsInTheFlatVariants) {
    // The shapes stand apart in x, so a ray at 0.2, 2.2 or 5.2 meets one kind of element. Their
    // heights differ, so the distance from z = 10 tells which variant was hit.
    auto plain = gridtest::makeTriangleShape({V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)});
    auto flat = gridtest::makeTriangleShape({V3(2, 0, 1), V3(3, 0, 1), V3(2, 1, 1)});
    auto shapeA = gridtest::makeTriangleShape({V3(5, 0, 0), V3(6, 0, 0), V3(5, 1, 0)});
    auto shapeB = gridtest::makeTriangleShape({V3(5, 0, 2), V3(6, 0, 2), V3(5, 1, 2)});
    const kx::Mtx4<float> identity;
    const kx::Instance plainInstance("plain", identity, plain.get(), nullptr, kx::RenderStats());
    const kx::Instance flatInstance("flat", identity, flat.get(), nullptr, kx::RenderStats());
    const kx::Instance instanceA("a", identity, shapeA.get(), nullptr, kx::RenderStats());
    const kx::Instance instanceB("b", identity, shapeB.get(), nullptr, kx::RenderStats());
    // The instance elements below take plain pointers to these two grids, which must therefore
    // outlive the grid and its clone.
    const auto gridA = gridtest::buildTriangleGrid(instanceA, identity, true);
    const auto gridB = gridtest::buildTriangleGrid(instanceB, identity, true);

    auto store = std::make_unique<kx::PrimitiveStore>(0, 1, 0, 0, 1, 1, true);
    ASSERT_NE(store->addTriangle(gridtest::makeElement(plainInstance, 0, identity)), nullptr);
    ASSERT_NE(store->addUndisplacedTriangle(gridtest::makeElement(flatInstance, 0, identity)), nullptr);
    // The returned pointer names the element whose undisplaced variant is added next, so the
    // displaced one must be added first.
    const kx::IntersectInstanceGrid* main =
        store->addInstanceElement(kx::IntersectInstanceGrid(gridA.get(), &instanceA));
    ASSERT_NE(main, nullptr);
    // The variant keeps the same instance and replaces only the grid behind it, here the one lying
    // 2 higher.
    ASSERT_NE(store->addUndisplacedInstanceElement(main, kx::IntersectInstanceGrid(gridB.get(), &instanceA)), nullptr);
    kx::Grid grid(std::move(store), 1.0f, 25, 0, 4, true);
    grid.subdivide();
    grid.packSSE();
    std::unique_ptr<kx::ADSBase> clone = grid.cloneUndisplaced();
    // Prepared separately from the grid it came from, in the same order: first subdivided, then
    // packed.
    clone->subdivide();
    clone->packSSE();
    EXPECT_EQ(grid.getPrimitiveCount(), 3);
    // The clone finds elements below without having primitives of its own, so the grid that took
    // over the store has to stay alive while it is used.
    EXPECT_EQ(clone->getPrimitiveCount(), 0);

    kx::RayCounter counter;
    // Looks straight down from z = 10 and gives -1 for a miss, so hits and misses can be compared
    // in one call.
    const auto distance = [&](const kx::Intersectable& g, float x) {
        kx::Ray ray = makeRay(V3(x, 0.2f, 10), V3(0, 0, -1));
        kx::RayHit hit;
        return g.intersect(ray, counter, hit, 100, nullptr) ? hit.distance : -1.0f;
    };
    EXPECT_EQ(distance(grid, 0.2f), 10.0f);
    // The triangle without a flat variant is in both grids at the same place.
    EXPECT_EQ(distance(*clone, 0.2f), 10.0f);
    EXPECT_EQ(distance(grid, 2.2f), -1.0f);
    // The flat triangle lies at z = 1, hence 10 - 1 = 9. The displaced grid has nothing at this x.
    EXPECT_EQ(distance(*clone, 2.2f), 9.0f);
    EXPECT_NEAR(distance(grid, 5.2f), 10.0f, 1e-5f);
    // The replaced grid lies at z = 2, hence 8 where the displaced one gives 10.
    EXPECT_NEAR(distance(*clone, 5.2f), 8.0f, 1e-5f);
}

} // namespace
