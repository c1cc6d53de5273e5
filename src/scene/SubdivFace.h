// Render-time Catmull-Clark subdivision of polygon meshes: the face
// hierarchy with its links across shared edges, the face, edge and vertex
// point rules with their border, corner and fixed-vertex forms, the UV pass,
// the normals of leaves and the pool the faces come from.
#pragma once

#include "core/Vec.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

// A position and a UV; arithmetic works on all five components.
struct SubdivPoint {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float u = 0.0f;
    float v = 0.0f;

    constexpr SubdivPoint() = default;
    constexpr SubdivPoint(float x, float y, float z, float u, float v) : x(x), y(y), z(z), u(u), v(v) {}
    SubdivPoint(const kx::Vec3<float>& position, const kx::Vec2<float>& uv)
        : x(position.x), y(position.y), z(position.z), u(uv.x), v(uv.y) {}

    // The point not computed yet: position (FLT_MAX, FLT_MAX, FLT_MAX), UV (0, 0).
    static constexpr SubdivPoint unset() { return SubdivPoint(FLT_MAX, FLT_MAX, FLT_MAX, 0.0f, 0.0f); }
    // True when x, y or z differs from FLT_MAX by at least 1e-5.
    [[nodiscard]] bool isSet() const {
        return std::fabs(x - FLT_MAX) >= 1e-5f || std::fabs(y - FLT_MAX) >= 1e-5f || std::fabs(z - FLT_MAX) >= 1e-5f;
    }

    [[nodiscard]] kx::Vec3<float> getPosition() const { return kx::Vec3<float>(x, y, z); }
    [[nodiscard]] kx::Vec2<float> getUV() const { return kx::Vec2<float>(u, v); }

    SubdivPoint operator+(const SubdivPoint& o) const {
        return SubdivPoint(x + o.x, y + o.y, z + o.z, u + o.u, v + o.v);
    }
    SubdivPoint& operator+=(const SubdivPoint& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        u += o.u;
        v += o.v;
        return *this;
    }
    SubdivPoint operator*(float s) const { return SubdivPoint(x * s, y * s, z * s, u * s, v * s); }
    // One reciprocal, five products.
    SubdivPoint operator/(float s) const { return *this * (1.0f / s); }
};

struct SubdivFace;

// Corner k of a face, and edge k, which leaves corner k and ends at corner
// (k + 1) mod count.
struct SubdivCorner {
    SubdivPoint point;
    int32_t fixed = 0;               // SubdivFace::kFixed keeps the vertex in place at every level
    int32_t seam = 0;                // 1: the vertex's UV stays linear (UV seam or border)
    int32_t hostEdge = -1;           // host id of edge k, -1 when unknown
    SubdivFace* neighbour = nullptr; // the face across edge k; null on a border
    int32_t neighbourEdge = -1;      // edge k's number in the neighbour, from 1; -1 while unlinked
};

// A face of the hierarchy: the level-0 faces (three to five corners, one per
// host polygon) belong to the caller, every deeper face (always a quad) to
// the face pool. Child i belongs to parent corner i and holds the vertex
// point of corner i at its corner (i mod 4), the edge point of edge i at
// (i + 1) mod 4, the face point at (i + 2) mod 4 and the edge point of edge
// (i - 1) mod count at (i + 3) mod 4. Links are symmetric: when corner k of
// A has neighbour B with edge e, corner e - 1 of B has neighbour A with edge
// k + 1. Every point is computed once and shared by the children that hold
// it. Used on one thread (scene translation), one mesh at a time.
struct SubdivFace {
    static constexpr int32_t kFixed = 10;

    // Links edge `edgeA` (from 1) of `a` and edge `edgeB` of `b` both ways.
    static void link(SubdivFace& a, int32_t edgeA, SubdivFace& b, int32_t edgeB);

    // Takes `count` quads from the pool as the children, with fresh corners.
    // Nothing for a face whose count is not 3, 4 or 5.
    void allocateChildren();
    // The face point (the corners' average), made and handed to the
    // children on first use, which also creates and links the children. A
    // face whose count is not 3, 4 or 5 gets an ERROR (channel 6) and the
    // point is neither stored nor linked.
    SubdivPoint computeFacePoint();
    // The point of edge `edge` (from 1), made and handed to the children on
    // both sides on first use, linking the halves across the edge.
    SubdivPoint computeEdgePoint(int32_t edge);
    // The point of corner `corner` (from 1), made and handed to the children
    // at that vertex in every face around it on first use.
    SubdivPoint computeVertexPoint(int32_t corner);
    // One step over this face: stores `cornerRule` (a corner of a single
    // face stays in place), then the face point, the edge points of edges
    // 1 to count and the vertex points of corners 1 to count. Level-0 faces
    // use the first-step rules. Returns count + 1.
    int32_t subdivide(bool cornerRule);
    // The UV pass of a face whose whole level was subdivided: with
    // `linearUV`, or at seam vertices and edges between two of them, the
    // children's UVs become linear. Positions are kept. Returns count + 1.
    int32_t fixUVs(bool linearUV);

    // The unit face normal from corners 0 to 2, cached (zero when the corners
    // are collinear).
    kx::Vec3<float> getNormal();
    // The average of the face normals around corner `corner` (from 0) of a
    // leaf, normalised.
    kx::Vec3<float> getVertexNormal(int32_t corner);
    // Replaces `leaves` with the leaves below this face, depth first,
    // children in order; the face itself when it has none.
    void collectLeaves(std::vector<SubdivFace*>& leaves);

    SubdivFace* children = nullptr; // `count` faces of the next level, or null
    SubdivCorner corners[5];
    int32_t count = 0;
    kx::Vec3<float> normal{FLT_MAX, FLT_MAX, FLT_MAX}; // unset until computed
    bool cornerRule = false;
    int32_t level = 0; // 0 for the caller's faces; children are one deeper

private:
    [[nodiscard]] bool hasValidCount() const { return count >= 3 && count <= 5; }
    bool ensureChildren();
    void appendLeaves(std::vector<SubdivFace*>& leaves);
};

// The process-wide store of subdivision faces: blocks of 8,192 faces,
// released all at once after each mesh. No lock: used by scene translation
// only.
class SubdivFacePool {
public:
    static constexpr int32_t kBlockSize = 8192;

    // `count` consecutive default faces (no children, zero points, normal
    // unset), from the newest block when they fit in it, else from a new
    // one. Null for a count outside 1 to 8,192.
    static SubdivFace* allocate(int32_t count);
    // Frees every block; every face from the pool is gone.
    static void release();
};

// Subdivides the caller's level-0 `faces` (points, flags, host edges and
// links filled in): min(max(depth, 1), 5) steps, each subdividing every face
// of the previous level with `cornerRule` and then running the UV pass over
// the same faces, linear unless `smoothUV`. Returns the number of steps.
int32_t subdivideFaces(std::span<SubdivFace> faces, bool cornerRule, bool smoothUV, int32_t depth);
