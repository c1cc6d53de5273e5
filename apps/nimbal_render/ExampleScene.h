// The built-in scene of the main job: a floor, a cube, a sphere and a
// pyramid under the default light, seen by the camera "persp", with diffuse
// materials built from constant shader nodes.
#pragma once

#include "config/AASettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "core/Color.h"
#include "core/Vec.h"
#include "scene/Scene.h"
#include "shading/ShadingSample.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RunStatistics;

namespace kx {
class ColorConstantNode;
class Frame;
class RenderIOInterface;
class RenderServices;
class ConstantEnvironmentShader;
class FloatConstantNode;
class MaterialInterface;
} // namespace kx

namespace nimbal {

// A Lambert surface: the shading sample's diffuse colour (its colour node
// times its diffuse node) times the light the shader context's light loop
// brings to the hit, times the ray's weight. Opaque.
class LambertSurface final : public kx::SurfaceShaderInterface {
public:
    LambertSurface(const std::string& name, const kx::Color& color, float diffuse);
    ~LambertSurface() override;

    void shade(kx::ShaderContext& context, kx::Color& out) const override;
    void transparency(kx::ShaderContext& context, kx::Color& out) const override;
    void shadowPass(kx::ShaderContext& context, kx::Color& out) const override;

private:
    std::unique_ptr<kx::ColorConstantNode> colorNode;
    std::unique_ptr<kx::FloatConstantNode> diffuseNode;
    kx::ShadingSampleData data;
};

// Builds the scene on construction; the scene, its materials and the
// background live as long as this object.
class ExampleScene {
public:
    // `aspect` is the image's width over its height; with `enableGI` the
    // indirect light joins the default light.
    ExampleScene(float aspect, bool enableGI);
    ~ExampleScene();
    ExampleScene(const ExampleScene&) = delete;
    ExampleScene& operator=(const ExampleScene&) = delete;

    [[nodiscard]] kx::Scene& getScene() { return scene; }
    [[nodiscard]] static const char* cameraName() { return "persp"; }

private:
    kx::MaterialInterface* addMaterial(const std::string& name, const kx::Color& color);
    void addMesh(const std::string& name, const std::vector<kx::Vec3<float>>& positions,
                 const std::vector<kx::Vec3<float>>& normals, const std::vector<uint32_t>& indices,
                 kx::MaterialInterface* material);
    void addFloor(kx::MaterialInterface* material);
    void addCube(const kx::Vec3<float>& centre, float size, kx::MaterialInterface* material);
    void addSphere(const kx::Vec3<float>& centre, float radius, kx::MaterialInterface* material);
    void addPyramid(const kx::Vec3<float>& base, float size, kx::MaterialInterface* material);
    void addCamera(float aspect);

    std::vector<std::unique_ptr<LambertSurface>> surfaces;
    std::vector<std::unique_ptr<kx::MaterialInterface>> materials;
    std::unique_ptr<kx::ConstantEnvironmentShader> background;
    // Last, so its instances go before the materials they point to.
    kx::Scene scene;
};

// The example render's sampling (1 to 16 samples per pixel, Gauss filter)
// and indirect light (final gather with the irradiance cache, 128 rays;
// gather rays see the direct light of what they hit).
void setExampleRenderSettings(kx::AASettings& aa, kx::GISettings& gi);

// Renders the beauty output of `example` (sized `width` x `height`, on
// `threads` render threads, sRGB output correction, the sampling and
// indirect light above) through the camera-render front-end into `frame`,
// recording the passes in `statistics`; true when the render was done.
// `frameSettings` receives the settings the render ran with.
[[nodiscard]] bool renderExampleBeauty(ExampleScene& example, int width, int height, unsigned threads,
                                       const kx::RenderServices& services, kx::RenderIOInterface& io,
                                       RunStatistics& statistics, kx::Frame& frame, kx::FrameSettings& frameSettings);

} // namespace nimbal
