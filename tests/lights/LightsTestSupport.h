// Small fixtures shared by the lights tests: a configurable light, a scene of
// instances, a shading context over one hit, and a see-through material that
// records the shadow rays crossing it.
#pragma once

#include "config/RenderSettings.h"
#include "core/Matrix.h"
#include "lights/LightSource.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "scene/LightIterator.h"
#include "scene/Scene.h"
#include "scene/VertexList.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"
#include "support/TriangleShape.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lightstest {

using V3 = kx::Vec3<float>;
using Names = std::vector<std::string>;

inline void expectColor(const kx::Color& actual, const kx::Color& expected, const std::string& what = "") {
    EXPECT_FLOAT_EQ(actual.r, expected.r) << what;
    EXPECT_FLOAT_EQ(actual.g, expected.g) << what;
    EXPECT_FLOAT_EQ(actual.b, expected.b) << what;
    EXPECT_FLOAT_EQ(actual.a, expected.a) << what;
}

inline void expectVec(const V3& actual, const V3& expected, float tolerance, const std::string& what = "") {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// A light that gives `color`, reaches points inside `bounds` only when
// `limitedReach` is set, and otherwise keeps the base operations.
class TestLight : public kx::LightSource {
public:
    explicit TestLight(std::string name, uint32_t id = 1) : kx::LightSource(std::move(name), id) {}
    TestLight(std::string name, const BBox& box) : kx::LightSource(std::move(name), 1) { bounds = box; }

    kx::Color& getColor(kx::Color& out, const V3&, const V3&, kx::ShaderContext&, bool) const override {
        return out = color;
    }
    [[nodiscard]] float getCosine(const V3&, const V3&) const override { return 1.0f; }
    V3& getDirection(V3& out, const V3&, const V3&) const override { return out = V3(0, 1, 0); }
    kx::Color& getShadowColor(kx::Color& out, kx::ShaderContext&) const override { return out = colorBlack; }
    [[nodiscard]] bool affects(const V3& p) const override {
        if (!limitedReach) return true;
        for (uint16_t a = 0; a < 3; ++a)
            if (p[a] < bounds.min[a] || p[a] > bounds.max[a]) return false;
        return true;
    }

    kx::Color color = colorWhite;
    bool limitedReach = false;
};

// The box of half-width `h` around `c`.
inline BBox boxAround(const V3& c, float h) { return BBox(c - V3(h, h, h), c + V3(h, h, h)); }

// Every light an iteration yields, by name, in order.
inline Names drain(LightIterator& it) {
    Names names;
    while (const kx::LightSourceBase* light = it.next()) names.push_back(light->name);
    return names;
}

// One triangle shape and instances of it placed in world boxes of the
// caller's choice; lights are added through the scene.
class SceneBuilder {
public:
    kx::Instance* addInstance(const std::string& name, const BBox& worldBounds = BBox(V3(0, 0, 0), V3(1, 1, 1)),
                              uint32_t renderFlags = kx::RenderStats::kDefault, const Names& lights = {},
                              int mode = kx::LightManager::kLinkNone) {
        if (!shape) {
            scene.addShape(testsupport::makeTriangleShape("shape"));
            shape = scene.getShapes().back().get();
        }
        scene.addInstance(std::make_unique<kx::Instance>(name, kx::Mtx4<float>(), shape, nullptr,
                                                         kx::RenderStats(renderFlags)),
                          lights, mode);
        kx::Instance* instance = scene.getInstances().back().get();
        instance->worldBounds = worldBounds;
        return instance;
    }
    TestLight* addLight(const std::string& name, const Names& objects = {"*"},
                        int mode = kx::LightManager::kLinkIncluding) {
        auto light = std::make_unique<TestLight>(name, scene.newLightId());
        TestLight* raw = light.get();
        scene.addLight(std::move(light), objects, mode);
        return raw;
    }
    [[nodiscard]] kx::LightManager& manager() { return *scene.getLightManager(); }

    kx::Scene scene;
    kx::Shape* shape = nullptr;
};

// A shading context over one hit at `hit.position`, with default render
// settings and a render context of its own (no caches, no grid).
struct ShadingFixture {
    ShadingFixture() { hit.flags = kx::Intersection::kFlagValid; }

    kx::RenderSettings settings;
    kx::RenderContext renderContext{kx::RenderContext::Options{.settings = &settings, .noCaches = true}};
    kx::Intersection hit;
    kx::Ray ray;
    kx::ShaderContext ctx{&hit, &ray, &renderContext};
};

// A see-through surface that lets shadow rays pass with `tint` (white unless
// set, undimmed whichever way it is crossed) and logs every shadow ray that
// crosses it: the ray as handed to the surface and where it crossed.
class ShadowProbeSurface final : public kx::SurfaceShaderInterface {
public:
    struct Crossing {
        V3 origin;
        V3 direction; // unit, from the shaded point towards the ray's end
        V3 position;  // where the ray met this surface
        uint8_t type;
    };

    ShadowProbeSurface() : SurfaceShaderInterface("shadowProbe", std::make_unique<Sample>()) { opaque = false; }

    void shade(kx::ShaderContext&, kx::Color& out) const override { out = colorBlack; }
    void transparency(kx::ShaderContext& context, kx::Color& out) const override {
        crossings.push_back(Crossing{context.ray->origin, context.ray->direction, context.intersection->position,
                                     context.ray->type});
        out = tint;
    }
    void shadowPass(kx::ShaderContext&, kx::Color& out) const override { out = tint; }

    kx::Color tint = colorWhite;
    mutable std::vector<Crossing> crossings;

private:
    // No edge-on dimming and no translucence: the filter is the tint.
    class Sample final : public kx::ShadingSampleInterface {
    public:
        Sample() : ShadingSampleInterface(&kx::ShaderContext::readShadingNormal) {}
        [[nodiscard]] float shadowAttenuation(kx::ShaderContext&) const override { return 0.0f; }
    };
};

// The probe surface inside a material.
struct ShadowProbe {
    ShadowProbe() : material("shadowProbe", &surface, nullptr, nullptr) {}
    explicit ShadowProbe(const kx::Color& tint) : ShadowProbe() { surface.tint = tint; }
    ShadowProbe(const ShadowProbe&) = delete;
    ShadowProbe& operator=(const ShadowProbe&) = delete;

    [[nodiscard]] const std::vector<ShadowProbeSurface::Crossing>& crossings() const { return surface.crossings; }

    ShadowProbeSurface surface;
    kx::MaterialInterface material;
};

} // namespace lightstest
