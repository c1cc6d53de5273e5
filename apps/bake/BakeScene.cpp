/*
 * Builds a small fixed scene for a bake: a bumpy sphere, a flat ground beneath it and a camera,
 * with one black material shared by both shapes. The constructor makes the surface, then the
 * material that points to it, then the shapes that point to the material, and hands shapes,
 * instances and camera to the scene. The sphere comes from a latitude-longitude mesh builder that
 * takes its radius as a function of the two angles.
 */
#include "BakeScene.h"

#include "core/Matrix.h"
#include "scene/Instance.h"
#include "scene/PerspectiveCamera.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace nimbal {

namespace {

using V3 = kx::Vec3<float>;

// Black and opaque: the bake pass replaces shading, so nothing reads it.
class BlackSurface final : public kx::SurfaceShaderInterface {
public:
    BlackSurface() : SurfaceShaderInterface("black", std::make_unique<kx::ShadingSampleInterface>()) { opaque = true; }
    void shade(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(0, 0, 0, 1); }
    void transparency(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(0, 0, 0, 0); }
    void shadowPass(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(0, 0, 0, 0); }
};

// Stays within 0.95 and 1.05, so the sphere clears the ground at y = -1.1. The 20 whole waves in
// phi close at the seam, and sin(20 theta) vanishes at both poles, so the radius there is 1
// whatever phi is.
double bumpyRadius(double theta, double phi) { return 1.0 + 0.05 * std::sin(20.0 * theta) * std::sin(20.0 * phi); }

std::unique_ptr<kx::Shape> makeGround(kx::MaterialInterface* material) {
    auto list = std::make_unique<kx::VertexList>(4, 1);
    const V3 corners[4] = {V3(-3, -1.1f, -3), V3(-3, -1.1f, 3), V3(3, -1.1f, 3), V3(3, -1.1f, -3)};
    for (uint64_t i = 0; i < 4; ++i) {
        list->setVertex(i, corners[i], V3(0, 1, 0));
        // The UVs are the corner's own x and z, so they run from -3 to 3 rather than 0 to 1.
        list->setUVTangent(i, 0, kx::Vec2<float>(corners[i].x, corners[i].z), V3(1, 0, 0), V3(0, 0, 1));
    }
    // Wound so that the face agrees with the +y normal.
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
    kx::MaterialInterface* const materials[] = {material, material};
    return kx::Shape::createTriangles("ground", std::move(list), indices, materials);
}

} // namespace

// Both nu and nv must be nonzero, since the angles and UVs divide by them.
std::unique_ptr<kx::Shape> makeLatLongSphere(const std::string& name, uint32_t nu, uint32_t nv,
                                             const std::function<double(double, double)>& radius,
                                             kx::MaterialInterface* material) {
    constexpr double pi = std::numbers::pi;
    const auto point = [&](double theta, double phi) {
        const double r = radius(theta, phi);
        return kx::Vec3<double>(r * std::sin(theta) * std::cos(phi), r * std::cos(theta),
                                r * std::sin(theta) * std::sin(phi));
    };
    auto list = std::make_unique<kx::VertexList>(uint64_t(nu + 1) * (nv + 1), 1);
    for (uint32_t j = 0; j <= nv; ++j) {
        for (uint32_t i = 0; i <= nu; ++i) {
            const double theta = pi * j / nv;
            // The modulo gives column nu exactly the phi of column 0, so the seam has no crack
            // from rounding, while its UV below still uses i. With nu = 256, column 256 has phi 0
            // but u = 1.
            const double phi = 2.0 * pi * (i % nu) / nu;
            const kx::Vec3<double> p = point(theta, phi);
            // The surface's own normal, by central differences; the axis at
            // the poles.
            const double h = 1e-5;
            // Kept a step away from the poles: at theta = 0 the difference in phi would be zero,
            // and so would the cross product whose length is divided by below.
            const double t = std::clamp(theta, h, pi - h);
            // The order, phi step first, makes the normal point outwards: at theta = pi/2, phi = 0
            // on a unit sphere, +z cross -y gives +x.
            kx::Vec3<double> n = vec3Cross(point(t, phi + h) - point(t, phi - h), point(t + h, phi) - point(t - h, phi));
            n = n * (1.0 / n.length());
            const uint64_t v = uint64_t(j) * (nu + 1) + i;
            list->setVertex(v, V3(float(p.x), float(p.y), float(p.z)), V3(float(n.x), float(n.y), float(n.z)));
            list->setUVTangent(v, 0, kx::Vec2<float>(float(double(i) / nu), float(double(j) / nv)), V3(1, 0, 0),
                               V3(0, 1, 0));
        }
    }
    std::vector<uint32_t> indices;
    indices.reserve(size_t(nu) * nv * 6);
    for (uint32_t j = 0; j < nv; ++j) {
        for (uint32_t i = 0; i < nu; ++i) {
            // Rows are nu + 1 vertices apart. With nu = 256, quad (0, 1) has a = 257, b = 258, c =
            // 515, d = 514.
            const uint32_t a = j * (nu + 1) + i, b = a + 1, c = a + nu + 2, d = a + nu + 1;
            indices.insert(indices.end(), {a, b, c, a, c, d});
        }
    }
    std::vector<kx::MaterialInterface*> materials(indices.size() / 3, material);
    return kx::Shape::createTriangles(name, std::move(list), indices, materials);
}

BakeScene::BakeScene(uint32_t nu, uint32_t nv)
    : surface(std::make_unique<BlackSurface>()),
      material(std::make_unique<kx::MaterialInterface>("black", surface.get(), nullptr, nullptr)) {
    // The name "sphere" must match targetName(), by which callers pick the object to bake.
    std::unique_ptr<kx::Shape> shapes[2] = {makeLatLongSphere("sphere", nu, nv, bumpyRadius, material.get()), makeGround(material.get())};
    for (std::unique_ptr<kx::Shape>& shape : shapes) {
        // Taken before the move empties the unique_ptr; the instance below still needs the address
        // and the name.
        kx::Shape* raw = shape.get();
        scene.addShape(std::move(shape));
        scene.addInstance(
            std::make_unique<kx::Instance>(raw->name, kx::Mtx4<float>(), raw, nullptr, kx::RenderStats()), {}, 2);
    }
    kx::Mtx4<float> cameraToWorld;
    cameraToWorld.setTranslation(0.0f, 0.0f, 5.0f);
    scene.addCamera(std::make_unique<kx::PerspectiveCamera>(cameraName(), cameraToWorld, kx::CameraEnvironment(), 0.6f,
                                                            0.6f, kx::Vec2<float>(0, 0), kx::Camera::kDofNone, 0, 1.0f,
                                                            1.0f));
}

// Defined here because the header only forward-declares the surface and material types, and their
// unique_ptrs need complete types to delete them.
BakeScene::~BakeScene() = default;

} // namespace nimbal
