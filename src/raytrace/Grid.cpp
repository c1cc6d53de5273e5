#include "raytrace/Grid.h"

#include "core/Log.h"
#include "core/ParallelFor.h"
#include "raytrace/BoxTests.h"
#include "raytrace/GridKernel.h"
#include "raytrace/IntersectTriangle.h"
#include "raytrace/base/Ray.h"
#include "scene/Instance.h"
#include "scene/Shape.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A screen in front of the exact float test of triangle binning, which
// rejects most cells of a triangle's range (slivers in child grids above
// all). In double precision, every separating axis of the test is, per cell,
// a sum of one term per row index: the plane's signed distance from the
// cell's centre and the box's reach along the normal, and for each edge and
// box axis the corners' projections and the box's radius. A cell that an
// axis separates by more than the float test's rounding could ever undo is
// one the exact test rejects too, so the screen changes no cell's answer.
// The rounding is bounded by 1024 u V^2 (H + V) for the plane and
// 1024 u (V^2 + V H) for the edge axes (u = 2^-24, V the largest corner
// offset from a centre, H the largest half extent), a wide allowance over
// the error of the few float operations each axis takes. Offsets outside
// [1e-9, 1e9] switch the screen off: there the float test may underflow or
// overflow.
class CellScreen {
public:
    static constexpr int kRows = 32;

    CellScreen(const Vec3<float> (&corners)[3], const int32_t (&rows)[3], const float (&centres)[3][kRows],
               const float (&half)[3][kRows], const float (&relative)[3][kRows][3]) {
        // It pays for its set-up only over ranges of many cells.
        constexpr int32_t kScreenedCells = 16;
        if (rows[0] * rows[1] * rows[2] < kScreenedCells) return;
        double largestOffset = 0.0;
        double largestHalf = 0.0;
        for (int a = 0; a < 3; ++a) {
            for (int n = 0; n < rows[a]; ++n) largestHalf = std::max(largestHalf, static_cast<double>(half[a][n]));
            // Centres rise with the row, so a corner is farthest from the
            // first or the last row's.
            for (const int n : {0, rows[a] - 1})
                for (int m = 0; m < 3; ++m)
                    largestOffset = std::max(largestOffset, std::fabs(static_cast<double>(relative[a][n][m])));
        }
        // The float offsets are within a rounding of the true ones.
        largestOffset *= 1.0 + 1e-6;
        enabled = largestOffset >= 1e-9 && largestOffset <= 1e9 && largestHalf <= 1e9;
        if (!enabled) return;
        constexpr double kAllowance = 1024.0 / 16777216.0;
        const double v = largestOffset;
        planeMargin = kAllowance * v * v * (largestHalf + v);
        edgeMargin = kAllowance * (v * v + v * largestHalf);
        double p[3][3];
        for (int m = 0; m < 3; ++m)
            for (uint16_t a = 0; a < 3; ++a) p[m][a] = corners[m][a];
        double e[3][3];
        for (int n = 0; n < 3; ++n)
            for (int a = 0; a < 3; ++a) e[n][a] = p[(n + 1) % 3][a] - p[n][a];
        const double normal[3] = {e[0][1] * e[1][2] - e[0][2] * e[1][1], e[0][2] * e[1][0] - e[0][0] * e[1][2],
                                  e[0][0] * e[1][1] - e[0][1] * e[1][0]};
        for (int a = 0; a < 3; ++a)
            for (int n = 0; n < rows[a]; ++n) {
                planeCentre[a][n] = normal[a] * (static_cast<double>(centres[a][n]) - p[0][a]);
                planeReach[a][n] = std::fabs(normal[a]) * static_cast<double>(half[a][n]);
            }
        // Edge n across box axis a: p_m = E[q] v_m[r] - E[r] v_m[q] with
        // v = P - C, (q, r) = (a + 2, a + 1) mod 3, against the radius
        // |E[q]| h[r] + |E[r]| h[q]; the corner part is fixed per triangle,
        // the centre and radius parts come from rows of axes r and q.
        for (int n = 0; n < 3; ++n)
            for (int a = 0; a < 3; ++a) {
                const int q = (a + 2) % 3;
                const int r = (a + 1) % 3;
                double lo = INFINITY;
                double hi = -INFINITY;
                for (int m = 0; m < 3; ++m) {
                    const double base = e[n][q] * p[m][r] - e[n][r] * p[m][q];
                    lo = std::min(lo, base);
                    hi = std::max(hi, base);
                }
                cornerLo[n][a] = lo;
                cornerHi[n][a] = hi;
                for (int row = 0; row < rows[r]; ++row) {
                    centreTerm[n][a][0][row] = e[n][q] * static_cast<double>(centres[r][row]);
                    radiusTerm[n][a][0][row] = std::fabs(e[n][q]) * static_cast<double>(half[r][row]);
                }
                for (int row = 0; row < rows[q]; ++row) {
                    centreTerm[n][a][1][row] = -e[n][r] * static_cast<double>(centres[q][row]);
                    radiusTerm[n][a][1][row] = std::fabs(e[n][r]) * static_cast<double>(half[q][row]);
                }
            }
    }

    // Cells (i, j, any k) that an edge axis across z surely separates.
    [[nodiscard]] bool columnApart(int i, int j) const {
        // Across z: q = y (row j), r = x (row i).
        for (int n = 0; n < 3; ++n)
            if (edgeApart(n, 2, i, j)) return true;
        return false;
    }

    // Cell (i, j, k) that the plane or an edge axis across x or y surely
    // separates (those across z are the column's).
    [[nodiscard]] bool cellApart(int i, int j, int k) const {
        const double offset = planeCentre[0][i] + planeCentre[1][j] + planeCentre[2][k];
        const double reach = planeReach[0][i] + planeReach[1][j] + planeReach[2][k];
        if (offset - reach > planeMargin || offset + reach < -planeMargin) return true;
        for (int n = 0; n < 3; ++n) {
            // Across x: q = z (row k), r = y (row j); across y: q = x (row i), r = z (row k).
            if (edgeApart(n, 0, j, k) || edgeApart(n, 1, k, i)) return true;
        }
        return false;
    }

    bool enabled = false;

private:
    // Edge n across box axis a at row rowR of axis r and rowQ of axis q.
    [[nodiscard]] bool edgeApart(int n, int a, int rowR, int rowQ) const {
        const double centre = centreTerm[n][a][0][rowR] + centreTerm[n][a][1][rowQ];
        const double radius = radiusTerm[n][a][0][rowR] + radiusTerm[n][a][1][rowQ];
        return cornerLo[n][a] - centre - radius > edgeMargin || cornerHi[n][a] - centre + radius < -edgeMargin;
    }

    double planeMargin = 0.0;
    double edgeMargin = 0.0;
    double planeCentre[3][kRows];
    double planeReach[3][kRows];
    double cornerLo[3][3];
    double cornerHi[3][3];
    // [edge][box axis][0: rows of axis r, 1: rows of axis q][row]
    double centreTerm[3][3][2][kRows];
    double radiusTerm[3][3][2][kRows];
};


} // namespace

Grid::Grid(float density, int32_t threshold, uint8_t depth, uint8_t maxDepth, bool useSSE)
    : depth(depth), maxDepth(maxDepth), flags(static_cast<uint8_t>(kFlagAlwaysSet | (useSSE ? kFlagSSE : 0))),
      threshold(threshold), density(density), box(emptyBounds()) {
    useKernel(chosenRayKernel());
}

namespace {

// The elements of a store's pools in pool order, written on the build's
// threads: a million pointers one by one are mostly page faults.
class ElementList {
public:
    explicit ElementList(uint64_t capacity) : list(makeLargeArray<Intersectable*>(capacity)), capacity(capacity) {}

    template <typename T>
    void append(BlockPoolT<T>& pool, uint32_t threads) {
        const uint64_t base = count;
        const uint64_t n = std::min(pool.size(), capacity - count);
        constexpr uint64_t kPiece = 65536;
        parallelFor((n + kPiece - 1) / kPiece, threads, [&](size_t piece) {
            const uint64_t end = std::min(n, (piece + 1) * kPiece);
            for (uint64_t i = piece * kPiece; i < end; ++i) list[base + i] = &pool[i];
        });
        count += n;
    }
    void push(Intersectable* element) {
        if (count < capacity) list[count++] = element;
    }
    [[nodiscard]] std::span<Intersectable* const> span() const { return {list.get(), count}; }

private:
    LargeArray<Intersectable*> list;
    uint64_t capacity;
    uint64_t count = 0;
};

} // namespace

Grid::Grid(std::unique_ptr<PrimitiveStore> ownStore, float density, int32_t threshold, uint8_t depth,
           uint8_t maxDepth, bool useSSE, uint32_t threads)
    : Grid(density, threshold, depth, maxDepth, useSSE) {
    buildThreads = std::max(threads, 1u);
    store = std::move(ownStore);
    orderStore = store.get();
    build(store->getMainElementCount(), store->bounds);
    ElementList all(store->getTriangles().size() + store->getMotionSteps().size() +
                    store->getDisplacedTriangles().size() + store->getCurves().size() +
                    store->getInstanceElements().size());
    all.append(store->getTriangles(), buildThreads);
    all.append(store->getMotionSteps(), buildThreads);
    all.append(store->getDisplacedTriangles(), buildThreads);
    all.append(store->getCurves(), buildThreads);
    all.append(store->getInstanceElements(), buildThreads);
    insertAll(all.span(), threads);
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

Grid::~Grid() = default;

void Grid::build(uint64_t n, const BBox& region) {
    starts.reset();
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
    boxCentre = box.getCenter();
    boxHalf = box.getHalfExtent();
    cellEps = std::max(0.001f, 1e-5f * cellSize.length());
    starts = makeLargeArray<CellStart>(cellCount + 1);
    occupancy = std::make_unique<uint64_t[]>(bitWords());
    // Axis a of cellBox(...) after scaleAndPad(0, 1.0001), with the same
    // operations on one axis: the binning boxes' centres and half extents.
    for (uint16_t a = 0; a < 3; ++a) {
        binCentres[a].resize(static_cast<size_t>(resolution[a]));
        binHalves[a].resize(static_cast<size_t>(resolution[a]));
        for (int32_t n = 0; n < resolution[a]; ++n) {
            const float low = box.min[a] + static_cast<float>(n) * cellSize[a];
            const float high = low + cellSize[a];
            const float k = 1.0001f * ((high - low) * 0.5f);
            const float scaledLow = static_cast<float>(static_cast<double>((low + high) * 0.5f) - k - 0.0);
            const float scaledHigh = static_cast<float>(static_cast<double>((low + high) * 0.5f) + k + 0.0);
            binCentres[a][static_cast<size_t>(n)] = (scaledLow + scaledHigh) * 0.5f;
            binHalves[a][static_cast<size_t>(n)] = (scaledHigh - scaledLow) * 0.5f;
        }
    }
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

template <typename Element>
bool Grid::cellRangeOf(const Element& element, int32_t lo[3], int32_t hi[3], int& spans) const {
    BBox bounds;
    element.getBounds(bounds);
    if (!isFiniteBox(bounds)) return false;
    cellRange(bounds, lo, hi);
    spans = (lo[0] != hi[0]) + (lo[1] != hi[1]) + (lo[2] != hi[2]);
    return true;
}

template <typename Element, typename Visit>
void Grid::visitCellsOf(const Element& element, const int32_t lo[3], const int32_t hi[3], int spans,
                        Visit&& visit) const {
    for (int32_t i = lo[0]; i <= hi[0]; ++i)
        for (int32_t j = lo[1]; j <= hi[1]; ++j)
            for (int32_t k = lo[2]; k <= hi[2]; ++k) {
                // Along one axis the bounds decide; the exact test pays off
                // only where the element may miss cells of its box.
                if (spans >= 2) {
                    BBox test = cellBox(i, j, k, false);
                    test.scaleAndPad(0.0f, 1.0001f);
                    if (!element.overlapsBox(test)) continue;
                }
                visit(cellIndex(i, j, k));
            }
}

template <typename Visit>
bool Grid::forEachCellOf(Intersectable* element, Visit&& visit) const {
    if (element->getType() == TypeTriangle)
        return forEachCellOfTriangle(*static_cast<const IntersectTriangle*>(element), visit);
    int32_t lo[3];
    int32_t hi[3];
    int spans = 0;
    if (!cellRangeOf(*element, lo, hi, spans)) return false;
    visitCellsOf(*element, lo, hi, spans, visit);
    return true;
}

template <typename Visit>
bool Grid::forEachCellOfTriangle(const IntersectTriangle& triangle, Visit&& visit) const {
    int32_t lo[3];
    int32_t hi[3];
    int spans = 0;
    if (!cellRangeOf(triangle, lo, hi, spans)) return false;
    // Rows of at most this many cells per axis take the staged test below;
    // larger triangles are rare and tested cell by cell.
    constexpr int32_t kRows = CellScreen::kRows;
    if (spans < 2 || hi[0] - lo[0] >= kRows || hi[1] - lo[1] >= kRows || hi[2] - lo[2] >= kRows) {
        visitCellsOf(triangle, lo, hi, spans, visit);
        return true;
    }
    // The exact test of every cell box (scaled by 1.0001), staged: a cell's
    // box is a product of one interval per axis, so the corners relative to
    // its centre, its half extent and the test on the box axes are worked
    // out once per row of cells, with the same operations as the whole test.
    const Vec3<float> corners[3] = {triangle.a, triangle.a + triangle.e1, triangle.a + triangle.e2};
    float relative[3][kRows][3];
    float half[3][kRows];
    bool apart[3][kRows];
    float centres[3][kRows];
    const int32_t rows[3] = {hi[0] - lo[0] + 1, hi[1] - lo[1] + 1, hi[2] - lo[2] + 1};
    for (uint16_t a = 0; a < 3; ++a)
        for (int32_t n = 0; n < rows[a]; ++n) {
            const float centre = binCentres[a][static_cast<size_t>(lo[a] + n)];
            centres[a][n] = centre;
            half[a][n] = binHalves[a][static_cast<size_t>(lo[a] + n)];
            for (int m = 0; m < 3; ++m) relative[a][n][m] = corners[m][a] - centre;
            apart[a][n] = separatedOn(relative[a][n][0], relative[a][n][1], relative[a][n][2], half[a][n]);
        }
    const CellScreen screen(corners, rows, centres, half, relative);
    // The remaining cells go four at a time through the rest of the test,
    // and are visited in order.
    CentredBoxes4 batch;
    size_t cells[4];
    int filled = 0;
    const auto flush = [&] {
        for (int lane = filled; lane < 4; ++lane) {
            for (int m = 0; m < 3; ++m)
                for (int a = 0; a < 3; ++a) batch.v[m][a][lane] = batch.v[m][a][0];
            for (int a = 0; a < 3; ++a) batch.h[a][lane] = batch.h[a][0];
        }
        const unsigned meets = centredBoxesMeetTriangle(batch);
        for (int lane = 0; lane < filled; ++lane)
            if ((meets >> lane) & 1u) visit(cells[lane]);
        filled = 0;
    };
    for (int32_t i = 0; i < rows[0]; ++i) {
        if (apart[0][i]) continue;
        for (int32_t j = 0; j < rows[1]; ++j) {
            if (apart[1][j] || (screen.enabled && screen.columnApart(i, j))) continue;
            for (int32_t k = 0; k < rows[2]; ++k) {
                if (apart[2][k] || (screen.enabled && screen.cellApart(i, j, k))) continue;
                for (int m = 0; m < 3; ++m) {
                    batch.v[m][0][filled] = relative[0][i][m];
                    batch.v[m][1][filled] = relative[1][j][m];
                    batch.v[m][2][filled] = relative[2][k][m];
                }
                batch.h[0][filled] = half[0][i];
                batch.h[1][filled] = half[1][j];
                batch.h[2][filled] = half[2][k];
                cells[filled] = cellIndex(lo[0] + i, lo[1] + j, lo[2] + k);
                if (++filled == 4) flush();
            }
        }
    }
    if (filled > 0) flush();
    return true;
}

void Grid::insert(Intersectable* element) {
    if (cellCount == 0) return;
    restoreStarts();
    std::vector<uint32_t> into;
    if (!forEachCellOf(element, [&](size_t c) { into.push_back(static_cast<uint32_t>(c)); })) {
        ++skipped;
        return;
    }
    if (into.empty()) return;
    if (flatCount + into.size() > UINT32_MAX) {
        printMessage(ERROR, kChannelGeometry, "Too many element references in one grid, element left out\n");
        return;
    }
    std::sort(into.begin(), into.end());
    const uint64_t total = flatCount + into.size();
    LargeArray<Intersectable*> flat = makeLargeArray<Intersectable*>(total);
    uint64_t at = 0;
    size_t next = 0;
    const bool motion = element->getType() == TypeMotionTriangle;
    for (uint64_t c = 0; c < cellCount; ++c) {
        const uint32_t first = starts[c].elements;
        const uint32_t last = starts[c + 1].elements;
        starts[c].elements = static_cast<uint32_t>(at);
        for (uint32_t e = first; e < last; ++e) flat[at++] = flatElements[e];
        if (next < into.size() && into[next] == c) {
            flat[at++] = element;
            setBit(occupancy.get(), c);
            if (motion) {
                if (!motionCells) motionCells = std::make_unique<uint64_t[]>(bitWords());
                setBit(motionCells.get(), c);
            }
            ++next;
        }
    }
    starts[cellCount].elements = static_cast<uint32_t>(at);
    flatElements = std::move(flat);
    flatCount = total;
}

void Grid::insertAll(std::span<Intersectable* const> elements, uint32_t threads) {
    if (cellCount == 0 || elements.empty()) return;
    // Pass 1, in parallel over contiguous slices: the cells of each element
    // (32-bit indices; the cell limit keeps them below 2^32), where each
    // element's cells end, and whether it is a motion step.
    struct Slice {
        LargeVector<uint32_t> cellIds;
        LargeVector<uint32_t> ends;
        LargeVector<uint8_t> motion;
        // With several runs (below): the cell ids again, grouped by run and
        // in list order in each, with each one's element (counted from the
        // slice's first), so that a run reads only its own.
        LargeArray<uint32_t> runIds;
        LargeArray<uint32_t> runElements;
        std::vector<uint32_t> runStarts;
        uint64_t skipped = 0;
        bool anyMotion = false;
    };
    static_assert(kMaxCellCount < (uint64_t{1} << 32), "cell indices are 32-bit");
    const size_t n = elements.size();
    // Small lists are not worth a thread start; large ones are cut in a few
    // slices a thread, as some elements cross many more cells than others.
    constexpr size_t kPerSlice = 16384;
    const uint32_t workers = std::max(threads, 1u);
    const size_t sliceCount = std::clamp<size_t>(n / kPerSlice, 1, workers > 1 ? 4 * size_t{workers} : 1);
    std::vector<Slice> slices(sliceCount);
    // Passes 2 and 3 run over runs of whole bitmap words of cells, one run a
    // thread, each taking its own cells from every slice in order, so each
    // cell sees its elements in list order.
    const uint64_t words = bitWords();
    const size_t runCount = sliceCount > 1 ? std::min<uint64_t>(workers, words) : 1;
    // Run r is cells [runBounds[r], runBounds[r + 1]).
    std::vector<uint64_t> runBounds(runCount + 1);
    for (size_t r = 0; r <= runCount; ++r) runBounds[r] = std::min(cellCount, words * r / runCount * 64);
    const auto runOf = [&](uint32_t c) {
        return static_cast<size_t>(std::upper_bound(runBounds.begin() + 1, runBounds.end() - 1, uint64_t{c}) -
                                   (runBounds.begin() + 1));
    };
    // Every cell id of `slice` in list order, each with its element (counted
    // from the slice's first).
    const auto forEachId = [](const Slice& slice, auto&& f) {
        uint32_t from = 0;
        for (uint32_t k = 0; k < slice.ends.size(); ++k) {
            for (uint32_t p = from; p < slice.ends[k]; ++p) f(slice.cellIds[p], k);
            from = slice.ends[k];
        }
    };
    const auto findCells = [&](size_t s) {
        // Filled here and moved in at the end: slices side by side share
        // cache lines, which every push would contend for.
        Slice slice;
        const size_t first = n * s / sliceCount;
        const size_t last = n * (s + 1) / sliceCount;
        slice.ends.reserve(last - first);
        slice.motion.reserve(last - first);
        // Room for several cells per element: pages never written cost nothing.
        slice.cellIds.reserve(8 * (last - first));
        for (size_t e = first; e < last; ++e) {
            Intersectable* element = elements[e];
            if (!forEachCellOf(element, [&](size_t c) { slice.cellIds.push_back(static_cast<uint32_t>(c)); }))
                ++slice.skipped;
            slice.ends.push_back(static_cast<uint32_t>(slice.cellIds.size()));
            const bool motion = element->getType() == TypeMotionTriangle;
            slice.motion.push_back(motion ? 1 : 0);
            slice.anyMotion = slice.anyMotion || motion;
        }
        if (runCount > 1) {
            slice.runStarts.assign(runCount + 1, 0);
            for (const uint32_t c : slice.cellIds) ++slice.runStarts[runOf(c) + 1];
            for (size_t r = 0; r < runCount; ++r) slice.runStarts[r + 1] += slice.runStarts[r];
            slice.runIds = makeLargeArray<uint32_t>(slice.cellIds.size());
            slice.runElements = makeLargeArray<uint32_t>(slice.cellIds.size());
            std::vector<uint32_t> at(slice.runStarts.begin(), slice.runStarts.end() - 1);
            forEachId(slice, [&](uint32_t c, uint32_t k) {
                const uint32_t place = at[runOf(c)]++;
                slice.runIds[place] = c;
                slice.runElements[place] = k;
            });
        }
        slices[s] = std::move(slice);
    };
    parallelFor(sliceCount, workers, findCells);
    // Run r's cell ids in `slice`, as forEachId gives them; with one run,
    // all of them.
    const auto forRunIds = [&](const Slice& slice, size_t r, auto&& f) {
        if (runCount == 1) return forEachId(slice, f);
        for (uint32_t j = slice.runStarts[r]; j < slice.runStarts[r + 1]; ++j)
            f(slice.runIds[j], slice.runElements[j]);
    };

    // Pass 2: elements per cell (kept in the starts), then each cell's start.
    uint64_t total = flatCount;
    for (const Slice& slice : slices) {
        total += slice.cellIds.size();
        skipped += slice.skipped;
    }
    if (total > UINT32_MAX) {
        printMessage(ERROR, kChannelGeometry, "Too many element references in one grid, not rendering (%llu)\n",
                     static_cast<unsigned long long>(total));
        build(0, box);
        flatElements.reset();
        flatCount = 0;
        return;
    }
    LargeArray<Intersectable*> flat = makeLargeArray<Intersectable*>(total);
    if (flatCount == 0) {
        // A new grid (every start 0): the counts go into the starts, which
        // then become each cell's first free place.
        std::vector<uint64_t> runTotals(runCount + 1, 0);
        parallelFor(runCount, static_cast<uint32_t>(runCount), [&](size_t r) {
            const uint64_t lo = runBounds[r];
            const uint64_t hi = runBounds[r + 1];
            for (const Slice& slice : slices)
                forRunIds(slice, r, [&](uint32_t c, uint32_t) { ++starts[c].elements; });
            uint64_t at = 0;
            for (uint64_t c = lo; c < hi; ++c) {
                const uint32_t count = starts[c].elements;
                starts[c].elements = static_cast<uint32_t>(at);
                at += count;
                if (count > 0) setBit(occupancy.get(), c);
            }
            runTotals[r + 1] = at;
        });
        for (size_t r = 0; r < runCount; ++r) runTotals[r + 1] += runTotals[r];
        parallelFor(runCount, static_cast<uint32_t>(runCount), [&](size_t r) {
            const uint64_t lo = runBounds[r];
            const uint64_t hi = runBounds[r + 1];
            const auto base = static_cast<uint32_t>(runTotals[r]);
            if (base != 0)
                for (uint64_t c = lo; c < hi; ++c) starts[c].elements += base;
        });
    } else {
        LargeArray<uint32_t> counts = makeLargeArray<uint32_t>(cellCount);
        for (uint64_t c = 0; c < cellCount; ++c) counts[c] = starts[c + 1].elements - starts[c].elements;
        for (const Slice& slice : slices)
            for (const uint32_t c : slice.cellIds) ++counts[c];
        // Elements already binned keep their places ahead of the new ones.
        uint64_t at = 0;
        for (uint64_t c = 0; c < cellCount; ++c) {
            const uint32_t first = starts[c].elements;
            const uint32_t last = starts[c + 1].elements;
            for (uint32_t e = first; e < last; ++e) flat[at + e - first] = flatElements[e];
            const uint32_t had = last - first;
            starts[c].elements = static_cast<uint32_t>(at + had); // the cell's next free place
            at += counts[c];
            if (counts[c] > 0) setBit(occupancy.get(), c);
        }
    }
    bool anyMotion = false;
    for (const Slice& slice : slices) anyMotion = anyMotion || slice.anyMotion;
    if (anyMotion && !motionCells) motionCells = std::make_unique<uint64_t[]>(bitWords());
    // Pass 3: every element into its cells, in list order.
    parallelFor(runCount, static_cast<uint32_t>(runCount), [&](size_t r) {
        for (size_t s = 0; s < sliceCount; ++s) {
            const Slice& slice = slices[s];
            const size_t first = n * s / sliceCount;
            forRunIds(slice, r, [&](uint32_t c, uint32_t k) {
                flat[starts[c].elements++] = elements[first + k];
                if (slice.motion[k]) setBit(motionCells.get(), c);
            });
        }
    });
    // Each start now stands at its range's end, the next cell's start.
    for (uint64_t c = cellCount; c > 0; --c) starts[c].elements = starts[c - 1].elements;
    starts[0].elements = 0;
    flatElements = std::move(flat);
    flatCount = total;
}

DynamicVoxel Grid::cellView(uint64_t c) const {
    const auto [a, b] = cellBounds(c);
    const ReferenceBlock* blocks = refBlocks ? refBlocks.get() + a.packs / 4 : nullptr;
    return DynamicVoxel(PackRefRange(blocks, a.packs & 3u, b.packs - a.packs), &refFrame, packs,
                        std::span<Intersectable* const>(flatElements.get() + a.elements, b.elements - a.elements),
                        visitedCells && testBit(visitedCells.get(), c), motionCells && testBit(motionCells.get(), c));
}

bool Grid::intersect(Ray& ray, RayCounter& counter, RayHit& hit, float maxDistance,
                     const Instance* instanceOverride) const {
    return kernel->intersect(*this, ray, counter, hit, maxDistance, instanceOverride);
}

bool Grid::occluded(Ray& ray, RayCounter& counter, float maxDistance, const Instance* instanceOverride) const {
    return kernel->occluded(*this, ray, counter, maxDistance, instanceOverride);
}

void Grid::useKernel(RayKernel wanted) {
    if (!rayKernelSupported(wanted)) return;
    kernelId = wanted;
    kernel = &gridKernel(wanted);
}

void Grid::setElements(LargeArray<Intersectable*> flat, uint64_t total) {
    flatElements = std::move(flat);
    flatCount = total;
}

std::vector<Grid::ChildOffer> Grid::offerChildren() {
    std::vector<ChildOffer> offers;
    if (cellCount == 0 || depth >= maxDepth) return offers;
    restoreStarts();
    const uint64_t limit = static_cast<uint64_t>(threshold < 0 ? 0 : threshold) * (usesSSE() ? 4u : 1u);
    if (!visitedCells) visitedCells = std::make_unique<uint64_t[]>(bitWords());
    // In memory order: the offers are independent, and the cells taken are
    // put back in cell order by takeChildren.
    for (int32_t k = 0; k < resolution[2]; ++k)
        for (int32_t j = 0; j < resolution[1]; ++j)
            for (int32_t i = 0; i < resolution[0]; ++i) {
                const uint64_t c = cellIndex(i, j, k);
                if (testBit(visitedCells.get(), c) || cellSizeOf(c) <= limit) continue;
                setBit(visitedCells.get(), c);
                offers.push_back(ChildOffer{c, {i, j, k}, nullptr});
            }
    return offers;
}

std::unique_ptr<Grid> Grid::makeChild(const ChildOffer& offer) const {
    const uint64_t c = offer.cell;
    const std::span<Intersectable* const> list(flatElements.get() + starts[c].elements,
                                               starts[c + 1].elements - starts[c].elements);
    auto child = std::make_unique<Grid>(list, cellBox(offer.at[0], offer.at[1], offer.at[2], true), density,
                                        threshold, static_cast<uint8_t>(depth + 1), maxDepth, usesSSE());
    // A child whose cells are as crowded as a quarter of this cell buys
    // nothing: keep the cell as it is.
    uint64_t occupiedCells = 0;
    uint64_t sum = 0;
    for (uint64_t d = 0; d < child->cellCount; ++d)
        if (const uint64_t size = child->cellSizeOf(d)) {
            ++occupiedCells;
            sum += size;
        }
    const uint64_t average = occupiedCells ? sum / occupiedCells : 0;
    if (average > list.size() / 4) return nullptr;
    return child;
}

// Subdivision on a fixed set of threads, as jobs: each job makes one child
// grid and queues the child's own offers, and the thread settling a grid's
// last offer puts its children in place, then settles the offer the grid
// came from. Nested loops of threads would leave the long chains of child
// grids (where many triangles meet at a point) to one thread while the
// others wait. The most crowded cells go first. Each child reads only its
// cell's list, so the result is the one-thread one.
class Grid::SubdivideJobs {
public:
    explicit SubdivideJobs(uint32_t threads) : threads(threads) {}

    void run(Grid& root, std::vector<ChildOffer> offers) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            add(root, std::move(offers), nullptr);
        }
        // Each thread serves jobs until the last one is settled.
        parallelFor(threads, threads, [this](size_t) { work(); });
        if (failure) std::rethrow_exception(failure);
    }

private:
    struct Node {
        Grid* grid;
        std::vector<ChildOffer> offers;
        size_t unsettled;
        Node* parent;
    };
    struct Job {
        uint64_t size;
        uint64_t sequence;
        Node* node;
        size_t offer;
        // The priority queue's order: larger lists first, then first queued.
        bool operator<(const Job& other) const {
            return size != other.size ? size < other.size : sequence > other.sequence;
        }
    };

    // With the lock held.
    void add(Grid& grid, std::vector<ChildOffer> offers, Node* parent) {
        nodes.push_back(std::make_unique<Node>(Node{&grid, std::move(offers), 0, parent}));
        Node* node = nodes.back().get();
        node->unsettled = node->offers.size();
        for (size_t i = 0; i < node->offers.size(); ++i)
            queue.push(Job{grid.cellSizeOf(node->offers[i].cell), sequence++, node, i});
        ready.notify_all();
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            ready.wait(lock, [&] { return finished || !queue.empty(); });
            if (finished) return;
            const Job job = queue.top();
            queue.pop();
            lock.unlock();
            ChildOffer& offer = job.node->offers[job.offer];
            std::unique_ptr<Grid> child;
            std::vector<ChildOffer> childOffers;
            try {
                child = job.node->grid->makeChild(offer);
                if (child) childOffers = child->offerChildren();
            } catch (...) {
                lock.lock();
                fail(std::current_exception());
                return;
            }
            lock.lock();
            if (child) {
                Grid& made = *child;
                offer.child = std::move(child);
                if (!childOffers.empty()) {
                    add(made, std::move(childOffers), job.node);
                    continue;
                }
            }
            settle(job.node, lock);
        }
    }

    // One offer of `node` settled, with the lock held.
    void settle(Node* node, std::unique_lock<std::mutex>& lock) {
        while (--node->unsettled == 0) {
            lock.unlock();
            try {
                node->grid->takeChildren(node->offers);
            } catch (...) {
                lock.lock();
                fail(std::current_exception());
                return;
            }
            lock.lock();
            if (!node->parent) {
                finished = true;
                ready.notify_all();
                return;
            }
            node = node->parent;
        }
    }

    // With the lock held: the first failure ends every thread's serving (the
    // others would wait for jobs that never come) and is passed on by run.
    void fail(std::exception_ptr error) {
        if (!failure) failure = std::move(error);
        finished = true;
        ready.notify_all();
    }

    uint32_t threads;
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable ready;
    std::priority_queue<Job> queue;
    std::vector<std::unique_ptr<Node>> nodes;
    uint64_t sequence = 0;
    bool finished = false;
};

void Grid::subdivide() {
    std::vector<ChildOffer> offers = offerChildren();
    if (offers.empty()) return;
    if (buildThreads > 1) {
        SubdivideJobs(buildThreads).run(*this, std::move(offers));
        return;
    }
    for (ChildOffer& offer : offers) {
        std::unique_ptr<Grid> child = makeChild(offer);
        if (!child) continue;
        child->subdivide();
        offer.child = std::move(child);
    }
    takeChildren(offers);
}

void Grid::takeChildren(std::vector<ChildOffer>& offers) {
    std::vector<std::pair<uint64_t, Grid*>> taken;
    for (ChildOffer& offer : offers) {
        if (!offer.child) continue;
        taken.emplace_back(offer.cell, offer.child.get());
        children.push_back(std::move(offer.child));
    }
    if (taken.empty()) return;
    std::sort(taken.begin(), taken.end());
    // Compacted in place: a child takes the place of its cell's one or more
    // elements, so no element moves to a place after its own.
    uint64_t at = 0;
    size_t next = 0;
    for (uint64_t c = 0; c < cellCount; ++c) {
        const uint32_t first = starts[c].elements;
        const uint32_t last = starts[c + 1].elements;
        starts[c].elements = static_cast<uint32_t>(at);
        if (next < taken.size() && taken[next].first == c) {
            // The child replaces the cell's list; it holds no motion itself.
            flatElements[at++] = taken[next++].second;
            if (motionCells) motionCells[c >> 6] &= ~(uint64_t{1} << (c & 63));
            if (!childCells) childCells = std::make_unique<uint64_t[]>(bitWords());
            setBit(childCells.get(), c);
            continue;
        }
        for (uint32_t e = first; e < last; ++e) flatElements[at++] = flatElements[e];
    }
    starts[cellCount].elements = static_cast<uint32_t>(at);
    flatCount = at;
}

// Pack lanes are handed out pool by pool in the store's order, where
// neighbouring triangles of a mesh sit next to each other, so the triangles
// of a cell share few packs; triangles from elsewhere (grids over lists) get
// theirs in the order they are first met.
class Grid::PackSlots {
public:
    void addPool(const BlockPoolT<IntersectTriangle>& pool) {
        pool.forEachBlock([&](const IntersectTriangle* first, uint64_t n) {
            // Elements are met as Intersectable pointers: their addresses.
            ranges.push_back(Range{reinterpret_cast<uintptr_t>(static_cast<const Intersectable*>(first)), first, n, next});
            next += n;
        });
    }
    // Call once the pools are added.
    void seal() {
        std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.address < b.address; });
    }
    // The slot of `triangle`, given a new one when it has none.
    uint64_t take(const IntersectTriangle* triangle) {
        if (const uint64_t slot = find(triangle); slot != kNone) return slot;
        const auto [where, added] = extra.emplace(triangle, next);
        if (added) {
            extraOrder.push_back(triangle);
            ++next;
        }
        return where->second;
    }
    // The slot of `triangle` (taken before).
    [[nodiscard]] uint64_t find(const IntersectTriangle* triangle) const {
        if (const uint64_t slot = findInPools(triangle, last); slot != kNone) return slot;
        return findTaken(triangle);
    }
    // The slot taken for a triangle from outside the pools, kNone before.
    [[nodiscard]] uint64_t findTaken(const IntersectTriangle* triangle) const {
        const auto found = extra.find(triangle);
        return found == extra.end() ? kNone : found->second;
    }
    // The slot of the pool triangle `element` is, kNone for an element
    // outside the pools: its address alone tells, without reading it. The
    // block found last is kept in `last` by the caller, so that threads can
    // look up at once.
    [[nodiscard]] uint64_t findInPools(const Intersectable* element, size_t& last) const {
        const uintptr_t address = reinterpret_cast<uintptr_t>(element);
        // A cell's triangles mostly lie in one block: the last one found is
        // tried first.
        if (last < ranges.size()) {
            if (const uint64_t slot = inRange(ranges[last], address); slot != kNone) return slot;
        }
        auto above = std::upper_bound(ranges.begin(), ranges.end(), address,
                                      [](uintptr_t a, const Range& r) { return a < r.address; });
        if (above != ranges.begin()) {
            const size_t at = static_cast<size_t>(above - ranges.begin()) - 1;
            if (const uint64_t slot = inRange(ranges[at], address); slot != kNone) {
                last = at;
                return slot;
            }
        }
        return kNone;
    }
    [[nodiscard]] uint64_t size() const { return next; }
    // Where the element of every slot lies.
    void fillSources(LaneSources& sources) const {
        std::vector<Range> bySlot = ranges;
        std::sort(bySlot.begin(), bySlot.end(), [](const Range& a, const Range& b) { return a.slot < b.slot; });
        for (const Range& r : bySlot) sources.addRun(r.first, r.count);
        for (const IntersectTriangle* triangle : extraOrder) sources.addSingle(triangle);
    }
    // Calls f(slot, triangle) for every slot, the blocks' slots in pieces
    // on up to `threads` threads.
    template <typename F>
    void forEach(uint32_t threads, F&& f) const {
        constexpr uint64_t kPiece = 16384;
        std::vector<Range> pieces;
        for (const Range& r : ranges)
            for (uint64_t k = 0; k < r.count; k += kPiece)
                pieces.push_back(Range{0, r.first + k, std::min(kPiece, r.count - k), r.slot + k});
        parallelFor(pieces.size(), threads, [&](size_t n) {
            const Range& r = pieces[n];
            for (uint64_t k = 0; k < r.count; ++k) f(r.slot + k, r.first + k);
        });
        for (const IntersectTriangle* triangle : extraOrder) f(extra.at(triangle), triangle);
    }

    static constexpr uint64_t kNone = ~uint64_t{0};

private:
    struct Range {
        uintptr_t address;
        const IntersectTriangle* first;
        uint64_t count;
        uint64_t slot;
    };
    [[nodiscard]] static uint64_t inRange(const Range& r, uintptr_t address) {
        if (address < r.address) return kNone;
        const uint64_t offset = (address - r.address) / sizeof(IntersectTriangle);
        return offset < r.count ? r.slot + offset : kNone;
    }
    mutable size_t last = 0; // for the calls on the packing's own thread
    std::vector<Range> ranges;
    std::unordered_map<const IntersectTriangle*, uint64_t> extra;
    std::vector<const IntersectTriangle*> extraOrder;
    uint64_t next = 0;
};

void Grid::collectSlots(PackSlots& slots, uint32_t threads) {
    // Level by level of child grids, each level's grids at once: a chain of
    // child grids would otherwise run on one thread.
    std::vector<std::vector<Grid*>> levels{{this}};
    findSlots(slots, threads);
    for (;;) {
        std::vector<Grid*> next;
        for (const Grid* grid : levels.back())
            for (const std::unique_ptr<Grid>& child : grid->children) next.push_back(child.get());
        if (next.empty()) break;
        parallelFor(next.size(), threads, [&](size_t n) { next[n]->findSlots(slots, 1); });
        levels.push_back(std::move(next));
    }
    // Each grid's count takes in its child grids', the deepest first.
    for (auto level = levels.rbegin(); level != levels.rend(); ++level)
        for (Grid* grid : *level)
            for (const std::unique_ptr<Grid>& child : grid->children) grid->packing->missing += child->packing->missing;
    takeSlots(slots);
}

// A slot past 32 bits is cut short here, but packing refuses so many before
// reading any.
namespace {
constexpr uint32_t kNoSlotYet = UINT32_MAX;
}

void Grid::findSlots(const PackSlots& slots, uint32_t threads) {
    packing = std::make_unique<PackScratch>();
    packing->types = makeLargeArray<int8_t>(flatCount);
    packing->slots = makeLargeArray<uint32_t>(flatCount);
    int8_t* const packTypes = packing->types.get();
    uint32_t* const packSlotOf = packing->slots.get();
    // Lookups only: a triangle's slot does not depend on the order they are
    // made in.
    constexpr uint64_t kPiece = 65536;
    std::vector<uint64_t> missing((flatCount + kPiece - 1) / kPiece, 0);
    parallelFor(missing.size(), threads, [&](size_t n) {
        uint64_t without = 0; // stored at the end: neighbouring counts share cache lines
        size_t hint = 0;
        const uint64_t end = std::min(flatCount, (n + 1) * kPiece);
        for (uint64_t e = n * kPiece; e < end; ++e) {
            Intersectable* element = flatElements[e];
            // Most elements are the pools' triangles: known by their
            // addresses, so the elements themselves are not read.
            uint64_t slot = usesSSE() ? slots.findInPools(element, hint) : PackSlots::kNone;
            int type = TypeTriangle;
            if (slot == PackSlots::kNone) {
                type = element->getType();
                if (type == TypeTriangle && usesSSE()) {
                    slot = slots.findTaken(static_cast<const IntersectTriangle*>(element));
                    if (slot == PackSlots::kNone) ++without;
                }
            }
            packTypes[e] = static_cast<int8_t>(type);
            packSlotOf[e] = slot == PackSlots::kNone ? kNoSlotYet : static_cast<uint32_t>(slot);
        }
        missing[n] = without;
    });
    for (const uint64_t m : missing) packing->missing += m;
}

void Grid::takeSlots(PackSlots& slots) {
    if (!packing || packing->missing == 0) return;
    const int8_t* const packTypes = packing->types.get();
    uint32_t* const packSlotOf = packing->slots.get();
    for (uint64_t e = 0; e < flatCount; ++e) {
        if (packTypes[e] == TypeTriangle && usesSSE() && packSlotOf[e] == kNoSlotYet)
            packSlotOf[e] = static_cast<uint32_t>(slots.take(static_cast<const IntersectTriangle*>(flatElements[e])));
        if (packTypes[e] == TypeGrid) static_cast<Grid*>(flatElements[e])->takeSlots(slots);
    }
}

namespace {

// The bounds of the lanes of `laneMask` in `lanes`, padded by a thousandth of
// their largest extent and 1e-5 of their largest coordinate: well beyond the
// rounding of the lane test, so a ray that misses them cannot hit a lane.
// Non-finite corners (never hit) give bounds every ray may meet.
PackBounds paddedLaneBounds(const TriangleLanes& lanes, uint32_t laneMask) {
    const auto& rows = lanes.rows;
    float lo[3];
    float hi[3];
    float extent = 0.0f;
    float magnitude = 0.0f;
#if defined(__SSE2__)
    // The four lanes at once: each lane's corners in the same order, a NaN
    // never taken (as std::min and std::max leave it), and the lanes' own
    // extremes then met in any order, which changes no value.
    const __m128i bits = _mm_and_si128(_mm_set1_epi32(static_cast<int>(laneMask)), _mm_set_epi32(8, 4, 2, 1));
    const __m128 used = _mm_castsi128_ps(_mm_cmpgt_epi32(bits, _mm_setzero_si128()));
    const __m128 infinity = _mm_set1_ps(INFINITY);
    const __m128 negative = _mm_set1_ps(-INFINITY);
    const auto across = [](__m128 v, bool lowest) {
        const __m128 half = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2));
        v = lowest ? _mm_min_ps(half, v) : _mm_max_ps(half, v);
        const __m128 quarter = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
        return _mm_cvtss_f32(lowest ? _mm_min_ps(quarter, v) : _mm_max_ps(quarter, v));
    };
#endif
    for (int a = 0; a < 3; ++a) {
#if defined(__SSE2__)
        const __m128 corner = _mm_load_ps(rows[a]);
        const __m128 second = _mm_add_ps(corner, _mm_load_ps(rows[3 + a]));
        const __m128 third = _mm_add_ps(corner, _mm_load_ps(rows[6 + a]));
        const __m128 low = _mm_min_ps(third, _mm_min_ps(second, _mm_min_ps(corner, infinity)));
        const __m128 high = _mm_max_ps(third, _mm_max_ps(second, _mm_max_ps(corner, negative)));
        lo[a] = across(_mm_or_ps(_mm_and_ps(used, low), _mm_andnot_ps(used, infinity)), true);
        hi[a] = across(_mm_or_ps(_mm_and_ps(used, high), _mm_andnot_ps(used, negative)), false);
#else
        lo[a] = INFINITY;
        hi[a] = -INFINITY;
        for (int lane = 0; lane < 4; ++lane) {
            if (!((laneMask >> lane) & 1u)) continue;
            const float corner = rows[a][lane];
            for (const float v : {corner, corner + rows[3 + a][lane], corner + rows[6 + a][lane]}) {
                lo[a] = std::min(lo[a], v);
                hi[a] = std::max(hi[a], v);
            }
        }
#endif
        extent = std::max(extent, hi[a] - lo[a]);
        magnitude = std::max(magnitude, std::max(std::fabs(lo[a]), std::fabs(hi[a])));
    }
    const float pad = 1e-3f * extent + 1e-5f * magnitude + 1e-20f;
    PackBounds bounds;
    for (int a = 0; a < 3; ++a) {
        const bool finite = std::isfinite(lo[a]) && std::isfinite(hi[a]) && std::isfinite(pad);
        bounds.lo[a] = finite ? lo[a] - pad : -INFINITY;
        bounds.hi[a] = finite ? hi[a] + pad : INFINITY;
    }
    return bounds;
}

// The flags a pack keeps for a lane: its instance's, which the walk tests
// without reading the instance.
uint32_t packedFlags(const IntersectTriangle& triangle) {
    return triangle.instance ? triangle.instance->renderFlags.flags : 0;
}

} // namespace

void Grid::makeAllReferences(const PackTable* table, const PackBounds* packBounds) {
    // Every grid's references are its own: the child grids' (at any depth)
    // each as one job, the largest first, then this grid's on the threads.
    std::vector<Grid*> below;
    for (const std::unique_ptr<Grid>& child : children) below.push_back(child.get());
    for (size_t n = 0; n < below.size(); ++n)
        for (const std::unique_ptr<Grid>& child : below[n]->children) below.push_back(child.get());
    std::stable_sort(below.begin(), below.end(),
                     [](const Grid* a, const Grid* b) { return a->flatCount > b->flatCount; });
    parallelFor(below.size(), buildThreads, [&](size_t n) { below[n]->makeReferences(table, packBounds, 1); });
    makeReferences(table, packBounds, buildThreads);
}

void Grid::makeReferences(const PackTable* table, const PackBounds* packBounds, uint32_t threads) {
    if (!usesSSE() || cellCount == 0) {
        packing.reset();
        return;
    }
    packs = table;
    // The cells in runs, each run's references and elements worked out on
    // its own and written from offsets found from the runs before it, so
    // the result is the one cell-by-cell order gives.
    constexpr uint64_t kRunCells = 8192;
    const uint64_t runCount = (cellCount + kRunCells - 1) / kRunCells;
    struct Run {
        uint64_t references = 0;
        uint64_t plain = 0;
        uint64_t refStart = 0;
        uint64_t elementStart = 0;
        uint32_t endElement = 0; // the next run's first element before the rewrite
        float frameLo[3] = {INFINITY, INFINITY, INFINITY};
        float frameHi[3] = {-INFINITY, -INFINITY, -INFINITY};
    };
    std::vector<Run> runs(runCount);
    // Step 1: the sizes, from each plain triangle's slot (below 2^30). Runs of a cell's
    // triangles in one pack with rising lanes share a reference. The frame
    // the references' bounds are coded in spans their packs' bounds, which
    // hold every reference's own.
    const int8_t* const packTypes = packing->types.get();
    const uint32_t* const slotOf = packing->slots.get();
    parallelFor(runCount, threads, [&](size_t n) {
        Run run; // stored at the end: neighbouring runs share cache lines
        const uint64_t end = std::min(cellCount, (n + 1) * kRunCells);
        run.endElement = starts[end].elements;
        for (uint64_t c = n * kRunCells; c < end; ++c) {
            uint32_t lastSlot = UINT32_MAX;
            for (uint32_t e = starts[c].elements; e < starts[c + 1].elements; ++e) {
                if (packTypes[e] != TypeTriangle) continue;
                const uint32_t slot = slotOf[e];
                ++run.plain;
                if ((slot >> 2) != (lastSlot >> 2) || slot <= lastSlot) {
                    ++run.references;
                    const PackBounds& bounds = packBounds[slot >> 2];
                    for (int a = 0; a < 3; ++a) {
                        run.frameLo[a] = std::min(run.frameLo[a], bounds.lo[a]);
                        run.frameHi[a] = std::max(run.frameHi[a], bounds.hi[a]);
                    }
                }
                lastSlot = slot;
            }
        }
        runs[n] = run;
    });
    float frameLo[3] = {INFINITY, INFINITY, INFINITY};
    float frameHi[3] = {-INFINITY, -INFINITY, -INFINITY};
    uint64_t references = 0;
    uint64_t others = 0;
    for (uint64_t n = 0; n < runCount; ++n) {
        Run& run = runs[n];
        const uint64_t first = starts[std::min(cellCount, n * kRunCells)].elements;
        run.refStart = references;
        run.elementStart = others;
        references += run.references;
        others += run.endElement - first - run.plain;
        for (int a = 0; a < 3; ++a) {
            frameLo[a] = std::min(frameLo[a], run.frameLo[a]);
            frameHi[a] = std::max(frameHi[a], run.frameHi[a]);
        }
    }
    // Step 2: references and the other elements, each written once in place.
    // The cells' references follow one another without gaps: a cell's
    // first block may end the previous cell's references (two runs may
    // share a block: each writes only its own lanes).
    refBlocks = makeLargeArray<ReferenceBlock>((references + 3) / 4);
    const auto refAtSlot = [&](uint64_t r) -> uint32_t& { return refBlocks[r / 4].refs[r & 3]; };
    LargeArray<Intersectable*> flat = makeLargeArray<Intersectable*>(others);
    refFrame = makeBoundsFrame(frameLo, frameHi);
    const BoundsCoding coding(refFrame);
    parallelFor(runCount, threads, [&](size_t n) {
        const Run& run = runs[n];
        uint64_t at = run.elementStart;
        uint64_t refAt = run.refStart;
        const uint64_t end = std::min(cellCount, (n + 1) * kRunCells);
        for (uint64_t c = n * kRunCells; c < end; ++c) {
            const uint32_t first = starts[c].elements;
            const uint32_t last = c + 1 == end ? run.endElement : starts[c + 1].elements;
            starts[c].elements = static_cast<uint32_t>(at);
            starts[c].packs = static_cast<uint32_t>(refAt);
            uint32_t lastSlot = UINT32_MAX;
            for (uint32_t e = first; e < last; ++e) {
                if (packTypes[e] != TypeTriangle) continue;
                const uint32_t slot = slotOf[e];
                if ((slot >> 2) != (lastSlot >> 2) || slot <= lastSlot) refAtSlot(refAt++) = (slot >> 2) << 4;
                refAtSlot(refAt - 1) |= 1u << (slot & 3);
                lastSlot = slot;
            }
            for (uint64_t r = starts[c].packs; r < refAt; ++r) {
                const uint32_t reference = refAtSlot(r);
                // A reference to all four lanes has its pack's bounds, already
                // worked out; the pack's geometry is read only for the others.
                const uint32_t pack = packOf(reference);
                const PackBounds bounds = lanesOf(reference) == 0xFu
                                              ? packBounds[pack]
                                              : paddedLaneBounds(table->packs[pack].lanes, lanesOf(reference));
                encodeReferenceBounds(coding, bounds, refBlocks[r / 4], static_cast<int>(r & 3));
            }
            for (uint32_t e = first; e < last; ++e) {
                if (packTypes[e] == TypeTriangle) continue;
                flat[at++] = flatElements[e];
            }
        }
    });
    starts[cellCount].elements = static_cast<uint32_t>(others);
    starts[cellCount].packs = static_cast<uint32_t>(references);
    packRefCount = references;
    const uint64_t blockCount = (references + 3) / 4;
    decodedBlocks = makeLargeArray<DecodedReferenceBlock>(blockCount + kDecodedPadding);
    for (uint64_t b = blockCount; b < blockCount + kDecodedPadding; ++b) decodedBlocks[b] = DecodedReferenceBlock{};
    constexpr uint64_t kDecodeBlocks = 16384;
    parallelFor((blockCount + kDecodeBlocks - 1) / kDecodeBlocks, threads, [&](size_t n) {
        const uint64_t end = std::min(blockCount, (n + 1) * kDecodeBlocks);
        for (uint64_t b = n * kDecodeBlocks; b < end; ++b) decodedBlocks[b] = decodeReferenceBlock(refFrame, refBlocks[b]);
    });
    packing.reset();
    setElements(std::move(flat), others);
    indexOccupiedCells();
    if (occupiedStarts) starts.reset();
}

void Grid::restoreStarts() {
    if (starts || cellCount == 0) return;
    LargeArray<CellStart> full = makeLargeArray<CellStart>(cellCount + 1);
    for (uint64_t c = 0; c < cellCount; ++c) full[c] = cellBounds(c).first;
    full[cellCount] = occupiedStarts[occupiedCount];
    starts = std::move(full);
    // The steps that restore the table change the cells: the walk reads the
    // table from now on, until packing indexes the occupied cells again.
    occupiedBefore.reset();
    occupiedStarts.reset();
    occupiedCount = 0;
}

void Grid::indexOccupiedCells() {
    occupiedBefore.reset();
    occupiedStarts.reset();
    occupiedCount = 0;
    if (cellCount == 0) return;
    const uint64_t words = bitWords();
    std::unique_ptr<uint32_t[]> before(new uint32_t[words]);
    uint64_t count = 0;
    for (uint64_t w = 0; w < words; ++w) {
        before[w] = static_cast<uint32_t>(count);
        count += static_cast<uint64_t>(std::popcount(occupancy[w]));
    }
    std::unique_ptr<CellStart[]> compact(new CellStart[count + 1]);
    uint64_t r = 0;
    for (uint64_t c = 0; c < cellCount; ++c) {
        const bool full = occupied(c);
        // The index gives a cell's end as the next occupied cell's start.
        const bool empty = starts[c].elements == starts[c + 1].elements && starts[c].packs == starts[c + 1].packs;
        if (!full && !empty) return;
        if (full) compact[r++] = starts[c];
    }
    compact[count] = starts[cellCount];
    occupiedBefore = std::move(before);
    occupiedStarts = std::move(compact);
    occupiedCount = count;
}

void Grid::refreshPackedFlags() {
    if (!ownPacks) return;
    PackTable& table = *ownPacks;
    for (uint64_t slot = 0; slot < table.count * 4; ++slot) {
        // Unused lanes (of the last pack) have no element.
        const IntersectTriangle* triangle = table.sources[slot];
        if (!triangle) continue;
        table.packs[slot >> 2].laneFlags[slot & 3] = packedFlags(*triangle);
    }
}

void Grid::packSSE() {
    if (cellCount == 0 || !usesSSE() || packs) return;
    PackSlots slots;
    if (orderStore) {
        slots.addPool(orderStore->getTriangles());
        if (orderUndisplaced) slots.addPool(orderStore->getUndisplacedTriangles());
    }
    slots.seal();
    collectSlots(slots, buildThreads);
    // A reference keeps a pack index in 28 bits.
    constexpr uint64_t kMaxSlots = uint64_t{1} << 30;
    if (slots.size() >= kMaxSlots) {
        printMessage(ERROR, kChannelGeometry, "Too many triangles to pack in one grid, tested one by one (%llu)\n",
                     static_cast<unsigned long long>(slots.size()));
        return;
    }

    // Every pack is written once in its place; the arrays come zeroed, so
    // unused lanes are zero.
    auto table = std::make_unique<PackTable>();
    table->count = (slots.size() + 3) / 4;
    if (table->count > 0) {
        // The array comes zeroed: unused lanes are zero.
        table->packs = makeLargeArray<StoredPack>(table->count);
        slots.forEach(buildThreads, [&](uint64_t slot, const IntersectTriangle* triangle) {
            StoredPack& pack = table->packs[slot >> 2];
            setTriangleLane(pack.lanes.rows, static_cast<int>(slot & 3), *triangle);
            pack.laneFlags[slot & 3] = packedFlags(*triangle);
        });
    }
    slots.fillSources(table->sources);
    // Each pack's padded bounds, for the frames of the grids' reference bounds.
    LargeArray<PackBounds> packBounds = makeLargeArray<PackBounds>(table->count);
    constexpr uint64_t kPiece = 16384;
    parallelFor((table->count + kPiece - 1) / kPiece, buildThreads, [&](size_t n) {
        const uint64_t end = std::min(table->count, (n + 1) * kPiece);
        for (uint64_t p = n * kPiece; p < end; ++p) {
            // Only the last pack has unused lanes.
            const uint64_t lanesUsed = std::min<uint64_t>(4, slots.size() - 4 * p);
            const uint32_t used = (1u << lanesUsed) - 1u;
            packBounds[p] = paddedLaneBounds(table->packs[p].lanes, used);
        }
    });
    ownPacks = std::move(table);
    makeAllReferences(ownPacks.get(), packBounds.get());
}

std::unique_ptr<Grid> Grid::cloneUndisplacedGrid(uint32_t threads) {
    std::unique_ptr<Grid> clone(new Grid(density, threshold, depth, maxDepth, usesSSE()));
    clone->buildThreads = std::max(threads, 1u);
    if (!store) {
        clone->build(0, box);
        return clone;
    }
    clone->build(store->getMainElementCount(), store->undisplacedBounds);
    clone->orderStore = store.get();
    clone->orderUndisplaced = true;
    ElementList all(store->getTriangles().size() + store->getMotionSteps().size() + store->getCurves().size() +
                    store->getUndisplacedTriangles().size() + store->getInstanceElements().size());
    all.append(store->getTriangles(), clone->buildThreads);
    all.append(store->getMotionSteps(), clone->buildThreads);
    all.append(store->getCurves(), clone->buildThreads);
    all.append(store->getUndisplacedTriangles(), clone->buildThreads);
    store->getInstanceElements().forEach([&](IntersectInstanceGrid& element) {
        const auto found = store->undisplacedOf.find(&element);
        all.push(found != store->undisplacedOf.end() ? found->second : &element);
    });
    clone->insertAll(all.span(), threads);
    clone->reportSkipped();
    return clone;
}

int Grid::getPrimitiveCount() const {
    return store ? static_cast<int>(std::min<uint64_t>(store->getPrimitiveCount(), INT_MAX)) : 0;
}

int Grid::getMemoryUsage() const {
    long long sum = static_cast<long long>(sizeof(Grid));
    for (uint64_t c = 0; c < cellCount; ++c) sum += cellView(c).getMemoryUsage();
    return clampToInt(sum);
}

uint64_t Grid::getHeldBytes() const {
    uint64_t sum = sizeof(Grid);
    if (cellCount > 0) {
        if (starts) sum += (cellCount + 1) * sizeof(CellStart);
        const uint64_t bitmaps = 1 + (motionCells ? 1 : 0) + (visitedCells ? 1 : 0) + (childCells ? 1 : 0);
        sum += bitmaps * bitWords() * sizeof(uint64_t);
    }
    // The element list's whole block: subdivide compacts it in place.
    if (flatElements) sum += flatElements.get_deleter().bytes;
    sum += (packRefCount + 3) / 4 * (sizeof(ReferenceBlock) + sizeof(DecodedReferenceBlock));
    if (decodedBlocks) sum += kDecodedPadding * sizeof(DecodedReferenceBlock);
    if (occupiedStarts) sum += bitWords() * sizeof(uint32_t) + (occupiedCount + 1) * sizeof(CellStart);
    if (ownPacks) sum += sizeof(PackTable) + ownPacks->count * sizeof(StoredPack) + ownPacks->sources.getHeldBytes();
    sum += children.capacity() * sizeof(std::unique_ptr<Grid>);
    for (const auto& child : children) sum += child->getHeldBytes();
    if (store) sum += store->getHeldBytes();
    return sum;
}

bool Grid::anyCellOccupied(const BBox& region) const {
    if (cellCount == 0) return false;
    int32_t lo[3];
    int32_t hi[3];
    cellRange(region, lo, hi);
    for (int32_t i = lo[0]; i <= hi[0]; ++i)
        for (int32_t j = lo[1]; j <= hi[1]; ++j)
            for (int32_t k = lo[2]; k <= hi[2]; ++k)
                if (occupied(cellIndex(i, j, k))) return true;
    return false;
}

void Grid::printStatistics() const {
    // A pass over every cell: only when the lines are shown.
    if (cellCount == 0 || !(MessageLog::instance().channelMask(kChannelGeometry) & VERBOSE)) return;
    uint64_t occupiedCells = 0;
    uint64_t sum = 0;
    uint64_t most = 0;
    for (uint64_t c = 0; c < cellCount; ++c) {
        const uint64_t n = cellSizeOf(c);
        if (n > 0) ++occupiedCells;
        sum += n;
        most = std::max(most, n);
    }
    printMessage(VERBOSE, kChannelGeometry, "Number of voxels                    : %d", static_cast<int>(cellCount));
    printMessage(VERBOSE, kChannelGeometry, "Number of occupied voxels           : %d", static_cast<int>(occupiedCells));
    printMessage(VERBOSE, kChannelGeometry, "Average elements per voxel          : %f",
                 static_cast<double>(sum) / static_cast<double>(cellCount));
    printMessage(VERBOSE, kChannelGeometry, "Average elements per occupied voxel : %f",
                 occupiedCells ? static_cast<double>(sum) / static_cast<double>(occupiedCells) : 0.0);
    printMessage(VERBOSE, kChannelGeometry, "Max elements in a voxel             : %d", static_cast<int>(most));
}

void Grid::reportSkipped() const {
    if (skipped == 0) return;
    printMessage(WARNING, kChannelGeometry, "%llu elements with non-finite bounds were left out of the grid",
                 static_cast<unsigned long long>(skipped));
}

} // namespace kx
