/*
 * Builds the two-level ray structure of a scene and answers queries on it. The constructor filters
 * and counts the instances, then build goes over them twice: once to size the element pools, once
 * to insert either world-space copies of the geometry or an element that points at a grid shared
 * by the shape. The instance counts must stand before build starts, because the sharing decision
 * reads them. Queries then go to the top grid or to the undisplaced grid, which are the same
 * object when no displaced instance was collected.
 */
#include "raytrace/CompleteGrid.h"

#include "config/ADSSettings.h"
#include "core/Log.h"
#include "core/Timer.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "raytrace/base/Ray.h"
#include "raytrace/base/RayCounter.h"
#include "raytrace/DisplacedTriangle.h"
#include "raytrace/DisplacementMethod.h"
#include "raytrace/Grid.h"
#include "raytrace/hit/MotionTriangle.h"
#include "raytrace/IntersectCylinder.h"
#include "raytrace/IntersectInstanceGrid.h"
#include "raytrace/IntersectMotionTriangle.h"
#include "raytrace/IntersectTriangle.h"
#include "raytrace/PrimitiveStore.h"
#include "scene/CylinderPrimitive.h"
#include "scene/Instance.h"
#include "scene/motion/MotionBlurHandler.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>

namespace kx {

namespace {

bool isDisplaced(const Instance& instance) { return usesRenderTimeDisplacement(instance.getDisplacementShader()); }

// Motion steps of the process-wide handler; a step index is 8 bits wide.
uint64_t motionStepCount() {
    // The upper limit of 256 gives indices 0 to 255, which survive the cast to uint8_t in
    // addInstance; a negative setting becomes 0 instead of a huge unsigned count.
    return static_cast<uint64_t>(std::clamp(MotionBlurHandler::instance().getSteps(), 0, 256));
}

} // namespace

// A null scene gives an empty instance list and still builds a grid, so the query methods have
// something to walk. A thread count of 0 is raised to 1.
CompleteGrid::CompleteGrid(const Scene* scene, const ADSSettingsBase* settings, RenderIOInterface* io,
                           bool needUndisplaced, const NameSet* onlyNames, const NameSet* excludedNames,
                           uint32_t buildThreads)
    : settings(settings), needUndisplaced(needUndisplaced), buildThreads(std::max(buildThreads, 1u)) {
    std::vector<const Instance*> collected;
    if (scene) {
        for (const auto& instance : scene->getInstances()) {
            const std::string& name = instance->getName();
            // Exclusion is tested first, so a name found in both sets is left out.
            if (excludedNames && excludedNames->count(name)) continue;
            if (onlyNames && !onlyNames->count(name)) continue;
            collected.push_back(instance.get());
        }
    }
    // Counted after the name filter: a shape with two instances, one of them excluded, counts as 1
    // and is not shared under automatic detection.
    for (const Instance* instance : collected) ++instanceCounts[instance->shape];
    build(collected, io);
}

CompleteGrid::~CompleteGrid() {
    // Variants first, then the grids whose instance elements point at the
    // shape grids, then the shape grids.
    ownedUndisplacedGrid.reset();
    shapeUndisplacedGrids.clear();
    grid.reset();
    shapeGrids.clear();
}

bool CompleteGrid::isMoving(const Instance& instance) const {
    const MotionBlurHandler& handler = MotionBlurHandler::instance();
    return handler.isEnabled() && handler.isMoving(instance);
}

// build asks this once while counting and again while inserting, and both answers must agree, or
// the reserved pools would not match what is stored. The settings and the motion state therefore
// must not change during a build. The warnings are printed on each call.
bool CompleteGrid::shouldInstance(const Instance& instance) const {
    bool share = false;
    switch (settings->useInstancing.get()) {
    case InstancingAutoDetect:
        // With a threshold of 1000, a shape of 5000 triangles used twice is shared, while the same
        // shape used once is copied. Curve segments do not count towards the threshold.
        share = instance.shape && instance.shape->triangles.size() >= settings->instancingThreshold.get() &&
                getInstanceCount(instance.shape) >= 2;
        break;
    case InstancingAlways: share = true; break;
    default: break; // Never, and values outside the table
    }
    if (!share) return false;
    // Displacement is tested before motion here, in countCopied and in addInstance, so an instance
    // with both is treated as displaced throughout and gets just the first warning.
    if (isDisplaced(instance)) {
        printMessage(WARNING, kChannelGeneral,
                     "Instancing and Render Time Displacement Mapping is not compatible, the shape will be copied (%s)",
                     instance.getName().c_str());
        return false;
    }
    if (isMoving(instance)) {
        printMessage(WARNING, kChannelGeneral,
                     "Instancing and 3D Motion Blur is not compatible, the shape will be copied (%s)",
                     instance.getName().c_str());
        return false;
    }
    return true;
}

// Must take the same branches in the same order as addInstance, since the pools are sized from
// these numbers. Each triangle falls into exactly one of the three classes.
void CompleteGrid::countCopied(const Instance& instance, Counts& counts) const {
    if (!instance.shape) return;
    const uint64_t triangles = instance.shape->triangles.size();
    if (isDisplaced(instance))
        counts.displacedTriangles += triangles;
    else if (isMoving(instance))
        counts.motionTriangles += triangles;
    else
        counts.plainTriangles += triangles;
    // Curves are added whatever class the triangles fell into, as addInstance stores them after
    // each of its branches.
    counts.curves += instance.shape->curveSegments.size();
}

// The step pool holds one element per motion triangle and step: 100 motion triangles at 4 steps
// reserve 400.
std::unique_ptr<PrimitiveStore> CompleteGrid::makeStore(const Counts& counts) const {
    return std::make_unique<PrimitiveStore>(counts.motionTriangles, counts.plainTriangles,
                                            motionStepCount() * counts.motionTriangles, counts.curves,
                                            counts.displacedTriangles, counts.instanceElements, needUndisplaced);
}

// Runs once, from the constructor. The order matters: count, settle needUndisplaced, create the
// store, insert, build the top grid, and last derive the flat variant from it.
void CompleteGrid::build(const std::vector<const Instance*>& instances, RenderIOInterface* io) {
    Timer timer;
    timer.start(true);

    // Count pass: every pool is reserved exactly, so no element ever moves.
    Counts counts;
    for (const Instance* instance : instances) {
        if (shouldInstance(*instance)) {
            ++counts.instanceElements;
            continue;
        }
        if (isDisplaced(*instance)) ++counts.displacedInstances;
        countCopied(*instance, counts);
    }
    // Without displaced instances a flat variant would equal the top grid, so the request is
    // dropped. This has to happen before makeStore, which hands the flag to the store.
    needUndisplaced = needUndisplaced && counts.displacedInstances > 0;
    std::unique_ptr<PrimitiveStore> store = makeStore(counts);

    // Insertion pass; the instancing decision is taken afresh.
    if (io) {
        io->beginProgress();
        io->setLabel("Inserting Shapes into ADS");
    }
    for (size_t i = 0; i < instances.size(); ++i) {
        // Runs from 0 to just below 1; an empty list never enters the loop, so the division by its
        // size is not reached.
        if (io) io->setProgress(static_cast<float>(i) / static_cast<float>(instances.size()));
        const Instance& instance = *instances[i];
        if (shouldInstance(instance)) {
            // The first instance of a shape builds the shared grid right here, inside the
            // insertion pass; later ones find it in the map.
            const auto [shared, sharedUndisplaced] = shapeGridsFor(instance);
            const IntersectInstanceGrid* element = store->addInstanceElement(IntersectInstanceGrid(shared, &instance));
            if (element && sharedUndisplaced)
                store->addUndisplacedInstanceElement(element, IntersectInstanceGrid(sharedUndisplaced, &instance));
        } else {
            addInstance(*store, instance, instance.getObjectToWorld());
        }
    }
    if (io) io->endProgress();

    if (io) {
        io->beginProgress();
        io->setLabel("Building ADS structure");
        io->setProgress(0.0f);
    }
    // The store moves into the grid, so nothing can be inserted from here on.
    grid = buildGrid(std::move(store));
    if (needUndisplaced) {
        // The clone is subdivided and packed in its own right, because flat triangles fill other
        // cells than displaced shells do.
        ownedUndisplacedGrid = grid->cloneUndisplacedGrid(buildThreads);
        finishGrid(*ownedUndisplacedGrid);
        undisplacedGrid = ownedUndisplacedGrid.get();
    } else {
        // Pointing at the top grid spares the undisplaced queries a test of which case applies.
        // The pointer does not own its target.
        undisplacedGrid = grid.get();
    }
    if (io) {
        io->setProgress(1.0f);
        io->endProgress();
    }

    timer.stop();
    printMessage(BENCH, kChannelGeometry, "Building ADS: %s", timer.toString().c_str());
    printMessage(INFO, kChannelGeometry, "Built CompleteGrid with %d primitives", getPrimitiveCount());
    printMessage(VERBOSE, kChannelGeometry, "Number of shape grids      : %d", static_cast<int>(shapeGrids.size()));
    printMessage(VERBOSE, kChannelGeometry, "Number of shape base grids : %d",
                 static_cast<int>(shapeUndisplacedGrids.size()));
    grid->printStatistics();
}

std::unique_ptr<Grid> CompleteGrid::buildGrid(std::unique_ptr<PrimitiveStore> store) const {
    // Host options are unsigned; the grid keeps them in narrower fields.
    const auto threshold = static_cast<int32_t>(std::min<unsigned>(settings->gridThreshold.get(), INT32_MAX));
    // Clamped before narrowing, as a bare cast would wrap: a depth of 300 becomes 255 here, where
    // the cast alone would give 44.
    const auto maxDepth = static_cast<uint8_t>(std::min<unsigned>(settings->gridMaxDepth.get(), UINT8_MAX));
    auto built = std::make_unique<Grid>(std::move(store), settings->gridDensity.get(), threshold, uint8_t{0}, maxDepth,
                                        settings->useSSE.get(), buildThreads);
    finishGrid(*built);
    return built;
}

// Packing comes second so that it works on the cells subdivision has left. The top grid, the shape
// grids and the flat variants all pass through here and so share one setting for packing.
void CompleteGrid::finishGrid(Grid& target) const {
    target.subdivide();
    if (settings->useSSE.get()) target.packSSE();
}

// Works as a cache keyed by the shape's address. The returned pointers stay good while the maps
// grow, because each Grid lives on the heap behind its unique_ptr.
std::pair<const Grid*, const Grid*> CompleteGrid::shapeGridsFor(const Instance& instance) {
    const Shape* shape = instance.shape;
    if (const auto found = shapeGrids.find(shape); found != shapeGrids.end()) {
        const auto undisplaced = shapeUndisplacedGrids.find(shape);
        return {found->second.get(), undisplaced == shapeUndisplacedGrids.end() ? nullptr : undisplaced->second.get()};
    }
    // Object-space elements that point at this first instance; the instance
    // elements supply each hit's own instance as the override.
    Counts counts;
    // The count covers this one instance, so the store fits a single copy of the shape however
    // many instances will refer to it.
    countCopied(instance, counts);
    std::unique_ptr<PrimitiveStore> store = makeStore(counts);
    addInstance(*store, instance, Mtx4<float>());
    std::unique_ptr<Grid>& shared = shapeGrids[shape];
    shared = buildGrid(std::move(store));
    const Grid* sharedUndisplaced = nullptr;
    if (needUndisplaced && counts.displacedTriangles > 0) {
        std::unique_ptr<Grid>& variant = shapeUndisplacedGrids[shape];
        variant = shared->cloneUndisplacedGrid(buildThreads);
        finishGrid(*variant);
        sharedUndisplaced = variant.get();
    }
    return {shared.get(), sharedUndisplaced};
}

// The matrix decides the space of the stored points: object-to-world for copies in the top grid,
// the default matrix for a shared shape grid. An instance without a shape adds nothing, matching
// countCopied.
void CompleteGrid::addInstance(PrimitiveStore& store, const Instance& instance, const Mtx4<float>& matrix) const {
    if (!instance.shape) return;
    const Shape& shape = *instance.shape;
    if (isDisplaced(instance)) {
        for (const Triangle& triangle : shape.triangles) {
            // Takes no matrix, since the element's constructor places its shell through the
            // instance's own transform.
            store.addDisplacedTriangle(IntersectDisplaceTriangle(&triangle, &instance));
            if (!store.getHasUndisplaced()) continue;
            store.addUndisplacedTriangle(IntersectTriangle(mtx4TransformPoint(matrix, triangle.getPosition(0)),
                                                           mtx4TransformPoint(matrix, triangle.getPosition(1)),
                                                           mtx4TransformPoint(matrix, triangle.getPosition(2)),
                                                           &triangle, &instance));
        }
    } else if (isMoving(instance)) {
        const uint64_t steps = motionStepCount();
        for (const Triangle& triangle : shape.triangles) {
            const MotionTriangle* moving = store.addMotionTriangle(MotionTriangle(&triangle, &instance));
            // Step elements point at the stored motion triangle, so without one there is nothing
            // for them to refer to.
            if (!moving) continue;
            for (uint64_t s = 0; s < steps; ++s)
                store.addMotionStep(IntersectMotionTriangle(moving, static_cast<uint8_t>(s)));
        }
    } else {
        // Shared by the threaded and the serial path. It may run on several threads at once, which
        // works because it only reads the matrix, the shape and the instance.
        const auto make = [&](const Triangle& triangle) {
            return IntersectTriangle(mtx4TransformPoint(matrix, triangle.getPosition(0)),
                                     mtx4TransformPoint(matrix, triangle.getPosition(1)),
                                     mtx4TransformPoint(matrix, triangle.getPosition(2)), &triangle, &instance);
        };
        // Large meshes are copied on the build threads.
        constexpr size_t kParallelTriangles = 65536;
        // At 4 threads a mesh of 65536 triangles takes the threaded path and one of 65535 the
        // serial path; a single build thread keeps any size serial.
        if (buildThreads > 1 && shape.triangles.size() >= kParallelTriangles)
            store.addTriangles(shape.triangles.size(), buildThreads,
                               [&](uint64_t i) { return make(shape.triangles[i]); });
        else
            for (const Triangle& triangle : shape.triangles) (void)store.addTriangle(make(triangle));
    }
    // Only the end points move; radii are taken as they are.
    for (const Cylinder& curve : shape.curveSegments) {
        // Curves of displaced or moving instances go in this same way, at the matrix's position
        // and without motion steps.
        store.addCylinder(IntersectCylinder(mtx4TransformPoint(matrix, curve.getEndPoint(0)),
                                            mtx4TransformPoint(matrix, curve.getEndPoint(1)), curve.getRadius(0),
                                            curve.getRadius(1), curve.getEndV(0), curve.getEndV(1), &curve,
                                            &instance));
    }
}

// Lends the ray an aligned buffer on the stack for the length of one walk. The null override
// leaves each hit with the instance its element names.
bool CompleteGrid::query(const Grid& target, Ray& ray, RayHit& hit, float maxDistance, RayCounter& counter) {
    alignas(16) unsigned char splat[Ray::kSSEBufferBytes];
    ray.prepareSSE(splat);
    const bool found = target.intersect(ray, counter, hit, maxDistance, nullptr);
    // The buffer dies with this call.
    ray.prepareSSE(nullptr);
    return found;
}

// The ray is counted before the environment test, so untested environment rays still appear in the
// statistics. The distance of -1 marks the miss.
bool CompleteGrid::intersect(Ray& ray, RayHit& hit, float maxDistance, RayCounter& counter) const {
    counter.countRay(ray.type);
    if (ray.type == RayEnvironment) {
        hit.distance = -1.0f;
        return false;
    }
    return query(*grid, ray, hit, maxDistance, counter);
}

bool CompleteGrid::intersect(Ray& ray, RayHit& hit, RayCounter& counter) const {
    return intersect(ray, hit, FLT_MAX, counter);
}

bool CompleteGrid::intersectUndisplaced(Ray& ray, RayHit& hit, float maxDistance, RayCounter& counter) const {
    counter.countRay(ray.type);
    return query(*undisplacedGrid, ray, hit, maxDistance, counter);
}

// Produces no hit record; use intersectUndisplaced where the hit itself is needed.
bool CompleteGrid::occludedUndisplaced(Ray& ray, float maxDistance, RayCounter& counter) const {
    counter.countRay(ray.type);
    // Unsplatted: the walk splats the ray itself, to the same values.
    return undisplacedGrid->occluded(ray, counter, maxDistance);
}

void CompleteGrid::getBounds(BBox& box) const { grid->getBounds(box); }

// Tests the owned variant rather than undisplacedGrid, which may be the top grid and would then be
// refreshed twice.
void CompleteGrid::refreshRenderFlags() {
    grid->refreshPackedFlags();
    if (ownedUndisplacedGrid) ownedUndisplacedGrid->refreshPackedFlags();
    for (auto& [shape, shared] : shapeGrids) shared->refreshPackedFlags();
    for (auto& [shape, variant] : shapeUndisplacedGrids) variant->refreshPackedFlags();
}

int CompleteGrid::getInstanceCount(const Shape* shape) const {
    const auto found = instanceCounts.find(shape);
    return found == instanceCounts.end() ? 0 : found->second;
}

const Grid* CompleteGrid::getShapeGrid(const Shape* shape) const {
    const auto found = shapeGrids.find(shape);
    return found == shapeGrids.end() ? nullptr : found->second.get();
}

// Summed in 64 bits and capped at INT32_MAX, so huge scenes do not turn negative. A shared grid
// counts once however many instances use it, and flat variants are left out.
int CompleteGrid::getPrimitiveCount() const {
    int64_t total = grid ? grid->getPrimitiveCount() : 0;
    for (const auto& [shape, shared] : shapeGrids) total += shared->getPrimitiveCount();
    return static_cast<int>(std::min<int64_t>(total, INT32_MAX));
}

} // namespace kx

namespace kx {

// undisplacedGrid is not added itself: it refers to the top grid or the owned variant, and both
// are already in the sum.
uint64_t CompleteGrid::getHeldBytes() const {
    uint64_t sum = sizeof(CompleteGrid);
    if (grid) sum += grid->getHeldBytes();
    if (ownedUndisplacedGrid) sum += ownedUndisplacedGrid->getHeldBytes();
    for (const auto& [shape, shared] : shapeGrids) sum += shared->getHeldBytes();
    for (const auto& [shape, shared] : shapeUndisplacedGrids) sum += shared->getHeldBytes();
    return sum;
}

} // namespace kx
