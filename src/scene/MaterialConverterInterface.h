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
};

} // namespace kx
