// The acceleration structure of one run: a top grid over the scene's
// instances in world space, reaching one shared object-space grid per
// instanced shape through instance elements.
#pragma once

#include "core/Matrix.h"
#include "core/Vec.h"
#include "raytrace/ADSInterface.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kx {

class ADSSettingsBase;
class Grid;
class Instance;
class PrimitiveStore;
class RenderIOInterface;
class Scene;
class Shape;

// Built in one go by a front-end's constructor on its thread, handed to the
// render contexts by pointer, then queried by every render, bake and photon
// thread at once without locks: nothing here changes after the build but
// the instance flags refreshRenderFlags takes in between runs.
// Destroyed by the front-end after all its threads have ended.
class CompleteGrid final : public ADSInterface {
public:
    using NameSet = std::set<std::string>;

    // Collects the scene's instances in index order, leaving out those named
    // in `excludedNames` and, when `onlyNames` is given, those not named in
    // it; then builds, reporting progress through `io` (may be null), and
    // prints the build report. `settings` (not null) must outlive the grid;
    // the scene must stay unchanged while the grid lives. `needUndisplaced`
    // asks for flat variants of displaced geometry for intersectUndisplaced.
    // Instances displaced at render time enter as displaced shells (with
    // flat replacements in the undisplaced grid). Elements are binned on
    // `buildThreads` threads (the run's render threads; at least 1); the
    // grid is the same for any count.
    CompleteGrid(const Scene* scene, const ADSSettingsBase* settings, RenderIOInterface* io, bool needUndisplaced,
                 const NameSet* onlyNames, const NameSet* excludedNames, uint32_t buildThreads = 1);
    ~CompleteGrid() override;
    CompleteGrid(const CompleteGrid&) = delete;
    CompleteGrid& operator=(const CompleteGrid&) = delete;

    // Counts the ray in `counter`; an Environment ray misses untested.
    [[nodiscard]] bool intersect(Ray& ray, RayHit& hit, float maxDistance, RayCounter& counter) const override;
    // The same without a distance limit.
    [[nodiscard]] bool intersect(Ray& ray, RayHit& hit, RayCounter& counter) const override;
    // Counts the ray and queries the undisplaced grid (the top grid unless
    // flat variants were built); Environment rays are tested too.
    [[nodiscard]] bool intersectUndisplaced(Ray& ray, RayHit& hit, float maxDistance,
                                            RayCounter& counter) const override;
    // Whether intersectUndisplaced would find a hit, counted alike; the walk
    // ends at the first hit it meets (Grid::occluded).
    [[nodiscard]] bool occludedUndisplaced(Ray& ray, float maxDistance, RayCounter& counter) const;
    // The top grid's enlarged box.
    void getBounds(BBox& box) const override;

    // Takes the instances' render flags again where the grids keep copies
    // of them (the packs): for flags changed after the build, such as a
    // bake's envelopes, whose rays would otherwise still see the flags the
    // build saw. Only while no thread queries the grid.
    void refreshRenderFlags();

    // Whether `instance` goes in as an instance element over its shape's
    // shared grid rather than as copied geometry, by the useInstancing
    // setting; displaced and moving instances are copied, each with a
    // WARNING naming the instance.
    [[nodiscard]] bool shouldInstance(const Instance& instance) const;

    [[nodiscard]] const Grid& getGrid() const { return *grid; }
    [[nodiscard]] const Grid& getUndisplacedGrid() const { return *undisplacedGrid; }
    [[nodiscard]] bool needsUndisplaced() const { return needUndisplaced; }
    // Collected instances of `shape`.
    [[nodiscard]] int getInstanceCount(const Shape* shape) const;
    // The shared grid of an instanced shape; null for shapes that are copied.
    [[nodiscard]] const Grid* getShapeGrid(const Shape* shape) const;
    [[nodiscard]] size_t getShapeGridCount() const { return shapeGrids.size(); }
    [[nodiscard]] size_t getShapeUndisplacedGridCount() const { return shapeUndisplacedGrids.size(); }
    // The top grid's primitives plus those of every shape grid.
    [[nodiscard]] int getPrimitiveCount() const;
    // Bytes the structure holds: every grid with its cells, packs and store.
    [[nodiscard]] uint64_t getHeldBytes() const;

private:
    // The pool sizes of one store.
    struct Counts {
        uint64_t plainTriangles = 0;
        uint64_t motionTriangles = 0;
        uint64_t curves = 0;
        uint64_t displacedTriangles = 0;
        uint64_t instanceElements = 0;
        uint64_t displacedInstances = 0;
    };

    [[nodiscard]] bool isMoving(const Instance& instance) const;
    // Adds the copied geometry of `instance` to `counts`.
    void countCopied(const Instance& instance, Counts& counts) const;
    [[nodiscard]] std::unique_ptr<PrimitiveStore> makeStore(const Counts& counts) const;
    void build(const std::vector<const Instance*>& instances, RenderIOInterface* io);
    // A grid over `store` with the settings, subdivided and packed.
    [[nodiscard]] std::unique_ptr<Grid> buildGrid(std::unique_ptr<PrimitiveStore> store) const;
    // Subdivides and, with useSSE, packs a freshly built grid.
    void finishGrid(Grid& target) const;
    // The shared grid of the instance's shape and its undisplaced variant
    // (or null), built over this first instance when the shape has none yet.
    std::pair<const Grid*, const Grid*> shapeGridsFor(const Instance& instance);
    // Stores the elements of the instance's geometry placed by `matrix`.
    void addInstance(PrimitiveStore& store, const Instance& instance, const Mtx4<float>& matrix) const;
    [[nodiscard]] static bool query(const Grid& target, Ray& ray, RayHit& hit, float maxDistance,
                                    RayCounter& counter);

    const ADSSettingsBase* settings;
    std::unique_ptr<Grid> grid;
    std::unique_ptr<Grid> ownedUndisplacedGrid; // set when a flat variant was built
    const Grid* undisplacedGrid = nullptr;      // the top grid or ownedUndisplacedGrid
    bool needUndisplaced;
    uint32_t buildThreads;
    std::map<const Shape*, int> instanceCounts;
    std::map<const Shape*, std::unique_ptr<Grid>> shapeGrids;
    std::map<const Shape*, std::unique_ptr<Grid>> shapeUndisplacedGrids;
};

} // namespace kx
