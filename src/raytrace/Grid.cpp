#include "raytrace/Grid.h"

#include "core/Log.h"
#include "raytrace/BoxTests.h"
#include "raytrace/IntersectTriangle.h"
#include "raytrace/base/Ray.h"
#include "scene/Shape.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace kx {

namespace {

// Beyond any resolution the cell limit allows; keeps the conversion defined.
constexpr double kResolutionCeiling = 1e15;

// Ceiling as the grid sizes itself: truncate, then add 1 to a positive value
// that was not integral. Not-positive values and NaN give 0.
double resolutionCeil(double v) {
    if (!(v > 0.0)) return 0.0;
    if (v > kResolutionCeiling) return kResolutionCeiling;
    const double t = std::trunc(v);
    return t != v ? t + 1.0 : t;
}

// The cell of a coordinate in cell units: truncated toward zero, clamped to
// [0, n - 1]; NaN gives 0. Clamping before converting keeps huge or
// non-finite values defined.
int32_t clampedCell(float f, int32_t n) {
    if (!(f >= 1.0f)) return 0;
    if (f >= static_cast<float>(n - 1)) return n - 1;
    return static_cast<int32_t>(f);
}

// Lowers the resolution so the cell count stays within `limit`, keeping the
// proportions where it can: axes are scaled together, but none below one cell.
void limitResolution(double res[3], double limit) {
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int a, int b) { return res[a] < res[b]; });
    const double budget = limit;
    for (int k = 0; k < 3; ++k) {
        double rest = 1.0;
        for (int m = k; m < 3; ++m) rest *= res[order[m]];
        const double scale = std::pow(budget / rest, 1.0 / (3 - k));
        if (res[order[k]] * scale < 1.0) {
            // The thinnest axis keeps one cell; the others share the budget.
            res[order[k]] = 1.0;
            continue;
        }
        for (int m = k; m < 3; ++m) res[order[m]] = std::max(1.0, std::floor(res[order[m]] * scale));
        return;
    }
}

// "[min - max]", built with +=: chained operator+ on temporaries
// trips a false -Wrestrict in optimised GCC 12 builds.
std::string boxText(const BBox& box) {
    std::string text = "[";
    text += vec3ToString(box.min);
    text += " - ";
    text += vec3ToString(box.max);
    text += "]";
    return text;
}

int clampToInt(long long v) { return static_cast<int>(std::min<long long>(v, INT_MAX)); }

} // namespace

Grid::Grid(float density, int32_t threshold, uint8_t depth, uint8_t maxDepth, bool useSSE)
    : depth(depth), maxDepth(maxDepth), flags(static_cast<uint8_t>(kFlagAlwaysSet | (useSSE ? kFlagSSE : 0))),
      threshold(threshold), density(density), box(emptyBounds()) {}

Grid::Grid(std::unique_ptr<PrimitiveStore> ownStore, float density, int32_t threshold, uint8_t depth,
           uint8_t maxDepth, bool useSSE, uint32_t threads)
    : Grid(density, threshold, depth, maxDepth, useSSE) {
    store = std::move(ownStore);
    build(store->getMainElementCount(), store->bounds);
    std::vector<Intersectable*> all;
    all.reserve(store->getMainElementCount());
    const auto add = [&all](Intersectable& element) { all.push_back(&element); };
    store->getTriangles().forEach(add);
    store->getMotionSteps().forEach(add);
    store->getDisplacedTriangles().forEach(add);
    store->getCurves().forEach(add);
    store->getInstanceElements().forEach(add);
    insertAll(all, threads);
    skipped += store->getSkippedCount();
    reportSkipped();
}

Grid::Grid(std::span<Intersectable* const> elements, const BBox& region, float density, int32_t threshold,
           uint8_t depth, uint8_t maxDepth, bool useSSE)
    : Grid(density, threshold, depth, maxDepth, useSSE) {
    build(elements.size(), region);
    insertAll(elements, 1);
    reportSkipped();
}

Grid::~Grid() {
    // Clearing a cell asks each element its type, and the elements live in
    // the packs and the store: the cells go first.
    cells.reset();
}

void Grid::build(uint64_t n, const BBox& region) {
    cells.reset();
    occupancy.reset();
    cellCount = 0;
    resolution[0] = resolution[1] = resolution[2] = 0;
    const BBox zero(Vec3<float>(0, 0, 0), Vec3<float>(0, 0, 0));
    if (n == 0) {
        box = zero;
        return;
    }

    // Step 1: the box, enlarged a little and padded where it is flat.
    const Vec3<float> e = region.max - region.min;
    bool broken = false;
    for (uint16_t a = 0; a < 3; ++a)
        if (!(e[a] >= 0.0f && e[a] < INFINITY)) broken = true;
    Vec3<float> extent;
    if (!broken) {
        box = region;
        box.scaleAndPad(0.0015f, 1.001f);
        extent = box.getExtent();
        broken = !extent.isFinite();
    }

    // Step 2: about density cells per element, shaped like the box.
    if (broken ||
        !computeResolution(static_cast<double>(static_cast<float>(n) * density), extent, kMaxCellCount, resolution)) {
        printMessage(ERROR, kChannelGeometry, "Scene Bounding Box is broken, not rendering (%s)\n",
                     boxText(region).c_str());
        box = zero;
        return;
    }
    cellSize = Vec3<float>(extent.x / static_cast<float>(resolution[0]), extent.y / static_cast<float>(resolution[1]),
                           extent.z / static_cast<float>(resolution[2]));
    cellCount = static_cast<uint64_t>(resolution[0]) * static_cast<uint64_t>(resolution[1]) *
                static_cast<uint64_t>(resolution[2]);
    cells = std::make_unique<DynamicVoxel[]>(cellCount);
    occupancy = std::make_unique<uint64_t[]>((cellCount + 63) / 64);
}

bool Grid::computeResolution(double cells, const Vec3<float>& extent, uint64_t limit, int32_t res[3]) {
    // In double precision, so that squares of large extents stay finite.
    const double x = extent.x;
    const double y = extent.y;
    const double z = extent.z;
    double r[3] = {0, 0, 0};
    r[2] = resolutionCeil(std::cbrt(cells * z * z / (x * y)));
    if (r[2] > 0.0) r[1] = resolutionCeil(std::sqrt(y * cells / (x * r[2])));
    if (r[1] > 0.0) r[0] = resolutionCeil(cells / (r[1] * r[2]));
    const double wanted = r[0] * r[1] * r[2];
    // Each axis must fit an int32 too.
    limit = std::min<uint64_t>(limit, INT32_MAX);
    res[0] = res[1] = res[2] = 0;
    if (!(wanted > 0.0)) return false;
    if (wanted > static_cast<double>(limit)) {
        limitResolution(r, static_cast<double>(limit));
        printMessage(ERROR, kChannelGeometry,
                     "Grid of %.0f cells exceeds the limit of %llu cells, using %.0f x %.0f x %.0f cells", wanted,
                     static_cast<unsigned long long>(limit), r[0], r[1], r[2]);
    }
    for (int a = 0; a < 3; ++a) res[a] = static_cast<int32_t>(r[a]);
    return true;
}

void Grid::cellRange(const BBox& region, int32_t lo[3], int32_t hi[3]) const {
    for (uint16_t a = 0; a < 3; ++a) {
        lo[a] = clampedCell((region.min[a] - box.min[a]) / cellSize[a], resolution[a]);
        hi[a] = clampedCell((region.max[a] - box.min[a]) / cellSize[a], resolution[a]);
    }
}

BBox Grid::cellBox(int32_t i, int32_t j, int32_t k, bool forChild) const {
    const Vec3<float> at(static_cast<float>(i), static_cast<float>(j), static_cast<float>(k));
    BBox cell;
    cell.min = box.min + vec3Mul(at, cellSize);
    if (forChild)
        cell.max = box.min + vec3Mul(at + Vec3<float>(1, 1, 1), cellSize);
    else
        cell.max = cell.min + cellSize;
    return cell;
}

template <typename Visit>
bool Grid::forEachCellOf(Intersectable* element, Visit&& visit) const {
    BBox bounds;
    element->getBounds(bounds);
    if (!isFiniteBox(bounds)) return false;
    int32_t lo[3];
    int32_t hi[3];
    cellRange(bounds, lo, hi);
    const int spans = (lo[0] != hi[0]) + (lo[1] != hi[1]) + (lo[2] != hi[2]);
    for (int32_t i = lo[0]; i <= hi[0]; ++i)
        for (int32_t j = lo[1]; j <= hi[1]; ++j)
            for (int32_t k = lo[2]; k <= hi[2]; ++k) {
                // Along one axis the bounds decide; the exact test pays off
                // only where the element may miss cells of its box.
                if (spans >= 2) {
                    BBox test = cellBox(i, j, k, false);
                    test.scaleAndPad(0.0f, 1.0001f);
                    if (!element->overlapsBox(test)) continue;
                }
                visit(cellIndex(i, j, k));
            }
    return true;
}

void Grid::insert(Intersectable* element) {
    if (cellCount == 0) return;
    const bool finite = forEachCellOf(element, [&](size_t c) {
        cells[c].add(element);
        markOccupied(c);
    });
    if (!finite) ++skipped;
}

void Grid::insertAll(std::span<Intersectable* const> elements, uint32_t threads) {
    if (cellCount == 0 || elements.empty()) return;
    // Pass 1, in parallel over contiguous slices: the cells of each element
    // (32-bit indices; the cell limit keeps them below 2^32), where each
    // element's cells end, and whether it is a motion step.
    struct Slice {
        std::vector<uint32_t> cellIds;
        std::vector<uint32_t> ends;
        std::vector<uint8_t> motion;
        uint64_t skipped = 0;
    };
    static_assert(kMaxCellCount <= (uint64_t{1} << 32), "cell indices are 32-bit");
    const size_t n = elements.size();
    // Small lists are not worth a thread start.
    constexpr size_t kPerThread = 16384;
    const size_t sliceCount = std::clamp<size_t>(n / kPerThread, 1, std::max<uint32_t>(threads, 1u));
    std::vector<Slice> slices(sliceCount);
    const auto findCells = [&](size_t s) {
        Slice& slice = slices[s];
        const size_t first = n * s / sliceCount;
        const size_t last = n * (s + 1) / sliceCount;
        slice.ends.reserve(last - first);
        slice.motion.reserve(last - first);
        slice.cellIds.reserve(2 * (last - first));
        for (size_t e = first; e < last; ++e) {
            Intersectable* element = elements[e];
            if (!forEachCellOf(element, [&](size_t c) { slice.cellIds.push_back(static_cast<uint32_t>(c)); }))
                ++slice.skipped;
            slice.ends.push_back(static_cast<uint32_t>(slice.cellIds.size()));
            slice.motion.push_back(element->getType() == TypeMotionTriangle ? 1 : 0);
        }
    };
    if (sliceCount == 1) {
        findCells(0);
    } else {
        std::vector<std::thread> workers;
        workers.reserve(sliceCount - 1);
        for (size_t s = 1; s < sliceCount; ++s) workers.emplace_back(findCells, s);
        findCells(0);
        for (std::thread& worker : workers) worker.join();
    }

    // Pass 2: elements per cell, then each multi-element cell's start in the
    // flat list (a single element stays in the cell record).
    std::unique_ptr<uint32_t[]> counts(new uint32_t[cellCount]());
    for (const Slice& slice : slices)
        for (const uint32_t c : slice.cellIds) ++counts[c];
    std::unique_ptr<uint64_t[]> start(new uint64_t[cellCount]);
    uint64_t total = 0;
    for (uint64_t c = 0; c < cellCount; ++c) {
        start[c] = total;
        if (counts[c] > 1) total += counts[c];
        if (counts[c] > 0) markOccupied(c);
    }
    // Pass 3: every element into its cells, in list order.
    std::unique_ptr<Intersectable*[]> flat(new Intersectable*[std::max<uint64_t>(total, 1)]);
    for (size_t s = 0; s < sliceCount; ++s) {
        const Slice& slice = slices[s];
        size_t e = n * s / sliceCount;
        uint32_t from = 0;
        for (size_t k = 0; k < slice.ends.size(); ++k, ++e) {
            for (uint32_t p = from; p < slice.ends[k]; ++p) {
                const uint32_t c = slice.cellIds[p];
                if (counts[c] == 1)
                    cells[c].elements.push_back(elements[e]);
                else
                    flat[start[c]++] = elements[e];
                if (slice.motion[k]) cells[c].hasMotion = 1;
            }
            from = slice.ends[k];
        }
        skipped += slice.skipped;
    }
    // Each start now stands at its range's end.
    for (uint64_t c = 0; c < cellCount; ++c)
        if (counts[c] > 1) cells[c].elements.assignView(&flat[start[c] - counts[c]], counts[c]);
    flatElements = std::move(flat);
    flatCount = total;
}

bool Grid::intersect(Ray& ray, RayCounter& counter, RayHit& hit, float maxDistance,
                     const Instance* instanceOverride) const {
    float entry;
    if (cellCount == 0 || !boxIntersectRay(box, ray.origin, ray.direction, entry)) {
        hit.distance = -1.0f;
        return false;
    }
    const Vec3<float> p = ray.origin + ray.direction * entry;

    GridStepper s;
    const int64_t stride[3] = {1, resolution[0], static_cast<int64_t>(resolution[0]) * resolution[1]};
    int64_t offset = 0;
    for (uint16_t a = 0; a < 3; ++a) {
        const float d = ray.direction[a];
        const int32_t index = clampedCell((p[a] - box.min[a]) / cellSize[a], resolution[a]);
        s.index[a] = index;
        if (d >= 0.0f) {
            // A zero component crosses after about 1e12 x distance: never first.
            const float inverse = 1.0f / (d + 1e-12f);
            s.step[a] = 1;
            s.stop[a] = resolution[a] - 1;
            s.next[a] = (box.min[a] + static_cast<float>(index + 1) * cellSize[a] - p[a]) * inverse;
            s.increment[a] = cellSize[a] * inverse;
        } else {
            const float inverse = 1.0f / d;
            s.step[a] = -1;
            s.stop[a] = 0;
            s.next[a] = (box.min[a] + static_cast<float>(index) * cellSize[a] - p[a]) * inverse;
            s.increment[a] = -(inverse * cellSize[a]);
        }
        offset += index * stride[a];
    }
    // The walk keeps each axis in its own locals rather than in arrays
    // indexed by the chosen axis, so the state stays in registers and the
    // axis choice compiles to selects. The arithmetic and the tie order are
    // the stepper's: the results are bit for bit the same.
    float nextX = s.next[0], nextY = s.next[1], nextZ = s.next[2];
    const float incX = s.increment[0], incY = s.increment[1], incZ = s.increment[2];
    const int64_t deltaX = s.step[0], deltaY = s.step[1] * stride[1], deltaZ = s.step[2] * stride[2];
    // Steps left before the walk leaves the grid across each axis.
    int32_t leftX = (s.stop[0] - s.index[0]) * s.step[0];
    int32_t leftY = (s.stop[1] - s.index[1]) * s.step[1];
    int32_t leftZ = (s.stop[2] - s.index[2]) * s.step[2];
    // Hits just past a cell's exit are accepted there: one cell later they
    // would be found again anyway, and rounding at the crossing must not lose them.
    const float eps = std::max(0.001f, 1e-5f * cellSize.length());
    const uint64_t* const bits = occupancy.get();

    for (;;) {
        const float t = entry + std::min(nextX, std::min(nextY, nextZ));
        if ((bits[static_cast<uint64_t>(offset) >> 6] >> (offset & 63)) & 1u) {
            const float limit = t + eps >= maxDistance ? maxDistance : t + eps;
            if (cells[offset].intersect(ray, counter, hit, limit, instanceOverride)) return true;
        }
        if (t > maxDistance) break;
        // Ties go to the later axis: z over y over x.
        const bool stepX = !(nextX >= nextY) && nextX < nextZ;
        const bool stepY = nextX >= nextY && nextY < nextZ;
        const bool stepZ = !stepX && !stepY;
        const int32_t remaining = stepX ? leftX : (stepY ? leftY : leftZ);
        if (remaining == 0) break;
        const float steppedX = nextX + incX;
        const float steppedY = nextY + incY;
        const float steppedZ = nextZ + incZ;
        nextX = stepX ? steppedX : nextX;
        nextY = stepY ? steppedY : nextY;
        nextZ = stepZ ? steppedZ : nextZ;
        leftX -= static_cast<int32_t>(stepX);
        leftY -= static_cast<int32_t>(stepY);
        leftZ -= static_cast<int32_t>(stepZ);
        offset += stepX ? deltaX : (stepY ? deltaY : deltaZ);
    }
    hit.distance = -1.0f;
    return false;
}

void Grid::subdivide() {
    if (cellCount == 0 || depth >= maxDepth) return;
    const uint64_t limit = static_cast<uint64_t>(threshold < 0 ? 0 : threshold) * (usesSSE() ? 4u : 1u);
    std::vector<Intersectable*> list;
    for (int32_t i = 0; i < resolution[0]; ++i)
        for (int32_t j = 0; j < resolution[1]; ++j)
            for (int32_t k = 0; k < resolution[2]; ++k) {
                DynamicVoxel& cell = cells[cellIndex(i, j, k)];
                if (cell.visited || cell.size() <= limit) continue;
                list.assign(cell.elements.begin(), cell.elements.end());
                cell.visited = 1;
                auto child = std::make_unique<Grid>(list, cellBox(i, j, k, true), density, threshold,
                                                    static_cast<uint8_t>(depth + 1), maxDepth, usesSSE());
                // A child whose cells are as crowded as a quarter of this
                // cell buys nothing: keep the cell as it is.
                uint64_t occupied = 0;
                uint64_t sum = 0;
                for (uint64_t c = 0; c < child->cellCount; ++c)
                    if (!child->cells[c].empty()) {
                        ++occupied;
                        sum += child->cells[c].size();
                    }
                const uint64_t average = occupied ? sum / occupied : 0;
                if (average > list.size() / 4) continue;
                cell.clear();
                child->subdivide();
                cell.add(child.release());
            }
}

void Grid::packSSE() {
    if (cellCount == 0 || !usesSSE()) return;
    // Each element's type is asked once: kept in cell order for the second pass.
    std::vector<int8_t> types;
    uint64_t packs = 0;
    uint64_t total = 0;
    for (uint64_t c = 0; c < cellCount; ++c) {
        uint64_t plain = 0;
        for (const Intersectable* element : cells[c].elements) {
            const int type = element->getType();
            types.push_back(static_cast<int8_t>(type));
            if (type == TypeTriangle) ++plain;
        }
        const uint64_t listed = (plain + 3) / 4 + cells[c].size() - plain;
        packs += (plain + 3) / 4;
        if (listed > 1) total += listed;
    }
    ssePool.reserve(packs);

    // Every list of more than one element moves to one new flat list: the
    // packs, built in place in the pool, first, then the cell's other
    // elements in their order.
    std::unique_ptr<Intersectable*[]> flat(new Intersectable*[std::max<uint64_t>(total, 1)]);
    uint64_t at = 0;
    size_t typeAt = 0;
    std::vector<Intersectable*> kept;
    for (uint64_t c = 0; c < cellCount; ++c) {
        DynamicVoxel& cell = cells[c];
        if (cell.empty()) continue;
        kept.clear();
        Intersectable** const first = &flat[at];
        Intersectable** out = first;
        // A single-element list is written to a scratch slot, then copied
        // into the record.
        Intersectable* single[1];
        const size_t plainCount = [&] {
            size_t plain = 0;
            for (size_t i = 0; i < cell.size(); ++i) plain += types[typeAt + i] == TypeTriangle;
            return plain;
        }();
        const size_t listed = (plainCount + 3) / 4 + cell.size() - plainCount;
        if (listed == 1) out = single;
        IntersectSSETriangle* pack = nullptr;
        uint32_t packCount = 0;
        for (Intersectable* element : cell.elements) {
            const int type = types[typeAt++];
            if (type == TypeTriangle) {
                if (!pack) {
                    pack = ssePool.emplace();
                    *out++ = pack;
                    ++packCount;
                }
                pack->add(*static_cast<const IntersectTriangle*>(element));
                if (pack->count == 4) pack = nullptr;
                continue;
            }
            if (type == TypeGrid) static_cast<Grid*>(element)->packSSE();
            kept.push_back(element);
        }
        for (Intersectable* element : kept) *out++ = element;
        cell.packCount = packCount;
        if (listed == 1) {
            cell.elements.assignView(single, 1);
        } else {
            cell.elements.assignView(first, static_cast<uint32_t>(listed));
            at += listed;
        }
    }
    flatElements = std::move(flat);
    flatCount = total;
}

std::unique_ptr<Grid> Grid::cloneUndisplacedGrid(uint32_t threads) {
    std::unique_ptr<Grid> clone(new Grid(density, threshold, depth, maxDepth, usesSSE()));
    if (!store) {
        clone->build(0, box);
        return clone;
    }
    clone->build(store->getMainElementCount(), store->undisplacedBounds);
    std::vector<Intersectable*> all;
    all.reserve(store->getMainElementCount());
    const auto add = [&all](Intersectable& element) { all.push_back(&element); };
    store->getTriangles().forEach(add);
    store->getMotionSteps().forEach(add);
    store->getCurves().forEach(add);
    store->getUndisplacedTriangles().forEach(add);
    store->getInstanceElements().forEach([&](IntersectInstanceGrid& element) {
        const auto found = store->undisplacedOf.find(&element);
        all.push_back(found != store->undisplacedOf.end() ? found->second : &element);
    });
    clone->insertAll(all, threads);
    clone->reportSkipped();
    return clone;
}

int Grid::getPrimitiveCount() const {
    return store ? static_cast<int>(std::min<uint64_t>(store->getPrimitiveCount(), INT_MAX)) : 0;
}

int Grid::getMemoryUsage() const {
    long long sum = static_cast<long long>(sizeof(Grid));
    for (uint64_t c = 0; c < cellCount; ++c) sum += cells[c].getMemoryUsage();
    return clampToInt(sum);
}

bool Grid::anyCellOccupied(const BBox& region) const {
    if (cellCount == 0) return false;
    int32_t lo[3];
    int32_t hi[3];
    cellRange(region, lo, hi);
    for (int32_t i = lo[0]; i <= hi[0]; ++i)
        for (int32_t j = lo[1]; j <= hi[1]; ++j)
            for (int32_t k = lo[2]; k <= hi[2]; ++k)
                if (!cells[cellIndex(i, j, k)].empty()) return true;
    return false;
}

void Grid::printStatistics() const {
    if (cellCount == 0) return;
    uint64_t occupied = 0;
    uint64_t sum = 0;
    uint64_t most = 0;
    for (uint64_t c = 0; c < cellCount; ++c) {
        const uint64_t n = cells[c].size();
        if (n > 0) ++occupied;
        sum += n;
        most = std::max(most, n);
    }
    printMessage(VERBOSE, kChannelGeometry, "Number of voxels                    : %d", static_cast<int>(cellCount));
    printMessage(VERBOSE, kChannelGeometry, "Number of occupied voxels           : %d", static_cast<int>(occupied));
    printMessage(VERBOSE, kChannelGeometry, "Average elements per voxel          : %f",
                 static_cast<double>(sum) / static_cast<double>(cellCount));
    printMessage(VERBOSE, kChannelGeometry, "Average elements per occupied voxel : %f",
                 occupied ? static_cast<double>(sum) / static_cast<double>(occupied) : 0.0);
    printMessage(VERBOSE, kChannelGeometry, "Max elements in a voxel             : %d", static_cast<int>(most));
}

void Grid::reportSkipped() const {
    if (skipped == 0) return;
    printMessage(WARNING, kChannelGeometry, "%llu elements with non-finite bounds were left out of the grid",
                 static_cast<unsigned long long>(skipped));
}

} // namespace kx
