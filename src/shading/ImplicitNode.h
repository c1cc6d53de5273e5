// Implicit shading values: the values every hit has without a node
// producing them (positions, normals, UV, ray data, matrices), found by name
// through a process-wide registry and computed from the shader context.
#pragma once

#include "shading/ShaderNode.h"

#include <cstdint>
#include <string>

namespace kx {

// The index that lookupImplicitInput answers for a name that is not an
// implicit value; also the size of the type table.
inline constexpr uint32_t kNotImplicit = 36;

// Fills the registry; only the first call does anything. Called on the host
// thread before any lookup or render; safe to call from several threads.
void registerImplicitValues();
// The index of a registered name (case-sensitive), else kNotImplicit.
[[nodiscard]] uint32_t lookupImplicitInput(const std::string& name);
// The type registered for `index`: Void for index 5, indices not registered
// and every index from kNotImplicit on.
[[nodiscard]] ShaderType getImplicitValueType(uint32_t index);

// The node of an implicit channel: computes the value of its index from the
// sample's shader context. What a context lacks (the shared zero context of
// the constant readers has no intersection, ray or render context) reads as
// an empty hit and ray: zero values, identity matrices, the failure size of
// uvFilterSize; such a context is never written. Evaluating uvCoord (index
// 4) on a hit resets the caller's UV set to 0.
class ImplicitNode : public ShaderNode {
public:
    // Typed with the registry's type of `index`.
    explicit ImplicitNode(uint32_t index);

    // facingRatio is bounded to [0, 1]; every other index is unbounded.
    [[nodiscard]] float minFloat() const override;
    [[nodiscard]] float maxFloat() const override;
    [[nodiscard]] float calcFloat(ShaderContext& context) const override;
    [[nodiscard]] int calcInt(ShaderContext& context) const override;
    [[nodiscard]] Color calcColor(ShaderContext& context) const override;
    [[nodiscard]] Vec2<float> calcVec2(ShaderContext& context) const override;
    [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override;
    [[nodiscard]] bool calcBool(ShaderContext& context) const override;
    [[nodiscard]] Mtx4<float> calcMatrix(ShaderContext& context) const override;

    [[nodiscard]] uint32_t getIndex() const { return index; }

private:
    uint32_t index;
};

// Base of per-command implicit data; it carries nothing of its own.
class ImplicitDataHandler {
public:
    virtual ~ImplicitDataHandler() = default;
};

} // namespace kx
