/*
 * Gives one constant answer to all three surface queries without reading the context, so
 * concurrent calls share only read-only data.
 */
#include "shading/interfaces/DummySurfaceShader.h"

namespace kx {

namespace {

constexpr Color kOpaqueBlack{0, 0, 0, 1};

} // namespace

void DummySurfaceShader::shade(ShaderContext&, Color& out) const { out = kOpaqueBlack; }
void DummySurfaceShader::transparency(ShaderContext&, Color& out) const { out = kOpaqueBlack; }
void DummySurfaceShader::shadowPass(ShaderContext&, Color& out) const { out = kOpaqueBlack; }

} // namespace kx
