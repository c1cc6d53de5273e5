// Which displacement method a displacement shader asks for: the geometry
// built for a surface, and what may be cached of it, depend on it.
#pragma once

#include <cstdint>

namespace kx {

class DisplacementShaderInterface;

// Mixed into the displacement shader implementations that know their method
// (the host attribute "kxrDisplacementMethod"); read while geometry is built
// and by the shadow cache on render threads.
class DisplacementMethodInterface {
public:
    static constexpr int32_t kRenderTime = 0;      // displaced while rays are traced
    static constexpr int32_t kPreTessellation = 1; // displaced into the mesh beforehand

    [[nodiscard]] virtual int32_t getDisplacementMethod() const = 0;

protected:
    ~DisplacementMethodInterface() = default;
};

// True when `shader` is not null and asks for render-time displacement. A
// shader that carries no method counts as pre-tessellated, the host's
// default.
[[nodiscard]] bool usesRenderTimeDisplacement(const DisplacementShaderInterface* shader);

} // namespace kx
