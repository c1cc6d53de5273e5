// A tiny scene shaded through the shader context: axis-aligned quads in a
// complete grid, materials whose shading a test can script, a camera
// environment, a point light behind a stand-in light loop, and stand-ins for
// the gather sampler and global illumination.
#pragma once

#include "config/ADSSettings.h"
#include "config/RenderSettings.h"
#include "core/Color.h"
#include "core/Vec.h"
#include "raytrace/base/Ray.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/GatherSamplerInterface.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/IndirectLightInterface.h"
#include "raytrace/LightLoopInterface.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "scene/Camera.h"
#include "scene/Instance.h"
#include "scene/LightManager.h"
#include "scene/LightSourceBase.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"
#include "shading/interfaces/EnvironmentShaderInterface.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/PassBits.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sctest {

using V3 = kx::Vec3<float>;

// The default render flags without self-occlusion.
inline constexpr uint32_t kNoSelfOcclusion = kx::RenderStats::kDefault & ~kx::RenderStats::kSelfOcclusion;

inline void expectColorNear(const kx::Color& actual, const kx::Color& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.r, expected.r, tolerance);
    EXPECT_NEAR(actual.g, expected.g, tolerance);
    EXPECT_NEAR(actual.b, expected.b, tolerance);
    EXPECT_NEAR(actual.a, expected.a, tolerance);
}

inline void expectVecNear(const V3& actual, const V3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Answers one colour and counts how often it was asked.
class ConstantEnvironment final : public kx::EnvironmentShaderInterface {
public:
    explicit ConstantEnvironment(const kx::Color& color) : EnvironmentShaderInterface("env"), color(color) {}
    [[nodiscard]] kx::Color environmentColor(kx::ShaderContext&) const override {
        ++calls;
        return color;
    }
    kx::Color color;
    mutable int calls = 0;
};

// The shadow and GI outputs a test sets; the rest of the base defaults.
class TestSample final : public kx::ShadingSampleInterface {
public:
    TestSample() : ShadingSampleInterface(&kx::ShaderContext::readShadingNormal) {}
    [[nodiscard]] float shadowAttenuation(kx::ShaderContext&) const override { return attenuation; }
    [[nodiscard]] float translucenceDepth(kx::ShaderContext&) const override { return translucence; }
    [[nodiscard]] float giPrimaryIntensity() const override { return primaryIntensity; }

    float attenuation = 1.0f;
    float translucence = 0.0f;
    float primaryIntensity = 1.0f;
};

// A material whose shading a test scripts. By default a hit shades as its
// diffuse colour times the direct light, plus what its transparency lets
// through, times the ray's weight.
class TestSurface final : public kx::SurfaceShaderInterface {
public:
    explicit TestSurface(const kx::Color& diffuse, const kx::Color& see = colorBlack)
        : SurfaceShaderInterface("surface", std::make_unique<TestSample>()), diffuse(diffuse), see(see) {
        opaque = see.luminance() == 0.0f;
    }

    void shade(kx::ShaderContext& context, kx::Color& out) const override {
        ++shadeCalls;
        if (onShade) {
            onShade(context, out);
            return;
        }
        const kx::Intersection& hit = *context.intersection;
        out = colorMul(colorMul(diffuse, context.sumDirectLight(hit.position, hit.normal)), context.ray->weight);
        if (see.luminance() > 0.0f) colorAddInPlace(out, context.traceTransparency(see));
    }
    void transparency(kx::ShaderContext& context, kx::Color& out) const override {
        out = colorMul(see, context.ray->weight);
    }
    void shadowPass(kx::ShaderContext&, kx::Color& out) const override { out = colorBlack; }

    [[nodiscard]] TestSample& testSample() const { return static_cast<TestSample&>(*sample); }

    kx::Color diffuse;
    kx::Color see; // transparency colour
    std::function<void(kx::ShaderContext&, kx::Color&)> onShade;
    // Atomic: tests shade one surface from several threads.
    mutable std::atomic<int> shadeCalls{0};
};

// A surface shader inside a material.
struct TestMaterial {
    explicit TestMaterial(const kx::Color& diffuse, const kx::Color& see = colorBlack)
        : surface(diffuse, see), material("material", &surface, nullptr, nullptr) {}
    TestSurface surface;
    kx::MaterialInterface material;
};

// A point light: its colour at any point, shadowed by the shader context.
class TestPointLight final : public kx::LightSourceBase {
public:
    // A direct light: every pass bit but "indirectillum".
    TestPointLight(std::string name, uint32_t id, const V3& position, const kx::Color& color)
        : LightSourceBase(std::move(name), id), position(position), color(color) {
        passBits = kx::passMaskRemove(kx::kPassAll, kx::kPassIndirectIllum);
    }
    V3 position;
    kx::Color color;
};

// The light loop of the test run; every light is a TestPointLight.
class TestLightLoop final : public kx::LightLoopInterface {
public:
    [[nodiscard]] kx::Color getColor(const kx::LightSourceBase& light, const V3& P, const V3&,
                                     kx::ShaderContext& ctx, bool withShadows) const override {
        const auto& point = static_cast<const TestPointLight&>(light);
        if (ctx.intersection) seenPosition = ctx.intersection->position;
        if (!withShadows || !ctx.shadowsEnabled()) return point.color;
        return colorMul(point.color, ctx.traceShadow(P, point.position, ctx.intersection->instance, &light));
    }
    [[nodiscard]] float getCosine(const kx::LightSourceBase& light, const V3& P, const V3& N) const override {
        return N.dot(vec3Normalized(static_cast<const TestPointLight&>(light).position - P));
    }

    mutable V3 seenPosition; // the hit position the last colour query saw
};

// Hands out fixed directions (gather frame) and records what it is given.
class TestSampler final : public kx::GatherSamplerInterface {
public:
    struct Sample {
        V3 value;
        float weight;
        float distance;
        uint32_t flags;
    };

    explicit TestSampler(std::vector<V3> directions, int32_t minimum = 0)
        : directions(std::move(directions)), minimum(minimum) {}

    void setFrame(const V3& nu, const V3& nv, const V3& nw) override {
        u = nu;
        v = nv;
        w = nw;
        ++frames;
    }
    [[nodiscard]] V3 nextDirection() override { return currentDirection(); }
    [[nodiscard]] V3 currentDirection() const override {
        const V3& d = directions[samples.size() % directions.size()];
        return vec3Normalized(u * d.x + v * d.y + w * d.z);
    }
    void currentDifferential(V3& dDdx, V3& dDdy) const override {
        dDdx = V3(0.001f, 0, 0);
        dDdy = V3(0, 0.001f, 0);
    }
    void addSample(const V3& value, float weight, float distance, uint32_t flags) override {
        samples.push_back({value, weight, distance, flags});
    }
    [[nodiscard]] int32_t getMinimumSamples() const override { return minimum; }
    [[nodiscard]] bool isFinished() const override { return samples.size() >= finishAfter; }
    [[nodiscard]] uint32_t beginSphere(uint32_t count) override {
        requestedSphere = count;
        return static_cast<uint32_t>(sphere.size());
    }
    void sphereSample(uint32_t index, V3& direction, V3& dDdx, V3& dDdy) override {
        direction = sphere[index];
        dDdx = dDdy = V3(0, 0, 0);
    }

    std::vector<V3> directions;
    std::vector<V3> sphere; // gather frame
    int32_t minimum;
    size_t finishAfter = 1000000;
    uint32_t requestedSphere = 0;
    int frames = 0;
    V3 u, v, w;
    std::vector<Sample> samples;
};

// Global illumination that answers one radiance and one SH band.
class TestLighting final : public kx::IndirectLightInterface {
public:
    [[nodiscard]] V3 getDiffuseRadiance(kx::ShaderContext&) const override { return radiance; }
    void getDiffuseRadianceSH(kx::ShaderContext&, float* red, float* green, float* blue, int bands) const override {
        for (int k = 0; k < bands * bands; ++k) red[k] = green[k] = blue[k] = 0.0f;
        red[0] = radiance.x;
        green[0] = radiance.y;
        blue[0] = radiance.z;
    }
    [[nodiscard]] int getSHBands(const kx::ShaderContext&) const override { return bands; }
    void evaluateSHBasis(const V3&, int count, float* out) const override {
        for (int k = 0; k < count * count; ++k) out[k] = k == 0 ? 0.5f : 0.0f;
    }
    void adjustIntensitySaturation(const kx::ShaderContext&, const kx::ShadingSampleInterface& sample, int bounce,
                                   V3& color) const override {
        lastBounce = bounce;
        color *= sample.giPrimaryIntensity();
    }

    V3 radiance{0.2f, 0.4f, 0.6f};
    int bands = 1;
    mutable int lastBounce = -1;
};

// Camera whose only use here is its environment.
class TestCamera final : public kx::Camera {
public:
    explicit TestCamera(const kx::CameraEnvironment& environment) : Camera("camera", kx::Mtx4<float>(), environment) {}
    void generateRay(const kx::Vec2<float>&, const kx::Vec2<float>&, kx::Ray&) const override {}
    [[nodiscard]] const V3& getEyePosition() const override { return eye; }
    V3 eye;
};

// A context over a hit record made by hand: a point on a surface facing +z,
// seen by a camera ray straight down from height 5.
struct HandContext {
    HandContext(kx::RenderContext* renderContext, const kx::Instance* instance, const V3& position)
        : context(&hit, &ray, renderContext) {
        hit.instance = instance;
        hit.position = position;
        hit.normal = hit.geometricNormal = V3(0, 0, 1);
        hit.distance = 5.0f - position.z;
        hit.flags = kx::Intersection::kFlagValid;
        ray.origin = V3(position.x, position.y, 5.0f);
        ray.direction = V3(0, 0, -1);
    }
    kx::Intersection hit;
    kx::Ray ray;
    kx::ShaderContext context;
};

// A scene of quads in planes z = const, its grid, a render context and the
// installed stand-ins. Add geometry and lights, then build().
class ShadingScene : public ::testing::Test {
protected:
    ShadingScene() : environment(kx::Color(0.1f, 0.2f, 0.3f, 1.0f)) {}

    void SetUp() override {
        services.lights = &lightLoop;
        services.indirectLight = &lighting;
    }
    void TearDown() override {
        if (renderContext) renderContext->getRayCounter().reset();
    }

    // A square of half width `half` around (cx, cy) at height z, facing +z,
    // as one instance (two triangles) with its own shape.
    kx::Instance* addQuad(const std::string& name, float z, float half, const kx::MaterialInterface* material,
                          uint32_t flags = kx::RenderStats::kDefault, float cx = 0.0f, float cy = 0.0f) {
        return addQuads(name, {z}, half, material, flags, cx, cy);
    }
    // Several such squares, one above the other, as one instance.
    kx::Instance* addQuads(const std::string& name, const std::vector<float>& heights, float half,
                           const kx::MaterialInterface* material, uint32_t flags = kx::RenderStats::kDefault,
                           float cx = 0.0f, float cy = 0.0f) {
        std::vector<V3> corners;
        for (float z : heights) {
            const V3 a(cx - half, cy - half, z), b(cx + half, cy - half, z), c(cx + half, cy + half, z),
                d(cx - half, cy + half, z);
            corners.insert(corners.end(), {a, b, c, a, c, d});
        }
        auto list = std::make_unique<kx::VertexList>(corners.size());
        std::vector<uint32_t> indices(corners.size());
        for (uint32_t i = 0; i < corners.size(); ++i) {
            list->setVertex(i, corners[i], V3(0, 0, 1));
            indices[i] = i;
        }
        std::vector<kx::MaterialInterface*> materials(corners.size() / 3, const_cast<kx::MaterialInterface*>(material));
        auto shape = kx::Shape::createTriangles(name, std::move(list), indices, materials);
        auto instance = std::make_unique<kx::Instance>(name, kx::Mtx4<float>(), shape.get(), nullptr,
                                                       kx::RenderStats(flags));
        kx::Instance* raw = instance.get();
        scene.addShape(std::move(shape));
        scene.addInstance(std::move(instance), {}, kx::LightManager::kLinkNone);
        return raw;
    }

    TestPointLight* addLight(const V3& position, const kx::Color& color = colorWhite,
                             const std::vector<std::string>& objects = {},
                             int linkMode = kx::LightManager::kLinkNone) {
        auto light = std::make_unique<TestPointLight>("light" + std::to_string(lightCount++), scene.newLightId(),
                                                      position, color);
        TestPointLight* raw = light.get();
        scene.addLight(std::move(light), objects, linkMode);
        return raw;
    }

    void build(bool caches = true) {
        scene.prepareLights();
        kx::CameraEnvironment env;
        for (auto& shader : env.shaders) shader = &environment;
        camera = std::make_unique<TestCamera>(env);
        grid = std::make_unique<kx::CompleteGrid>(&scene, &ads, nullptr, false, nullptr, nullptr);
        renderContext = std::make_unique<kx::RenderContext>(kx::RenderContext::Options{.grid = grid.get(),
                                                                                       .lightManager =
                                                                                           scene.getLightManager(),
                                                                                       .settings = &settings,
                                                                                       .camera = camera.get(),
                                                                                       .objectDataCache = &objectData,
                                                                                       .services = &services,
                                                                                       .noCaches = !caches});
    }

    // A camera ray straight down onto (x, y) from height 5, with a pixel
    // footprint of 0.01.
    [[nodiscard]] static kx::Ray downRay(float x = 0.0f, float y = 0.0f, uint8_t type = kx::RayPrimary) {
        kx::Ray ray;
        ray.origin = V3(x, y, 5.0f);
        ray.direction = V3(0, 0, -1);
        ray.type = type;
        ray.dOdx = V3(0.01f, 0, 0);
        ray.dOdy = V3(0, 0.01f, 0);
        return ray;
    }

    // Shades `ray` from a context that has no hit of its own.
    [[nodiscard]] kx::Color shade(kx::Ray& ray) {
        kx::ShaderContext root(nullptr, nullptr, renderContext.get());
        return root.shadeRay(ray);
    }

    // Runs `body` with the context of the hit a straight-down ray finds at
    // (x, y), inside its shading.
    void atHit(TestSurface& surface, const std::function<void(kx::ShaderContext&)>& body, float x = 0.0f,
               float y = 0.0f) {
        surface.onShade = [&](kx::ShaderContext& ctx, kx::Color& out) {
            body(ctx);
            out = colorBlack;
        };
        kx::Ray ray = downRay(x, y);
        (void)shade(ray);
        surface.onShade = nullptr;
    }

    [[nodiscard]] uint32_t raysOf(unsigned type) const { return renderContext->getRayCounter().getRayCount(type); }

    kx::Scene scene;
    kx::ADSSettings ads;
    kx::RenderSettings settings;
    kx::ObjectDataCache objectData{nullptr, nullptr};
    ConstantEnvironment environment;
    TestLightLoop lightLoop;
    TestLighting lighting;
    kx::RunServices services; // filled in SetUp
    std::unique_ptr<TestCamera> camera;
    std::unique_ptr<kx::CompleteGrid> grid;
    std::unique_ptr<kx::RenderContext> renderContext;
    int lightCount = 0;
};

} // namespace sctest
