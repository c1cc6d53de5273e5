// The hit record that shading sees: one converted hit in world space with
// its normals, tangent frame, surface derivatives, default UVs, vertex
// colour and per-hit object data.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"
#include "raytrace/base/Ray.h"

#include <cstdint>

namespace kx {

class Instance;
class MaterialInterface;
class Primitive;
struct ExtraDataFrame;

// Plain data, copied freely; it owns nothing. Records live on the stack of
// the shading code of one thread. `objectData` is valid only until the
// thread's extra-data stack is restored past it: a record kept longer must
// not read it.
struct Intersection {
    // Bits of `flags`.
    static constexpr uint8_t kFlagFlipped = 0x2;    // normals negated by faceForward
    static constexpr uint8_t kFlagFlipLocked = 0x4; // faceForward changes nothing
    static constexpr uint8_t kFlagValid = 0x8;      // the record holds a hit
    static constexpr uint8_t kFlagStencil = 0x10;   // bake texel written though its ray found no surface

    const MaterialInterface* material = nullptr; // instance override, else the primitive's own; not owned
    const Instance* instance = nullptr;          // not owned
    const Primitive* primitive = nullptr;        // not owned
    const void* hitData = nullptr;               // the acceleration element that produced the hit
    ExtraDataFrame* objectData = nullptr;        // null when the hit has no extra data
    float distance = 0;                          // along the ray, world units
    Vec3<float> position;                        // world space
    Vec3<float> normal;                          // shading normal, world space, unit length
    Vec3<float> geometricNormal;                 // face normal, world space, unit length
    Vec3<float> tangent;                         // of the default UV set, world space
    Vec3<float> bitangent;                       // of the default UV set, world space
    Vec3<float> dPdu;
    Vec3<float> dPdv;
    Color color;                // interpolated vertex colour; written by the converter
    Vec2<float> uv;             // default UV set
    Vec2<float> barycentric;    // weights of corners 1 and 2
    Vec2<float> rasterPosition; // image-plane position of the sample; 0 until a generator sets it
    uint32_t renderFlags = RenderStats::kDefault; // the instance's RenderStats word
    uint8_t flags = 0;
    float shadowBias = 0; // added to the bias along the geometric normal for shadow origins
    float giBias = 0;     // added to the bias for the GI integrators' visibility tests
    uint8_t opaque = 0;   // the surface shader's opaque flag: shadow and gather rays stop here

    // A miss: null pointers, flags 0, renderFlags 0x4EDFF.
    Intersection() = default;

    // Stores every value in its field (the barycentric pair and the
    // render-flag word are read through their pointers), rasterPosition
    // (0, 0), flags 0x8 when `valid` is non-zero else 0. `color` is left for
    // the converter.
    Intersection(int valid, float distance, const Vec3<float>& position, const Vec3<float>& normal,
                 const Vec2<float>& uv, const Vec3<float>& geometricNormal, const MaterialInterface* material,
                 const Primitive* primitive, const void* hitData, const Instance* instance, const float* barycentric,
                 const uint32_t* renderFlags, const Vec3<float>& tangent, const Vec3<float>& bitangent,
                 const Vec3<float>& dPdu, const Vec3<float>& dPdv, ExtraDataFrame* objectData, float shadowBias,
                 float giBias, uint8_t opaque)
        : material(material), instance(instance), primitive(primitive), hitData(hitData), objectData(objectData),
          distance(distance), position(position), normal(normal), geometricNormal(geometricNormal),
          tangent(tangent), bitangent(bitangent), dPdu(dPdu), dPdv(dPdv), uv(uv),
          barycentric(barycentric[0], barycentric[1]), renderFlags(*renderFlags),
          flags(valid != 0 ? kFlagValid : 0), shadowBias(shadowBias), giBias(giBias), opaque(opaque) {}

    // Copies every field, the flag bits included.
    void assign(const Intersection& other) { *this = other; }

    // Turns the normals towards the viewer: unless flipping is locked, when
    // direction . geometricNormal > 0 both normals are negated and the
    // flipped bit is set. Called with the incoming ray's direction.
    void faceForward(const Vec3<float>& direction) {
        if (flags & kFlagFlipLocked) return;
        if (direction.dot(geometricNormal) > 0.0f) {
            normal = -normal;
            geometricNormal = -geometricNormal;
            flags |= kFlagFlipped;
        }
    }

    [[nodiscard]] Vec3<float> getTangent() const { return tangent; }
    [[nodiscard]] Vec3<float> getBitangent() const { return bitangent; }
    void getSurfaceDerivatives(Vec3<float>& outDPdu, Vec3<float>& outDPdv) const {
        outDPdu = dPdu;
        outDPdv = dPdv;
    }

    [[nodiscard]] bool isValid() const { return (flags & kFlagValid) != 0; }
    [[nodiscard]] bool isFlipped() const { return (flags & kFlagFlipped) != 0; }
    [[nodiscard]] bool isStencil() const { return (flags & kFlagStencil) != 0; }
    void setStencil(bool on) { setFlag(kFlagStencil, on); }
    void setFlipLocked(bool on) { setFlag(kFlagFlipLocked, on); }
    void setFlag(uint8_t bit, bool on) { flags = static_cast<uint8_t>(on ? (flags | bit) : (flags & ~bit)); }
};

// Extra-data slots hold records byte for byte ("targetIntersection").
static_assert(sizeof(Intersection) == 192, "the intersection record is 192 bytes on LP64");

} // namespace kx
