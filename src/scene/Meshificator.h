// The mesh builder: a stream of independent triangles welded into one
// indexed triangle shape with per-vertex tangent frames; and the repair of a
// tangent frame around its normal.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"
#include "scene/DisplacementSettings.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx {

class DisplacementShaderInterface;
class MaterialInterface;
class Shape;
class Transform;

// Built for one host mesh on the thread that translates it (the host's main
// thread): constructed, reserved, filled, asked once for its shape, then
// destroyed. Triangles that cannot be used are dropped or repaired with a
// message; nothing throws: running out of memory is reported (ERROR on
// channel 0) and gives no shape.
class Meshificator {
public:
    // `weldTolerance` is the largest distance between positions (and between
    // normals) of corners that are welded into one vertex; 0 welds nothing.
    // With a `displacement` shader whose method is pre-tessellation, every
    // triangle is split and displaced first, in the world space of
    // `transform` when one is given. Neither pointer is owned; both must
    // outlive the builder.
    Meshificator(bool hasColours, bool keepFaceVertexIds, bool oddUVFlipping, bool vertexOrthogonalization,
                 bool vertexNormalization, uint32_t uvSetCount, float weldTolerance, const Transform* transform,
                 const DisplacementShaderInterface* displacement);
    ~Meshificator();
    Meshificator(const Meshificator&) = delete;
    Meshificator& operator=(const Meshificator&) = delete;

    // Makes room for `count` triangles so that adding them does not
    // reallocate. False, with "Out of memory: Too many triangles. Lower the
    // tessellation settings!" (ERROR, channel 0), when that fails; what the
    // builder held is kept.
    [[nodiscard]] bool reserveTriangles(uint32_t count);

    // Adds one triangle (or, pre-tessellated, its displaced sub-triangles).
    // `uvs` holds uvSetCount x 3 UVs set-major (set s, corner k at 3 s + k)
    // and may be null without UV sets; `colours` and `faceVertexIds` hold
    // three entries or are null. A degenerate triangle is dropped (DEBUG
    // "Degenerated triangle found, skipping it", channel 6); a non-finite UV
    // component becomes 0 (WARNING "Invalid UV added to meshificator,
    // setting it to 0", channel 3, per component); a corner normal shorter
    // than 0.1 or not finite becomes the unit face normal.
    void addTriangle(const Vec3<float> positions[3], const Vec3<float> normals[3], const Vec2<float>* uvs,
                     const Color* colours, const int32_t* faceVertexIds, MaterialInterface* material);
    // The same with a given tangent frame per corner, which welding carries
    // instead of computing frames when every corner has one. Ignored
    // entirely when the triangles are pre-tessellated.
    void addTriangleWithTangents(const Vec3<float> positions[3], const Vec3<float> normals[3],
                                 const Vec3<float> tangents[3], const Vec3<float> bitangents[3], const Vec2<float>* uvs,
                                 const Color* colours, const int32_t* faceVertexIds, MaterialInterface* material);

    // Welds the corners into a vertex list (vertices at one position are
    // consecutive in it), names its first UV sets after `uvSetNames`, orders
    // the triangles (by their lowest vertex index, ties in arrival order)
    // and makes the triangle shape. `faceVertexCount` is the host mesh's
    // number of face-vertices, the length of the list's source-vertex map.
    // Null when no triangle was accepted or memory ran out. `uvSetNames` is
    // emptied either way.
    [[nodiscard]] std::unique_ptr<Shape> createShape(const std::string& name, std::vector<std::string>& uvSetNames,
                                                     int32_t faceVertexCount);

private:
    struct Corner {
        Vec3<float> position;
        uint32_t uvIndex;     // entry in the UV sets; equal to cornerIndex
        Vec3<float> normal;   // after the short-normal repair, not normalised
        uint32_t cornerIndex; // arrival order
        int32_t sortKey;      // Hilbert key of the corner's cell, -1 until computed
    };
    struct Welded;

    // Stores one triangle's corners; false when it is degenerate.
    bool acceptTriangle(const Vec3<float> positions[3], const Vec3<float> normals[3], const Vec2<float>* uvs,
                        const Color* colours, const int32_t* faceVertexIds, MaterialInterface* material);
    void addPreTessellated(const Vec3<float> positions[3], const Vec3<float> normals[3], const Vec2<float>* uvs,
                           const Color* colours, const int32_t* faceVertexIds, MaterialInterface* material);
    // Drops the corners and triangles from the given sizes on, after an
    // allocation failed halfway through a triangle.
    void truncate(size_t cornerSize, size_t materialSize, size_t tangentSize);
    void reportOutOfMemory();
    [[nodiscard]] std::unique_ptr<Shape> buildShape(const std::string& name, std::vector<std::string>& uvSetNames,
                                                    int32_t faceVertexCount);
    bool cornerLess(const Corner& a, const Corner& b) const;
    void weld(Welded& out, int32_t faceVertexCount);
    void accumulateTangents(Welded& w) const;

    std::vector<Corner> corners;
    std::vector<Vec3<float>> givenTangents;
    std::vector<Vec3<float>> givenBitangents;
    std::vector<std::vector<Vec2<float>>> uvSets;
    std::vector<Color> colours;
    std::vector<int32_t> faceVertexIds;
    std::vector<MaterialInterface*> materials;
    std::vector<Vec2<float>> scratchUVs; // a sub-triangle's UVs while pre-tessellating
    const Transform* transform;
    const DisplacementShaderInterface* displacement;
    DisplacementSettings displacementSettings;
    uint32_t cornerCount = 0;
    float weldToleranceSq;
    BBox bounds;
    uint32_t uvSetCount;
    bool hasColours;
    bool keepFaceVertexIds;
    bool oddUVFlipping;
    bool vertexOrthogonalization;
    bool vertexNormalization;
    bool outOfMemory = false; // a triangle was lost: no shape is made
};

} // namespace kx

// Repairs and orthogonalises the tangent frame (T, B) around the normal N,
// in place: a non-finite T is rebuilt from B (T = B x N) or from N alone,
// a non-finite B as N x T; with `orthogonalize` T loses its part along N and
// B its parts along N and T; N is normalised; with `normalize` T and B are
// too. Zero vectors stay zero. Pure; any thread.
inline void fixTangentFrame(kx::Vec3<float>& normal, kx::Vec3<float>& tangent, kx::Vec3<float>& bitangent,
                            bool orthogonalize, bool normalize) {
    bool bitangentFinite = bitangent.isFinite();
    if (!tangent.isFinite()) {
        if (bitangentFinite) {
            tangent = vec3Cross(bitangent, normal);
        } else {
            tangent = std::fabs(normal.x) > std::fabs(normal.y) ? kx::Vec3<float>(normal.z, 0.0f, -normal.x)
                                                                : kx::Vec3<float>(0.0f, normal.z, -normal.y);
            vec3Normalize(tangent);
        }
    }
    if (!bitangentFinite) bitangent = vec3Cross(normal, tangent);
    if (orthogonalize) {
        const kx::Vec3<float> n = vec3Normalized(normal);
        tangent -= n * n.dot(tangent);
        const kx::Vec3<float> t = vec3Normalized(tangent);
        bitangent -= n * n.dot(bitangent);
        bitangent -= t * t.dot(bitangent);
    }
    vec3Normalize(normal);
    if (normalize) {
        vec3Normalize(tangent);
        vec3Normalize(bitangent);
    }
}
