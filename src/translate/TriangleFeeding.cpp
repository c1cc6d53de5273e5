#include "translate/TriangleFeeding.h"

#include "core/Color.h"
#include "core/Log.h"
#include "scene/Meshificator.h"
#include "scene/SubdivFace.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VDag.h>
#include <vexa/VMesh.h>
#include <vexa/VSelection.h>

#include <cmath>
#include <vector>

namespace kx {

bool findShapePaths(const std::string& name, VDagPathArray& paths, bool visibilityTest) {
    VSelectionList selection;
    if (!selection.add(VString(name.c_str()))) {
        printMessage(ERROR, kChannelGeneral, "Could not find shape %s", name.c_str());
        return false;
    }
    VDagPath path;
    if (!selection.getDagPath(0, path)) {
        printMessage(ERROR, kChannelGeneral, "Could not get DAG path to shape %s", name.c_str());
        return false;
    }
    if (visibilityTest && !isNodeVisible(VFnDependencyNode(path.node()))) return false;
    VStatus status;
    const VFnDagNode dag(path, &status);
    if (!checkStatus(status, "VFnDagNode constructor failed", kChannelGeneral)) return false;
    (void)dag.getAllPaths(paths);
    return true;
}

namespace {

// The host normal scaled to unit length; a zero normal stays zero.
Vec3<float> unitNormal(const VVector& host) {
    const Vec3<float> n(static_cast<float>(host.x), static_cast<float>(host.y), static_cast<float>(host.z));
    const float squared = n.lengthSquared();
    if (!(squared > 0.0f)) return n;
    // The root in float, its reciprocal in double.
    const auto factor = static_cast<float>(1.0 / static_cast<double>(std::sqrt(squared)));
    return n * factor;
}

} // namespace

void addPolygonTriangles(const PolygonFeed& feed, const VItMeshPolygon& polygon, const TriangleSink& sink) {
    VPointArray points;
    VIntArray vertices;
    if (!checkStatus(polygon.getTriangles(points, vertices, VSpace::kObject), "VItMeshPolygon::getTriangles",
                     kChannelGeneral)) {
        return;
    }
    // The polygon's vertices and which UV sets it has, asked once: the
    // answers are the same for every triangle of the fan.
    VIntArray corners;
    (void)polygon.getVertices(corners);
    const int cornerCount = static_cast<int>(corners.length());
    const unsigned setCount = feed.uvSetNames ? feed.uvSetNames->length() : 0;
    std::vector<Vec2<float>> uvs(static_cast<size_t>(setCount) * 3);
    std::vector<char> setHasUVs(setCount);
    for (unsigned s = 0; s < setCount; ++s) setHasUVs[s] = polygon.hasUVs((*feed.uvSetNames)[s]) ? 1 : 0;
    const int polygonIndex = polygon.index();
    const unsigned triangleCount = vertices.length() / 3;
    for (unsigned t = 0; t < triangleCount; ++t) {
        Vec3<float> positions[3];
        Vec3<float> normals[3];
        Color colours[3];
        int32_t ids[3] = {0, 0, 0};
        int local[3] = {0, 0, 0};
        for (int c = 0; c < 3; ++c) {
            const unsigned at = 3 * t + static_cast<unsigned>(c);
            const int vertex = vertices[at];
            int k = 0;
            while (k < cornerCount && corners[static_cast<unsigned>(k)] != vertex) ++k;
            if (k == cornerCount) k = 0; // the host's triangulation names only the polygon's vertices
            local[c] = k;
            const VPoint& p = points[at];
            positions[c] = Vec3<float>(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
            const int normalIndex = polygon.normalIndex(k);
            if (feed.normals && normalIndex >= 0 && static_cast<unsigned>(normalIndex) < feed.normals->length()) {
                normals[c] = unitNormal((*feed.normals)[static_cast<unsigned>(normalIndex)]);
            }
            ids[c] = feed.faceVertexOffset + k;
            if (feed.colours && feed.mesh) {
                int colourIndex = -1;
                if (feed.mesh->getFaceVertexColorIndex(polygonIndex, k, colourIndex) && colourIndex >= 0 &&
                    static_cast<unsigned>(colourIndex) < feed.colours->length()) {
                    const VColor& v = (*feed.colours)[static_cast<unsigned>(colourIndex)];
                    colours[c] = Color(v.r, v.g, v.b, v.a);
                }
            }
        }
        for (unsigned s = 0; s < setCount; ++s) {
            const VString& set = (*feed.uvSetNames)[s];
            const bool has = setHasUVs[s] != 0;
            for (int c = 0; c < 3; ++c) {
                int id = 0;
                float u = 0.0f;
                float v = 0.0f;
                if (has && !polygon.getUVIndex(local[c], id, u, v, &set)) u = v = 0.0f;
                uvs[3 * s + static_cast<unsigned>(c)] = Vec2<float>(u, v);
            }
        }
        sink(positions, normals, setCount ? uvs.data() : nullptr, feed.colours ? colours : nullptr, ids);
    }
}

void addPolygonTriangles(Meshificator& builder, const PolygonFeed& feed, const VItMeshPolygon& polygon,
                         MaterialInterface* material) {
    addPolygonTriangles(feed, polygon,
                        [&](const Vec3<float> positions[3], const Vec3<float> normals[3], const Vec2<float>* uvs,
                            const Color* colours, const int32_t* ids) {
                            builder.addTriangle(positions, normals, uvs, colours, ids, material);
                        });
}

bool repairSubdivTriangle(SubdivTriangle& triangle) {
    const Vec3<float> n =
        vec3Cross(triangle.positions[1] - triangle.positions[0], triangle.positions[2] - triangle.positions[0]);
    if (!(n.lengthSquared() > 0.0f)) {
        printMessage(DEBUG, kChannelGeneral, "Degenerated triangle found, skipping it");
        return false;
    }
    for (Vec3<float>& normal : triangle.normals) {
        if (normal.lengthSquared() < 0.01f) normal = n;
    }
    return true;
}

void addSubdivTriangle(SubdivFace& face, Meshificator& builder, int c0, int c1, int c2, MaterialInterface* material) {
    SubdivTriangle triangle;
    const int corners[3] = {c0, c1, c2};
    for (int c = 0; c < 3; ++c) {
        const SubdivPoint& point = face.corners[corners[c]].point;
        triangle.positions[c] = point.getPosition();
        triangle.normals[c] = face.getVertexNormal(corners[c]);
        triangle.uvs[c] = point.getUV();
    }
    if (!repairSubdivTriangle(triangle)) return;
    builder.addTriangle(triangle.positions, triangle.normals, triangle.uvs, nullptr, nullptr, material);
}

} // namespace kx
