// How the scene reaches the run's materials by name.
#pragma once

#include <string>

namespace kx {

class MaterialInterface;

// Implemented by the host's material converter, which is also handed to the
// scene as a Wastable and so dies with it. Called on the host's main thread
// during translation and by the point-cloud bake front-end.
class MaterialConverterInterface {
public:
    virtual ~MaterialConverterInterface() = default;

    // The material made for `name`, converted on the first request and the
    // same object afterwards; null when there is none. The converter owns it.
    [[nodiscard]] virtual MaterialInterface* getMaterial(const std::string& name) = 0;
    // The material of a host node named by the user, which may be a shading
    // group or a shader: null when the name yields no material of its own,
    // so that the caller can refuse it instead of shading black. Converters
    // whose names are all materials answer as getMaterial does.
    [[nodiscard]] virtual MaterialInterface* getNodeMaterial(const std::string& name) { return getMaterial(name); }
};

} // namespace kx
