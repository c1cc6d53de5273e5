// One cell of a uniform grid: its 4-wide packs, then the other elements
// that touch it, in insertion order.
#pragma once

#include "raytrace/IntersectSSETriangle.h"
#include "raytrace/Intersectable.h"
#include "raytrace/PackTable.h"
#include "raytrace/base/Ray.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kx {

// A cell's reference to lanes of a stored pack: the pack's index << 4 | the
// lanes' bits. A cell's references keep its triangles in insertion order.
[[nodiscard]] inline uint32_t packOf(uint32_t reference) { return reference >> 4; }
[[nodiscard]] inline uint32_t lanesOf(uint32_t reference) { return reference & 0xFu; }

// A cell's pack references as stored, four to a block beside their bounds:
// from lane `offset` of its first block on, the cells' references following
// one another without gaps.
class PackRefRange {
public:
    class Iterator {
    public:
        Iterator(const ReferenceBlock* blocks, size_t at) : blocks(blocks), at(at) {}
        uint32_t operator*() const { return blocks[at / 4].refs[at % 4]; }
        Iterator& operator++() {
            ++at;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return at != other.at; }

    private:
        const ReferenceBlock* blocks;
        size_t at;
    };

    PackRefRange() = default;
    PackRefRange(const ReferenceBlock* blocks, size_t offset, size_t count)
        : first(blocks), offset(offset), count(count) {}
    [[nodiscard]] size_t size() const { return count; }
    [[nodiscard]] bool empty() const { return count == 0; }
    [[nodiscard]] uint32_t operator[](size_t i) const { return first[(offset + i) / 4].refs[(offset + i) % 4]; }
    [[nodiscard]] Iterator begin() const { return Iterator(first, offset); }
    [[nodiscard]] Iterator end() const { return Iterator(first, offset + count); }
    // The block of the cell's first reference, and that reference's lane in it.
    [[nodiscard]] const ReferenceBlock* blocks() const { return first; }
    [[nodiscard]] size_t firstLane() const { return offset; }

private:
    const ReferenceBlock* first = nullptr;
    size_t offset = 0;
    size_t count = 0;
};

// The geometry of the grid's stored packs, indexed by pack.
class PackLanesView {
public:
    PackLanesView() = default;
    explicit PackLanesView(const PackTable* table) : table(table) {}
    [[nodiscard]] const TriangleLanes& operator[](size_t pack) const { return table->packs[pack].lanes; }

private:
    const PackTable* table = nullptr;
};

// The elements of the lanes of the grid's stored packs, indexed by pack.
class PackSourcesView {
public:
    PackSourcesView() = default;
    explicit PackSourcesView(const PackTable* table) : table(table) {}
    [[nodiscard]] TriangleLaneSources operator[](size_t pack) const { return table->sources.lanesOfPack(pack); }

private:
    const PackTable* table = nullptr;
};

// Type code 2. The grid keeps its cells compactly (start indices per cell
// into one flat element list and one list of pack references); a
// DynamicVoxel is the view of one cell over that storage, made by
// Grid::getCell, valid while the grid is unchanged. The grid's walk runs the
// same cell test.
class DynamicVoxel final : public Intersectable {
public:
    DynamicVoxel() = default;
    DynamicVoxel(PackRefRange packRefs, const BoundsFrame* boundsFrame, const PackTable* packs,
                 std::span<Intersectable* const> elements, bool visited, bool hasMotion)
        : packRefs(packRefs), boundsFrame(boundsFrame), packLanes(packs), packSources(packs), packs(packs),
          elements(elements), visited(visited ? 1 : 0), hasMotion(hasMotion ? 1 : 0) {}
    DynamicVoxel(const DynamicVoxel&) = default;
    DynamicVoxel& operator=(const DynamicVoxel&) = default;

    [[nodiscard]] bool empty() const { return packRefs.empty() && elements.empty(); }
    // The cell's packed triangles.
    [[nodiscard]] size_t packedTriangles() const;
    // Packs and other elements, a pack counting as one element: the packed
    // triangles in fours, then the rest.
    [[nodiscard]] size_t size() const { return (packedTriangles() + 3) / 4 + elements.size(); }

    // Cells are never binned: false.
    [[nodiscard]] bool overlapsBox(const BBox&) const override { return false; }
    // The nearest hit of the cell's packs, then its other elements, below
    // `maxDistance`, each tested with the best distance found so far as its
    // limit. An empty cell returns false and leaves `hit` untouched. A cell
    // holding motion puts the dynamic mark on the ray and its ancestors first.
    [[nodiscard]] bool intersect(Ray& ray, RayCounter& counter, RayHit& hit, float maxDistance,
                                 const Instance* instanceOverride) const override {
        const BoundsRay boundsRay = makeBoundsRay(ray.origin, ray.direction);
        return intersectCell(packRefs.blocks(), packRefs.firstLane(), packRefs.size(), boundsFrame, packs, boundsRay,
                             elements.data(), elements.size(), hasMotion != 0, ray, counter, hit, maxDistance,
                             instanceOverride);
    }
    // The empty box.
    void getBounds(BBox& box) const override;
    // The cell's start record, its pack references, its element pointers,
    // and every element that does not live in a pool counted elsewhere (all
    // but types 3 and 5; the packs are the grid's).
    [[nodiscard]] int getMemoryUsage() const override;
    [[nodiscard]] int getType() const override { return TypeVoxel; }

    // The cell test over raw storage, shared by the view and the grid's walk:
    // `refCount` pack references into `packs`, four a block from lane
    // `firstLane` of `blocks` on, with their bounds coded in `boundsFrame`
    // (tested four at a time; a
    // reference whose bounds `boundsRay` misses loads no lanes), then
    // `elementCount` elements.
    [[nodiscard]] static bool intersectCell(const ReferenceBlock* blocks, size_t firstLane, size_t refCount,
                                            const BoundsFrame* boundsFrame, const PackTable* packs,
                                            const BoundsRay& boundsRay, Intersectable* const* elements,
                                            size_t elementCount, bool hasMotion, Ray& ray, RayCounter& counter,
                                            RayHit& hit, float maxDistance, const Instance* instanceOverride);

    PackRefRange packRefs;
    const BoundsFrame* boundsFrame = nullptr; // the grid's, in which the references' bounds are coded
    PackLanesView packLanes;     // the grid's packs
    PackSourcesView packSources; // their lanes' elements
    const PackTable* packs = nullptr;
    std::span<Intersectable* const> elements;         // the elements that are not packed
    uint8_t visited = 0;   // elements already handed to a child grid
    uint8_t hasMotion = 0; // holds a motion-step triangle
};

} // namespace kx
