// The uniform grid: every level of the acceleration structure. An
// axis-aligned box divided into nx x ny x nz equal cells, walked in ray
// order by a 3D digital differential analyser.
#pragma once

#include "core/LargeArray.h"
#include "core/Vec.h"
#include "raytrace/ADSBase.h"
#include "raytrace/BlockPoolT.h"
#include "raytrace/DynamicVoxel.h"
#include "raytrace/IntersectSSETriangle.h"
#include "raytrace/PackTable.h"
#include "raytrace/PrimitiveStore.h"
#include "raytrace/RayKernel.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace kx {

struct GridKernel;

// The state of one walk through a grid, per axis x, y, z.
struct GridStepper {
    int32_t index[3];   // current cell
    int32_t step[3];    // +1 or -1
    int32_t stop[3];    // last index in the step direction
    float next[3];      // ray parameter, from the grid entry point, where the ray leaves the cell across this axis
    float increment[3]; // ray parameter length of one cell along this axis
};

// Type code 1. Built, filled by insert, subdivided and packed on one thread
// before the first query; afterwards read by any number of threads at once.
// A grid without cells (no elements, or a broken box) misses every ray.
class Grid final : public ADSBase {
public:
    // More cells than this are never made: one cell record each, so the
    // limit bounds the grid's memory whatever the density and the box's
    // proportions.
    static constexpr uint64_t kMaxCellCount = uint64_t{1} << 26;

    // Over the store's elements and `bounds`: plain triangles, motion steps,
    // displaced-triangle shells, curves, then instance elements, each pool in
    // its order. Takes the store. Elements with non-finite bounds (refused by
    // the store or here) are reported in one WARNING on channel 0.
    // `threads` tests elements against cells and builds child grids in
    // parallel (at least 1); the cells come out the same for any count.
    Grid(std::unique_ptr<PrimitiveStore> store, float density, int32_t threshold, uint8_t depth, uint8_t maxDepth,
         bool useSSE, uint32_t threads = 1);
    // Over `elements` (not owned) in `box`, in list order; used for child grids.
    Grid(std::span<Intersectable* const> elements, const BBox& box, float density, int32_t threshold, uint8_t depth,
         uint8_t maxDepth, bool useSSE);
    // Destroys the cells, the child grids, the packs and the store.
    ~Grid() override;
    Grid(const Grid&) = delete;
    Grid& operator=(const Grid&) = delete;

    // Grids are never binned by test: false.
    [[nodiscard]] bool overlapsBox(const BBox&) const override { return false; }
    // The nearest hit closer than `maxDistance`: the cells along the ray are
    // asked in order, each with the limit of its exit plus a small epsilon,
    // and the first that answers ends the walk. A miss writes distance -1.
    // Runs this grid's kernel; the child grids it enters are walked by the
    // same kernel, called directly.
    [[nodiscard]] bool intersect(Ray& ray, RayCounter& counter, RayHit& hit, float maxDistance,
                                 const Instance* instanceOverride) const override;
    // Whether intersect would find a hit, without finding which: the walk
    // ends at the first hit it meets. Same walk, same ray marks.
    [[nodiscard]] bool occluded(Ray& ray, RayCounter& counter, float maxDistance,
                                const Instance* instanceOverride = nullptr) const;
    // The kernel this grid's walk runs: chosenRayKernel() from construction;
    // one the processor does not run is ignored.
    void useKernel(RayKernel kernel);
    [[nodiscard]] RayKernel getKernel() const { return kernelId; }
    // The box after enlargement; (0,0,0)-(0,0,0) without cells.
    void getBounds(BBox& out) const override { out = box; }
    [[nodiscard]] int getMemoryUsage() const override;
    [[nodiscard]] int getType() const override { return TypeGrid; }

    // Bins `element` into every cell its bounds touch: without further test
    // when those cells lie along at most one axis, else into the cells whose
    // box (scaled by 1.0001) its overlapsBox accepts. Nothing without cells;
    // elements with non-finite bounds are skipped and counted. Rewrites the
    // flat element list: builds bin in bulk, this is for single additions
    // before subdivide and packSSE.
    void insert(Intersectable* element) override;
    // Gives every cell holding more than threshold (x 4 with useSSE)
    // elements a child grid over its box, unless the child's occupied cells
    // would average more than a quarter of the cell's count. Recursive up to
    // maxDepth.
    void subdivide() override;
    // With useSSE, puts every plain triangle of the grid and its child grids
    // once into a 4-wide pack (store order for a grid over a store), and
    // makes each cell's plain triangles references to lanes of those packs,
    // in the cell's order, tested before the cell's other elements, which
    // keep their order. Hits, their order and ties are those of packing each
    // cell's triangles four by four.
    void packSSE() override;
    // Copies the lanes' instance render flags into the packs again, which
    // keep them from packing: for a change of an instance's flags after the
    // build, made while no thread walks the grid. Only a grid that packed
    // (not a child) holds packs.
    void refreshPackedFlags();
    // The same settings over the store's elements with flat replacements of
    // displaced triangles and undisplaced instance variants, sized for the
    // store's main count and built in its `undisplacedBounds`. The clone
    // does not own the store, reports 0 primitives, and is neither
    // subdivided nor packed yet.
    [[nodiscard]] std::unique_ptr<ADSBase> cloneUndisplaced() override { return cloneUndisplacedGrid(); }
    [[nodiscard]] std::unique_ptr<Grid> cloneUndisplacedGrid(uint32_t threads = 1);
    // The store's primitive count; 0 without a store.
    [[nodiscard]] int getPrimitiveCount() const override;

    // True when a cell in the box's clamped cell range holds an element.
    [[nodiscard]] bool anyCellOccupied(const BBox& box) const;
    // The cell statistics lines (VERBOSE, channel 0), a child grid counting
    // as one element; nothing for a grid without cells. For the top grid.
    void printStatistics() const;

    // The resolution for about `cells` cells (element count x density) in a
    // box of `extent` (positive on every axis), shaped like the box: false,
    // with `res` all 0, when no cell count can be formed (not positive, NaN).
    // More than `limit` cells are cut to the limit, keeping the proportions
    // where they allow, with an ERROR on channel 0.
    [[nodiscard]] static bool computeResolution(double cells, const Vec3<float>& extent, uint64_t limit,
                                                int32_t res[3]);

    [[nodiscard]] bool hasCells() const { return cellCount > 0; }
    [[nodiscard]] uint64_t getCellCount() const { return cellCount; }
    [[nodiscard]] int32_t getResolution(int axis) const { return resolution[axis]; }
    [[nodiscard]] const Vec3<float>& getCellSize() const { return cellSize; }
    // The view of cell (i, j, k), valid while the grid is unchanged.
    [[nodiscard]] DynamicVoxel getCell(int32_t i, int32_t j, int32_t k) const { return cellView(cellIndex(i, j, k)); }
    [[nodiscard]] uint8_t getDepth() const { return depth; }
    [[nodiscard]] bool usesSSE() const { return (flags & kFlagSSE) != 0; }
    // Elements left out for non-finite bounds (the store's included).
    [[nodiscard]] uint64_t getSkippedCount() const { return skipped; }
    // The pack references of this grid's own cells.
    [[nodiscard]] uint64_t getPackCount() const { return packRefCount; }
    // The packs this grid made for itself and its child grids (0 for a child).
    [[nodiscard]] uint64_t getOwnPackCount() const { return ownPacks ? ownPacks->count : 0; }
    // Bytes this grid holds: its record, cell starts, the occupied cells'
    // table, bitmaps, element list, pack references with their bounds, packs
    // with their lane sources, the store's pools and the child grids.
    [[nodiscard]] uint64_t getHeldBytes() const;

private:
    // The walk and cell test of each kernel (GridKernels.cpp).
    friend struct GridWalker;

    static constexpr uint8_t kFlagSSE = 0x1;
    static constexpr uint8_t kFlagAlwaysSet = 0x2;

    // Where a cell's elements and packs begin; cell c ends where c + 1 begins.
    struct CellStart {
        uint32_t elements; // into flatElements
        uint32_t packs;    // into the reference blocks, four a block
    };
    // Which pack lane each plain triangle takes (Grid.cpp).
    class PackSlots;
    // A cell offered a child grid, and the child when it is kept.
    struct ChildOffer {
        uint64_t cell;
        int32_t at[3];
        std::unique_ptr<Grid> child;
    };
    // Subdivision's steps: the cells crowded enough to be offered a child
    // grid (each cell once), the child grid of one (null when it would not
    // pay), and the kept children put in their cells' places.
    std::vector<ChildOffer> offerChildren();
    [[nodiscard]] std::unique_ptr<Grid> makeChild(const ChildOffer& offer) const;
    void takeChildren(std::vector<ChildOffer>& offers);
    // Subdivision on several threads (Grid.cpp).
    class SubdivideJobs;

    // Sizes and allocates the cells for `n` elements in `box`.
    void build(uint64_t n, const BBox& box);
    // Calls visit(cell index) for every cell `element` is binned into, in
    // insert's order; false (nothing visited) for non-finite bounds.
    template <typename Visit>
    bool forEachCellOf(Intersectable* element, Visit&& visit) const;
    // Bins `elements` in order, as insert would one by one, into one flat
    // element list: the cells of each element are found on `threads`
    // threads, then counted per cell and placed in two passes.
    void insertAll(std::span<Intersectable* const> elements, uint32_t threads);
    // The clamped cell range of an element's bounds and the number of axes
    // it spans; false for non-finite bounds.
    template <typename Element>
    bool cellRangeOf(const Element& element, int32_t lo[3], int32_t hi[3], int& spans) const;
    // Visits the cells of [lo, hi] that `element` is binned into, testing
    // each cell's box when the range spans two axes or more.
    template <typename Element, typename Visit>
    void visitCellsOf(const Element& element, const int32_t lo[3], const int32_t hi[3], int spans,
                      Visit&& visit) const;
    // forEachCellOf for a plain triangle, without virtual calls.
    template <typename Visit>
    bool forEachCellOfTriangle(const IntersectTriangle& triangle, Visit&& visit) const;
    // The clamped cell range of a box, per axis.
    void cellRange(const BBox& box, int32_t lo[3], int32_t hi[3]) const;
    // The box of cell (i, j, k): max = min + cellSize for binning, or the
    // grid's min + (i + 1, j + 1, k + 1) x cellSize for child grids.
    [[nodiscard]] BBox cellBox(int32_t i, int32_t j, int32_t k, bool forChild) const;
    // A grid with these settings and no cells yet.
    Grid(float density, int32_t threshold, uint8_t depth, uint8_t maxDepth, bool useSSE);
    [[nodiscard]] size_t cellIndex(int32_t i, int32_t j, int32_t k) const {
        return static_cast<size_t>(i) +
               static_cast<size_t>(resolution[0]) *
                   (static_cast<size_t>(j) + static_cast<size_t>(resolution[1]) * static_cast<size_t>(k));
    }
    [[nodiscard]] DynamicVoxel cellView(uint64_t c) const;
    // Where cell c begins and ends: from the full table while there is one,
    // else from the index of the occupied cells (an empty cell begins and
    // ends where the next occupied one begins).
    [[nodiscard]] std::pair<CellStart, CellStart> cellBounds(uint64_t c) const {
        if (starts) return {starts[c], starts[c + 1]};
        const CellStart* at = indexedStart(c);
        return {at[0], occupied(c) ? at[1] : at[0]};
    }
    // The full table again, for the steps that rewrite it (a packed grid
    // keeps only the occupied cells' starts); the index of the occupied
    // cells goes, as those steps change which cells are occupied.
    void restoreStarts();
    // Elements in cell c, a pack counting as one.
    [[nodiscard]] uint64_t cellSizeOf(uint64_t c) const {
        if (packRefCount != 0) return cellView(c).size();
        const auto [a, b] = cellBounds(c);
        return b.elements - a.elements;
    }
    // Packing, step 1 (with the child grids): each element's type, and a
    // slot for every plain triangle, kept for step 2, on up to `threads`
    // threads.
    void collectSlots(PackSlots& slots, uint32_t threads);
    // Its two halves: this grid's types and the slots already there (on up
    // to `threads` threads), the triangles still without one counted; then,
    // in order and with the child grids, new slots for those.
    void findSlots(const PackSlots& slots, uint32_t threads);
    void takeSlots(PackSlots& slots);
    // Packing, step 2: the cells' references to the packs of `table`, whose
    // padded bounds are `packBounds`, the other elements kept in order; for
    // this grid and every child grid below it, on the build's threads.
    void makeAllReferences(const PackTable* table, const PackBounds* packBounds);
    // The same for this grid alone, its cells on up to `threads` threads.
    void makeReferences(const PackTable* table, const PackBounds* packBounds, uint32_t threads);
    // Packing, last step: the starts of the occupied cells only, found by
    // their rank in the occupancy map; nothing when an unoccupied cell holds
    // anything.
    void indexOccupiedCells();
    // The starts of occupied cell c: from the index of the occupied cells
    // when there is one, else from the full table.
    [[nodiscard]] const CellStart* occupiedStart(uint64_t c) const {
        return occupiedStarts ? indexedStart(c) : starts.get() + c;
    }
    // Cell c's place in the index of the occupied cells, by its rank in the
    // occupancy map: its own start when occupied, else the next one's.
    [[nodiscard]] const CellStart* indexedStart(uint64_t c) const {
        const uint64_t word = occupancy[c >> 6] & ((uint64_t{1} << (c & 63)) - 1);
        return occupiedStarts.get() + occupiedBefore[c >> 6] + static_cast<uint32_t>(std::popcount(word));
    }
    [[nodiscard]] static bool testBit(const uint64_t* bits, uint64_t c) { return (bits[c >> 6] >> (c & 63)) & 1u; }
    static void setBit(uint64_t* bits, uint64_t c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }
    [[nodiscard]] uint64_t bitWords() const { return (cellCount + 63) / 64; }
    [[nodiscard]] bool occupied(uint64_t c) const { return testBit(occupancy.get(), c); }
    // Installs a new element list with its per-cell counts; the packs stay.
    void setElements(LargeArray<Intersectable*> flat, uint64_t total);
    // One WARNING when elements were left out.
    void reportSkipped() const;

    uint8_t depth;
    uint8_t maxDepth;
    uint8_t flags;
    int32_t threshold;
    uint64_t cellCount = 0;
    float density;
    int32_t resolution[3] = {0, 0, 0}; // nx, ny, nz
    Vec3<float> cellSize;
    BBox box;
    // Worked out once for the walk: the box's centre and half extent as the
    // ray-box test forms them, and the cell epsilon.
    Vec3<float> boxCentre;
    Vec3<float> boxHalf;
    float cellEps = 0.001f;
    RayKernel kernelId = RayKernel::Portable;
    const GridKernel* kernel = nullptr;
    // cellCount + 1 starts: cells hold no lists of their own. Freed once
    // packing has indexed the occupied cells, which the walk reads instead.
    LargeArray<CellStart> starts;
    // Per axis and cell row, the centre and half extent of the rows' boxes
    // as binning tests them (scaled by 1.0001).
    std::vector<float> binCentres[3];
    std::vector<float> binHalves[3];
    // One bit per cell, set once it holds an element: the walk tests this
    // before it loads a cell's starts, and most cells along a ray are empty.
    std::unique_ptr<uint64_t[]> occupancy;
    // Per word of the occupancy map, the occupied cells before it, and the
    // starts of the occupied cells in order (one more for the end): a
    // fraction of the full table, so the walk finds them in cache.
    std::unique_ptr<uint32_t[]> occupiedBefore;
    std::unique_ptr<CellStart[]> occupiedStarts;
    uint64_t occupiedCount = 0;
    // One bit per cell holding a motion step; null when no cell does.
    std::unique_ptr<uint64_t[]> motionCells;
    // One bit per cell already offered a child grid; null before subdivide.
    std::unique_ptr<uint64_t[]> visitedCells;
    // One bit per cell whose only element is a child grid, which the walk
    // calls directly; null when no cell has one.
    std::unique_ptr<uint64_t[]> childCells;
    std::unique_ptr<PrimitiveStore> store;
    // The cells' elements that are not packed, cell after cell.
    LargeArray<Intersectable*> flatElements;
    uint64_t flatCount = 0;
    // The packs, 64-byte aligned, their lanes' elements apart (read only for
    // lanes that pass the geometric test): owned by the grid that packed,
    // shared by its child grids.
    std::unique_ptr<PackTable> ownPacks;
    const PackTable* packs = nullptr;
    // The cells' pack references with their bounds, cell after cell without
    // gaps, four a block (block r / 4 for reference r); the lanes after the
    // last reference are empty.
    LargeArray<ReferenceBlock> refBlocks;
    // The same blocks with their bounds decoded, which the walk reads, and
    // kDecodedPadding empty blocks after them: the walk's wider tests may
    // read one block past a cell's last.
    LargeArray<DecodedReferenceBlock> decodedBlocks;
    static constexpr uint64_t kDecodedPadding = 1;
    BoundsFrame refFrame{}; // the frame the blocks' bounds are coded in
    uint64_t packRefCount = 0;
    // The store whose triangle pools give the pack order: this grid's own, or
    // for an undisplaced clone the one of the grid it was cloned from.
    PrimitiveStore* orderStore = nullptr;
    bool orderUndisplaced = false; // the clone: its flat triangles too
    // Each element's type, and each plain triangle's pack slot, during
    // packing.
    struct PackScratch {
        LargeArray<int8_t> types;
        LargeArray<uint32_t> slots;
        uint64_t missing = 0; // triangles here and in the child grids without a slot yet
    };
    std::unique_ptr<PackScratch> packing;
    // The child grids the cells hold.
    std::vector<std::unique_ptr<Grid>> children;
    uint64_t skipped = 0;
    // Threads for binning and child grids: the top grid's (and a clone's)
    // count; child grids are built on one thread each.
    uint32_t buildThreads = 1;
};

} // namespace kx
