// A shape placed in the world: its transform, material, world bounds,
// render flags and meta data; and the box transform of instance and grid
// bounds.
#pragma once

#include "core/Matrix.h"
#include "core/Vec.h"
#include "raytrace/base/Ray.h"
#include "scene/MetaDataMap.h"
#include "scene/Transform.h"
#include "scene/UVTransform.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Replaces `box` by the box around its eight corners moved by `m` as points
// (no identity shortcut). A NaN coordinate becomes the minimum of its axis.
void transformBounds(BBox& box, const kx::Mtx4<float>& m);

namespace kx {

class DisplacementShaderInterface;
class MaterialInterface;
class Shape;

// Made by the host translation and the point-cloud bake front-end on one
// thread, owned by the scene, then read by every render thread without locks.
// Only the index (set once by the scene) and the motion matrices (before
// rendering) change after construction.
class Instance : public Transform {
public:
    // The index until the scene sets it.
    static constexpr int32_t kNoIndex = 2147483647;

    // `shape` and `material` (null: each primitive's own material applies)
    // are not owned. The world bounds are the shape's bounds under
    // `objectToWorld`, widened by its displacement margin; one empty UV
    // transform slot per UV set of the shape.
    Instance(std::string name, const Mtx4<float>& objectToWorld, Shape* shape, MaterialInterface* material,
             RenderStats renderFlags);
    ~Instance() override;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void setIndex(int32_t newIndex) { index = newIndex; }

    // The displacement shader of the instance's material, or of the first
    // triangle's material when the instance has none; null for a shape
    // without triangles or a material without one.
    [[nodiscard]] DisplacementShaderInterface* getDisplacementShader() const;

    int32_t index = kNoIndex;
    Shape* shape;
    MaterialInterface* material;
    BBox worldBounds;
    std::vector<std::unique_ptr<UVTransform>> uvTransforms; // one slot per UV set
    RenderStats renderFlags;
    MetaDataMap metaData;
};

} // namespace kx
