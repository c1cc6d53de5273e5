// The scene of the occlusion-bake benchmark: a displaced sphere with a UV
// seam (the target) over a ground plane of two triangles (an occluder),
// and a camera, which texture bakes need to exist.
#pragma once

#include "scene/Scene.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kx {
class MaterialInterface;
class SurfaceShaderInterface;
} // namespace kx

namespace nimbal {

class BakeScene {
public:
    // nu segments around and nv from pole to pole (256 x 128 for the
    // benchmark).
    BakeScene(uint32_t nu, uint32_t nv);
    ~BakeScene();
    BakeScene(const BakeScene&) = delete;
    BakeScene& operator=(const BakeScene&) = delete;

    [[nodiscard]] kx::Scene& getScene() { return scene; }
    [[nodiscard]] static const char* targetName() { return "sphere"; }
    [[nodiscard]] static const char* cameraName() { return "bakeCamera"; }

private:
    std::unique_ptr<kx::SurfaceShaderInterface> surface;
    std::unique_ptr<kx::MaterialInterface> material;
    // Last, so its instances go before the material they point to.
    kx::Scene scene;
};

} // namespace nimbal
