// Stand-ins for the render-pass tests: a light loop over the lights
// library's iterator, a light of fixed colour and cosine, and a surface
// shader that records what each call saw of its shader context.
#pragma once

#include "core/Color.h"
#include "lights/LightSource.h"
#include "raytrace/base/Ray.h"
#include "raytrace/GatherServicesInterface.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/LightLoopInterface.h"
#include "raytrace/RenderContext.h"
#include "raytrace/RunServices.h"
#include "raytrace/ShaderContext.h"
#include "scene/LightManager.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <memory>
#include <string>
#include <vector>

namespace passtest {

// A run's light loop as the lights library gives it, over LightSource's own
// operations.
class TestLightLoop final : public kx::LightLoopInterface {
public:
    kx::Color getColor(const kx::LightSourceBase& light, const kx::Vec3<float>& P, const kx::Vec3<float>& N,
                       kx::ShaderContext& ctx, bool withShadows) const override {
        kx::Color c;
        static_cast<const kx::LightSource&>(light).getColor(c, P, N, ctx, withShadows);
        return c;
    }
    float getCosine(const kx::LightSourceBase& light, const kx::Vec3<float>& P,
                    const kx::Vec3<float>& N) const override {
        return static_cast<const kx::LightSource&>(light).getCosine(P, N);
    }
};

// A light of one colour and cosine that remembers the normal it was asked
// about. `indirect` gives it the "indirectillum" bit.
class TestLight final : public kx::LightSource {
public:
    TestLight(std::string name, uint32_t id, const kx::Color& color, float cosine = 1.0f, bool indirect = false)
        : LightSource(std::move(name), id), color(color), cosine(cosine) {
        passBits = kx::kPassAll;
        setEmitIndirect(indirect);
    }
    kx::Color& getColor(kx::Color& out, const kx::Vec3<float>&, const kx::Vec3<float>& N, kx::ShaderContext&,
                        bool) const override {
        lastNormal = N;
        return out = color;
    }
    float getCosine(const kx::Vec3<float>&, const kx::Vec3<float>&) const override { return cosine; }
    kx::Vec3<float>& getDirection(kx::Vec3<float>& out, const kx::Vec3<float>&,
                                  const kx::Vec3<float>&) const override {
        return out = kx::Vec3<float>(0, 0, 1);
    }
    kx::Color& getShadowColor(kx::Color& out, kx::ShaderContext&) const override { return out = colorBlack; }

    kx::Color color;
    float cosine;
    mutable kx::Vec3<float> lastNormal;
};

// A shading sample whose bump-mapped normal differs from the hit's.
class TestSample final : public kx::ShadingSampleInterface {
public:
    explicit TestSample(const kx::Vec3<float>& n) : n(n) {}
    kx::Vec3<float> normal(kx::ShaderContext&) const override { return n; }
    kx::Vec3<float> n;
};

// What one shade call saw.
struct ShadeCall {
    uint32_t passMask = 0;
    const kx::RenderContext* renderContext = nullptr;
    const kx::LightManager* lightManager = nullptr;
    const kx::ObjectDataCache* objectDataCache = nullptr;
    float random = -1;
};

// Shades as the illumination at the hit over its shading normal (with
// `lit`) or as a fixed colour; every call draws one number from the render
// context's generator and counts one reflection ray, as a material that
// traces would.
class RecordingShader final : public kx::SurfaceShaderInterface {
public:
    explicit RecordingShader(const kx::Color& fixed = kx::Color(0.5f, 0.25f, 0.125f, 1.0f), bool lit = false)
        : SurfaceShaderInterface("recording", std::make_unique<TestSample>(kx::Vec3<float>(0, 1, 0))),
          fixed(fixed), lit(lit) {}

    void shade(kx::ShaderContext& context, kx::Color& out) const override {
        ShadeCall call;
        call.passMask = context.passMask;
        call.renderContext = context.renderContext;
        if (kx::RenderContext* rc = context.renderContext) {
            call.lightManager = rc->lightManager;
            call.objectDataCache = rc->objectDataCache;
            call.random = rc->getRandom().nextFloat();
            rc->getRayCounter().countRay(kx::RayReflection);
        }
        calls.push_back(call);
        out = lit ? context.illuminateAt(context.intersection->position, context.intersection->normal) : fixed;
    }
    void transparency(kx::ShaderContext&, kx::Color& out) const override { out = colorBlack; }
    void shadowPass(kx::ShaderContext&, kx::Color& out) const override {
        ++shadowCalls;
        out = shadowColor;
    }

    kx::Color fixed;
    bool lit;
    kx::Color shadowColor{0.75f, 0.75f, 0.75f, 1.0f};
    mutable std::vector<ShadeCall> calls;
    mutable int shadowCalls = 0;
};

// The services of a test run: the light loop above and `gather` (may be
// null).
[[nodiscard]] inline kx::RunServices testServices(const kx::GatherServicesInterface* gather = nullptr) {
    static const TestLightLoop loop;
    kx::RunServices run;
    run.lights = &loop;
    run.gather = gather;
    return run;
}

// One hit at the origin facing +z, shaded from a ray of a chosen type, with
// a render context over `lights` (no grid: nothing is traced) in a run of
// the test light loop and `gather`.
struct PassHit {
    explicit PassHit(kx::LightManager* lights, uint8_t rayType = kx::RayPrimary,
                     const kx::GatherServicesInterface* gather = nullptr)
        : services(testServices(gather)),
          renderContext({.lightManager = lights, .services = &services, .noCaches = true}) {
        ray.type = rayType;
        ray.direction = kx::Vec3<float>(0, 0, -1);
        hit.normal = kx::Vec3<float>(0, 0, 1);
        hit.geometricNormal = kx::Vec3<float>(0, 0, 1);
    }
    // The render context's counts were checked by the test: reset them so
    // its destructor reports nothing lost.
    ~PassHit() { renderContext.getRayCounter().reset(); }

    kx::RunServices services;
    kx::Ray ray;
    kx::Intersection hit;
    kx::RenderContext renderContext;
    kx::ShaderContext context{&hit, &ray, &renderContext};
};

} // namespace passtest
