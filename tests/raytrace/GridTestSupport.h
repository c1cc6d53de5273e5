// Small scenes for the acceleration-structure tests, built through the
// engine's own interfaces: triangle shapes, instances, stores and grids.
#pragma once

#include "core/Matrix.h"
#include "core/Vec.h"
#include "raytrace/BoxTests.h"
#include "raytrace/Grid.h"
#include "raytrace/IntersectTriangle.h"
#include "raytrace/PrimitiveStore.h"
#include "raytrace/base/Ray.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace gridtest {

using V3 = kx::Vec3<float>;

// A shape with one triangle per three corners, in order.
inline std::unique_ptr<kx::Shape> makeTriangleShape(const std::vector<V3>& corners,
                                                    const std::string& name = "soup") {
    auto list = std::make_unique<kx::VertexList>(corners.size());
    std::vector<uint32_t> indices(corners.size());
    for (uint32_t i = 0; i < corners.size(); ++i) {
        list->setVertex(i, corners[i], V3(0, 0, 1));
        indices[i] = i;
    }
    std::vector<kx::MaterialInterface*> materials(corners.size() / 3, nullptr);
    return kx::Shape::createTriangles(name, std::move(list), indices, materials);
}

// The element of triangle `index` of the instance's shape under `m` (the
// instance's own matrix for world space, the identity for shape grids).
inline kx::IntersectTriangle makeElement(const kx::Instance& instance, size_t index, const kx::Mtx4<float>& m) {
    const kx::Triangle& t = instance.shape->triangles[index];
    return kx::IntersectTriangle(mtx4TransformPoint(m, t.getPosition(0)), mtx4TransformPoint(m, t.getPosition(1)),
                                 mtx4TransformPoint(m, t.getPosition(2)), &t, &instance);
}

// A grid over every triangle of `instance`, transformed by `m`, subdivided
// and (with useSSE) packed as the renderer builds it.
inline std::unique_ptr<kx::Grid> buildTriangleGrid(const kx::Instance& instance, const kx::Mtx4<float>& m,
                                                   bool useSSE, uint8_t maxDepth = 4, int32_t threshold = 25,
                                                   float density = 1.0f, uint32_t threads = 1) {
    const size_t n = instance.shape->triangles.size();
    auto store = std::make_unique<kx::PrimitiveStore>(0, n, 0, 0, 0, 0, false);
    for (size_t i = 0; i < n; ++i) (void)store->addTriangle(makeElement(instance, i, m));
    auto grid = std::make_unique<kx::Grid>(std::move(store), density, threshold, 0, maxDepth, useSSE, threads);
    grid->subdivide();
    grid->packSSE();
    return grid;
}

inline kx::Ray makeRay(const V3& origin, const V3& direction, uint8_t type = kx::RayPrimary) {
    kx::Ray ray;
    ray.origin = origin;
    ray.direction = direction;
    ray.type = type;
    return ray;
}

// One query an element saw: who was asked, with which limit.
struct ProbeCall {
    int id;
    float limit;
};

// An element that logs every query and, when `hitAt` is positive, reports a
// hit at that ray distance whenever the limit allows it. Binning tests see
// its bounds; `acceptCells` decides its exact box test.
class ProbeElement final : public kx::Intersectable {
public:
    ProbeElement(int id, const BBox& bounds, std::vector<ProbeCall>* log, float hitAt = -1.0f,
                 bool acceptCells = true)
        : id(id), bounds(bounds), log(log), hitAt(hitAt), acceptCells(acceptCells) {}

    [[nodiscard]] bool overlapsBox(const BBox& box) const override {
        return acceptCells && kx::boxOverlapsBox(bounds, box);
    }
    [[nodiscard]] bool intersect(kx::Ray&, kx::RayCounter&, kx::RayHit& hit, float maxDistance,
                                 const kx::Instance* instanceOverride) const override {
        if (log) log->push_back({id, maxDistance});
        lastOverride = instanceOverride;
        if (hitAt > 0.0f && hitAt < maxDistance) {
            hit.primitive = nullptr;
            hit.instance = instanceOverride;
            hit.source = this;
            hit.distance = hitAt;
            hit.u = static_cast<float>(id);
            hit.v = 0.0f;
            hit.hasNormal = 0;
            return true;
        }
        hit.distance = -1.0f;
        return false;
    }
    void getBounds(BBox& box) const override { box = bounds; }
    [[nodiscard]] int getMemoryUsage() const override { return 1000; }

    int id;
    BBox bounds;
    std::vector<ProbeCall>* log;
    float hitAt;
    bool acceptCells;
    mutable const kx::Instance* lastOverride = nullptr;
};

// The ids of the logged queries, in order.
inline std::vector<int> idsOf(const std::vector<ProbeCall>& log) {
    std::vector<int> ids;
    for (const ProbeCall& c : log) ids.push_back(c.id);
    return ids;
}

} // namespace gridtest
