// Rays, ray types and the per-instance render-flag word that decides which
// ray types see an instance. Rays are plain records on the tracing thread's
// stack; nothing here locks.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx {

class EnvironmentShaderInterface;

// The kind of a ray, stored in Ray::type. Values above RayUnknown are never
// made; they read as "Unknown".
enum RayType : uint8_t {
    RayPrimary = 0,
    RayReflection = 1,
    RayRefraction = 2,
    RayShadow = 3,
    RayPhoton = 4,
    RayFinalGather = 5,
    RayGlossyReflection = 6,
    // Never intersected: the acceleration structure answers a miss at once.
    RayEnvironment = 7,
    RayOcclusion = 8,
    RayEnvelope = 9,
    RayImagePlane = 10,
    RayUnknown = 11,
};

inline constexpr unsigned kRayTypeCount = 12;

// The display name of a ray type; "Unknown" for 11 and above.
[[nodiscard]] const char* rayTypeName(unsigned type);

// The RenderStats bits a ray of `type` tests; 0 (sees nothing) for
// Environment, Unknown and any value above. The table lives at namespace
// scope so that no call rebuilds it.
inline constexpr uint32_t kRayVisibilityMasks[kRayTypeCount] = {0x1,  0x20, 0x40,   0x2,     0xC00, 0x80,
                                                                0x20, 0,    0x4000, 0x10000, 0x20000, 0};
[[nodiscard]] inline constexpr uint32_t rayVisibilityMask(unsigned type) {
    return type < kRayTypeCount ? kRayVisibilityMasks[type] : 0;
}

// The four differential vectors of a ray as one block: origin and direction
// derivatives with respect to image x and y.
struct RayDifferential {
    kx::Vec3<float> dOdx;
    kx::Vec3<float> dOdy;
    kx::Vec3<float> dDdx;
    kx::Vec3<float> dDdy;

    // The differential carried to the tangent plane of a hit at distance `t`
    // along `direction` with surface `normal`; direction derivatives are
    // copied. A plane offset of 1e7 or more is clamped to 1e7 (grazing hits).
    [[nodiscard]] RayDifferential projectToPlane(const kx::Vec3<float>& normal, const kx::Vec3<float>& direction,
                                                 float t) const {
        const float nDotD = normal.dot(direction);
        RayDifferential out = *this;
        const auto project = [&](const kx::Vec3<float>& dO, const kx::Vec3<float>& dD) {
            const kx::Vec3<float> moved = dO + dD * t;
            float dt = -normal.dot(moved) / nDotD;
            if (dt >= 1e7f) dt = 1e7f;
            return moved + direction * dt;
        };
        out.dOdx = project(dOdx, dDdx);
        out.dOdy = project(dOdy, dDdy);
        return out;
    }
};

// One traced ray. Copying draws a fresh serial number on the copying thread;
// assigning copies everything but the target's serial.
struct Ray {
    // Bits of `flags`.
    static constexpr uint8_t kFlagInside = 0x1;  // travels inside a refracting object
    static constexpr uint8_t kFlagDynamic = 0x2; // dynamic mark, spread to ancestors
    // Bytes a caller hands to prepareSSE: six 16-byte vectors plus room to
    // align the start to 16.
    static constexpr size_t kSSEBufferBytes = 111;

    // The ray whose hit spawned this one; null for camera and bake rays. A
    // child must not outlive the frame holding its parent.
    Ray* parent = nullptr;
    kx::Vec3<float> origin;    // world space
    kx::Vec3<float> direction; // unit length, world space
    float time = 0;            // shutter time
    uint8_t depth = 0;         // reflection, glossy reflection and refraction bounces above
    uint8_t diffuseDepth = 0;  // final-gather bounces above
    uint8_t reflectionDepth = 0;
    uint8_t refractionDepth = 0;
    int32_t serial = 0;        // unique per thread only
    kx::Color weight = colorWhite;     // filter colour of the bounce that made this ray
    kx::Color pathWeight = colorWhite; // product of filter colours along the path
    float ior = 1.0f;                  // medium the ray travels in
    // Environment used when the ray leaves the scene; null means the camera's
    // environment for the ray type. Not owned.
    EnvironmentShaderInterface* environment = nullptr;
    kx::Vec3<float> dOdx;
    kx::Vec3<float> dOdy;
    kx::Vec3<float> dDdx;
    kx::Vec3<float> dDdy;
    uint8_t flags = 0;
    uint8_t type = RayPrimary;
    uint8_t transparencyDepth = 0; // transparent surfaces passed on the current straight path
    // The ray splatted for 4-wide tests (prepareSSE); valid only during the
    // traversal that prepared it, null otherwise.
    const float* sseBuffer = nullptr;
    uint32_t sampleIndex = 0;

    // Draws the serial number from the calling thread's counter.
    Ray() { assignSerial(); }
    Ray(const Ray& other);
    // Take the next serial of `serials`, which must be the calling thread's
    // counter (threadSerials(), as a render context hands it out): the same
    // numbers as the forms above, without looking the thread up.
    explicit Ray(uint32_t& serials) : serial(static_cast<int32_t>(serials++)) {}
    Ray(const Ray& other, uint32_t& serials) {
        *this = other;
        serial = static_cast<int32_t>(serials++);
    }
    Ray& operator=(const Ray& other);
    ~Ray() = default;

    // The calling thread's serial counter: its per-thread data's, or a
    // private per-thread counter on a thread without per-thread data.
    // Serials wrap at 2^32; the signed field reads the same 32 bits.
    [[nodiscard]] static uint32_t& threadSerials();

    // Gives the ray the calling thread's next serial number.
    void assignSerial() { serial = static_cast<int32_t>(threadSerials()++); }

    // With a buffer of at least kSSEBufferBytes, writes direction x, y, z and
    // origin x, y, z, each repeated four times, at the buffer's first 16-byte
    // boundary and points sseBuffer there; with null clears sseBuffer.
    void prepareSSE(void* buffer);

    // Sets the dynamic mark on this ray and every ancestor.
    void setAncestorFlag() {
        for (Ray* r = this; r; r = r->parent) r->flags |= kFlagDynamic;
    }

    [[nodiscard]] RayDifferential getDifferential() const { return {dOdx, dOdy, dDdx, dDdy}; }
    void setDifferential(const RayDifferential& d) {
        dOdx = d.dOdx;
        dOdy = d.dOdy;
        dDdx = d.dDdx;
        dDdy = d.dDdy;
    }

    // "[(ox, oy, oz) + t*(dx, dy, dz)]".
    [[nodiscard]] std::string toString() const;
};

// The visibility and render-flag word of an instance, copied into every
// intersection record. Bits are set by the host translation from object
// attributes.
struct RenderStats {
    static constexpr uint32_t kPrimaryVisible = 0x1;
    static constexpr uint32_t kCastsShadows = 0x2;
    static constexpr uint32_t kReceiveShadows = 0x4;
    static constexpr uint32_t kMotionBlur = 0x8;
    static constexpr uint32_t kSmoothShading = 0x10;
    static constexpr uint32_t kVisibleInReflections = 0x20;
    static constexpr uint32_t kVisibleInRefractions = 0x40;
    static constexpr uint32_t kVisibleInFinalGather = 0x80;
    static constexpr uint32_t kDoubleSided = 0x100;
    static constexpr uint32_t kOpposite = 0x200; // never together with kDoubleSided
    static constexpr uint32_t kCastsGI = 0x400;
    static constexpr uint32_t kReceivesGI = 0x800;
    static constexpr uint32_t kStaticGI = 0x1000;
    static constexpr uint32_t kSmoothGI = 0x2000;
    static constexpr uint32_t kCastsOcclusion = 0x4000;
    static constexpr uint32_t kReceivesOcclusion = 0x8000;
    static constexpr uint32_t kVisibleToEnvelope = 0x10000;
    static constexpr uint32_t kVisibleToImagePlane = 0x20000;
    static constexpr uint32_t kSelfOcclusion = 0x40000;
    // Every bit from 0x1 to 0x100, 0x400, 0x800, 0x2000, 0x4000, 0x8000 and
    // 0x40000.
    static constexpr uint32_t kDefault = 0x4EDFF;

    uint32_t flags = kDefault;

    constexpr RenderStats() = default;
    constexpr explicit RenderStats(uint32_t word) : flags(word) {}

    // All visibility off; callers then set the bits they want.
    void clear() { flags = 0; }
    // Sets or clears `bits`. Setting kDoubleSided clears kOpposite, and
    // kOpposite is not set on a double-sided word.
    void set(uint32_t bits, bool on) {
        if (!on) {
            flags &= ~bits;
            return;
        }
        if (bits & kDoubleSided) flags &= ~kOpposite;
        if ((bits & kOpposite) && ((flags | bits) & kDoubleSided)) bits &= ~kOpposite;
        flags |= bits;
    }
    // Clears the visibility bits of one ray type (see rayVisibilityMask);
    // Environment changes nothing; any type above 10 but Environment logs
    // an ERROR on channel 6 and changes nothing.
    void makeInvisible(unsigned type);

    [[nodiscard]] bool isVisible(uint32_t mask) const { return (flags & mask) != 0; }
    [[nodiscard]] bool isVisibleTo(const Ray& ray) const { return isVisible(rayVisibilityMask(ray.type)); }
    [[nodiscard]] bool receivesShadows() const { return (flags & kReceiveShadows) != 0; }
    [[nodiscard]] bool isDoubleSided() const { return (flags & kDoubleSided) != 0; }
    [[nodiscard]] bool isOpposite() const { return (flags & kOpposite) != 0; }
    [[nodiscard]] bool hasSelfOcclusion() const { return (flags & kSelfOcclusion) != 0; }

    bool operator==(const RenderStats&) const = default;
};

} // namespace kx
