#include "scene/VertexList.h"

#include "core/Log.h"
#include "pointcloud/PointCloud.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

namespace kx {

namespace {

using Imath::half;

// The one UV handed out for a set that a list without UV sets lacks. It is
// shared by every list, hence read-only.
const Vec2<float> kNoUV(0.0f, 0.0f);

// Arithmetic of the normal smoothing: each operation in floats, its result
// rounded to a half, as a half unit would compute it.
half halfSum(half a, half b) { return half(static_cast<float>(a) + static_cast<float>(b)); }
half halfProduct(half a, half b) { return half(static_cast<float>(a) * static_cast<float>(b)); }

void addHalf(HalfVec3& sum, const HalfVec3& v) {
    sum.x = halfSum(sum.x, v.x);
    sum.y = halfSum(sum.y, v.y);
    sum.z = halfSum(sum.z, v.z);
}

// Left unchanged when the rounded squared length is not positive.
void normalizeHalf(HalfVec3& v) {
    const Vec3<float> f = v.toVec3();
    const half lengthSquared(f.lengthSquared());
    if (!(static_cast<float>(lengthSquared) > 0.0f)) return;
    const half length(std::sqrt(static_cast<float>(lengthSquared)));
    const half inverse(1.0f / static_cast<float>(length));
    v.x = halfProduct(v.x, inverse);
    v.y = halfProduct(v.y, inverse);
    v.z = halfProduct(v.z, inverse);
}

// Vector i of set s of a tangent or bitangent set list, or (0, 0, 0) for a
// missing set; `kind` names the list in the message.
Vec3<float> frameVector(const std::vector<std::vector<HalfVec3>>& sets, uint64_t i, uint64_t s, const char* kind) {
    if (s < sets.size()) return sets[s][i].toVec3();
    if (!sets.empty())
        printMessage(DEBUG, kChannelGeometry, "Accessing %sset %d on vertexlist with only %d sets!", kind,
                     static_cast<int>(s), static_cast<int>(sets.size()));
    return Vec3<float>();
}

// Empties `v` and gives its memory back.
template <typename V>
void release(V& v) {
    V().swap(v);
}

} // namespace

VertexList::VertexList(uint64_t vertexCount, uint64_t uvSetCount, uint64_t sourceMapLength, bool withColors) {
    init(vertexCount, uvSetCount, sourceMapLength, withColors);
}

void VertexList::init(uint64_t count, uint64_t uvSetCount, uint64_t sourceMapLength, bool withColors) {
    release(positions);
    release(normals);
    release(uvSets);
    release(uvSetNames);
    release(tangentSets);
    release(bitangentSets);
    release(colors);
    release(sourceVertexMap);
    release(motionSteps);
    vertexCount = count;
    if (count == 0) return;
    positions.resize(count);
    normals.resize(count);
    if (withColors) colors.resize(count);
    sourceVertexMap.assign(sourceMapLength, -1);
    uvSets.reserve(uvSetCount);
    tangentSets.reserve(uvSetCount);
    bitangentSets.reserve(uvSetCount);
    for (uint64_t s = 0; s < uvSetCount; ++s) {
        uvSets.emplace_back(count);
        tangentSets.emplace_back(count);
        bitangentSets.emplace_back(count);
    }
}

const Vec2<float>& VertexList::getUV(uint64_t i, uint64_t s) const {
    if (s < uvSets.size()) return uvSets[s][i];
    if (uvSets.empty()) return kNoUV;
    printMessage(DEBUG, kChannelGeometry, "Accessing uvset %d on vertexlist with only %d sets!", static_cast<int>(s),
                 static_cast<int>(uvSets.size()));
    return uvSets[0][i];
}

Vec3<float> VertexList::getTangent(uint64_t i, uint64_t s) const { return frameVector(tangentSets, i, s, "tangent"); }

Vec3<float> VertexList::getBitangent(uint64_t i, uint64_t s) const {
    return frameVector(bitangentSets, i, s, "bitangent");
}

void VertexList::setUVSetName(uint64_t s, const std::string& name) {
    // The resize comes first on purpose: a rejected index still leaves the
    // names list sized to the sets.
    uvSetNames.resize(uvSets.size());
    if (s >= uvSetNames.size()) throw std::out_of_range("VertexList::setUVSetName");
    uvSetNames[s] = name;
}

int32_t VertexList::findUVSet(const std::string& name) const {
    const auto found = std::find(uvSetNames.begin(), uvSetNames.end(), name);
    return found == uvSetNames.end() ? -1 : static_cast<int32_t>(found - uvSetNames.begin());
}

void VertexList::transform(const Mtx4<float>& m) {
    // A singular matrix cannot be inverted and is used as it is.
    Mtx4<float> normalMatrix = m;
    if (!mtx4Invert(normalMatrix)) normalMatrix = m;
    normalMatrix.transpose();

    for (uint64_t i = 0; i < vertexCount; ++i) {
        positions[i] = mtx4TransformPoint(m, positions[i]);
        Vec3<float> normal = mtx4TransformVector(normalMatrix, normals[i].toVec3());
        normals[i] = HalfVec3(vec3Normalize(normal));
        for (uint64_t s = 0; s < uvSets.size(); ++s) {
            tangentSets[s][i] = HalfVec3(mtx4TransformVector(m, tangentSets[s][i].toVec3()));
            bitangentSets[s][i] = HalfVec3(mtx4TransformVector(m, bitangentSets[s][i].toVec3()));
        }
    }
}

void VertexList::smoothNormals(float cosThreshold) {
    if (static_cast<double>(cosThreshold) > 0.999999 || vertexCount < 3) return;

    std::vector<HalfVec3> smoothed;
    // Vertices [first, end) share the position of `first` within 0.001.
    auto smoothGroup = [&](uint64_t first, uint64_t end) {
        smoothed.assign(normals.begin() + static_cast<std::ptrdiff_t>(first),
                        normals.begin() + static_cast<std::ptrdiff_t>(end));
        for (uint64_t j = first; j < end; ++j) {
            HalfVec3& sum = smoothed[j - first];
            const Vec3<float> nj = normals[j].toVec3();
            for (uint64_t k = first; k < end; ++k) {
                if (k == j) continue;
                const half cosine(nj.dot(normals[k].toVec3()));
                if (cosThreshold < static_cast<float>(cosine)) addHalf(sum, normals[k]);
            }
            normalizeHalf(sum);
        }
        // Written back only now: every dot product above saw the old normals.
        std::copy(smoothed.begin(), smoothed.end(), normals.begin() + static_cast<std::ptrdiff_t>(first));
    };

    // Runs are anchored at their first vertex, not chained vertex to vertex,
    // so a run never drifts along a line of close vertices.
    uint64_t first = 0;
    for (uint64_t i = 1; i < vertexCount; ++i) {
        if (static_cast<double>((positions[i] - positions[first]).lengthSquared()) <= 1e-6) continue;
        smoothGroup(first, i);
        first = i;
    }
    smoothGroup(first, vertexCount);
}

bool VertexList::fillMotionVectors(const PointCloud& cloud) {
    motionSteps.clear();
    const uint32_t stepCount = cloud.getMotionSteps();
    for (uint32_t k = 0; k < stepCount; ++k) {
        try {
            motionSteps.emplace_back(vertexCount);
        } catch (const std::bad_alloc&) {
            printMessage(ERROR, kChannelGeometry, "Failed to allocate space for motion vectors");
            return false;
        }
    }

    for (uint64_t i = 0; i < vertexCount; ++i) {
        // A sample of another kind, or one with fewer vectors than the cloud
        // has steps, leaves the missing steps at zero instead of being read
        // past its end.
        const auto* sample = dynamic_cast<const MotionVectorPointSample*>(cloud.findNearestShared(positions[i]));
        if (!sample) continue;
        const size_t known = std::min<size_t>(stepCount, sample->vector.size());
        for (size_t k = 0; k < known; ++k) motionSteps[k][i] = sample->vector[k];
    }
    return true;
}

} // namespace kx
