/*
 * Builds shapes from flat index arrays and derives their position and UV boxes from the vertex
 * list. The three factories follow one path: construct the shape around the list, fill one
 * primitive array, call computeBounds, then hand ownership to the caller. Each primitive is given
 * the raw address of its shape, which stays the same when the owning pointer moves. The boxes are
 * a snapshot, so vertices changed later need another computeBounds call.
 */
#include "scene/Shape.h"

#include "scene/CylinderPrimitive.h"
#include "scene/PointPrimitive.h"
#include "scene/TrianglePrimitive.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kx {

namespace {

// Additional UV sets (and their tangent sets) beyond set 0, which lives in
// the intersection record itself.
int32_t additionalUVSets(const VertexList& list) {
    const uint64_t count = list.getUVSetCount();
    // The test comes before the subtraction because the count is unsigned: 0 - 1 would wrap. Three
    // sets give 2; one or none gives 0.
    return count > 1 ? static_cast<int32_t>(count - 1) : 0;
}

// A missing material or surface shader counts as false, so primitives without a material are
// accepted.
bool spawnsSecondaryRays(const MaterialInterface* material) {
    return material && material->surface && material->surface->spawnsSecondaryRays;
}

} // namespace

// The layout reads the member, since the parameter is already moved from. This relies on
// vertexList being declared before extraDataLayout, and on a non-null list.
Shape::Shape(const std::string& name, std::unique_ptr<VertexList> list)
    : vertexList(std::move(list)), bounds(emptyBounds()), name(name),
      extraDataLayout(additionalUVSets(*vertexList), additionalUVSets(*vertexList)) {}

Shape::~Shape() {
    // The vertex list goes first; the rest in reverse order of declaration.
    vertexList.reset();
}

std::unique_ptr<Shape> Shape::createTriangles(const std::string& name, std::unique_ptr<VertexList> vertexList,
                                              std::span<const uint32_t> indices,
                                              std::span<MaterialInterface* const> materials) {
    auto shape = std::make_unique<Shape>(name, std::move(vertexList));
    // Integer division drops an incomplete triangle: 7 indices give 2 triangles, which read
    // materials 0 and 1.
    const size_t count = indices.size() / 3;
    shape->triangles.reserve(count);
    for (size_t j = 0; j < count; ++j)
        shape->triangles.emplace_back(indices[3 * j], indices[3 * j + 1], indices[3 * j + 2], materials[j],
                                      shape.get());
    shape->computeBounds();
    return shape;
}

std::unique_ptr<Shape> Shape::createCurves(const std::string& name, std::unique_ptr<VertexList> vertexList,
                                           std::span<const uint32_t> indices, MaterialInterface* material) {
    auto shape = std::make_unique<Shape>(name, std::move(vertexList));
    // Segments may share vertices: indices 0, 1, 1, 2 give segments 0-1 and 1-2.
    const size_t count = indices.size() / 2;
    shape->curveSegments.reserve(count);
    for (size_t j = 0; j < count; ++j)
        shape->curveSegments.emplace_back(indices[2 * j], indices[2 * j + 1], material, shape.get());
    shape->computeBounds();
    return shape;
}

std::unique_ptr<Shape> Shape::createPoints(const std::string& name, std::unique_ptr<VertexList> vertexList,
                                           std::span<const uint32_t> indices, MaterialInterface* material) {
    auto shape = std::make_unique<Shape>(name, std::move(vertexList));
    shape->points.reserve(indices.size());
    for (const uint32_t index : indices) shape->points.emplace_back(index, material, shape.get());
    shape->computeBounds();
    return shape;
}

void Shape::computeBounds() {
    const VertexList& list = *vertexList;
    const uint64_t setCount = list.getUVSetCount();
    const BBox empty = emptyBounds();
    // Starting again from empty boxes keeps a repeated call from accumulating old extents.
    uvBounds.assign(setCount, UVBounds{empty.min.x, empty.min.y, empty.max.x, empty.max.y});
    bounds = emptyBounds();
    // Every vertex counts, used by a primitive or not.
    for (uint64_t i = 0; i < list.getVertexCount(); ++i) {
        growBounds(bounds, list.getPosition(i));
        for (uint64_t s = 0; s < setCount; ++s) {
            const Vec2<float>& uv = list.getUV(i, s);
            UVBounds& b = uvBounds[s];
            // A NaN coordinate fails the comparison in std::min and std::max, so the box keeps its
            // value, unlike the position minimum.
            b.minU = std::min(b.minU, uv.x);
            b.minV = std::min(b.minV, uv.y);
            b.maxU = std::max(b.maxU, uv.x);
            b.maxV = std::max(b.maxV, uv.y);
        }
    }
}

// The list takes a cosine threshold, which falls as the angle grows up to pi: pi/3 gives about
// 0.5.
void Shape::smoothNormals(float angle) { vertexList->smoothNormals(std::cos(angle)); }

bool Shape::anyMaterialSpawnsSecondaryRays() const {
    for (const Triangle& t : triangles)
        if (spawnsSecondaryRays(t.getMaterial())) return true;
    for (const Cylinder& c : curveSegments)
        if (spawnsSecondaryRays(c.getMaterial())) return true;
    return false;
}

} // namespace kx
