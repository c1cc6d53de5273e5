// The scene of the occlusion-bake benchmark: a displaced sphere with a UV
// seam (the target) over a ground plane of two triangles (an occluder),
// and a camera, which texture bakes need to exist.
#pragma once

#include "scene/Scene.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kx {
class MaterialInterface;
class Shape;
class SurfaceShaderInterface;
} // namespace kx

namespace nimbal {

// A sphere about the origin with a UV seam: vertices (i, j), i = 0 .. nu
// (column nu repeats column 0 in position), j = 0 .. nv, at theta = pi j / nv,
// phi = 2 pi i / nu and distance radius(theta, phi), position (r sin theta
// cos phi, r cos theta, r sin theta sin phi); UV (i / nu, j / nv). Quad (i,
// j), (i + 1, j), (i + 1, j + 1), (i, j + 1) gives the triangles [(i, j),
// (i + 1, j), (i + 1, j + 1)] and [(i, j), (i + 1, j + 1), (i, j + 1)], so
// faces agree with the surface's normals, which the vertices carry.
[[nodiscard]] std::unique_ptr<kx::Shape> makeLatLongSphere(const std::string& name, uint32_t nu, uint32_t nv,
                                                           const std::function<double(double, double)>& radius,
                                                           kx::MaterialInterface* material);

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
