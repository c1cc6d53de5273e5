/*
 * Samples a hemisphere adaptively. Each root cell gets one ray, then the cells that differ most
 * from their neighbours are cut into quarters, which are sampled in turn. sampleCellDirection and
 * storeSample both act on the current cell, so they must alternate; storeSample then picks the
 * next cell. The nodes form one quadtree per root in a single array, linked to their neighbours in
 * eight directions. A global heap ranks roots by the summed priority of their leaves, and a heap
 * per root ranks those leaves. Finished quarters are folded back into their root, which holds the
 * area-weighted mean of its leaves.
 */
#include "gi/HemisphereGather.h"

#include "core/MersenneTwister.h"
#include "gi/Distributor.h"
#include "raytrace/GatherCellPool.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kx {


namespace {

constexpr int32_t kFineSize = kFineCellSize;
// A root is 1024 fine units wide, and ten halvings bring it to 1. Cells of size 1 get priority 0
// and stay out of the heaps, so no level above 10 indexes the weight table.
constexpr int32_t kMaxLevel = 10;
// Compared with a root's priority, which is the sum over its leaves once it is split. An unsplit
// root passes when contrast squared / 12 exceeds 0.02, that is from a contrast of about 0.49.
constexpr float kSplitThreshold = 0.02f;
constexpr float kTwelfth = 0.083333336f;

// Area weight of a level: 4^-level.
const std::array<float, kMaxLevel + 1> kLevelWeight = [] {
    std::array<float, kMaxLevel + 1> t{};
    float w = 1.0f;
    for (float& v : t) {
        v = w;
        w *= 0.25f;
    }
    return t;
}();

// Direction k as (dx along the columns, dy along the rows).
constexpr int kDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
// The order runs once around the cell, so k + 4 is the opposite direction and odd k are edges,
// even k corners. The link arithmetic below depends on this order.
constexpr int kDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

int opposite(int k) { return (k + 4) % 8; }
bool isEdge(int k) { return (k & 1) == 1; }

// Child slot (0..3) of the quarter at (rowBit, colBit).
int childSlot(int rowBit, int colBit) { return rowBit * 2 + colBit; }

// Whether child slot c lies on the side of direction k (dx, dy) of its parent.
bool onSide(int c, int k) {
    // An edge direction accepts two slots and a corner one: k = 3 (dx 1, dy 0) accepts slots 1 and
    // 3, k = 4 (dx 1, dy 1) accepts slot 3.
    const int rowBit = c >> 1;
    const int colBit = c & 1;
    if (kDx[k] > 0 && colBit != 1) return false;
    if (kDx[k] < 0 && colBit != 0) return false;
    if (kDy[k] > 0 && rowBit != 1) return false;
    if (kDy[k] < 0 && rowBit != 0) return false;
    return true;
}

// The largest difference in one channel, the same whichever node comes first: (1, 0.2, 0) against
// (0.4, 0.5, 0) gives 0.6.
float contrast(const GatherNode& a, const GatherNode& b) {
    return std::max({std::fabs(a.colour[0] - b.colour[0]), std::fabs(a.colour[1] - b.colour[1]),
                     std::fabs(a.colour[2] - b.colour[2])});
}

// The squared area weight makes the priority fall by 16 per level for the same contrast: a
// contrast of 1 gives 0.083 at level 0 and 0.0052 at level 1, which is below the split threshold
// on its own.
float priorityOf(float c, int32_t level) {
    const float t = kLevelWeight[static_cast<size_t>(level)];
    return c * c * kTwelfth * (t * t);
}

// ---------------------------------------------------------------- heaps

void heapSwap(std::vector<GatherNode>& nodes, std::vector<int32_t>& heap, size_t a, size_t b) {
    // After the swap, heap[a] and heap[b] name the exchanged nodes, so both positions are written
    // from the new contents. Any move that skipped this would make heapRemove and heapMove act on
    // the wrong slot.
    std::swap(heap[a], heap[b]);
    nodes[static_cast<size_t>(heap[a])].heapIndex = static_cast<int32_t>(a);
    nodes[static_cast<size_t>(heap[b])].heapIndex = static_cast<int32_t>(b);
}

float heapKey(const std::vector<GatherNode>& nodes, const std::vector<int32_t>& heap, size_t i) {
    return nodes[static_cast<size_t>(heap[i])].priority;
}

// Ties keep the existing order: up only past a strictly lower parent, down
// only below a strictly larger child (the left one on a tie).
void siftUp(std::vector<GatherNode>& nodes, std::vector<int32_t>& heap, size_t i) {
    while (i > 1 && heapKey(nodes, heap, i / 2) < heapKey(nodes, heap, i)) {
        heapSwap(nodes, heap, i, i / 2);
        i /= 2;
    }
}

void siftDown(std::vector<GatherNode>& nodes, std::vector<int32_t>& heap, size_t i) {
    // Slot 0 is a filler, so the last valid slot equals this count. The filler must be present, or
    // size() - 1 wraps around on an empty vector.
    const size_t count = heap.size() - 1;
    while (2 * i <= count) {
        size_t child = 2 * i;
        if (child + 1 <= count && heapKey(nodes, heap, child + 1) > heapKey(nodes, heap, child)) ++child;
        if (!(heapKey(nodes, heap, i) < heapKey(nodes, heap, child))) break;
        heapSwap(nodes, heap, i, child);
        i = child;
    }
}

void heapPush(std::vector<GatherNode>& nodes, std::vector<int32_t>& heap, int32_t node) {
    heap.push_back(node);
    nodes[static_cast<size_t>(node)].heapIndex = static_cast<int32_t>(heap.size() - 1);
    siftUp(nodes, heap, heap.size() - 1);
}

// The node must be in this heap: its heapIndex is used as a slot without a check.
void heapRemove(std::vector<GatherNode>& nodes, std::vector<int32_t>& heap, int32_t node) {
    const auto at = static_cast<size_t>(nodes[static_cast<size_t>(node)].heapIndex);
    const size_t last = heap.size() - 1;
    if (at != last) heapSwap(nodes, heap, at, last);
    heap.pop_back();
    nodes[static_cast<size_t>(node)].heapIndex = -1;
    // The last element now sits in the freed slot and may belong lower or higher, as it can come
    // from another branch. If it sinks, the child that replaces it is no larger than the parent,
    // so the sift up does nothing.
    if (at < heap.size()) {
        siftDown(nodes, heap, at);
        siftUp(nodes, heap, at);
    }
}

void heapMove(std::vector<GatherNode>& nodes, std::vector<int32_t>& heap, int32_t node, bool up) {
    const int32_t at = nodes[static_cast<size_t>(node)].heapIndex;
    // A node outside any heap has index -1. This lets new quarters receive their priority before
    // heapPush places them.
    if (at < 1) return;
    if (up)
        siftUp(nodes, heap, static_cast<size_t>(at));
    else
        siftDown(nodes, heap, static_cast<size_t>(at));
}

} // namespace

double gatherBytesPerRay(unsigned threads) {
    // Counts the fixed cost of a root cell. For the heap this is the vector object itself, not its
    // elements, and nodes added by refinement are not included.
    constexpr double perThread = sizeof(GatherNode) + sizeof(std::vector<int32_t>) + sizeof(_RGB<float>);
    constexpr double shared = sizeof(DistributorCell) + sizeof(CellTangents);
    return shared + static_cast<double>(threads) * perThread;
}

// ---------------------------------------------------------------- set-up

HemisphereGather::HemisphereGather(const Distributor& distributor, MersenneTwister& random, GatherCellPool& pool)
    : distributor(distributor), phiCount(distributor.phiCount), thetaCount(distributor.thetaCount), rng(random),
      buffer(pool.acquire()), work([this]() -> HemisphereGatherScratch& {
          // The scratch left in the buffer is reused with its vectors' capacity if it has this
          // type, and replaced otherwise. The lambda reads the buffer member, which must therefore
          // stay declared before work, since members are initialised in declaration order.
          auto* own = dynamic_cast<HemisphereGatherScratch*>(buffer.scratch.get());
          if (!own) {
              buffer.scratch = std::make_unique<HemisphereGatherScratch>();
              own = static_cast<HemisphereGatherScratch*>(buffer.scratch.get());
          }
          return *own;
      }()),
      duFine(distributor.duFine), dvFine(distributor.dvFine), pool(pool) {
    const int32_t cells = distributor.cellCount;
    // Every root is written whole below: what the buffer held is not cleared first.
    work.nodes.resize(static_cast<size_t>(cells));
    // Slot 0 holds a filler so that the parent of slot i is i / 2 and its children are 2i and 2i +
    // 1.
    work.globalHeap.assign(1, -1);
    work.rootColours.assign(static_cast<size_t>(cells), _RGB<float>());
    // Each root written whole in one go, the columns of its neighbours
    // wrapped without a division.
    GatherNode blank{};
    blank.parent = -1;
    blank.firstChild = -1;
    blank.size = kFineSize;
    blank.sampleRow = blank.sampleColumn = blank.heapIndex = -1;
    blank.flags = 1;
    GatherNode* n = work.nodes.data();
    for (int32_t i = 0; i < thetaCount; ++i) {
        // Rows end at the first and last, so -1 marks a missing row, and the helper below must
        // test it before adding a column or it would yield a valid index. Columns wrap around the
        // azimuth: with 4 columns, root 0 has links[3] = 1, links[7] = 3, links[5] = 4 and -1 in
        // links 0 to 2.
        const int32_t above = i > 0 ? (i - 1) * phiCount : -1;
        const int32_t here = i * phiCount;
        const int32_t below = i + 1 < thetaCount ? (i + 1) * phiCount : -1;
        // Direction k steps kDy[k] rows and kDx[k] columns: rows above for
        // 0 to 2, this row for 3 and 7, rows below for 4 to 6.
        const auto at = [](int32_t row, int32_t column) { return row < 0 ? -1 : row + column; };
        for (int32_t j = 0; j < phiCount; ++j, ++n) {
            const int32_t left = j > 0 ? j - 1 : phiCount - 1;
            const int32_t right = j + 1 < phiCount ? j + 1 : 0;
            *n = blank;
            n->row = kFineSize * i;
            n->column = kFineSize * j;
            n->links[0] = at(above, left);
            n->links[1] = at(above, j);
            n->links[2] = at(above, right);
            n->links[3] = here + right;
            n->links[4] = at(below, right);
            n->links[5] = at(below, j);
            n->links[6] = at(below, left);
            n->links[7] = here + left;
            n->root = here + j;
        }
    }
}

// release takes no buffer to identify, which is why nested gathers have to end in the reverse
// order of their creation.
HemisphereGather::~HemisphereGather() { pool.release(); }

Vec3<float> HemisphereGather::toWorld(const Vec3<float>& d) const {
    Vec3<float> w = (tangent * d.x + bitangent * d.y) + normal * d.z;
    const float len2 = w.lengthSquared();
    // Rescales because the frame vectors need not be exactly orthonormal. A zero sum is returned
    // as it is, which avoids dividing by zero.
    if (len2 > 0.0f) w = w * reciprocalLength(len2);
    return w;
}

Vec3<float> HemisphereGather::sampleCellDirection(bool inWorld) {
    const int32_t index = getCurrentCellIndex();
    // Both numbers are drawn before the index test, so the generator advances by the same two
    // draws even after the gather has finished.
    const float a = rng.nextFloatClamped();
    const float b = rng.nextFloatClamped();
    if (index < 0) return inWorld ? normal : Vec3<float>(0, 0, 1);
    GatherNode& n = work.nodes[static_cast<size_t>(index)];
    const float r = static_cast<float>(n.size) * a + static_cast<float>(n.row);
    const float c = static_cast<float>(n.size) * b + static_cast<float>(n.column);
    // The position in fine units is kept so that, if this cell is split later, subdivideNode can
    // hand its sample to the quarter that contains it.
    n.sampleRow = static_cast<int32_t>(r);
    n.sampleColumn = static_cast<int32_t>(c);
    const Vec3<float> d = distributor.getDirection(r * duFine, c * dvFine);
    return inWorld ? toWorld(d) : d;
}

Vec3<float> HemisphereGather::cellDirection(int32_t cell, bool inWorld) const {
    const Vec3<float>& d = distributor.cells[static_cast<size_t>(cell)].direction;
    return inWorld ? toWorld(d) : d;
}

// rootColours is a packed copy of the roots' colours, so this has to run after a change to a
// root's colour or the copy falls behind.
void HemisphereGather::syncRootColour(int32_t root) {
    const GatherNode& n = work.nodes[static_cast<size_t>(root)];
    work.rootColours[static_cast<size_t>(root)] = _RGB<float>(n.colour[0], n.colour[1], n.colour[2]);
}

// ---------------------------------------------------------------- sampling

void HemisphereGather::storeSample(const Vec3<float>& colour, float value, float distance, uint8_t flags) {
    const int32_t index = getCurrentCellIndex();
    // Once the gather has finished there is no current cell, and further samples are dropped
    // without being counted.
    if (index < 0) return;
    GatherNode& n = work.nodes[static_cast<size_t>(index)];
    n.colour[0] = colour.x;
    n.colour[1] = colour.y;
    n.colour[2] = colour.z;
    n.value = value;
    n.distance = distance;
    n.sampleCount = 1;
    // Bit 0 is set whatever the caller passes, so the flags of a stored sample are never zero.
    n.flags = static_cast<uint8_t>(flags | 1u);
    if (n.parent == -1) syncRootColour(index);
    ++samplesStored;
    const int32_t cells = getCellCount();
    // The first samples fill the roots in index order, the count doubling as the index of the next
    // root. The sample that fills the last root starts refinement, and later ones belong to
    // quarters of a split cell.
    if (samplesStored < cells) {
        currentNode = samplesStored;
    } else if (samplesStored == cells) {
        if (beginRefinement())
            selectNextCell();
        else
            currentNode = -1;
    } else {
        selectNextCell();
    }
}

bool HemisphereGather::beginRefinement() {
    // Must be cleared before selectNextCell runs, which would otherwise take the last root for a
    // cell whose quarters have just been sampled.
    currentNode = -1;
    const int32_t cells = getCellCount();
    // What evaluatePriority gives every root, in one sweep: all roots are
    // still leaves outside any heap with priority 0, their neighbours are the
    // roots they link to (all different, as there are at least three
    // columns), and a contrast reads the same from either side. So each pair
    // of neighbouring roots is compared once, through the links towards the
    // next column and the next row, and the larger contrast collects in the
    // priority fields before they turn into priorities.
    std::vector<GatherNode>& nodes = work.nodes;
    for (int32_t i = 0; i < cells; ++i) {
        GatherNode& a = nodes[static_cast<size_t>(i)];
        // The other four directions are the opposites of these, so each link pair is met from one
        // end.
        for (const int k : {3, 4, 5, 6}) {
            const int32_t j = a.links[k];
            if (j == -1) continue;
            GatherNode& b = nodes[static_cast<size_t>(j)];
            const float c = contrast(a, b);
            a.priority = std::max(a.priority, c);
            b.priority = std::max(b.priority, c);
        }
    }
    bool any = false;
    for (int32_t i = 0; i < cells; ++i) {
        GatherNode& n = nodes[static_cast<size_t>(i)];
        n.stale = 0;
        const float p = priorityOf(n.priority, n.level);
        // A NaN fails both comparisons and becomes 0, which keeps it out of the heap order and the
        // running sums.
        n.priority = p < 0.0f || p > 0.0f ? p : 0.0f;
        if (n.priority > kSplitThreshold) any = true;
    }
    // With no root above the threshold the heaps are not built, and storeSample leaves the gather
    // finished.
    if (!any) return false;
    std::vector<int32_t>& heap = work.globalHeap;
    heap.assign(1, -1);
    for (int32_t i = 0; i < cells; ++i) {
        heap.push_back(i);
        // Root i starts in slot i + 1, after the filler, in line with the push above.
        work.nodes[static_cast<size_t>(i)].heapIndex = i + 1;
    }
    // Builds the heap bottom up from the last slot that has a child: with 12 roots that is slot 6,
    // whose child is slot 12. The index is unsigned, so the loop ends at 1 rather than testing for
    // a negative value.
    for (auto i = static_cast<size_t>(cells) / 2; i >= 1; --i) siftDown(work.nodes, heap, i);
    // A root's heap is emptied when the root is first split: no one reads
    // it before, and most roots are never split.
    if (work.rootHeaps.size() < static_cast<size_t>(cells)) work.rootHeaps.resize(static_cast<size_t>(cells));
    return true;
}

// Advances to the next quarter of the cell being split. When all four are done it folds them into
// the root and chooses the next cell to split, or sets currentNode to -1 to end the gather.
void HemisphereGather::selectNextCell() {
    std::vector<GatherNode>& nodes = work.nodes;
    if (currentNode != -1) {
        const int32_t first = nodes[static_cast<size_t>(currentNode)].firstChild;
        ++currentChild;
        // The quarter that inherited the parent's sample already has a position and is passed
        // over. At most one quarter ahead can have one, so a single step is enough.
        if (currentChild < 4 && nodes[static_cast<size_t>(first + currentChild)].sampleColumn != -1) ++currentChild;
        if (currentChild != 4) return;
        finishSubdivision(currentNode);
    }
    currentChild = 0;
    // Each pass either ends, splits a cell or re-evaluates a stale one. Re-evaluation clears that
    // mark and sets no others, so the loop cannot go round for ever.
    for (;;) {
        if (work.globalHeap.size() <= 1) {
            currentNode = -1;
            return;
        }
        const int32_t r = work.globalHeap[1];
        // Written as a negated comparison so that a NaN priority also ends the gather.
        if (!(nodes[static_cast<size_t>(r)].priority > kSplitThreshold)) {
            currentNode = -1;
            return;
        }
        int32_t candidate = r;
        // An unsplit root is its own only leaf and is the candidate itself. For a split root the
        // best leaf is at the top of its own heap.
        if (nodes[static_cast<size_t>(r)].firstChild != -1) {
            const std::vector<int32_t>& heap = work.rootHeaps[static_cast<size_t>(r)];
            // Rounding in the running sums can leave a split root above the
            // threshold with nothing left to split: the gather is done.
            if (heap.size() <= 1) {
                currentNode = -1;
                return;
            }
            candidate = heap[1];
        }
        if (nodes[static_cast<size_t>(candidate)].stale == 0) {
            subdivideNode(candidate);
            return;
        }
        // A stale priority may be too high, because the neighbour behind it may since have been
        // split. It is recomputed here, when the cell would be chosen, and the ranking is then
        // read again.
        evaluatePriority(candidate, false);
    }
}

// ---------------------------------------------------------------- refinement

void HemisphereGather::subdivideNode(int32_t n) {
    std::vector<GatherNode>& nodes = work.nodes;
    const auto first = static_cast<int32_t>(nodes.size());
    // A copy, because the push_back calls below may move the array and leave a reference dangling.
    const GatherNode parent = nodes[static_cast<size_t>(n)];
    const int32_t h = parent.size / 2;
    if (parent.parent == -1) work.rootHeaps[static_cast<size_t>(n)].assign(1, -1);
    for (int c = 0; c < 4; ++c) {
        GatherNode child{};
        child.parent = n;
        child.firstChild = -1;
        child.level = parent.level + 1;
        // The high bit of the slot selects the row and the low bit the column: slot 3 of a root at
        // row 0, column 1024 starts at row 512, column 1536 with size 512.
        child.row = parent.row + (c >> 1) * h;
        child.column = parent.column + (c & 1) * h;
        child.size = h;
        child.root = parent.root;
        child.sampleRow = child.sampleColumn = child.heapIndex = -1;
        for (int k = 0; k < 8; ++k) {
            // The neighbour's place on the parent's 2 x 2 grid, where -1 or 2 lies outside. Inside
            // it is a sibling; outside along one axis it is the parent's edge neighbour, and along
            // both the parent's corner neighbour. Slot 1 with k = 4 gives row 1, column 2, hence
            // the parent's links[3].
            const int rb = (c >> 1) + kDy[k];
            const int cb = (c & 1) + kDx[k];
            const bool rowIn = rb == 0 || rb == 1;
            const bool colIn = cb == 0 || cb == 1;
            if (rowIn && colIn)
                child.links[k] = first + childSlot(rb, cb);
            else if (rowIn)
                child.links[k] = parent.links[kDx[k] > 0 ? 3 : 7];
            else if (colIn)
                child.links[k] = parent.links[kDy[k] > 0 ? 5 : 1];
            else
                child.links[k] = parent.links[k];
        }
        nodes.push_back(child);
    }
    nodes[static_cast<size_t>(n)].firstChild = first;
    // Runs once all four quarters exist and firstChild is set, since linkBack writes their indices
    // into neighbouring nodes.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 8; ++k) refineLink(first + c, k);
    const GatherNode& p = nodes[static_cast<size_t>(n)];
    // The quarter containing the parent's ray takes over its result. For a parent at row 0, column
    // 0 with size 1024, a sample at row 700, column 100 goes to slot 2.
    if (p.sampleRow != -1 && p.sampleColumn != -1) {
        const int rb = p.sampleRow >= p.row + h ? 1 : 0;
        const int cb = p.sampleColumn >= p.column + h ? 1 : 0;
        GatherNode& heir = nodes[static_cast<size_t>(first + childSlot(rb, cb))];
        std::copy(p.colour, p.colour + 3, heir.colour);
        heir.distance = p.distance;
        heir.value = p.value;
        heir.flags = p.flags;
        heir.sampleRow = p.sampleRow;
        heir.sampleColumn = p.sampleColumn;
    }
    currentNode = n;
    currentChild = 0;
}

namespace {

// The fine-unit probe point one unit outside node's edge or corner k.
void probePoint(const GatherNode& node, int k, int32_t wrap, int32_t& row, int32_t& column) {
    row = kDy[k] < 0 ? node.row - 1 : kDy[k] > 0 ? node.row + node.size : node.row;
    column = kDx[k] < 0 ? node.column - 1 : kDx[k] > 0 ? node.column + node.size : node.column;
    // The second modulo brings negative columns into range: with 3 columns, -1 becomes 3071. Rows
    // are left unwrapped, as the grid is open in that direction.
    column = ((column % wrap) + wrap) % wrap;
}

bool containsPoint(const GatherNode& node, int32_t row, int32_t column) {
    return row >= node.row && row < node.row + node.size && column >= node.column && column < node.column + node.size;
}

} // namespace

// Inherited links may point to a neighbour one level coarser than the new quarter. If that
// neighbour is already split, the link moves down to its quarter touching this one, and linkBack
// updates the other side.
void HemisphereGather::refineLink(int32_t child, int k) {
    std::vector<GatherNode>& nodes = work.nodes;
    const int32_t linked = nodes[static_cast<size_t>(child)].links[k];
    if (linked < 0) return;
    const GatherNode& l = nodes[static_cast<size_t>(linked)];
    // A coarser neighbour that is still a leaf remains the right link. It keeps pointing at the
    // split parent, and evaluatePriority walks down from there to the quarters facing it.
    if (l.level >= nodes[static_cast<size_t>(child)].level || l.firstChild == -1) return;
    int32_t row = 0;
    int32_t column = 0;
    probePoint(nodes[static_cast<size_t>(child)], k, kFineSize * phiCount, row, column);
    int32_t target = -1;
    for (int c = 0; c < 4; ++c)
        if (containsPoint(nodes[static_cast<size_t>(l.firstChild + c)], row, column)) target = l.firstChild + c;
    if (target < 0) return;
    nodes[static_cast<size_t>(child)].links[k] = target;
    linkBack(target, child, opposite(k));
}

// `node` and its descendants on the side facing `child` (direction d from
// them) point back at child; deeper ones also turn their neighbouring corner
// links to it where the child covers those corners.
void HemisphereGather::linkBack(int32_t node, int32_t child, int d) {
    std::vector<GatherNode>& nodes = work.nodes;
    GatherNode& n = nodes[static_cast<size_t>(node)];
    n.links[d] = child;
    const GatherNode& c = nodes[static_cast<size_t>(child)];
    // A node smaller than child can touch it by an edge and a corner at once: beside a child 512
    // high, a node 256 high has its side and one diagonal on it. The probe tells which diagonal
    // that is.
    if (isEdge(d) && c.level < n.level) {
        for (const int diagonal : {(d + 7) % 8, (d + 1) % 8}) {
            int32_t row = 0;
            int32_t column = 0;
            probePoint(n, diagonal, kFineSize * phiCount, row, column);
            if (containsPoint(c, row, column)) n.links[diagonal] = child;
        }
    }
    const int32_t first = n.firstChild;
    if (first == -1) return;
    for (int s = 0; s < 4; ++s)
        if (onSide(s, d)) linkBack(first + s, child, d);
}

// Sets a leaf's priority from its largest contrast to an adjacent leaf. With raiseNeighbours, used
// for newly sampled quarters, those leaves are also raised or marked stale in return.
void HemisphereGather::evaluatePriority(int32_t node, bool raiseNeighbours) {
    std::vector<GatherNode>& nodes = work.nodes;
    // Nothing below adds nodes, so the reference stays valid; updatePriority
    // changes only priorities and heap positions, read before it runs.
    GatherNode& self = nodes[static_cast<size_t>(node)];
    self.stale = 0;
    // The contrast to the leaves adjacent to node, each reached once; they
    // are kept only when they may be raised. Depth-first, two children per
    // level at most: the stack stays short (and is not cleared, being
    // written before it is read).
    std::array<int32_t, 64> leafStack;
    std::vector<int32_t>& leaves = work.leaves;
    leaves.clear();
    float c = 0.0f;
    const auto meet = [&](int32_t leaf) {
        c = std::max(c, contrast(self, nodes[static_cast<size_t>(leaf)]));
        if (raiseNeighbours) leaves.push_back(leaf);
    };
    const int32_t* const links = self.links;
    for (int k = 0; k < 8; ++k) {
        const int32_t l = links[k];
        if (l == -1) continue;
        // A coarse neighbour can fill several links in a row, and the ring closes between 7 and 0.
        // Slot 2 of a fresh split inherits the parent's links[7] in both its links 0 and 7, which
        // the comparison with links[0] catches.
        if (k > 0 && (l == links[k - 1] || l == links[0])) continue;
        if (nodes[static_cast<size_t>(l)].firstChild == -1) {
            meet(l);
            continue;
        }
        size_t top = 0;
        leafStack[top++] = l;
        // Seen from the neighbour, this cell lies in the opposite direction, so the walk descends
        // through the children on that side.
        const int facing = opposite(k);
        while (top > 0) {
            const int32_t m = leafStack[--top];
            const GatherNode& mn = nodes[static_cast<size_t>(m)];
            if (mn.firstChild == -1) {
                meet(m);
                continue;
            }
            for (int s = 3; s >= 0; --s)
                if (onSide(s, facing) && top < leafStack.size()) leafStack[top++] = mn.firstChild + s;
        }
    }
    // A cell of one fine unit cannot be halved, so it gets no priority however strong its
    // contrast.
    const float p = self.size == 1 ? 0.0f : priorityOf(c, self.level);
    const float old = self.priority;
    const int32_t parent = self.parent;
    if (p < old || p > old) {
        if (parent == -1 && self.heapIndex == -1)
            self.priority = p;
        else
            updatePriority(node, p);
    }
    if (!raiseNeighbours) return;
    for (const int32_t leaf : leaves) {
        GatherNode& ln = nodes[static_cast<size_t>(leaf)];
        // Siblings were sampled in the same split and are evaluated by finishSubdivision
        // themselves.
        if (ln.parent != -1 && ln.parent == parent) continue;
        const float q = priorityOf(contrast(ln, self), ln.level);
        // A contrast that alone beats the stored priority is the leaf's new maximum and applies at
        // once. Otherwise the old value may rest on the cell just split, so it is kept and marked
        // for selectNextCell to check.
        if (ln.priority < q && ln.size > 1) {
            ln.stale = 0;
            updatePriority(leaf, q);
        } else {
            ln.stale = 1;
        }
    }
}

// Keeps a root's priority equal to the sum of its leaves' by adding the difference: a leaf going
// from 0.01 to 0.03 raises its root by 0.02. Both heaps are then repaired in the direction of the
// change.
void HemisphereGather::updatePriority(int32_t node, float p) {
    std::vector<GatherNode>& nodes = work.nodes;
    GatherNode& n = nodes[static_cast<size_t>(node)];
    const int32_t root = n.root;
    const float old = n.priority;
    GatherNode& r = nodes[static_cast<size_t>(root)];
    const float rootOld = r.priority;
    r.priority += p - old;
    heapMove(nodes, work.globalHeap, root, !(r.priority < rootOld));
    // For an unsplit root the addition above has already set the priority, and its heapIndex
    // refers to the global heap, so the code below must not use it on the root's own heap.
    if (node == root) return;
    nodes[static_cast<size_t>(node)].priority = p;
    heapMove(nodes, work.rootHeaps[static_cast<size_t>(root)], node, !(p < old));
}

// Replaces a split cell by its four sampled quarters in the root's sums and heaps. It must run
// after all four have a result, because their contrasts read one another's colours.
void HemisphereGather::finishSubdivision(int32_t s) {
    std::vector<GatherNode>& nodes = work.nodes;
    const int32_t root = nodes[static_cast<size_t>(s)].root;
    {
        GatherNode& r = nodes[static_cast<size_t>(root)];
        const float rootOld = r.priority;
        // The split cell stops being a leaf, so its share leaves the sum. If it is the root itself
        // the sum drops to 0 and is rebuilt from the quarters' priorities.
        r.priority -= nodes[static_cast<size_t>(s)].priority;
        heapMove(nodes, work.globalHeap, root, !(r.priority < rootOld));
    }
    const GatherNode split = nodes[static_cast<size_t>(s)];
    // Exchanges the cell's area share for its quarters': splitting a level 1 cell takes out 1/4 of
    // its colour and adds 1/16 of each quarter's. The root stays a weighted mean without a walk
    // over its tree.
    const float before = kLevelWeight[static_cast<size_t>(split.level)];
    const float after = kLevelWeight[static_cast<size_t>(split.level + 1)];
    {
        GatherNode& r = nodes[static_cast<size_t>(root)];
        for (int i = 0; i < 3; ++i) r.colour[i] -= before * split.colour[i];
        r.distance -= before * split.distance;
        r.value -= before * split.value;
    }
    float sum[3] = {0, 0, 0};
    float distance = 0.0f;
    float value = 0.0f;
    for (int c = 0; c < 4; ++c) {
        const int32_t child = split.firstChild + c;
        nodes[static_cast<size_t>(child)].stale = 0;
        evaluatePriority(child, true);
        const GatherNode& cn = nodes[static_cast<size_t>(child)];
        nodes[static_cast<size_t>(root)].flags |= cn.flags;
        for (int i = 0; i < 3; ++i) sum[i] += cn.colour[i];
        distance += cn.distance;
        value += cn.value;
    }
    {
        GatherNode& r = nodes[static_cast<size_t>(root)];
        for (int i = 0; i < 3; ++i) r.colour[i] += after * sum[i];
        r.distance += after * distance;
        r.value += after * value;
    }
    syncRootColour(root);
    std::vector<int32_t>& heap = work.rootHeaps[static_cast<size_t>(root)];
    // A root's heapIndex is a slot in the global heap, where it stays after being split, so only
    // deeper cells are removed here.
    if (s != root && nodes[static_cast<size_t>(s)].heapIndex != -1) heapRemove(nodes, heap, s);
    // Quarters of a cell of size 2 are one unit wide and cannot be split again, so they are not
    // queued. This can leave a root's heap with nothing but its filler, a case selectNextCell
    // handles.
    if (split.size > 2)
        for (int c = 0; c < 4; ++c) heapPush(nodes, heap, split.firstChild + c);
}

} // namespace kx
