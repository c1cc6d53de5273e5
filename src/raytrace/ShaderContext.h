// The handle through which shading code sees one hit: the intersection
// record, the ray that made it, the thread's render context and the
// per-evaluation state that shading nodes read and set.
#pragma once

#include "core/Matrix.h"
#include "core/Vec.h"

#include <cstdint>
#include <memory>
#include <set>

namespace kx {

class EnvironmentShaderInterface;
class RenderContext;
struct Intersection;
struct Ray;

// Lives on the stack of the code that shades one hit and belongs to that
// thread, as does everything it points to. A context never outlives its
// intersection record or its ray. Fields are public: shading samples, nodes
// and integrators read and set them directly.
class ShaderContext {
public:
    // An ordered set of environment shaders (not owned) added to every ray
    // that leaves the scene from a context.
    using EnvironmentSet = std::set<const EnvironmentShaderInterface*>;

    // Stores the three pointers (not owned, any may be null); every other
    // field takes its default below.
    ShaderContext(Intersection* intersection, Ray* ray, RenderContext* renderContext);
    // Takes every field from `other` but sets allowRefraction and
    // allowTransparency to 1 and makes its own copy of extraEnvironments.
    ShaderContext(const ShaderContext& other);
    ShaderContext& operator=(const ShaderContext&) = delete;
    ~ShaderContext();

    // The one process-wide context whose fields are all zero (no render
    // context, intersection or ray), against which the constant readers of
    // shader blocks and the shading sample's refraction flag evaluate nodes.
    // Shared by every thread: evaluations must leave it as they found it, so
    // nodes must not write into a context that has no intersection.
    [[nodiscard]] static ShaderContext& zeroContext();

    void setUVSet(uint32_t set) { uvSet = set; }
    [[nodiscard]] uint32_t getUVSet() const { return uvSet; }

    // Pushes a set bit on evalNesting around a nested evaluation (the oldest
    // bit is lost beyond eight levels) and pops it afterwards.
    void pushEvalNesting() { evalNesting = static_cast<uint8_t>(evalNesting * 2 + 1); }
    void popEvalNesting() { evalNesting = static_cast<uint8_t>(evalNesting >> 1); }

    // The change of the texture coordinates of uvSet across one pixel in
    // image x (`dTdX`) and y (`dTdY`), each multiplied component-wise by
    // `scale`. Uses the override when hasDerivativeOverride is set, else asks
    // the hit primitive with the ray's origin derivatives. No intersection,
    // primitive, instance or ray, or a primitive that cannot answer: both
    // outputs (0, 0) and false.
    [[nodiscard]] bool getTextureDerivatives(Vec2<float>& dTdX, Vec2<float>& dTdY, const Vec2<float>& scale) const;

    // The render camera's world-to-camera matrix; the identity without a
    // render context or camera.
    [[nodiscard]] Mtx4<float> getCameraMatrix() const;
    // The render camera's camera-to-world matrix; the identity without one.
    [[nodiscard]] Mtx4<float> getCameraToWorldMatrix() const;
    // The frame settings' resolution (width, height) in pixels; (0, 0)
    // without a render context or frame settings.
    [[nodiscard]] Vec2<int> getResolution() const;

    RenderContext* renderContext = nullptr; // per-thread state: grid, pass, lights, settings, camera, caches
    Intersection* intersection = nullptr;   // the hit being shaded
    Ray* ray = nullptr;                     // the ray that produced the hit
    // Shading samples and integrators push a 1 bit around a nested
    // evaluation and pop it afterwards.
    uint8_t evalNesting = 0;
    uint8_t allowRefraction = 1;       // materials may trace refraction rays
    uint8_t allowTransparency = 1;     // materials may continue rays through transparent surfaces
    uint8_t secondary = 0;             // nodes evaluate their secondary variants
    uint8_t hasDerivativeOverride = 0; // the two overrides replace the primitive's derivatives
    Vec2<float> dTdXOverride;          // texture-coordinate change across the pixel in image x
    Vec2<float> dTdYOverride;          // the same in image y
    uint32_t passMask = 0xFFFFFFFFu;   // pass bits shading computes; components with a clear bit are skipped
    uint32_t uvSet = 0;                // UV set of texture lookups
    Vec2<float> uvOffset;              // added to the hit's UV by the uvCoord value; set by placement nodes
    // When non-null, the normal that normal-dependent nodes and gathers use
    // instead of the hit's shading normal. Not owned.
    Vec3<float>* normalOverride = nullptr;
    // Owned; null when no extra environment is set.
    std::unique_ptr<EnvironmentSet> extraEnvironments;

private:
    struct ZeroTag {};
    explicit ShaderContext(ZeroTag);
};

} // namespace kx
