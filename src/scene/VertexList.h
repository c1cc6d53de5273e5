// The per-vertex store of one shape: positions, half-precision normals, UV
// sets with their tangent frames, optional colours, the map back to the
// source mesh and per-step motion vectors.
#pragma once

#include "core/Color.h"
#include "core/Matrix.h"
#include "core/Vec.h"

#include <Imath/half.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class PointCloud;

// A normal, tangent or bitangent as three binary16 values (x, y, z): half
// the memory of a float vector. Floats round to the nearest half, ties to
// even; halves decode exactly.
struct HalfVec3 {
    Imath::half x;
    Imath::half y;
    Imath::half z;

    HalfVec3() = default;
    explicit HalfVec3(const Vec3<float>& v) : x(v.x), y(v.y), z(v.z) {}

    [[nodiscard]] Vec3<float> toVec3() const {
        return Vec3<float>(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    }
};

// Built by one thread (the meshificator, the host translation, a point-cloud
// bake's front-end), then owned by its shape and read by every render thread
// without locks. Every per-vertex array holds exactly getVertexCount()
// entries; there are as many tangent and bitangent sets as UV sets. Vertex,
// set and step indices are not checked unless stated.
class VertexList {
public:
    // An empty list sized by init().
    explicit VertexList(uint64_t vertexCount = 0, uint64_t uvSetCount = 0, uint64_t sourceMapLength = 0,
                        bool withColors = false);
    // Copies every array, the motion steps, the default UV set and the names.
    VertexList(const VertexList& other) = default;
    VertexList& operator=(const VertexList& other) = default;
    ~VertexList() = default;

    // Drops everything held, then makes zeroed positions, normals, colours
    // when `withColors`, a source-vertex map of `sourceMapLength` entries of
    // -1 and `uvSetCount` UV, tangent and bitangent sets. A vertex count of
    // 0 makes nothing at all, whatever else is asked. Out of memory throws.
    void init(uint64_t vertexCount, uint64_t uvSetCount, uint64_t sourceMapLength, bool withColors);

    [[nodiscard]] uint64_t getVertexCount() const { return vertexCount; }
    [[nodiscard]] uint64_t getUVSetCount() const { return uvSets.size(); }

    // Object-space position; callers may write through the reference.
    Vec3<float>& getPosition(uint64_t i) { return positions[i]; }
    [[nodiscard]] const Vec3<float>& getPosition(uint64_t i) const { return positions[i]; }
    // The stored normal decoded from halves.
    [[nodiscard]] Vec3<float> getNormal(uint64_t i) const { return normals[i].toVec3(); }
    // Stores the position and the normal rounded to halves.
    void setVertex(uint64_t i, const Vec3<float>& position, const Vec3<float>& normal) {
        positions[i] = position;
        normals[i] = HalfVec3(normal);
    }

    // UV of vertex i in set s. A set beyond the count gives set 0's UV with
    // a DEBUG message on channel 0, or, on a list without UV sets, a shared
    // (0, 0) silently; the reference is read-only because of that fallback.
    [[nodiscard]] const Vec2<float>& getUV(uint64_t i, uint64_t s) const;
    // Tangent and bitangent of set s decoded from halves; (0, 0, 0) for a
    // set beyond the count (with a DEBUG message when the list has sets).
    [[nodiscard]] Vec3<float> getTangent(uint64_t i, uint64_t s) const;
    [[nodiscard]] Vec3<float> getBitangent(uint64_t i, uint64_t s) const;
    // Stores the UV and the tangent frame (rounded to halves) of set s.
    void setUVTangent(uint64_t i, uint64_t s, const Vec2<float>& uv, const Vec3<float>& tangent,
                      const Vec3<float>& bitangent) {
        uvSets[s][i] = uv;
        tangentSets[s][i] = HalfVec3(tangent);
        bitangentSets[s][i] = HalfVec3(bitangent);
    }

    // Grows or shrinks the names to the UV-set count with empty names, then
    // names set s. Throws std::out_of_range, naming no set, when s is not
    // below the UV-set count.
    void setUVSetName(uint64_t s, const std::string& name);
    // Index of the first set named exactly `name` (case-sensitive), or -1.
    [[nodiscard]] int32_t findUVSet(const std::string& name) const;
    [[nodiscard]] const std::vector<std::string>& getUVSetNames() const { return uvSetNames; }

    [[nodiscard]] bool hasColors() const { return !colors.empty(); }
    // (0, 0, 0, 0) when the list has no colours.
    [[nodiscard]] Color getColor(uint64_t i) const { return colors.empty() ? Color() : colors[i]; }
    // The list must have colours.
    void setColor(uint64_t i, const Color& color) { colors[i] = color; }

    // Entry j of the source-vertex map becomes list vertex i; nothing
    // happens on a list without a map.
    void setSourceVertex(uint64_t j, int32_t i) {
        if (!sourceVertexMap.empty()) sourceVertexMap[j] = i;
    }
    [[nodiscard]] uint64_t getSourceMapLength() const { return sourceVertexMap.size(); }
    // List vertex of source vertex j, or -1 where none.
    [[nodiscard]] int32_t getSourceVertex(uint64_t j) const { return sourceVertexMap[j]; }

    // Set through the shape.
    void setDefaultUVSet(uint32_t s) { defaultUVSet = s; }
    [[nodiscard]] uint32_t getDefaultUVSet() const { return defaultUVSet; }

    // Object-space motion vector of vertex i at step k (k from 0).
    [[nodiscard]] Vec3<float> getMotionVector(uint64_t i, uint64_t k) const { return motionSteps[k][i]; }
    [[nodiscard]] bool hasMotionVectors() const { return !motionSteps.empty(); }
    [[nodiscard]] uint64_t getMotionStepCount() const { return motionSteps.size(); }

    // Bytes of positions, normals, UVs and tangent frames: (UV sets x 20 +
    // 18) per vertex; colours, names, map and motion are not counted.
    [[nodiscard]] uint64_t getMemoryUsage() const { return (getUVSetCount() * 20 + 18) * vertexCount; }

    // Moves every position by `m` as a point, every normal by the transpose
    // of its inverse (of `m` itself when singular) and renormalises it, and
    // every tangent and bitangent by `m` as directions, unnormalised.
    void transform(const Mtx4<float>& m);

    // Averages the normals of adjacent vertices within 0.001 of their run's
    // first vertex whose normals' cosine exceeds `cosThreshold`, in half
    // arithmetic; every normal is at least renormalised. Does nothing above
    // 0.999999 or below 3 vertices.
    void smoothNormals(float cosThreshold);

    // Replaces the motion steps by one per step of `cloud`, each vertex
    // taking the vectors of the cloud's nearest sample (searched under the
    // cloud's shared lock; the cloud needs its octree). False, with an ERROR
    // on channel 0 and the steps made so far kept, when a step array cannot
    // be allocated.
    [[nodiscard]] bool fillMotionVectors(const PointCloud& cloud);

private:
    uint64_t vertexCount = 0;
    std::vector<Vec3<float>> positions;
    std::vector<HalfVec3> normals;
    std::vector<std::vector<Vec2<float>>> uvSets;
    std::vector<std::string> uvSetNames; // never longer than uvSets
    std::vector<std::vector<HalfVec3>> tangentSets;
    std::vector<std::vector<HalfVec3>> bitangentSets;
    uint32_t defaultUVSet = 0;
    std::vector<Color> colors;           // empty without colours
    std::vector<int32_t> sourceVertexMap; // empty without a map
    std::vector<std::vector<Vec3<float>>> motionSteps;
};

} // namespace kx
