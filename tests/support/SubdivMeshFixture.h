// Small polygon meshes for subdivision tests, and their level-0 faces
// linked across shared edges as the host translation builds them.
#pragma once

#include "core/Vec.h"
#include "scene/SubdivFace.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace testsupport {

// A polygon mesh as the host hands it over: points with one UV each and
// polygons as point indices.
struct PolyMesh {
    std::vector<kx::Vec3<float>> points;
    std::vector<kx::Vec2<float>> uvs; // per point; empty: (0, 0)
    std::vector<std::vector<int>> polygons;
};

// The level-0 faces of `mesh`, linked across the edges that two polygons
// share, as the host translation builds them (flags left at 0).
inline std::vector<SubdivFace> buildFaces(const PolyMesh& mesh) {
    std::vector<SubdivFace> faces(mesh.polygons.size());
    std::map<std::pair<int, int>, std::pair<size_t, int>> firstSide; // edge -> (face, edge index)
    std::map<std::pair<int, int>, int> edgeIds;
    for (size_t f = 0; f < mesh.polygons.size(); ++f) {
        const std::vector<int>& poly = mesh.polygons[f];
        SubdivFace& face = faces[f];
        face.count = static_cast<int32_t>(poly.size());
        for (size_t k = 0; k < poly.size(); ++k) {
            const int a = poly[k];
            const int b = poly[(k + 1) % poly.size()];
            SubdivCorner& corner = face.corners[k];
            const kx::Vec2<float> uv = mesh.uvs.empty() ? kx::Vec2<float>() : mesh.uvs[static_cast<size_t>(a)];
            corner.point = SubdivPoint(mesh.points[static_cast<size_t>(a)], uv);
            const std::pair<int, int> key(std::min(a, b), std::max(a, b));
            const auto id = edgeIds.emplace(key, static_cast<int>(edgeIds.size())).first->second;
            corner.hostEdge = id;
            const auto other = firstSide.find(key);
            if (other == firstSide.end()) {
                firstSide[key] = {f, static_cast<int>(k)};
            } else {
                SubdivFace::link(faces[other->second.first], other->second.second + 1, face, static_cast<int>(k) + 1);
            }
        }
    }
    return faces;
}

// The cube [-1, 1]^3, polygons wound outward.
inline PolyMesh cube() {
    PolyMesh m;
    for (int i = 0; i < 8; ++i) m.points.emplace_back(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f);
    m.polygons = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    return m;
}

// Two quads side by side sharing the edge (1,0)-(1,1); the right one is bent
// so that a border rule taking the wrong neighbour shows. UVs are not linear
// in the positions.
inline PolyMesh strip() {
    PolyMesh m;
    m.points = {{0, 0, 0}, {1, 0, 0}, {2, 0.5f, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1.5f, 0}};
    m.uvs = {{0, 0}, {0.5f, 0}, {1, 0}, {0, 1}, {0.8f, 1}, {1, 1}};
    m.polygons = {{0, 1, 4, 3}, {1, 2, 5, 4}};
    return m;
}

} // namespace testsupport
