#include "scene/Instance.h"

#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "shading/interfaces/MaterialInterface.h"

#include <utility>

void transformBounds(BBox& box, const kx::Mtx4<float>& m) {
    BBox out = kx::emptyBounds();
    for (int corner = 0; corner < 8; ++corner) {
        const kx::Vec3<float> p((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                                (corner & 4) ? box.max.z : box.min.z);
        kx::growBounds(out, mtx4TransformPoint(m, p));
    }
    box = out;
}

namespace kx {

Instance::Instance(std::string name, const Mtx4<float>& objectToWorld, Shape* shape, MaterialInterface* material,
                   RenderStats renderFlags)
    : Transform(std::move(name), objectToWorld), shape(shape), material(material),
      worldBounds(shape ? shape->bounds : emptyBounds()),
      uvTransforms(shape && shape->vertexList ? shape->vertexList->getUVSetCount() : 0), renderFlags(renderFlags) {
    // An instance without a shape is legal (the object-data cache counts it as
    // one UV set); it simply has empty bounds.
    if (!shape) return;
    transformBounds(worldBounds, objectToWorld);
    const float margin = shape->displacementMargin;
    worldBounds.min -= Vec3<float>(margin, margin, margin);
    worldBounds.max += Vec3<float>(margin, margin, margin);
}

Instance::~Instance() {
    // The UV transforms go before the meta data.
    uvTransforms.clear();
}

DisplacementShaderInterface* Instance::getDisplacementShader() const {
    if (!shape || shape->triangles.empty()) return nullptr;
    const MaterialInterface* m = material ? material : shape->triangles.front().getMaterial();
    return m ? m->displacement : nullptr;
}

} // namespace kx
