/*
 * Finds which mesh triangle covers a point in UV space. The UVLookup constructor classifies the
 * triangles of each instance against the UV range and search region, inserts the useful ones into
 * a quadtree, then builds it. Queries go through findTriangle, which tries the caller's cached
 * triangle, then the tree by point, then optionally by footprint box. Bounds must be set before
 * inserting, and inserting must end before the build. Each entry shares its index with its
 * transformed corners, and the tree nodes hold only these indices.
 */
#include "raytrace/UVLookup.h"

#include "core/Benchmark.h"
#include "core/Log.h"
#include "core/ParallelFor.h"
#include "raytrace/DisplacementMethod.h"
#include "raytrace/UVTriangleWeights.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/UVTransform.h"
#include "shading/interfaces/MaterialInterface.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace kx {

namespace {

constexpr int kChannel = 6;
// Slack in UV units, so rounding at a border does not push a corner outside.
constexpr float kOutcodeTolerance = 1e-5f;
// Leaves hold fewer references than this unless subdivision stops paying.
constexpr size_t kLeafReferences = 32;

const BenchmarkId kSearchCreation = registerBenchmark("Mesh Search Creation");

// Twice the signed area spanned by the two vectors, positive when b lies counter-clockwise of a.
float cross(const Vec2<float>& a, const Vec2<float>& b) { return a.x * b.y - a.y * b.x; }

// Tells whether p lies on the same side of edge y-z as the opposite corner x, or on the edge
// itself. With y (0,0), z (1,0) and x (0,1), r is 1; a point (0.2,-0.1) gives -0.1, so the product
// is negative and p is outside. When x lies on the edge line there is no inner side and the answer
// is false.
bool sameSideOfEdge(const Vec2<float>& p, const Vec2<float>& x, const Vec2<float>& y, const Vec2<float>& z) {
    const Vec2<float> edge = z - y;
    const float r = cross(edge, x - y);
    if (r == 0.0f) return false;
    return cross(edge, p - y) * r >= 0.0f;
}

// Both ends count as inside, so a point on the border between two cells belongs to both.
bool inClosedBox(const Vec2<float>& p, const Vec2<float>& lo, const Vec2<float>& hi) {
    return lo.x <= p.x && p.x <= hi.x && lo.y <= p.y && p.y <= hi.y;
}

void triangleBounds(const Vec2<float>& a, const Vec2<float>& b, const Vec2<float>& c, Vec2<float>& lo,
                    Vec2<float>& hi) {
    lo = Vec2<float>(std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}));
    hi = Vec2<float>(std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}));
}

// Works on the stored UVs before any UVTransform, and reads a negative set as set 0. Zero means
// the triangle has no area in UV space.
float rawUVCross(const Triangle& t, int32_t set) {
    const auto s = static_cast<uint64_t>(std::max(set, 0));
    const Vec2<float> uv0 = t.getUV(0, s);
    return cross(t.getUV(1, s) - uv0, t.getUV(2, s) - uv0);
}

bool uvTriangleIsCounterClockwise(const Triangle& t, int32_t set) { return rawUVCross(t, set) > 0.0f; }

// Packs the sides of the box that uv lies beyond into bits: 1 left, 2 right, 4 below, 8 above, 0
// inside. For a box from (0,0) of size (1,1), the point (1.2,-0.5) gives 2 | 4 = 6. A bit shared
// by all corners of a triangle proves that the triangle misses the box.
int outcode(const Vec2<float>& uv, const Vec2<float>& min, const Vec2<float>& size) {
    int code = 0;
    if (uv.x < min.x - kOutcodeTolerance) code |= 1;
    else if (uv.x > min.x + size.x + kOutcodeTolerance) code |= 2;
    if (uv.y < min.y - kOutcodeTolerance) code |= 4;
    else if (uv.y > min.y + size.y + kOutcodeTolerance) code |= 8;
    return code;
}

} // namespace

Vec2<float> UVTriangleEntry::getUV(unsigned corner) const {
    const Vec2<float>& uv = triangle->getUV(corner, static_cast<uint64_t>(std::max(bakeUVSet, 0)));
    return uvTransform ? uvTransform->transformUV(uv) : uv;
}

// The bounding box rejects most distant points cheaply before the three edge tests. Points on an
// edge count as inside, and a triangle without area contains nothing.
bool pointInUVTriangle(const Vec2<float>& p, const Vec2<float>& a, const Vec2<float>& b, const Vec2<float>& c) {
    Vec2<float> lo;
    Vec2<float> hi;
    triangleBounds(a, b, c, lo, hi);
    if (!inClosedBox(p, lo, hi)) return false;
    return sameSideOfEdge(p, a, b, c) && sameSideOfEdge(p, b, a, c) && sameSideOfEdge(p, c, a, b);
}

// Solves p1 + s/d * a = q1 + t/d * b and checks that both fractions lie in 0..1 without dividing,
// by comparing s and t with the span between 0 and d. For (0,0)-(2,0) against (1,-1)-(1,1), d is
// -4 and s and t are both -2, so they cross halfway along each. Touching ends count as crossing.
bool segmentsIntersect2D(const Vec2<float>& p1, const Vec2<float>& p2, const Vec2<float>& q1, const Vec2<float>& q2) {
    const Vec2<float> a = p2 - p1;
    const Vec2<float> b = q2 - q1;
    const Vec2<float> c = q1 - p1;
    const float d = cross(b, a);
    // Parallel segments stop here, so collinear ones report no crossing even where they overlap.
    if (std::abs(d) < 1e-9f) return false;
    const float s = cross(b, c);
    const float t = cross(a, c);
    const float lo = std::min(0.0f, d);
    const float hi = std::max(0.0f, d);
    return lo <= s && s <= hi && lo <= t && t <= hi;
}

// True when a triangle corner lies in the box or an edge of one crosses an edge of the other. A
// triangle that surrounds the box without touching its edges gives false, which is why split also
// asks uvBoxInsideTriangle.
bool uvTriangleOverlapsBox(const Vec2<float>& boxMin, const Vec2<float>& boxMax, const Vec2<float>& t0,
                           const Vec2<float>& t1, const Vec2<float>& t2) {
    const Vec2<float> corners[3] = {t0, t1, t2};
    for (const Vec2<float>& t : corners) {
        // Half-open, so a corner on the maximum side is left to the edge tests below.
        if (boxMin.x <= t.x && t.x < boxMax.x && boxMin.y <= t.y && t.y < boxMax.y) return true;
    }
    const Vec2<float> b00 = boxMin;
    const Vec2<float> b10(boxMax.x, boxMin.y);
    const Vec2<float> b01(boxMin.x, boxMax.y);
    const Vec2<float> b11 = boxMax;
    const Vec2<float> boxEdges[4][2] = {{b00, b10}, {b00, b01}, {b10, b11}, {b01, b11}};
    const Vec2<float> triEdges[3][2] = {{t0, t1}, {t1, t2}, {t0, t2}};
    for (const auto& te : triEdges) {
        for (const auto& be : boxEdges) {
            if (segmentsIntersect2D(te[0], te[1], be[0], be[1])) return true;
        }
    }
    return false;
}

// Testing the four corners is enough, because a triangle is convex and so contains everything
// between them.
bool uvBoxInsideTriangle(const Vec2<float>& boxMin, const Vec2<float>& boxMax, const Vec2<float>& t0,
                         const Vec2<float>& t1, const Vec2<float>& t2) {
    return pointInUVTriangle(boxMin, t0, t1, t2) && pointInUVTriangle(Vec2<float>(boxMax.x, boxMin.y), t0, t1, t2) &&
           pointInUVTriangle(Vec2<float>(boxMin.x, boxMax.y), t0, t1, t2) && pointInUVTriangle(boxMax, t0, t1, t2);
}

// One quadtree cell. It is a leaf while children is null; its lists then hold indices into entries
// and corners, list 0 for the preferred winding and list 1 for the other. A split cell has four
// children and empty lists.
struct UVTriangleTree::Node {
    Vec2<float> min;
    Vec2<float> max;
    std::unique_ptr<Node[]> children;
    std::vector<uint32_t> lists[2];
};

// Constructor and destructor are defined below Node because destroying the root needs its complete
// type.
UVTriangleTree::UVTriangleTree() = default;
UVTriangleTree::~UVTriangleTree() = default;

// Starts a new root, made square by extending the shorter side upwards: (0,0)-(2,1) becomes
// (0,0)-(2,2). The root counts as the first leaf, the base from which split keeps the leaf total.
void UVTriangleTree::setBounds(const Vec2<float>& min, const Vec2<float>& max) {
    root = std::make_unique<Node>();
    const float side = std::max(max.x - min.x, max.y - min.y);
    root->min = min;
    root->max = Vec2<float>(min.x + side, min.y + side);
    built.leaves = 1;
}

// Queues a triangle at the root without checking it against the bounds. It must run before build,
// since searches ignore the lists of a cell that has children. Entries without a triangle or
// without UV area are dropped silently and not counted.
void UVTriangleTree::insert(const UVTriangleEntry& entry, int list) {
    if (!root || !entry.triangle || rawUVCross(*entry.triangle, entry.bakeUVSet) == 0.0f) return;
    const int l = list == 0 ? 0 : 1;
    ++inserted[l];
    entries.push_back(entry);
    // The transformed corners are kept so that neither build nor queries repeat the UV transform.
    // Both arrays must grow together, as one index serves both.
    corners.push_back({entry.getUV(0), entry.getUV(1), entry.getUV(2)});
    root->lists[l].push_back(static_cast<uint32_t>(entries.size() - 1));
}

void UVTriangleTree::BuildCounts::add(const BuildCounts& other) {
    interior += other.interior;
    leaves += other.leaves;
    depth = std::max(depth, other.depth);
    // Sums references per depth for both lists; leaf and interior counts add up too, while depth
    // takes the deeper of the two.
    for (int l = 0; l < 2; ++l)
        for (int d = 0; d <= kMaxDepth; ++d) refsPerDepth[l][d] += other.refsPerDepth[l][d];
}

void UVTriangleTree::build(uint32_t threads) {
    if (!root) return;
    // The top levels on this thread, then the subtrees below them, which
    // share nothing but the entries they read, on the threads. Counts are
    // sums (and a maximum), so the tree and its counts are the same for any
    // thread count.
    constexpr int kSerialLevels = 2;
    // Each pending cell carries its depth. Two serial levels turn the root into at most 4 and then
    // 16 independent subtrees.
    std::vector<std::pair<Node*, int>> pending{{root.get(), 0}};
    for (int level = 0; level < kSerialLevels && !pending.empty(); ++level) {
        std::vector<std::pair<Node*, int>> next;
        for (const auto& [node, depth] : pending) {
            // A cell that stays a leaf has been counted by split and needs no further work.
            if (!split(*node, depth, built)) continue;
            for (int c = 0; c < 4; ++c) next.emplace_back(&node->children[c], depth + 1);
        }
        pending = std::move(next);
    }
    // Each task writes its own counts, so no locking is needed until they are merged afterwards.
    std::vector<BuildCounts> parts(pending.size());
    parallelFor(pending.size(), threads,
                [&](size_t n) { subdivide(*pending[n].first, pending[n].second, parts[n]); });
    for (const BuildCounts& part : parts) built.add(part);
}

void UVTriangleTree::countLeaf(const Node& cell, int depth, BuildCounts& counts) {
    counts.refsPerDepth[0][depth] += cell.lists[0].size();
    counts.refsPerDepth[1][depth] += cell.lists[1].size();
}

void UVTriangleTree::subdivide(Node& cell, int depth, BuildCounts& counts) const {
    if (!split(cell, depth, counts)) return;
    for (int c = 0; c < 4; ++c) subdivide(cell.children[c], depth + 1, counts);
}

// Tries to turn a leaf into four children and returns whether it did. References are first copied
// down, so a split that does not pay can be dropped with the parent's lists still intact. Whenever
// the cell stays a leaf, its references are counted at this depth.
bool UVTriangleTree::split(Node& cell, int depth, BuildCounts& counts) const {
    if (depth >= kMaxDepth || cell.lists[0].size() + cell.lists[1].size() < kLeafReferences) {
        countLeaf(cell, depth, counts);
        return false;
    }
    const Vec2<float> mid((cell.min.x + cell.max.x) * 0.5f, (cell.min.y + cell.max.y) * 0.5f);
    cell.children = std::make_unique<Node[]>(4);
    for (int i = 0; i < 4; ++i) {
        Node& child = cell.children[i];
        // Bit 0 of the index picks the right half and bit 1 the upper half, so child 3 is the
        // upper right quarter.
        child.min = Vec2<float>((i & 1) ? mid.x : cell.min.x, (i & 2) ? mid.y : cell.min.y);
        child.max = Vec2<float>((i & 1) ? cell.max.x : mid.x, (i & 2) ? cell.max.y : mid.y);
    }
    bool covered = false;
    for (int l = 0; l < 2 && !covered; ++l) {
        std::vector<uint32_t>& list = cell.lists[l];
        for (size_t k = 0; k < list.size(); ++k) {
            const uint32_t index = list[k];
            const auto& [t0, t1, t2] = corners[index];
            // A preferred-winding triangle over the whole cell answers every
            // query in it. A covering triangle of the other winding is handed
            // down like any other, so that neither it nor the triangles after
            // it go missing below this cell.
            if (l == 0 && uvBoxInsideTriangle(cell.min, cell.max, t0, t1, t2)) {
                // The cell is cut down to this single reference and becomes a leaf again; the
                // partly filled children are discarded below.
                list.assign(1, index);
                cell.lists[1].clear();
                covered = true;
                break;
            }
            Vec2<float> lo;
            Vec2<float> hi;
            triangleBounds(t0, t1, t2, lo, hi);
            for (int c = 0; c < 4; ++c) {
                Node& child = cell.children[c];
                // A cheap bounds check that spares most pairs the edge tests.
                if (lo.x > child.max.x || hi.x < child.min.x || lo.y > child.max.y || hi.y < child.min.y) continue;
                // The second test catches a triangle that encloses the child without crossing its
                // border.
                if (uvTriangleOverlapsBox(child.min, child.max, t0, t1, t2) ||
                    uvBoxInsideTriangle(child.min, child.max, t0, t1, t2)) {
                    child.lists[l].push_back(index);
                }
            }
        }
    }
    const size_t n = cell.lists[0].size() + cell.lists[1].size();
    size_t m = 0;
    for (int c = 0; c < 4; ++c) m += cell.children[c].lists[0].size() + cell.children[c].lists[1].size();
    // Gives up when the average child would keep over 90% of the parent's references. With n = 40
    // the limit is 36 per child: m = 150 averages 37.5 and stays a leaf, m = 100 averages 25 and
    // splits.
    if (covered || static_cast<float>(m) * 0.25f > static_cast<float>(n) * 0.9f) {
        cell.children.reset();
        countLeaf(cell, depth, counts);
        return false;
    }
    // The children hold the references now, so the parent's storage can go.
    cell.lists[0].clear();
    cell.lists[0].shrink_to_fit();
    cell.lists[1].clear();
    cell.lists[1].shrink_to_fit();
    counts.depth = std::max(counts.depth, depth + 1);
    ++counts.interior;
    // One leaf is replaced by four, a net gain of three.
    counts.leaves += 3;
    return true;
}

// Returns the index of a triangle containing p, or -1. A point on a shared border may lie in
// several children, so an empty result from one does not end the search.
int64_t UVTriangleTree::findPointIn(const Node& cell, const Vec2<float>& p) const {
    if (cell.children) {
        for (int c = 0; c < 4; ++c) {
            const Node& child = cell.children[c];
            if (!inClosedBox(p, child.min, child.max)) continue;
            if (const int64_t found = findPointIn(child, p); found >= 0) return found;
        }
        return -1;
    }
    // List 0 comes first, so within a leaf the preferred winding wins where triangles overlap.
    for (const std::vector<uint32_t>& list : cell.lists) {
        for (uint32_t index : list) {
            const auto& [a, b, c] = corners[index];
            if (pointInUVTriangle(p, a, b, c)) return index;
        }
    }
    return -1;
}

// Stops at the first triangle overlapping the box, in child and list order; it is not chosen by
// distance to the box centre. The result is untouched when nothing is found.
bool UVTriangleTree::findBoxIn(const Node& cell, const Vec2<float>& lo, const Vec2<float>& hi,
                               UVTriangleEntry& result) const {
    if (cell.children) {
        for (int c = 0; c < 4; ++c) {
            const Node& child = cell.children[c];
            if (child.min.x > hi.x || child.min.y > hi.y || child.max.x < lo.x || child.max.y < lo.y) continue;
            if (findBoxIn(child, lo, hi, result)) return true;
        }
        return false;
    }
    for (const std::vector<uint32_t>& list : cell.lists) {
        for (uint32_t index : list) {
            const auto& [a, b, c] = corners[index];
            if (uvTriangleOverlapsBox(lo, hi, a, b, c)) {
                result = entries[index];
                return true;
            }
        }
    }
    return false;
}

// Also hands back the transformed corners, so the caller can test the same triangle again without
// the tree.
bool UVTriangleTree::findPoint(const Vec2<float>& point, UVTriangleEntry& result,
                               std::array<Vec2<float>, 3>& cornersOut) const {
    const int64_t index = root ? findPointIn(*root, point) : -1;
    if (index < 0) return false;
    result = entries[static_cast<size_t>(index)];
    cornersOut = corners[static_cast<size_t>(index)];
    return true;
}

bool UVTriangleTree::findBox(const Vec2<float>& boxMin, const Vec2<float>& boxMax, UVTriangleEntry& result) const {
    return root && findBoxIn(*root, boxMin, boxMax, result);
}

void UVTriangleTree::printStatistics(int type) const {
    uint64_t r[2] = {0, 0};
    for (int l = 0; l < 2; ++l) {
        // The sum runs over leaf references, so a triangle lying in several leaves counts several
        // times; the inserted totals printed beside it count it once.
        for (int d = 0; d <= built.depth && d <= kMaxDepth; ++d) r[l] += built.refsPerDepth[l][d];
    }
    const uint64_t n = entries.size();
    printMessage(type, kChannel, "Depth:        %d", built.depth);
    printMessage(type, kChannel, "Tree nodes:       %d", built.interior);
    printMessage(type, kChannel, "Leafs:        %d", built.leaves);
    // The shift by 20 divides by 2^20 and rounds down, so small trees print 0.
    printMessage(type, kChannel, "Elements mem: %dMB (%dMB)", static_cast<int>(((r[0] + r[1] + 12 * n) * 4) >> 20),
                 static_cast<int>((n * 48) >> 20));
    printMessage(type, kChannel, "Tree mem:     %dMB",
                 static_cast<int>((static_cast<uint64_t>(built.interior + built.leaves) * 88) >> 20));
    printMessage(type, kChannel, "Elements(0):  %d (%d)", static_cast<int>(r[0]), inserted[0]);
    printMessage(type, kChannel, "Elements(1):  %d (%d)", static_cast<int>(r[1]), inserted[1]);
    const float leaves = static_cast<float>(built.leaves);
    printMessage(type, kChannel, "Elements(0) per leaf: %.3f", static_cast<double>(static_cast<float>(r[0]) / leaves));
    printMessage(type, kChannel, "Elements(1) per leaf: %.3f", static_cast<double>(static_cast<float>(r[1]) / leaves));
    for (int d = 0; d <= kMaxDepth; ++d) {
        printMessage(type, kChannel, "Elements(0 / 1) at depth %d: %" PRIu64 "\t\t%" PRIu64, d, built.refsPerDepth[0][d],
                     built.refsPerDepth[1][d]);
    }
}

// The instance's material overrides the triangle's own. Null means that no displacement has to be
// applied at render time.
const DisplacementShaderInterface* renderTimeDisplacement(const Instance& instance, const Triangle& triangle) {
    const MaterialInterface* m = instance.material ? instance.material : triangle.getMaterial();
    if (!m || !usesRenderTimeDisplacement(m->displacement)) return nullptr;
    return m->displacement;
}

// Solves for the barycentric weights of q by Cramer's rule, then clamps them. The columns are
// ordered t[1], t[2], t[0], and so are the weights: for t = (0,0), (1,0), (0,1) and q = (0.25,0.5)
// they are 0.25, 0.5 and 0.25, the last belonging to t[0].
bool uvTriangleWeights(const Vec2<float> t[3], const Vec2<float>& q, float lo, float hi, float weights[3]) {
    const double m[3][3] = {{t[1].x, t[2].x, t[0].x}, {t[1].y, t[2].y, t[0].y}, {1.0, 1.0, 1.0}};
    const auto det3 = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double det = det3(m);
    // The determinant is twice the signed area. Writing the test negated also rejects NaN, and
    // weights stays untouched on failure.
    if (!(std::fabs(det) >= 1e-7)) return false;
    const double r[3] = {q.x, q.y, 1.0};
    double w[3];
    for (int col = 0; col < 3; ++col) {
        double mc[3][3];
        std::memcpy(mc, m, sizeof(m));
        // Replaces one column with the right-hand side, as Cramer's rule asks.
        for (int row = 0; row < 3; ++row) mc[row][col] = r[row];
        w[col] = det3(mc) / det;
    }
    auto a = static_cast<float>(w[0]);
    auto b = static_cast<float>(w[1]);
    const auto c = static_cast<float>(w[2]);
    // Spreads the rounding error evenly so the weights sum to 1; the third gets its share through
    // 1 - a - b.
    const float e = (1.0f - a - b - c) * 0.33333334f;
    a += e;
    b += e;
    // Clamps a first, then b against what a leaves over. With limits 0 and 1, a = 1.2 and b = 0.1
    // become 1 and 0, which leaves 0 for the third weight.
    if (a < lo) a = lo;
    else if (a > hi) a = hi;
    if (b < lo) b = lo;
    else if (a + b > hi) b = hi - a;
    weights[0] = a;
    weights[1] = b;
    weights[2] = 1.0f - a - b;
    return true;
}

UVLookup::UVLookup(const std::vector<UVLookupInstance>& instances, int preferredWinding, const Vec4& uvRange,
                   const Vec4& searchRegion, uint32_t threads) {
    const BenchmarkScope timing(kSearchCreation);
    rangeMin = Vec2<float>(uvRange.e0, uvRange.e1);
    rangeSize = Vec2<float>(uvRange.e2 - uvRange.e0, uvRange.e3 - uvRange.e1);

    // Widens the search region on each side by half its longer side, then clips it to the UV
    // range. In a range of 0..1, a region of 0.4..0.6 by 0.4..0.5 has a margin of 0.1 and becomes
    // 0.3..0.7 by 0.3..0.6.
    const float margin = 0.5f * std::max(searchRegion.e2 - searchRegion.e0, searchRegion.e3 - searchRegion.e1);
    const float lo[2] = {std::max(searchRegion.e0 - margin, uvRange.e0), std::max(searchRegion.e1 - margin, uvRange.e1)};
    const float hi[2] = {std::min(searchRegion.e2 + margin, uvRange.e2), std::min(searchRegion.e3 + margin, uvRange.e3)};
    regionMin = Vec2<float>(lo[0], lo[1]);
    // A region wholly outside the range would give a negative size, so it is held at 0.
    regionSize = Vec2<float>(std::max(hi[0] - lo[0], 0.0f), std::max(hi[1] - lo[1], 0.0f));

    tree = std::make_unique<UVTriangleTree>();
    // The tree spans the whole range, not just the search region.
    tree->setBounds(rangeMin, Vec2<float>(uvRange.e2, uvRange.e3));

    struct ShapeRecord {
        std::string instanceName;
        bool fullyOutside;
        bool partiallyOutside;
        int count;
    };
    // Keyed by shape name, so a shape used by many instances warns once and the warnings come out
    // sorted.
    std::map<std::string, ShapeRecord> outside;
    for (const UVLookupInstance& in : instances) {
        if (!in.instance || !in.instance->shape || !in.uvTransform) continue;
        int classes = 0;
        for (const Triangle& t : in.instance->shape->triangles) {
            const int c = classifyTriangle(t, in.bakeUVSet, in.uvTransform);
            // The class codes are separate bits, so their union records which kinds this shape
            // contains.
            classes |= c;
            // Keeps triangles that are inside (1) or partly outside the range (8). Those off the
            // range (2) or merely away from the region (4) are skipped, the latter without a
            // warning.
            if (c != 1 && c != 8) continue;
            UVTriangleEntry entry;
            entry.instance = in.instance;
            entry.displacement = renderTimeDisplacement(*in.instance, t);
            entry.bakeUVSet = in.bakeUVSet;
            entry.tangentUVSet = in.tangentUVSet;
            entry.uvTransform = in.uvTransform;
            // Points into the shape's own triangle array, which must neither move nor be freed
            // while this lookup is in use.
            entry.triangle = &t;
            const int winding = uvTriangleIsCounterClockwise(t, in.bakeUVSet) ? 1 : 0;
            // Triangles wound as requested go to list 0, which leaves search first; a
            // preferredWinding of 1 means counter-clockwise.
            tree->insert(entry, winding == preferredWinding ? 0 : 1);
        }
        if (classes & (2 | 8)) {
            // The first instance of a shape supplies the name and the flags; later ones only raise
            // the count.
            auto [it, added] = outside.try_emplace(in.instance->shape->getName(),
                                                   ShapeRecord{in.instance->getName(), (classes & 2) != 0,
                                                               (classes & 8) != 0, 1});
            if (!added) ++it->second.count;
        }
    }
    tree->build(threads);

    for (const auto& [shapeName, rec] : outside) {
        const char* reason =
            rec.fullyOutside && rec.partiallyOutside
                ? "contains both triangles that are partially and fully outside the range in UV-space. The partially "
                  "overlapping triangles might cause problems if they overlap neighbour instances in the atlas."
            : rec.fullyOutside
                ? "contains triangles that are fully outside the range in UV-space. They have been removed from the "
                  "atlas."
                : "contains triangles that are partially outside the range in UV-space. They might cause problems if "
                  "they overlap neighbor instances in the atlas.";
        if (rec.count == 1) {
            printMessage(WARNING, kChannel, "Shape %s (used by atlased instance %s) %s.", shapeName.c_str(),
                         rec.instanceName.c_str(), reason);
        } else {
            printMessage(WARNING, kChannel, "Shape %s (used by atlased instance %s and %d more) %s", shapeName.c_str(),
                         rec.instanceName.c_str(), rec.count - 1, reason);
        }
    }
    printMessage(DEBUG, kChannel, "--- Mesh search details ---");
    tree->printStatistics(DEBUG);
}

UVLookup::~UVLookup() = default;

// Returns 1 for a triangle to keep, 2 when it lies beyond one side of the range, 4 when it lies
// beyond one side of the region only, and 8 when it may reach the region but has a corner outside
// the range. With range 0..1 and region 0.3..0.7, corners (0.5,0.5), (1.2,0.5), (0.5,0.6) have
// region codes 0, 2, 0 and range codes 0, 2, 0, giving 8.
int UVLookup::classifyTriangle(const Triangle& triangle, int32_t uvSet, const UVTransform* transform) const {
    int regionOr = 0;
    int regionAnd = 15;
    int rangeOr = 0;
    int rangeAnd = 15;
    const auto set = static_cast<uint64_t>(std::max(uvSet, 0));
    for (unsigned corner = 0; corner < 3; ++corner) {
        const Vec2<float>& raw = triangle.getUV(corner, set);
        const Vec2<float> uv = transform ? transform->transformUV(raw) : raw;
        const int region = outcode(uv, regionMin, regionSize);
        // The region is clipped to the range, so a corner inside the region needs no second test.
        const int range = region != 0 ? outcode(uv, rangeMin, rangeSize) : 0;
        regionOr |= region;
        regionAnd &= region;
        rangeOr |= range;
        rangeAnd &= range;
    }
    if (regionOr == 0) return 1;
    if (regionAnd != 0) return rangeAnd != 0 ? 2 : 4;
    return rangeOr == 0 ? 1 : 8;
}

// Maps point from 0..1 across the UV range into UV space and looks it up. The method is const but
// writes to cache, so concurrent callers each need their own, and a cache must stay with one
// UVLookup, since nothing checks where its entry came from. On false, result is left unchanged.
bool UVLookup::findTriangle(const Vec2<float>& point, UVTriangleEntry& result, UVLookupCache& cache,
                            const Vec2<float>* footprintMin, const Vec2<float>* footprintMax) const {
    const Vec2<float> uv(rangeMin.x + point.x * rangeSize.x, rangeMin.y + point.y * rangeSize.y);
    if (cache.valid) {
        const auto& [a, b, c] = cache.corners;
        // Neighbouring queries often land in the same triangle, which saves the descent. Where
        // triangles overlap, the cached one keeps answering until a point leaves it.
        if (pointInUVTriangle(uv, a, b, c)) {
            result = cache.entry;
            return true;
        }
        cache.valid = false;
    }
    UVTriangleEntry found;
    std::array<Vec2<float>, 3> foundCorners;
    if (tree->findPoint(uv, found, foundCorners)) {
        found.nearMiss = 0;
        result = found;
        cache.entry = found;
        cache.corners = foundCorners;
        cache.valid = true;
        return true;
    }
    // The fallback needs both corners of the footprint, given in the same 0..1 coordinates as
    // point.
    if (footprintMin && footprintMax) {
        const Vec2<float> lo(rangeMin.x + footprintMin->x * rangeSize.x, rangeMin.y + footprintMin->y * rangeSize.y);
        const Vec2<float> hi(rangeMin.x + footprintMax->x * rangeSize.x, rangeMin.y + footprintMax->y * rangeSize.y);
        if (tree->findBox(lo, hi, found)) {
            // Marks a triangle that overlaps the footprint although the point itself was in none.
            // It is not cached, because the cache answers only for points inside its triangle.
            found.nearMiss = 1;
            result = found;
            return true;
        }
    }
    return false;
}

} // namespace kx
