/*
 * Hands the name to the base class and keeps the sample, which dies with the shader.
 */
#include "shading/interfaces/SurfaceShaderInterface.h"

namespace kx {

SurfaceShaderInterface::SurfaceShaderInterface(std::string name, std::unique_ptr<ShadingSampleInterface> sample)
    : ShaderInterfaceBase(std::move(name)), sample(std::move(sample)) {}

SurfaceShaderInterface::~SurfaceShaderInterface() = default;

} // namespace kx
