// Displacement at tessellation time: one triangle split recursively, every
// new point moved along its normal by the displacement shader, splits that
// add too little height undone, and the leaf triangles handed back.
#pragma once

#include "core/Vec.h"
#include "scene/DisplacementSettings.h"
#include "scene/PNTriangle.h"

#include <memory>
#include <optional>
#include <vector>

namespace kx {

class DisplacementShaderInterface;
class Transform;

// One triangle of the tessellation: three corners with their positions,
// normals and UVs (one UV set).
struct PreTessTriangle {
    Vec3<float> positions[3];
    Vec3<float> normals[3];
    Vec2<float> uvs[3];
};

// Made for one input triangle on the thread that builds the mesh (the host's
// main thread) and used there only.
class PreTessellator {
public:
    // A node of the split tree: its displaced triangle, the barycentric
    // coordinates of its corners on the input triangle, and four children or
    // none. A node owns its subtree.
    struct Node {
        PreTessTriangle triangle;
        Vec2<float> barycentrics[3];
        std::unique_ptr<Node[]> children; // exactly four, or null for a leaf
    };

    // Keeps `displacement` (not owned; it must outlive the pre-tessellator)
    // and copies its settings.
    explicit PreTessellator(const DisplacementShaderInterface& displacement);

    // Builds the tree of `triangle` (replacing the previous one) and appends
    // its leaves to `leaves`: with four children per split, children in the
    // order corner 0, corner 1, corner 2, centre. Leaves carry their unit
    // face normal at every corner. With `transform`, the work is done in
    // world space and, when `transformBack` is 1, the leaves are brought back
    // to object space. The leaves live until the next run or the
    // destruction of the pre-tessellator.
    void run(const PreTessTriangle& triangle, std::vector<Node*>& leaves, int transformBack,
             const Transform* transform);

private:
    // p moved along the unit normal n by the displacement at (uv, bary).
    Vec3<float> displace(const Vec3<float>& p, const Vec3<float>& n, const Vec2<float>& uv,
                         const Vec2<float>& bary) const;
    void subdivide(Node& node, int level);
    void simplify(Node& node) const;
    static void collect(Node& node, std::vector<Node*>& leaves);

    const DisplacementShaderInterface& displacement;
    DisplacementSettings settings;
    std::optional<PNTriangle> patch; // with smoothBaseMesh; rebuilt per run
    PreTessTriangle input;           // the run's triangle in world space, undisplaced
    std::unique_ptr<Node> root;
    int32_t maxSubdivs;
    float edgeLength;
    float edgeHeight;
};

} // namespace kx
