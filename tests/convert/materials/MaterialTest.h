// The fixture of the material tests: host material nodes built in VEL and
// converted by the material classes, shaded at a hand-made hit through a
// render context whose scene holds scripted engine lights and, where a test
// adds them, quads that rays can meet.
#pragma once

#include "config/ADSSettings.h"
#include "config/RenderSettings.h"
#include "convert/BlockClassRegistry.h"
#include "convert/VexaShaderConverter.h"
#include "convert/materials/VexaBasicMaterials.h"
#include "lights/LightSource.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/LightLoopInterface.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "raytrace/RunServices.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "scene/LightManager.h"
#include "scene/Scene.h"
#include "shading/ImplicitNode.h"
#include "shading/ShaderBlock.h"
#include "shading/interfaces/PassBits.h"
#include "support/ShaderContextFixture.h"

#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace materialtest {

using V3 = kx::Vec3<float>;
using sctest::expectColorNear;

// A light from one direction: its colour, a scripted transmission and shadow
// colour, and the importance it was last asked a shadow for.
class FakeLight final : public kx::LightSource {
public:
    // The id also goes into the name, so lights made with different ids have different names. The
    // direction is normalised, which getCosine relies on.
    FakeLight(uint32_t id, const V3& towards, const kx::Color& color)
        : LightSource("fake" + std::to_string(id), id), towards(vec3Normalized(towards)), color(color) {
        passBits = kx::kPassDiffuse | kx::kPassSpecular | kx::kPassShadow;
    }
    // Shadowing multiplies channel by channel: colour (1, 1, 1) with transmission 0.25 gives 0.25
    // with shadows and 1 without. A transmission above 1 is not clamped, so a shadowed light can
    // come out brighter than an unshadowed one.
    kx::Color& getColor(kx::Color& out, const V3&, const V3&, kx::ShaderContext&, bool withShadows) const override {
        return out = withShadows ? colorMul(color, transmission) : color;
    }
    // Returns the transmission alone, without the light's colour. Relaxed order is enough, as the
    // two atomics are separate records and publish no other data.
    kx::Color& getShadow(kx::Color& out, const V3&, kx::ShaderContext&, float importance) const override {
        lastImportance.store(importance, std::memory_order_relaxed);
        shadowCalls.fetch_add(1, std::memory_order_relaxed);
        return out = transmission;
    }
    // Negative for a light behind the surface; callers get the sign as it is.
    [[nodiscard]] float getCosine(const V3&, const V3& N) const override { return N.dot(towards); }
    V3& getDirection(V3& out, const V3&, const V3&) const override { return out = towards; }
    kx::Color& getShadowColor(kx::Color& out, kx::ShaderContext&) const override { return out = shadowColor; }

    V3 towards;
    kx::Color color;
    // White lets all light through, so a new light casts no shadow until a test lowers this.
    kx::Color transmission{1, 1, 1, 1};
    kx::Color shadowColor{0, 0, 0, 0};
    // Atomic: tests light one scene from several threads.
    mutable std::atomic<float> lastImportance{-1.0f};
    mutable std::atomic<int> shadowCalls{0};
};

// The run's light loop over the engine lights, for the quads' shading.
class ForwardingLightLoop final : public kx::LightLoopInterface {
public:
    // The interface hands over the base type, so the light is converted back to an engine light
    // before it is asked.
    [[nodiscard]] kx::Color getColor(const kx::LightSourceBase& light, const V3& P, const V3& N,
                                     kx::ShaderContext& ctx, bool withShadows) const override {
        kx::Color out;
        return kx::asLightSource(light).getColor(out, P, N, ctx, withShadows);
    }
    [[nodiscard]] float getCosine(const kx::LightSourceBase& light, const V3& P, const V3& N) const override {
        return kx::asLightSource(light).getCosine(P, N);
    }
};

// One shaded point: a hit at the origin facing +z, seen along `direction`
// by a ray of depth `depth`.
struct Shot {
    // The context receives the addresses of hit and ray, and the body fills both in afterwards. It
    // belongs to this object's own members, so use a Shot where it was made and do not copy it.
    Shot(kx::RenderContext* renderContext, const V3& direction, uint8_t depth = 0)
        : context(&hit, &ray, renderContext) {
        hit.position = V3(0, 0, 0);
        hit.normal = hit.geometricNormal = V3(0, 0, 1);
        hit.tangent = V3(1, 0, 0);
        hit.bitangent = V3(0, 1, 0);
        hit.flags = kx::Intersection::kFlagValid;
        hit.distance = 1.0f;
        ray.direction = vec3Normalized(direction);
        // Starting one unit back along the direction puts the hit at distance 1 exactly at the
        // origin. Direction (0, 0, -1) starts the ray at (0, 0, 1), in front of the surface.
        ray.origin = -ray.direction;
        ray.depth = depth;
        // Depth 0 means a camera ray; any greater depth is passed off as a reflection.
        ray.type = depth == 0 ? kx::RayPrimary : kx::RayReflection;
    }
    kx::Intersection hit;
    kx::Ray ray;
    kx::ShaderContext context;
};

// Lights and quads are added first, then build() is called, then a Shot is made from
// renderContext.get(), which is null before build(). Material nodes may be made before or after
// build().
class MaterialTest : public hosttest::HostTest {
protected:
    MaterialTest() : environment(kx::Color(0.1f, 0.2f, 0.3f, 1.0f)) {}

    void SetUp() override {
        HostTest::SetUp();
        kx::registerImplicitValues();
        kx::registerConvertBlocks(registry);
        kx::registerMaterialBlocks(registry);
        // The converter is given the registry, so the block classes are registered before it is
        // made.
        converter = std::make_unique<kx::VexaShaderConverter>(registry, nullptr, 1.0f);
        services.lights = &lightLoop;
    }
    void TearDown() override {
        // A test that never called build() has no render context, hence the check.
        if (renderContext) renderContext->getRayCounter().reset();
        // The context was given raw pointers to the grid and other members, so it goes before the
        // grid. The converter goes before the host fixture whose nodes it converted.
        renderContext.reset();
        grid.reset();
        converter.reset();
        HostTest::TearDown();
    }

    // A node of `type` named `name`, then `script`, converted and linked.
    kx::ShaderBlock& material(const std::string& type, const std::string& name, const std::string& script = "") {
        // The script runs in the same call, before getBlock, so its attribute values are already
        // set when the node is converted.
        vel("createNode " + type + " -n " + name + ";" + script);
        kx::ShaderBlock* block = converter->getBlock(name);
        // EXPECT is used because the fatal ASSERT forms work only in functions that return void.
        EXPECT_NE(block, nullptr) << name;
        EXPECT_TRUE(block->link()) << name;
        return *block;
    }
    // The scene owns the light, but the reference stays good after the move, so tests can change
    // colour and transmission between shots.
    FakeLight& addLight(const V3& towards, const kx::Color& color = colorWhite) {
        auto light = std::make_unique<FakeLight>(scene.newLightId(), towards, color);
        FakeLight& raw = *light;
        scene.addLight(std::move(light), {"*"}, kx::LightManager::kLinkNone);
        return raw;
    }
    // A quad of half width `half` at height z facing +z, shaded as `diffuse`
    // times the light plus `see` through it.
    void addQuad(float z, float half, const kx::Color& diffuse, const kx::Color& see = colorBlack) {
        // Held by unique_ptr so that a material keeps its address when the vector grows; the
        // shapes are given raw pointers to it.
        surfaces.push_back(std::make_unique<sctest::TestMaterial>(diffuse, see));
        // Two triangles with three corners each, wound counter-clockwise as seen from +z. The
        // shared corners are repeated, so the index list simply counts 0 to 5.
        std::vector<V3> corners = {V3(-half, -half, z), V3(half, -half, z), V3(half, half, z),
                                   V3(-half, -half, z), V3(half, half, z), V3(-half, half, z)};
        auto list = std::make_unique<kx::VertexList>(corners.size());
        std::vector<uint32_t> indices(corners.size());
        for (uint32_t i = 0; i < corners.size(); ++i) {
            list->setVertex(i, corners[i], V3(0, 0, 1));
            indices[i] = i;
        }
        // One entry for each of the two triangles, both pointing to the material just added.
        std::vector<kx::MaterialInterface*> materials(2, &surfaces.back()->material);
        const std::string name = "quad" + std::to_string(surfaces.size());
        auto shape = kx::Shape::createTriangles(name, std::move(list), indices, materials);
        // The instance takes shape.get(), so it must be made before the shape is moved into the
        // scene below; afterwards that pointer would be null.
        auto instance = std::make_unique<kx::Instance>(name, kx::Mtx4<float>(), shape.get(), nullptr,
                                                       kx::RenderStats(sctest::kNoSelfOcclusion));
        scene.addShape(std::move(shape));
        scene.addInstance(std::move(instance), {}, kx::LightManager::kLinkNone);
    }
    // Prepares the lights and then builds the grid over the scene as it stands, so add lights and
    // quads before this call.
    void build() {
        scene.prepareLights();
        kx::CameraEnvironment env;
        // Every environment slot gets the same constant shader, so the colour does not depend on
        // which slot a ray looks up.
        for (auto& shader : env.shaders) shader = &environment;
        camera = std::make_unique<sctest::TestCamera>(env);
        grid = std::make_unique<kx::CompleteGrid>(&scene, &ads, nullptr, false, nullptr, nullptr);
        // These are raw pointers to fixture members, which must outlive the context.
        renderContext = std::make_unique<kx::RenderContext>(kx::RenderContext::Options{
            .grid = grid.get(),
            .lightManager = scene.getLightManager(),
            .settings = &settings,
            .camera = camera.get(),
            .objectDataCache = &objectData,
            .services = &services,
            .noCaches = true});
    }
    // Valid only after build(), since the counter belongs to the render context.
    [[nodiscard]] uint32_t raysOf(unsigned type) const { return renderContext->getRayCounter().getRayCount(type); }

    static kx::Color outColor(kx::ShaderBlock& block, kx::ShaderContext& context) {
        return block.getOutputNode("outColor")->calcColor(context);
    }
    static kx::Color outColorSecondary(kx::ShaderBlock& block, kx::ShaderContext& context) {
        return block.getOutputNode("outColor")->calcColorSecondary(context);
    }

    kx::BlockClassRegistry registry;
    std::unique_ptr<kx::VexaShaderConverter> converter;
    kx::Scene scene;
    kx::ADSSettings ads;
    kx::RenderSettings settings;
    kx::ObjectDataCache objectData{nullptr, nullptr};
    sctest::ConstantEnvironment environment;
    ForwardingLightLoop lightLoop;
    kx::RunServices services;
    std::vector<std::unique_ptr<sctest::TestMaterial>> surfaces;
    std::unique_ptr<sctest::TestCamera> camera;
    std::unique_ptr<kx::CompleteGrid> grid;
    // Declared last, so it is also destroyed first, ahead of the camera, grid and services it
    // points to.
    std::unique_ptr<kx::RenderContext> renderContext;
};

// VEL for a float ramp "node.attr" of one constant entry.
inline std::string constantRamp(const std::string& plug, float value) {
    // For the plug "mat.curve" the attribute is "curve" and the entry is "mat.curve[0].curve",
    // giving names such as "mat.curve[0].curve_Position". With no dot, npos + 1 wraps to 0 and the
    // whole plug is taken as the attribute.
    const std::string attr = plug.substr(plug.find('.') + 1);
    const std::string at = plug + "[0]." + attr;
    return "setAttr " + at + "_Position 0; setAttr " + at + "_FloatValue " + std::to_string(value) + "; setAttr " +
           at + "_Interp 1;";
}

} // namespace materialtest
