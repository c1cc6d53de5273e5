// What the irradiance caches read of a point-cache secondary integrator that
// lives above this library (the path-tracer cache): its point spacing.
#pragma once

namespace kx {

// Implemented by the path-tracer cache; read on the host thread right after
// the integrators' inits, for the light-leak radius.
class CacheSpacingInterface {
public:
    virtual ~CacheSpacingInterface() = default;
    // The merge radius of the cached points, in world units, as set by init.
    [[nodiscard]] virtual float spacing() const = 0;
};

} // namespace kx
