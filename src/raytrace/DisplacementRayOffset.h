// How far a displaced surface may lie from the flat surface rays are tested
// against, so that gather rays from a displaced hit can start behind it.
#pragma once

namespace kx {

class DisplacementShaderInterface;

// Mixed into the displacement shader implementations that carry the host
// attribute "kxrMTMaxRayOffset"; read by gathers on every render thread.
class DisplacementRayOffsetInterface {
public:
    // World units, 0 or more.
    [[nodiscard]] virtual float getMaxRayOffset() const = 0;

protected:
    ~DisplacementRayOffsetInterface() = default;
};

// The shader's maximum ray offset; 0 for null or a shader that carries none.
[[nodiscard]] float displacementRayOffset(const DisplacementShaderInterface* shader);

} // namespace kx
