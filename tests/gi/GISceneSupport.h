// A small traced scene for the GI integrators: quads placed in a real grid,
// a GI handler of the base factory over them, the run's indirect light and
// a uniform sky, and shading contexts on hits found by casting at the
// geometry.
#pragma once

#include "config/ADSSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/IndirectLight.h"
#include "raytrace/base/Ray.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/hit/IntersectionConverter.h"
#include "raytrace/RenderContext.h"
#include "raytrace/RunServices.h"
#include "raytrace/ShaderContext.h"
#include "scene/Instance.h"
#include "scene/motion/GatherEventHandler.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"
#include "shading/interfaces/EnvironmentShaderInterface.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace giscene {

using V3 = kx::Vec3<float>;

constexpr float kPi = 3.14159265f;

// The cosine-weighted fraction of the hemisphere that a square of
// half-side s, parallel to the floor at height h and centred above the
// point, covers.
inline float squareFormFactor(float s, float h) {
    const double x = static_cast<double>(s) / h;
    const double r = x / std::sqrt(1.0 + x * x);
    return static_cast<float>(4.0 / 3.14159265358979323846 * r * std::atan(r));
}

// A material's parts as set values; the surface shades every hit with its
// emission (as a light source would) plus a set colour.
class PartsSample final : public kx::ShadingSampleInterface {
public:
    PartsSample() : ShadingSampleInterface(&kx::ShaderContext::readShadingNormal) {}
    kx::Color diffuseColor(kx::ShaderContext&) const override { return diffuse; }
    kx::Color specularReflectance(kx::ShaderContext&) const override { return specular; }
    kx::Color transparency(kx::ShaderContext&) const override { return transparent; }
    kx::Color incandescence(kx::ShaderContext&) const override { return emission; }

    kx::Color diffuse{0, 0, 0, 1};
    kx::Color specular{0, 0, 0, 1};
    kx::Color transparent{0, 0, 0, 0};
    kx::Color emission{0, 0, 0, 1};
};

class PartsShader final : public kx::SurfaceShaderInterface {
public:
    PartsShader() : SurfaceShaderInterface("parts", std::make_unique<PartsSample>()) { opaque = true; }
    void shade(kx::ShaderContext&, kx::Color& out) const override { out = parts().emission; }
    void transparency(kx::ShaderContext&, kx::Color& out) const override { out = parts().transparent; }
    void shadowPass(kx::ShaderContext&, kx::Color& out) const override { out = colorBlack; }
    [[nodiscard]] PartsSample& parts() const { return static_cast<PartsSample&>(*sample); }
};

class Sky final : public kx::EnvironmentShaderInterface {
public:
    explicit Sky(const kx::Color& colour) : EnvironmentShaderInterface("sky"), colour(colour) {}
    [[nodiscard]] kx::Color environmentColor(kx::ShaderContext&) const override { return colour; }
    kx::Color colour;
};

// A quad through four corners in order; its normal follows the winding.
inline std::unique_ptr<kx::Shape> makeQuad(const std::string& name, const V3 (&c)[4],
                                           kx::MaterialInterface* material) {
    const V3 normal = vec3Normalized(vec3Cross(c[1] - c[0], c[2] - c[0]));
    auto list = std::make_unique<kx::VertexList>(4);
    for (uint64_t i = 0; i < 4; ++i) list->setVertex(i, c[i], normal);
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
    kx::MaterialInterface* const materials[] = {material, material};
    return kx::Shape::createTriangles(name, std::move(list), indices, materials);
}

// Quads, then `build`, then contexts `at` points of the geometry.
class GIScene : public ::testing::Test {
protected:
    GIScene() : material("parts", &shader, nullptr, nullptr) {
        settings.enableGI.set(true);
        settings.ignoreNonDiffuse.set(false);
    }

    void addQuad(const V3 (&corners)[4], kx::RenderStats flags = kx::RenderStats()) {
        const std::string name = "quad" + std::to_string(scene.getShapes().size());
        scene.addShape(makeQuad(name, corners, &material));
        kx::Shape* shape = scene.getShapes().back().get();
        scene.addInstance(std::make_unique<kx::Instance>(name, kx::Mtx4<float>(), shape, nullptr, flags), {}, 2);
    }
    // The floor z = 0 over [-s, s]^2, facing up.
    void addFloor(float s) { addQuad({V3(-s, -s, 0), V3(s, -s, 0), V3(s, s, 0), V3(-s, s, 0)}); }
    // The closed cube [-h, h]^3 with every face facing in.
    void addClosedBox(float h) {
        const V3 c[8] = {V3(-h, -h, -h), V3(h, -h, -h), V3(h, h, -h), V3(-h, h, -h),
                         V3(-h, -h, h),  V3(h, -h, h),  V3(h, h, h),  V3(-h, h, h)};
        addQuad({c[0], c[1], c[2], c[3]});
        addQuad({c[4], c[7], c[6], c[5]});
        addQuad({c[0], c[3], c[7], c[4]});
        addQuad({c[1], c[5], c[6], c[2]});
        addQuad({c[0], c[4], c[5], c[1]});
        addQuad({c[3], c[2], c[6], c[7]});
    }

    // The grid, the handler (base factory) and a render context of the run.
    kx::GlobalIlluminationHandler& build() {
        grid = std::make_unique<kx::CompleteGrid>(&scene, &ads, nullptr, true, nullptr, nullptr);
        handler = std::make_unique<kx::GlobalIlluminationHandler>(scene, settings, &events);
        services.indirectLight = &indirect;
        renderContext = std::make_unique<kx::RenderContext>(kx::RenderContext::Options{
            .grid = grid.get(), .settings = &renderSettings, .giHandler = handler.get(), .services = &services});
        return *handler;
    }

    // A camera-ray context on the surface hit from `origin` along `direction`.
    kx::ShaderContext& at(const V3& origin, const V3& direction) {
        ray = kx::Ray();
        ray.origin = origin;
        ray.direction = vec3Normalized(direction);
        ray.type = kx::RayPrimary;
        hit = kx::Intersection();
        context = std::make_unique<kx::ShaderContext>(&hit, &ray, renderContext.get());
        kx::RayHit raw;
        EXPECT_TRUE(context->intersect(ray, raw, 0.0f)) << "nothing hit from " << origin.x << " " << origin.y;
        EXPECT_TRUE(kx::IntersectionConverter(raw, ray, hit, &renderSettings, nullptr).convert());
        context->extraEnvironments = std::make_unique<kx::ShaderContext::EnvironmentSet>();
        context->extraEnvironments->insert(&sky);
        return *context;
    }

    kx::Scene scene;
    PartsShader shader;
    kx::MaterialInterface material;
    Sky sky{kx::Color(1, 1, 1, 1)};
    kx::GISettings settings;
    kx::RenderSettings renderSettings;
    kx::ADSSettings ads;
    kx::GatherEventHandler events;
    kx::IndirectLight indirect;
    kx::RunServices services;
    std::unique_ptr<kx::CompleteGrid> grid;
    std::unique_ptr<kx::GlobalIlluminationHandler> handler;
    std::unique_ptr<kx::RenderContext> renderContext;
    kx::Ray ray;
    kx::Intersection hit;
    std::unique_ptr<kx::ShaderContext> context;
};

} // namespace giscene
