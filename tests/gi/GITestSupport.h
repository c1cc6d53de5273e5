// Stand-ins for the GI tests: a shading sample and surface shader with set
// answers, recording integrators and commands, a factory that makes them by
// type, a photon map with a set brightest photon, and a scene with one hit
// to shade.
#pragma once

#include "config/GISettings.h"
#include "config/ShapeGIOverrides.h"
#include "core/Log.h"
#include "frontend/interfaces/CommandInterface.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/IntegratorFactory.h"
#include "gi/LightIntegrator.h"
#include "gi/PhotonMapInterface.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RenderContext.h"
#include "raytrace/RunServices.h"
#include "raytrace/ShaderContext.h"
#include "scene/motion/GatherEventHandler.h"
#include "scene/Scene.h"
#include "scene/VertexList.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"
#include "support/CapturedOutput.h"
#include "support/TriangleShape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace gitest {

using V3 = kx::Vec3<float>;

using testsupport::captureOutput;
using testsupport::countOf;

// A material's outputs as plain values.
class TestSample : public kx::ShadingSampleInterface {
public:
    // The shader context is ignored by every getter here, so a test changes the material's answers
    // simply by writing to the public fields, even after the sample has been handed over.
    kx::Color diffuseColor(kx::ShaderContext&) const override { return diffuse; }
    kx::Color transparency(kx::ShaderContext&) const override { return transparent; }
    kx::Color incandescence(kx::ShaderContext&) const override { return emission; }
    float giDiffuseBoost() const override { return diffuseBoost; }
    float giSpecularScale() const override { return specularScale; }
    float giEmissiveScale() const override { return emissiveScale; }
    float giPrimaryIntensity() const override { return primaryIntensity; }
    float giPrimarySaturation() const override { return primarySaturation; }
    float giSecondaryIntensity() const override { return secondaryIntensity; }
    float giSecondarySaturation() const override { return secondarySaturation; }

    // Mid grey, with transparency and emission zero in all channels; together with the factors of
    // 1 below, a test has to change only the field it is about.
    kx::Color diffuse{0.5f, 0.5f, 0.5f, 1.0f};
    kx::Color transparent{0, 0, 0, 0};
    kx::Color emission{0, 0, 0, 0};
    // Each factor starts at 1, which leaves a product unchanged, so an effect seen in a result
    // comes from the field the test has set.
    float diffuseBoost = 1.0f;
    float specularScale = 1.0f;
    float emissiveScale = 1.0f;
    float primaryIntensity = 1.0f;
    float primarySaturation = 1.0f;
    float secondaryIntensity = 1.0f;
    float secondarySaturation = 1.0f;
};

// Shades every hit with one colour.
class TestSurfaceShader : public kx::SurfaceShaderInterface {
public:
    // The base class takes ownership of the sample. testSample() relies on this being a
    // TestSample.
    TestSurfaceShader() : kx::SurfaceShaderInterface("testShader", std::make_unique<TestSample>()) {}
    void shade(kx::ShaderContext&, kx::Color& out) const override { out = shaded; }
    void transparency(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(); }
    void shadowPass(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(); }

    // The downcast holds because the constructor puts a TestSample into `sample`; replacing that
    // member with another type would make this undefined behaviour. The reference is mutable
    // although the method is const, so tests can edit the answers.
    [[nodiscard]] TestSample& testSample() const { return static_cast<TestSample&>(*sample); }

    // The colour channels differ from one another, so a swapped or dropped channel shows up in a
    // comparison.
    kx::Color shaded{0.25f, 0.5f, 0.75f, 1.0f};
};

// A command that only carries its name, telling which entry made it.
class TestCommand : public kx::CommandInterface {
public:
    // The name is the only thing that tells one command from another. execute() reports success
    // without touching the render IO, so running the command has no effect.
    explicit TestCommand(std::string name) : kx::CommandInterface(std::move(name), kx::INFO, false) {}
    bool execute(kx::RenderIOInterface&) override { return true; }
};

// The counterpart of TestCommand for passes that run per frame: it needs its own type because
// execute() takes the frame and the layer observers as well.
class TestFrameCommand : public kx::FrameCommand {
public:
    explicit TestFrameCommand(std::string name) : kx::FrameCommand(std::move(name), kx::INFO, false) {}
    bool execute(kx::Frame&, const std::vector<kx::LayerObserver*>&, kx::RenderIOInterface&) override { return true; }
};

// Which passes an integrator wants; commands are named "<name> <kind>".
struct PassWishes {
    // All wishes start off, so an integrator without an entry in TestFactory::wishes asks for no
    // pass.
    bool photon = false;
    bool vertex = false;
    bool pointCloud = false;
    bool frame = false;
    // Read by needsFinalize() alone; createFinalizeCommand() makes its command whatever this says,
    // unlike the four creators above it, which return null when their wish is off.
    bool finalize = false;
};

// Answers `value` for every evaluation and records what it was given.
class TestIntegrator : public kx::LightIntegrator {
public:
    // `deaths` is borrowed and is written in the destructor, so the counter must outlive the
    // integrator. Leave it null to count nothing.
    TestIntegrator(std::string name, V3 value, int* deaths = nullptr)
        : kx::LightIntegrator(std::move(name)), value(value), deaths(deaths) {}
    // Counting here lets a test see when the owner has really released its integrators.
    ~TestIntegrator() override {
        if (deaths) ++*deaths;
    }

    // Keeps the count and the handler's address so a test can check that set-up ran, how often,
    // and with which handler. It does not report failure.
    bool init(const kx::Scene&, kx::GlobalIlluminationHandler& handler) override {
        ++initCalls;
        initHandler = &handler;
        return true;
    }
    bool needsPhotonPass() const override { return wishes.photon; }
    bool needsVertexPrepass() const override { return wishes.vertex; }
    bool needsPointCloudPrepass() const override { return wishes.pointCloud; }
    bool needsFramePrepass() const override { return wishes.frame; }
    bool needsFinalize() const override { return wishes.finalize; }

    // Null stands for "no command". With the wish on, an integrator named "PathTracer" yields
    // "PathTracer photon", so a test can read from the name both who made the command and through
    // which entry.
    std::unique_ptr<kx::CommandInterface> createPhotonCommand(kx::RenderContext&, const kx::Scene&,
                                                              kx::GatherEventHandler*,
                                                              kx::IntersectionExtraDataHandler*) override {
        return wishes.photon ? std::make_unique<TestCommand>(getName() + " photon") : nullptr;
    }
    std::unique_ptr<kx::CommandInterface> createVertexPrepassCommand(kx::RenderContext&, const kx::Scene&,
                                                                     kx::GatherEventHandler*,
                                                                     kx::IntersectionExtraDataHandler*,
                                                                     kx::VertexSampleSet*, kx::VertexSampleGenerator*,
                                                                     const kx::VertexBakeSettingsBase*) override {
        return wishes.vertex ? std::make_unique<TestCommand>(getName() + " vertex") : nullptr;
    }
    std::unique_ptr<kx::CommandInterface> createPointCloudPrepassCommand(
        kx::RenderContext&, const kx::Scene&, kx::GatherEventHandler*, kx::IntersectionExtraDataHandler*,
        kx::PointCloudBakeSampleSet*, const kx::PointCloudBakeSettingsBase*,
        const kx::VertexBakeSettingsBase*) override {
        return wishes.pointCloud ? std::make_unique<TestCommand>(getName() + " point cloud") : nullptr;
    }
    std::unique_ptr<kx::FrameCommand> createFramePrepassCommand(kx::RenderContext&, const kx::Scene&,
                                                                kx::GatherEventHandler*,
                                                                kx::IntersectionExtraDataHandler*,
                                                                kx::SampleGenerator*) override {
        return wishes.frame ? std::make_unique<TestFrameCommand>(getName() + " frame") : nullptr;
    }
    std::unique_ptr<kx::CommandInterface> createFinalizeCommand(kx::RenderContext&) override {
        return std::make_unique<TestCommand>(getName() + " finalize");
    }

    // Overwrites `irradiance`, whereas evaluateSH() adds to its arrays. Only the address of the
    // options is kept, so later compare the pointer, but do not read through it once the caller's
    // options are gone.
    void evaluate(kx::ShaderContext&, const SamplingOptions* options, V3& irradiance) override {
        ++evaluateCalls;
        lastOptions = options;
        irradiance = value;
    }
    // Adds the same value to each of the bands * bands coefficients: with 3 bands, 9 entries per
    // channel are touched, and each array must hold that many. Because it adds, the caller has to
    // clear the arrays first to see `value` itself. These calls do not raise evaluateCalls.
    void evaluateSH(kx::ShaderContext&, const SamplingOptions* options, float* red, float* green, float* blue,
                    int bands) override {
        lastOptions = options;
        for (int i = 0; i < bands * bands; ++i) {
            red[i] += value.x;
            green[i] += value.y;
            blue[i] += value.z;
        }
    }
    // Writes one complete line and then one without a newline at its end, so code that splits or
    // prefixes the statistics meets both forms.
    void printStatistics(std::ostream& out) const override {
        out << getName() << " Test Rays : 7\n" << getName() << " Unfinished";
    }

    // Public, so a test can change the answer between two evaluations of the same integrator.
    V3 value;
    PassWishes wishes;
    int initCalls = 0;
    kx::GlobalIlluminationHandler* initHandler = nullptr;
    int evaluateCalls = 0;
    const SamplingOptions* lastOptions = nullptr;

private:
    int* deaths;
};

// A photon map whose brightest photon is set.
class TestPhotonMap : public kx::PhotonMapInterface {
public:
    // The name has been moved into the base by the time `inner` is built, so it is read back
    // through getName(). `inner` gets no death counter, so destroying a photon map leaves
    // TestFactory::deaths as it was.
    TestPhotonMap(std::string name, V3 value, float maxLuminance)
        : kx::PhotonMapInterface(std::move(name)), maxLuminance(maxLuminance), inner(getName(), value) {}
    // Work is passed on to `inner`, so the call counts and recorded pointers end up in a
    // TestIntegrator, the type that TestFactory::made() returns for photon maps too.
    bool init(const kx::Scene& scene, kx::GlobalIlluminationHandler& handler) override {
        return inner.init(scene, handler);
    }
    void evaluate(kx::ShaderContext& context, const SamplingOptions* options, V3& irradiance) override {
        inner.evaluate(context, options, irradiance);
    }
    void evaluateSH(kx::ShaderContext& context, const SamplingOptions* options, float* red, float* green, float* blue,
                    int bands) override {
        inner.evaluateSH(context, options, red, green, blue, bands);
    }
    // Only the photon and frame wishes are passed on; setting vertex, pointCloud or finalize on
    // `inner` does not change what the map itself answers.
    bool needsPhotonPass() const override { return inner.needsPhotonPass(); }
    bool needsFramePrepass() const override { return inner.needsFramePrepass(); }
    std::unique_ptr<kx::CommandInterface> createPhotonCommand(kx::RenderContext& rc, const kx::Scene& scene,
                                                              kx::GatherEventHandler* events,
                                                              kx::IntersectionExtraDataHandler* extra) override {
        return inner.createPhotonCommand(rc, scene, events, extra);
    }
    float getMaxLuminance() const override { return maxLuminance; }

    float maxLuminance;
    // Lives inside the map, so a pointer to it obtained from TestFactory::made() dies together
    // with the map.
    TestIntegrator inner;
};

// Makes a TestIntegrator per call, named after the kind, answering the
// values and wishes set per name; records what the handler asked for.
class TestFactory : public kx::IntegratorFactory {
public:
    // The three photon map entries go through photonMap(), so their results are also
    // kx::PhotonMapInterface objects with a maximum luminance; the remaining entries return a bare
    // TestIntegrator.
    std::unique_ptr<kx::LightIntegrator> createGlobalPhotonMap(const kx::Scene&,
                                                               const kx::GISettingsBase&) const override {
        return photonMap("GlobalPhotonMap");
    }
    std::unique_ptr<kx::LightIntegrator> createCausticsPhotonMap(const kx::Scene&,
                                                                 const kx::GISettingsBase&) const override {
        return photonMap("CausticsPhotonMap");
    }
    std::unique_ptr<kx::LightIntegrator> createDynamicPhotonMap(const kx::Scene&,
                                                                const kx::GISettingsBase&) const override {
        return photonMap("DynamicPhotonMap");
    }
    std::unique_ptr<kx::LightIntegrator> createPathTracerCache(const kx::Scene&,
                                                               const kx::GISettingsBase&) const override {
        return make("PathTracer");
    }
    std::unique_ptr<kx::LightIntegrator> createFinalGatherIntegrator(kx::FinalGatherKind kind, const kx::Scene&,
                                                                     const kx::GISettingsBase&,
                                                                     kx::GatherEventHandler* events,
                                                                     kx::LightIntegrator* secondary) const override {
        // Recorded before make() runs, so a refused request leaves its trace too. The kinds pile
        // up in call order, while the two pointers hold only the latest request.
        finalGatherKinds.push_back(kind);
        finalGatherEvents = events;
        finalGatherSecondary = secondary;
        return make("FinalGather");
    }
    std::unique_ptr<kx::LightIntegrator> createMonteCarloIntegrator(const kx::Scene&, const kx::GISettingsBase&,
                                                                    kx::LightIntegrator* inner) const override {
        monteCarloInner = inner;
        return make("MonteCarlo");
    }

    // The integrator made under `name`, or null.
    [[nodiscard]] TestIntegrator* made(const std::string& name) const {
        // Uses find() because operator[] would add a null entry. The pointer is not owned and must
        // not be used after the integrator's owner has destroyed it; the entry is not removed at
        // that point.
        const auto found = madeByName.find(name);
        return found == madeByName.end() ? nullptr : found->second;
    }

    // `values` and `wishes` are looked up by name, for example "FinalGather", at the moment an
    // integrator is created. Later edits do not reach integrators that already exist.
    std::map<std::string, V3> values;
    std::map<std::string, PassWishes> wishes;
    // Only the presence of a key counts, not its bool: any entry makes the creator return null for
    // that name.
    std::map<std::string, bool> unavailable;
    float maxLuminance = 0.0f;
    // Mutable, like the records below, because the creators are const. Integrators from make()
    // hold this counter's address, so the factory must outlive them.
    mutable int deaths = 0;
    mutable std::vector<kx::FinalGatherKind> finalGatherKinds;
    mutable kx::GatherEventHandler* finalGatherEvents = nullptr;
    mutable kx::LightIntegrator* finalGatherSecondary = nullptr;
    mutable kx::LightIntegrator* monteCarloInner = nullptr;
    // Counts every creator call, including those refused through `unavailable`.
    mutable int calls = 0;

private:
    std::unique_ptr<kx::LightIntegrator> make(const std::string& name) const {
        ++calls;
        if (unavailable.count(name)) return nullptr;
        auto integrator = std::make_unique<TestIntegrator>(name, valueOf(name), &deaths);
        apply(*integrator, name);
        return integrator;
    }
    // Follows the same steps as make(), but configures and registers the inner integrator, since
    // that is where a photon map keeps its wishes and records.
    std::unique_ptr<kx::LightIntegrator> photonMap(const std::string& name) const {
        ++calls;
        if (unavailable.count(name)) return nullptr;
        auto map = std::make_unique<TestPhotonMap>(name, valueOf(name), maxLuminance);
        apply(map->inner, name);
        return map;
    }
    // Without an entry the integrator keeps its default wishes. Making a second integrator under
    // the same name replaces the registered pointer, so made() gives the latest one.
    void apply(TestIntegrator& integrator, const std::string& name) const {
        const auto wish = wishes.find(name);
        if (wish != wishes.end()) integrator.wishes = wish->second;
        madeByName[name] = &integrator;
    }
    // A name without an entry answers black, so only integrators given a value contribute light.
    V3 valueOf(const std::string& name) const {
        const auto found = values.find(name);
        return found == values.end() ? V3(0, 0, 0) : found->second;
    }

    mutable std::map<std::string, TestIntegrator*> madeByName;
};

// A file's bytes; empty when it cannot be read.
inline std::string readBytes(const std::string& path) {
    // Binary mode keeps line endings and other bytes as they are on every platform.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held before; binary mode writes the bytes without newline
// translation.
inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites the 32-bit word at byte `at` (which must lie inside).
inline void putWord(std::string& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }

inline std::unique_ptr<kx::Shape> makeShape(const std::string& name) {
    return testsupport::makeTriangleShape(name);
}

// A scene of shapes "plain" and "special", each placed once, and one hit on
// "plain" shaded by a TestSurfaceShader. Build the handler with `makeHandler`
// after setting `settings`; the hit's context then reaches it.
class GIFixture : public ::testing::Test {
protected:
    // The material takes the address of `surface`, which is declared before it and therefore
    // already built. The order of the two addShape() calls matters: aim() expects "plain" at
    // instance 0 and "special" at instance 1.
    GIFixture() : material("testMaterial", &surface, nullptr, nullptr) {
        plain = addShape("plain");
        special = addShape("special");
        hit.material = &material;
        hit.instance = scene.getInstances()[0].get();
    }

    // The scene takes ownership, so the pointer is fetched back from the end of its list rather
    // than kept from before the move. Shape and instance share the name.
    kx::Shape* addShape(const std::string& name) {
        scene.addShape(makeShape(name));
        kx::Shape* shape = scene.getShapes().back().get();
        scene.addInstance(std::make_unique<kx::Instance>(name, kx::Mtx4<float>(), shape, nullptr, kx::RenderStats()),
                          {}, kx::LightManager::kLinkNone);
        return shape;
    }

    // Gives `shape` GI overrides; `edit` switches groups on.
    void setOverrides(kx::Shape* shape, const std::function<void(kx::ShapeGIOverrides&)>& edit) {
        // `edit` works on the overrides while they are still owned here; afterwards they belong to
        // the shape's metadata.
        auto overrides = std::make_unique<kx::ShapeGIOverrides>();
        edit(*overrides);
        shape->metaData.set(std::move(overrides));
    }

    kx::GlobalIlluminationHandler& makeHandler(const kx::IntegratorFactory* withFactory = nullptr) {
        // The context points to the render context, which points to the handler, so they are torn
        // down in that order. Resetting first also means that the old handler is gone before its
        // successor is built. References returned by earlier calls are invalid from here on.
        context.reset();
        renderContext.reset();
        handler.reset();
        handler = std::make_unique<kx::GlobalIlluminationHandler>(scene, settings, &events,
                                                                   withFactory ? withFactory : &factory);
        renderContext = std::make_unique<kx::RenderContext>(
            kx::RenderContext::Options{.giHandler = handler.get(), .services = &services, .noCaches = true});
        context = std::make_unique<kx::ShaderContext>(&hit, &ray, renderContext.get());
        return *handler;
    }

    // The hit moved to `shape` with a ray of `kind`.
    kx::ShaderContext& aim(unsigned kind, const kx::Shape* shape) {
        // The context was built with the addresses of `hit` and `ray`, so changing them in place
        // is enough. makeHandler() must have run before, or there is no context to return. The
        // kind has to fit in 8 bits.
        ray.type = static_cast<uint8_t>(kind);
        // Any shape other than `special` selects instance 0, the one of `plain`.
        hit.instance = scene.getInstances()[shape == special ? 1 : 0].get();
        return *context;
    }

    [[nodiscard]] TestSample& sample() const { return surface.testSample(); }

    kx::Scene scene;
    kx::Shape* plain = nullptr;
    kx::Shape* special = nullptr;
    kx::GISettings settings;
    kx::GatherEventHandler events;
    TestFactory factory;
    TestSurfaceShader surface;
    kx::MaterialInterface material;
    kx::Intersection hit;
    kx::Ray ray;
    // Declared after the scene, settings, events and factory it is built from, so it is destroyed
    // before them; the factory's death counter is still alive when the integrators go.
    std::unique_ptr<kx::GlobalIlluminationHandler> handler;
    kx::RunServices services; // of the context's run: none unless a test fills it
    std::unique_ptr<kx::RenderContext> renderContext;
    std::unique_ptr<kx::ShaderContext> context;
};

} // namespace gitest
