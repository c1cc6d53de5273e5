/*
 * Refines one triangle into displaced facets in a fixed sequence: run prepares the undisplaced
 * input, displaces its corners, splits recursively, simplifies bottom-up and collects the leaves.
 * Two versions of the surface are kept side by side: the tree holds displaced points, while
 * `input` and the optional patch stay undisplaced and serve as the base for new samples.
 * Barycentrics stored in the nodes link the two.
 */
#include "scene/PreTessellator.h"

#include "core/Matrix.h"
#include "scene/Transform.h"
#include "scene/TrianglePrimitive.h"
#include "shading/interfaces/DisplacementShaderInterface.h"

#include <algorithm>

namespace kx {

namespace {

template <typename V>
V interpolate(const V c[3], const Vec2<float>& b) {
    return interpolateBarycentric(c[0], c[1], c[2], b);
}

// Distance of m from the line through a and b; NaN when a equals b.
float heightAboveLine(const Vec3<float>& m, const Vec3<float>& a, const Vec3<float>& b) {
    // The cross product is the parallelogram's area, so dividing by the base gives the height: m
    // (1, 0.5, 0) over the edge (0, 0, 0) to (2, 0, 0) gives 1 / 2 = 0.5.
    const Vec3<float> edge = b - a;
    return vec3Cross(m - a, edge).length() / edge.length();
}

// A height counts as below the limit when it is not a number: the parent
// edge had no length, so the midpoint adds nothing to it.
bool isBelow(float height, float limit) { return !(height >= limit); }

bool isLeaf(const PreTessellator::Node& node) { return !node.children; }

// One point of a split: position, normal, UV and barycentrics.
struct SplitPoint {
    Vec3<float> position;
    Vec3<float> normal;
    Vec2<float> uv;
    Vec2<float> bary;
};

} // namespace

// The three limits are read from `settings`, which must therefore stay declared before them in the
// class.
PreTessellator::PreTessellator(const DisplacementShaderInterface& displacement)
    : displacement(displacement), settings(displacementSettingsOf(displacement)), maxSubdivs(settings.ptMaxSubdivs),
      edgeLength(settings.ptEdgeLength), edgeHeight(settings.ptEdgeHeight) {}

void PreTessellator::run(const PreTessTriangle& triangle, std::vector<Node*>& leaves, int transformBack,
                         const Transform* transform) {
    // Frees the nodes of the previous run, so leaf pointers still held from it dangle from here
    // on.
    root.reset();

    input = triangle;
    if (transform) {
        for (int k = 0; k < 3; ++k) {
            input.positions[k] = transform->transformPoint(input.positions[k]);
            // Normalized again because a scaling transform changes the length, and displace moves
            // points by a distance along a unit normal.
            input.normals[k] = vec3Normalized(transform->transformNormal(input.normals[k]));
        }
    }
    if (settings.smoothBaseMesh)
        patch.emplace(input.positions[0], input.positions[1], input.positions[2], input.normals[0], input.normals[1],
                      input.normals[2]);
    else
        patch.reset();

    root = std::make_unique<Node>();
    root->triangle = input;
    const Vec2<float> corners[3] = {Vec2<float>(0, 0), Vec2<float>(1, 0), Vec2<float>(0, 1)};
    for (int k = 0; k < 3; ++k) {
        // Only the root's copy is displaced; `input` must keep the base surface for subdivide to
        // sample.
        root->triangle.positions[k] = displace(input.positions[k], input.normals[k], input.uvs[k], corners[k]);
        root->barycentrics[k] = corners[k];
    }

    subdivide(*root, 0);
    // simplify reads four children without checking, so an unsplit root must not reach it.
    if (edgeHeight > 0.0f && root->children) simplify(*root);

    // The caller's vector may already hold leaves; only those appended by this run are transformed
    // back.
    const size_t first = leaves.size();
    collect(*root, leaves);

    // Comes after collect, which computes the face normals from world-space positions; edge
    // lengths and heights were measured in world space too.
    if (transform && transformBack == 1) {
        const Mtx4<float>& toObject = transform->getWorldToObject();
        const Mtx4<float>& normalToObject = transform->getInverseNormalMatrix();
        for (size_t i = first; i < leaves.size(); ++i) {
            PreTessTriangle& t = leaves[i]->triangle;
            for (int k = 0; k < 3; ++k) {
                t.positions[k] = mtx4TransformPoint(toObject, t.positions[k]);
                t.normals[k] = vec3Normalized(mtx4TransformVector(normalToObject, t.normals[k]));
            }
        }
    }
}

Vec3<float> PreTessellator::displace(const Vec3<float>& p, const Vec3<float>& n, const Vec2<float>& uv,
                                     const Vec2<float>& bary) const {
    float d = displacement.displacementAtPoint(uv, Vec2<float>(0.01f, 0.0f), Vec2<float>(0.0f, 0.01f), p);
    if (patch) {
        // The shader bounds its own value; the sum with the patch offset is
        // bounded here.
        d += patch->evaluate(bary);
        // With an upper bound of 0.5, a shader value of 0.3 plus a patch offset of 0.4 is cut to
        // 0.5.
        if (!settings.autoBounds) {
            if (d < settings.lowerBound) d = settings.lowerBound;
            if (d > settings.upperBound) d = settings.upperBound;
        }
    }
    return p + n * d;
}

// Splits depth-first, judging the displaced edges. Each level multiplies the triangles by up to
// four, so a maxSubdivs of 4 allows 256 leaves.
void PreTessellator::subdivide(Node& node, int level) {
    if (level >= maxSubdivs) return;

    const PreTessTriangle& t = node.triangle;
    const float lengths[3] = {(t.positions[1] - t.positions[0]).length(), (t.positions[2] - t.positions[1]).length(),
                              (t.positions[0] - t.positions[2]).length()};
    // One edge that reaches the limit is enough to split the whole triangle into four.
    if (lengths[0] < edgeLength && lengths[1] < edgeLength && lengths[2] < edgeLength) return;

    // Midpoints of edges 01, 12 and 20.
    SplitPoint mids[3];
    for (int e = 0; e < 3; ++e) {
        const int a = e;
        const int b = (e + 1) % 3;
        SplitPoint& m = mids[e];
        m.bary = (node.barycentrics[a] + node.barycentrics[b]) * 0.5f;
        // With a limit of 1 and edges of 3, 0.8 and 2.9, the triangle is split, but the midpoint
        // of the second edge is a plain average.
        if (edgeLength >= lengths[e]) {
            // A short edge is interpolated: the shader runs only where the
            // surface is still coarse.
            m.position = (t.positions[a] + t.positions[b]) * 0.5f;
            m.normal = vec3Normalized(t.normals[a] + t.normals[b]);
            m.uv = (t.uvs[a] + t.uvs[b]) * 0.5f;
        } else {
            // Sampled from the undisplaced input, not from the node's corners: those are already
            // displaced, and the offsets would add up level by level.
            m.normal = vec3Normalized(interpolate(input.normals, m.bary));
            m.uv = interpolate(input.uvs, m.bary);
            m.position = displace(interpolate(input.positions, m.bary), m.normal, m.uv, m.bary);
        }
    }

    SplitPoint corners[3];
    for (int k = 0; k < 3; ++k) corners[k] = {t.positions[k], t.normals[k], t.uvs[k], node.barycentrics[k]};

    // Children: corner 0, corner 1, corner 2, centre.
    const SplitPoint* layout[4][3] = {{&corners[0], &mids[0], &mids[2]},
                                      {&mids[0], &corners[1], &mids[1]},
                                      {&mids[2], &mids[1], &corners[2]},
                                      {&mids[0], &mids[1], &mids[2]}};
    node.children = std::make_unique<Node[]>(4);
    for (int c = 0; c < 4; ++c) {
        Node& child = node.children[c];
        for (int k = 0; k < 3; ++k) {
            const SplitPoint& p = *layout[c][k];
            child.triangle.positions[k] = p.position;
            child.triangle.normals[k] = p.normal;
            child.triangle.uvs[k] = p.uv;
            child.barycentrics[k] = p.bary;
        }
    }
    for (int c = 0; c < 4; ++c) subdivide(node.children[c], level + 1);
}

// Undoes splits from the bottom up: a child that collapses here becomes a leaf, which may let its
// parent collapse as well. Requires a node with children.
void PreTessellator::simplify(Node& node) const {
    Node* children = node.children.get();
    for (int c = 0; c < 4; ++c)
        if (children[c].children) simplify(children[c]);

    const Vec3<float>* p = node.triangle.positions;
    // The centre child's corners are the three midpoints. Simplifying a child moves only points of
    // its own children, so these are still as subdivide left them.
    const Vec3<float>* m = children[3].triangle.positions; // m01, m12, m20
    const bool below[3] = {isBelow(heightAboveLine(m[0], p[0], p[1]), edgeHeight),
                           isBelow(heightAboveLine(m[1], p[1], p[2]), edgeHeight),
                           isBelow(heightAboveLine(m[2], p[2], p[0]), edgeHeight)};

    const bool allLeaves = std::all_of(children, children + 4, isLeaf);
    // A single high midpoint, or a child that is still split, keeps all four children.
    if (allLeaves && below[0] && below[1] && below[2]) {
        node.children.reset();
        return;
    }

    // Per edge: the children beside it, and which of their corners holds
    // its midpoint.
    struct Holder {
        int child;
        int corner;
    };
    static constexpr Holder kHolders[3][3] = {
        {{0, 1}, {1, 0}, {3, 0}}, {{1, 2}, {2, 1}, {3, 1}}, {{0, 2}, {2, 0}, {3, 2}}};
    for (int e = 0; e < 3; ++e) {
        if (!below[e]) continue;
        const Holder* holders = kHolders[e];
        // A child that is still split has descendants with their own copies of the midpoint;
        // moving only the child's corner would not move theirs.
        if (!isLeaf(children[holders[0].child]) || !isLeaf(children[holders[1].child]) ||
            !isLeaf(children[holders[2].child]))
            continue;
        const Vec3<float> onEdge = (p[e] + p[(e + 1) % 3]) * 0.5f;
        // All three copies move together so that the children still meet at the midpoint.
        for (int h = 0; h < 3; ++h) children[holders[h].child].triangle.positions[holders[h].corner] = onEdge;
    }
}

void PreTessellator::collect(Node& node, std::vector<Node*>& leaves) {
    if (node.children) {
        for (int c = 0; c < 4; ++c) collect(node.children[c], leaves);
        return;
    }
    // Leaves are flat facets; smooth normals are restored on the whole shape
    // afterwards when the translation asks for it.
    const Vec3<float>* p = node.triangle.positions;
    // The corner order 0, 1, 2 decides which side the normal points to.
    const Vec3<float> face = vec3Normalized(vec3Cross(p[1] - p[0], p[2] - p[0]));
    for (Vec3<float>& n : node.triangle.normals) n = face;
    leaves.push_back(&node);
}

} // namespace kx
