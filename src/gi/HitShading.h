// What GI code reads of the hit a shading context shades: its surface
// shader, its shading sample and the job's GI handler.
#pragma once

namespace kx {

class GlobalIlluminationHandler;
class ShaderContext;
class ShadingSampleInterface;
class Shape;
class SurfaceShaderInterface;

// The surface shader of the hit's material; null when the context has no
// intersection, the hit no material or the material no surface shader.
[[nodiscard]] const SurfaceShaderInterface* hitSurfaceShader(const ShaderContext& context);
// That surface shader's shading sample, or null.
[[nodiscard]] const ShadingSampleInterface* hitShadingSample(const ShaderContext& context);
// The shape placed by the hit instance, or null.
[[nodiscard]] const Shape* hitShape(const ShaderContext& context);
// The GI handler of the context's render context, or null.
[[nodiscard]] GlobalIlluminationHandler* contextGIHandler(const ShaderContext& context);

} // namespace kx
