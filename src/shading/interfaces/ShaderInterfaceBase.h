// The root of every shader interface a converted host material hands the
// renderer: surface, environment, output, photon and displacement shaders
// and the material that groups them.
#pragma once

#include <string>
#include <utility>

namespace kx {

// Shader interfaces are built before rendering and only read while render
// threads call them; per-sample state lives in the caller's shader context.
class ShaderInterfaceBase {
public:
    explicit ShaderInterfaceBase(std::string name) : name(std::move(name)) {}
    virtual ~ShaderInterfaceBase() = default;
    ShaderInterfaceBase(const ShaderInterfaceBase&) = delete;
    ShaderInterfaceBase& operator=(const ShaderInterfaceBase&) = delete;

    std::string name; // the host node's name
};

} // namespace kx
