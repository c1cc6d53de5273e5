// Turns a raw hit of the acceleration structure into the intersection record
// that shading reads, and carries the ray's differentials to the hit.
#pragma once

#include "core/Vec.h"
#include "raytrace/hit/Intersection.h"
#include "scene/Primitive.h"

#include <cstdint>

namespace kx {

class Instance;
class RenderSettingsBase;
struct ExtraDataFrame;
struct Ray;

// What conversion needs of a thread's object-data cache: a fresh frame of
// extra data for one hit on `instance`, or null when its layout is empty.
// Called on the converting thread only.
class ObjectDataSourceInterface {
public:
    virtual ExtraDataFrame* pushObjectData(const Instance& instance) = 0;

protected:
    ~ObjectDataSourceInterface() = default;
};

// A primitive visitor made per hit on the shading thread: the hit primitive
// accepts it (or convert() does that), and it fills the record in world
// space. Triangles, motion triangles and curves are turned to face the ray;
// points are not. Afterwards the ray's origin differentials lie in the
// tangent plane at the hit.
class IntersectionConverter final : public PrimitiveVisitor {
public:
    // The raw hit, field for field as the acceleration structure reports it.
    struct RawHit {
        const Primitive* primitive = nullptr;
        const Instance* instance = nullptr;
        const void* source = nullptr; // the element that produced the hit
        float distance = -1.0f;       // world units; -1 is a miss
        float u = 0.0f;               // barycentric b1, or a curve's axial position
        float v = 0.0f;               // barycentric b2, or a curve's per-end value
        uint8_t hasNormal = 0;        // 1 when `normal` replaces the interpolated one
        Vec3<float> normal;           // world space, unit length
    };

    // None of the pointers is owned. `settings` gives the tangent-space
    // options (all on without settings); `objectData` may be null, and then
    // no hit gets extra data.
    IntersectionConverter(const RawHit& hit, Ray& ray, Intersection& out, const RenderSettingsBase* settings,
                          ObjectDataSourceInterface* objectData)
        : hit(hit), ray(ray), out(out), settings(settings), objectData(objectData) {}

    // Lets the hit's primitive accept the converter. False, the record and
    // the ray untouched, for a miss or a hit without primitive or instance.
    bool convert();

    bool visitPoint(const Point& point) override;
    bool visitCylinder(const Cylinder& cylinder) override;
    bool visitMotionTriangle(const MotionTriangle& triangle) override;
    bool visitTriangle(const Triangle& triangle) override;

private:
    // The triangle rules shared by plain and moving triangles.
    bool fillTriangle(const Triangle& triangle, bool moving);
    // Material, opaque flag, render flags and validity from the hit.
    void fillCommon();
    // Writes UV sets 1 and up of `triangle` into the record's object data.
    void writeExtraUVSets(const Triangle& triangle) const;
    // Carries the ray's differentials to the hit's tangent plane.
    void transferDifferentials();

    const RawHit& hit;
    Ray& ray;
    Intersection& out;
    const RenderSettingsBase* settings;
    ObjectDataSourceInterface* objectData;
};

} // namespace kx
