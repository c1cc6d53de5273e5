#include "scene/SubdivFace.h"

#include "core/Log.h"

#include <algorithm>

namespace {

// Longest walk around one vertex: consistent links always close or reach a
// border long before; broken ones must not loop for ever.
constexpr int kMaxValence = 1024;

int wrap(int i, int n) { return ((i % n) + n) % n; }

// A vertex as corner `corner` of `face`.
struct FaceCorner {
    SubdivFace* face;
    int corner;
};

bool isLinked(const SubdivCorner& c) {
    return c.neighbour && c.neighbourEdge >= 1 && c.neighbourEdge <= std::min(c.neighbour->count, 5);
}

// The face across the edge that ends at the vertex, where that edge leaves
// the vertex; face null at a border.
FaceCorner acrossEdgeEnding(const FaceCorner& at) {
    const SubdivCorner& edge = at.face->corners[wrap(at.corner - 1, at.face->count)];
    if (!isLinked(edge)) return {nullptr, -1};
    return {edge.neighbour, edge.neighbourEdge - 1};
}

// The face across the edge that leaves the vertex, where that edge ends at
// the vertex; face null at a border.
FaceCorner acrossEdgeLeaving(const FaceCorner& at) {
    const SubdivCorner& edge = at.face->corners[at.corner];
    if (!isLinked(edge)) return {nullptr, -1};
    return {edge.neighbour, edge.neighbourEdge % edge.neighbour->count};
}

// What a walk around a vertex found.
struct Ring {
    int faces = 0;         // faces visited, the start included
    bool closed = false;   // the walk came back to the start
    FaceCorner firstEnd{}; // the last face in the first direction
    FaceCorner otherEnd{}; // the last face in the other direction (the start when none)
};

// Visits every face around the vertex at `start`: from the start across the
// edges ending at the vertex until the walk returns to the start or meets a
// border, and at a border then from the start across the edges leaving it.
template <typename Visit>
Ring walkAround(const FaceCorner& start, Visit&& visit) {
    Ring ring;
    ring.otherEnd = start;
    FaceCorner at = start;
    for (int i = 0; i < kMaxValence; ++i) {
        visit(at);
        ++ring.faces;
        ring.firstEnd = at;
        const FaceCorner next = acrossEdgeEnding(at);
        if (!next.face) break;
        if (next.face == start.face || i + 1 == kMaxValence) {
            ring.closed = true;
            return ring;
        }
        at = next;
    }
    at = start;
    for (int i = 0; i < kMaxValence; ++i) {
        const FaceCorner next = acrossEdgeLeaving(at);
        if (!next.face || next.face == start.face) break;
        at = next;
        visit(at);
        ++ring.faces;
    }
    ring.otherEnd = at;
    return ring;
}

SubdivCorner freshCorner() {
    SubdivCorner c;
    c.point = SubdivPoint::unset();
    return c;
}

// The pool's blocks, newest first, and how many faces of the newest are
// handed out.
struct Block {
    SubdivFace faces[SubdivFacePool::kBlockSize];
    Block* next = nullptr;
};
Block* poolHead = nullptr;
int32_t poolFill = 0;

} // namespace

void SubdivFace::link(SubdivFace& a, int32_t edgeA, SubdivFace& b, int32_t edgeB) {
    a.corners[edgeA - 1].neighbour = &b;
    a.corners[edgeA - 1].neighbourEdge = edgeB;
    b.corners[edgeB - 1].neighbour = &a;
    b.corners[edgeB - 1].neighbourEdge = edgeA;
}

void SubdivFace::allocateChildren() {
    if (!hasValidCount()) return;
    children = SubdivFacePool::allocate(count);
    for (int i = 0; i < count; ++i) {
        SubdivFace& child = children[i];
        child.count = 4;
        child.level = level + 1;
        for (SubdivCorner& c : child.corners) c = freshCorner();
    }
}

bool SubdivFace::ensureChildren() {
    if (!children) allocateChildren();
    return children != nullptr;
}

SubdivPoint SubdivFace::computeFacePoint() {
    if (!hasValidCount()) {
        printMessage(kx::ERROR, kx::kChannelGeneral,
                     "Linking children failed - only triangle, quad & penta mesh supported");
        const int n = std::clamp(count, 0, 5);
        SubdivPoint sum;
        for (int k = 0; k < n; ++k) sum += corners[k].point;
        return n > 0 ? sum / static_cast<float>(n) : sum;
    }
    ensureChildren();
    const SubdivPoint& known = children[0].corners[2].point;
    if (known.isSet()) return known;

    SubdivPoint sum;
    for (int k = 0; k < count; ++k) sum += corners[k].point;
    const SubdivPoint facePoint = sum / static_cast<float>(count);
    for (int i = 0; i < count; ++i) children[i].corners[(i + 2) % 4].point = facePoint;
    // Child i's edge from the edge point of edge i to the face point is
    // child i + 1's edge back from the face point.
    for (int i = 0; i < count; ++i) {
        const int j = (i + 1) % count;
        link(children[i], (i + 1) % 4 + 1, children[j], (j + 2) % 4 + 1);
    }
    return facePoint;
}

SubdivPoint SubdivFace::computeEdgePoint(int32_t edge) {
    const SubdivPoint facePoint = computeFacePoint();
    if (!children || edge < 1 || edge > count) return facePoint;
    const int k = edge - 1;
    const int j = (k + 1) % count;
    SubdivPoint& firstSlot = children[k].corners[(k + 1) % 4].point;
    if (firstSlot.isSet()) return firstSlot;
    SubdivPoint& secondSlot = children[j].corners[(j + 3) % 4].point;

    const SubdivPoint& a = corners[k].point;
    const SubdivPoint& b = corners[j].point;
    const SubdivCorner& across = corners[k];
    SubdivFace* other = isLinked(across) ? across.neighbour : nullptr;
    if (other) {
        const SubdivPoint otherFacePoint = other->computeFacePoint();
        if (other->children) {
            const SubdivPoint edgePoint = (a + b + facePoint + otherFacePoint) * 0.25f;
            const int m = across.neighbourEdge - 1;
            const int jm = (m + 1) % other->count;
            firstSlot = edgePoint;
            secondSlot = edgePoint;
            other->children[m].corners[(m + 1) % 4].point = edgePoint;
            other->children[jm].corners[(jm + 3) % 4].point = edgePoint;
            // Each half of this edge meets the other side's opposite half.
            link(children[k], k % 4 + 1, other->children[jm], (jm + 3) % 4 + 1);
            link(children[j], (j + 3) % 4 + 1, other->children[m], m % 4 + 1);
            return edgePoint;
        }
    }
    const SubdivPoint edgePoint = (a + b) * 0.5f;
    firstSlot = edgePoint;
    secondSlot = edgePoint;
    return edgePoint;
}

SubdivPoint SubdivFace::computeVertexPoint(int32_t cornerNumber) {
    if (!ensureChildren() || cornerNumber < 1 || cornerNumber > count) return SubdivPoint::unset();
    const int k = cornerNumber - 1;
    const SubdivPoint& known = children[k].corners[k % 4].point;
    if (known.isSet()) return known;

    const SubdivCorner& corner = corners[k];
    const SubdivPoint& v = corner.point;
    // The first step takes any mark of 2 or more as fixed; from then on the
    // children carry kFixed.
    const bool firstStep = level == 0;
    const bool isFixed = firstStep ? corner.fixed >= 2 : corner.fixed == kFixed;
    const bool keepsUV = !firstStep && corner.seam != 0;

    SubdivPoint vertexPoint = v;
    if (!isFixed) {
        SubdivPoint facePoints;
        SubdivPoint farEnds;
        const Ring ring = walkAround({this, k}, [&](const FaceCorner& at) {
            facePoints += at.face->computeFacePoint();
            farEnds += at.face->corners[(at.corner + 1) % at.face->count].point;
        });
        if (ring.closed) {
            const auto n = static_cast<float>(ring.faces);
            vertexPoint = v * ((n - 2.0f) / n) + farEnds / (n * n) + facePoints / (n * n);
        } else if (!(ring.faces == 1 && cornerRule)) {
            const FaceCorner& first = ring.firstEnd;
            const FaceCorner& other = ring.otherEnd;
            const SubdivPoint& b1 = first.face->corners[wrap(first.corner - 1, first.face->count)].point;
            const SubdivPoint& b2 = other.face->corners[(other.corner + 1) % other.face->count].point;
            vertexPoint = v * 0.75f + (b1 + b2) * 0.125f;
        }
    }
    if (keepsUV) {
        vertexPoint.u = v.u;
        vertexPoint.v = v.v;
    }

    walkAround({this, k}, [&](const FaceCorner& at) {
        if (!at.face->ensureChildren()) return;
        SubdivCorner& child = at.face->children[at.corner].corners[at.corner % 4];
        child.point = vertexPoint;
        if (isFixed) child.fixed = kFixed;
        if (keepsUV) child.seam = 1;
    });
    return vertexPoint;
}

int32_t SubdivFace::subdivide(bool rule) {
    cornerRule = rule;
    computeFacePoint();
    if (hasValidCount()) {
        for (int32_t e = 1; e <= count; ++e) computeEdgePoint(e);
        for (int32_t c = 1; c <= count; ++c) computeVertexPoint(c);
    }
    return count + 1;
}

int32_t SubdivFace::fixUVs(bool linearUV) {
    if (!children) return count + 1;
    for (int k = 0; k < count; ++k) {
        const int j = (k + 1) % count;
        if (!linearUV && !(corners[k].seam && corners[j].seam)) continue;
        const SubdivPoint& a = corners[k].point;
        const SubdivPoint& b = corners[j].point;
        const float u = (a.u + b.u) * 0.5f;
        const float v = (a.v + b.v) * 0.5f;
        for (SubdivCorner* held : {&children[k].corners[(k + 1) % 4], &children[j].corners[(j + 3) % 4]}) {
            held->point.u = u;
            held->point.v = v;
            held->seam = 1;
        }
    }
    for (int k = 0; k < count; ++k) {
        if (!linearUV && !corners[k].seam) continue;
        SubdivCorner& held = children[k].corners[k % 4];
        held.point.u = corners[k].point.u;
        held.point.v = corners[k].point.v;
        held.seam = 1;
    }
    return count + 1;
}

kx::Vec3<float> SubdivFace::getNormal() {
    if (normal.x == FLT_MAX && normal.y == FLT_MAX && normal.z == FLT_MAX) {
        const kx::Vec3<float> p0 = corners[0].point.getPosition();
        const kx::Vec3<float> p1 = corners[1].point.getPosition();
        const kx::Vec3<float> p2 = corners[2].point.getPosition();
        normal = vec3Normalized(vec3Cross(p2 - p1, p0 - p1));
    }
    return normal;
}

kx::Vec3<float> SubdivFace::getVertexNormal(int32_t corner) {
    if (corner < 0 || corner >= std::min(count, 5)) return getNormal();
    kx::Vec3<float> sum;
    const Ring ring = walkAround({this, corner}, [&](const FaceCorner& at) { sum += at.face->getNormal(); });
    return vec3Normalized(sum / static_cast<float>(ring.faces));
}

void SubdivFace::collectLeaves(std::vector<SubdivFace*>& leaves) {
    leaves.clear();
    appendLeaves(leaves);
}

void SubdivFace::appendLeaves(std::vector<SubdivFace*>& leaves) {
    if (!children) {
        leaves.push_back(this);
        return;
    }
    for (int i = 0; i < count; ++i) children[i].appendLeaves(leaves);
}

SubdivFace* SubdivFacePool::allocate(int32_t count) {
    if (count < 1 || count > kBlockSize) return nullptr;
    if (!poolHead || poolFill + count > kBlockSize) {
        // The rest of the old block is not used again.
        auto* block = new Block;
        block->next = poolHead;
        poolHead = block;
        poolFill = 0;
    }
    SubdivFace* faces = poolHead->faces + poolFill;
    poolFill += count;
    return faces;
}

void SubdivFacePool::release() {
    while (poolHead) {
        Block* next = poolHead->next;
        delete poolHead;
        poolHead = next;
    }
    poolFill = 0;
}

int32_t subdivideFaces(std::span<SubdivFace> faces, bool cornerRule, bool smoothUV, int32_t depth) {
    const int32_t steps = std::clamp(depth, 1, 5);
    std::vector<SubdivFace*> level;
    level.reserve(faces.size());
    for (SubdivFace& face : faces) level.push_back(&face);
    std::vector<SubdivFace*> next;
    for (int32_t step = 1; step <= steps; ++step) {
        for (SubdivFace* face : level) face->subdivide(cornerRule);
        for (SubdivFace* face : level) face->fixUVs(!smoothUV);
        if (step == steps) break;
        next.clear();
        for (SubdivFace* face : level)
            if (face->children)
                for (int32_t i = 0; i < face->count; ++i) next.push_back(&face->children[i]);
        level.swap(next);
    }
    return steps;
}
