/*
 * Tests baking of shaded points into a point cloud, from the set that hands out points up to the
 * whole front-end. CloudScene holds the scene, settings and input cloud, and its bake method walks
 * the front-end through its calls in order: outputs, first output, target, render. The tests
 * adjust the scene's settings before that call and then read the output cloud, the captured log or
 * the progress channel. The path-tracing tests go one level lower, where a counting tracer stands
 * in for the real one so that the number of paths can be checked, and the last test drives a
 * complete prepass.
 */
#include "frontend/HLPointCloudBakeRender.h"
#include "frontend/PathTracePrepass.h"
#include "frontend/PointCloudBakeSampleSet.h"
#include "frontend/RenderServices.h"
#include "frontend/RunStatistics.h"
#include "gi/GlobalIlluminationHandler.h"
#include "raytrace/RenderContext.h"
#include "sampling/PathTracerPreRendererInterface.h"
#include "lights/BuiltInLights.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointSample.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "scene/LightSourceBase.h"
#include "scene/MaterialConverterInterface.h"
#include "scene/PointPrimitive.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/RenderPassTable.h"

#include "FrontEndTestSupport.h"
#include "support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using fetest::V3;

// Gives the grey material under the dummy name, or nothing.
class DummyMaterials final : public kx::MaterialConverterInterface {
public:
    // Keeps a bare pointer, so the material must outlive the converter; CloudScene ensures this by
    // declaring the material first.
    explicit DummyMaterials(kx::MaterialInterface* material) : material(material) {}
    kx::MaterialInterface* getMaterial(const std::string& name) override {
        return name == "KXDUMMYMATERIAL" ? material : nullptr;
    }
    // Public so that a test can set it to null after construction; the pointer is read at lookup
    // time, so the change still takes effect.
    kx::MaterialInterface* material;
};

// A camera at z = 5 and the default light behind it; the input cloud holds
// a row of points at z = 0 facing +z whose indices start at 100.
struct CloudScene {
    // The initialiser list hands out addresses of the scene's own members: the material points at
    // the grey shader and the converter at the material. With withTarget false the bake settings
    // keep an empty target list, which is how the refusal test gets a bake without shapes.
    explicit CloudScene(bool withTarget = true)
        : grey(kx::Color(0.5f, 0.5f, 0.5f, 1.0f)), material("grey", &grey, nullptr, nullptr), materials(&material),
          input(1) {
        kx::Mtx4<float> cameraToWorld;
        cameraToWorld.setTranslation(0.0f, 0.0f, 5.0f);
        scene.addCamera(std::make_unique<kx::PerspectiveCamera>("persp", cameraToWorld, kx::CameraEnvironment(), 0.6f,
                                                                0.45f, fetest::V2(0, 0), kx::Camera::kDofNone, 0,
                                                                1.0f, 1.0f));
        kx::addBuiltInLights(scene, true, false, cameraToWorld);
        // Comes after the light is added, so that the preparation sees it.
        scene.prepareLights();
        scene.setMaterialConverter(&materials);
        frameSettings.cameraName.set("persp");
        frameSettings.renderThreads.set(2u);
        const float zero = 0.0f;
        // The points run from x = -1 in steps of 0.05, so point 20 lies at x = 0 and the last,
        // point 39, at 0.95. Starting the indices at 100 makes them differ from the positions in
        // the cloud, so a bake that renumbered its points would be noticed.
        for (int i = 0; i < 40; ++i)
            EXPECT_TRUE(input.addPoint(V3(-1.0f + 0.05f * static_cast<float>(i), 0.0f, 0.0f), 100 + i, V3(0, 0, 1),
                                       &zero));
        kx::PCBakeTarget target;
        target.input.set("points");
        target.outputFile.set("points.out");
        // The target is cloned into the list, so later changes must go to the stored entry, as the
        // light link test does, and not to this local one.
        if (withTarget) bakeSettings.targets.addClone(target);
        outputs.addPass("beauty", std::make_unique<kx::NullRenderPass>());
    }

    // Takes the front of the light list without a check, so the scene must hold a light; the
    // constructor adds the default one.
    [[nodiscard]] std::string lightName() const { return scene.getLightManager()->getLights().front()->name; }

    // Runs one bake with a new front-end and returns its status. A refusal by setOutputs returns
    // at once, since the later steps need accepted outputs. The steps between use EXPECT because
    // the ASSERT macros return without a value and cannot be used in a function that returns a
    // status. No integrators are passed, so the test that needs a GI cache builds its own
    // front-end.
    kx::FrontEndStatus bake(kx::FloatArrayPointCloud& output) {
        // Stored in the scene instead of a local variable, so that a test can still query the
        // front-end after the bake, for example for its output file name.
        frontEnd = std::make_unique<kx::HLPointCloudBakeRender>(
            kx::RenderRequest{.scene = &scene,
                              .frameSettings = &frameSettings,
                              .giSettings = &giSettings,
                              .io = &io,
                              .statistics = &statistics,
                              .services = engine.services()},
            bakeSettings);
        const kx::FrontEndStatus status = frontEnd->setOutputs(&outputs);
        if (status != kx::kFrontEndDone) return status;
        frontEnd->beginOutputs();
        EXPECT_NE(frontEnd->nextOutput(), nullptr);
        std::string name;
        EXPECT_TRUE(frontEnd->nextTarget(name));
        EXPECT_EQ(name, "points");
        return frontEnd->render(input, output);
    }

    const kx::RenderServices engine{};
    // The order of declaration matters from here: the material is built from the shader's address
    // and the converter from the material's, and destruction runs in reverse, so the scene goes
    // before the materials it uses.
    fetest::DiffuseShader grey;
    kx::MaterialInterface material;
    DummyMaterials materials;
    kx::Scene scene;
    kx::FrameSettings frameSettings;
    kx::GISettings giSettings;
    kx::PointCloudBakeSettings bakeSettings;
    kx::FloatArrayPointCloud input;
    fetest::TestIO io;
    RunStatistics statistics{"Point Cloud Bake"};
    kx::RenderPassTable outputs;
    // Declared last and so destroyed first, while the scene, settings, channel and statistics its
    // request points at still exist.
    std::unique_ptr<kx::HLPointCloudBakeRender> frontEnd;
};

// The cast is unchecked: the cloud must hold float array samples, and i must be below the number
// of samples.
const kx::FloatArrayPointSample& sampleAt(const kx::FloatArrayPointCloud& cloud, size_t i) {
    return static_cast<const kx::FloatArrayPointSample&>(*cloud.getSamples()[i]);
}

// Points 0 .. n - 1 on the x axis, each numbered by its place.
std::unique_ptr<kx::Shape> makePoints(size_t n, kx::MaterialInterface* material) {
    auto list = std::make_unique<kx::VertexList>(n, 0, 0);
    std::vector<uint32_t> indices(n);
    for (size_t i = 0; i < n; ++i) {
        list->setVertex(i, V3(static_cast<float>(i), 0, 0), V3(0, 0, 1));
        // Vertex i becomes point i, so a point's index doubles as its x coordinate. With n = 0 the
        // loop is skipped and the shape has no points.
        indices[i] = static_cast<uint32_t>(i);
    }
    return kx::Shape::createPoints("points", std::move(list), indices, material);
}

} // namespace

// The set is built from two instances of one three-point shape with an empty instance between
// them. This shows that points are told apart by instance as well as index, and that an instance
// without points is counted but passed over.
TEST(PointCloudBakeSampleSet, HandsOutEveryPointOnceAndStoresRowsInBounds) {
    std::unique_ptr<kx::Shape> three = makePoints(3, nullptr);
    std::unique_ptr<kx::Shape> none = makePoints(0, nullptr);
    kx::Mtx4<float> moved;
    moved.setTranslation(0.0f, 2.0f, 0.0f);
    kx::Instance a("a", kx::Mtx4<float>(), three.get(), nullptr, kx::RenderStats());
    kx::Instance empty("e", kx::Mtx4<float>(), none.get(), nullptr, kx::RenderStats());
    kx::Instance b("b", moved, three.get(), nullptr, kx::RenderStats());
    // The final 2 is the number of floats stored for a point; it has to match the row arrays below
    // and the width of the cloud that receives the export.
    kx::PointCloudBakeSampleSet set({&a, &empty, &b}, true, 2);
    EXPECT_EQ(set.instanceCount(), 3);
    EXPECT_EQ(set.pointCount(), 6);

    std::vector<std::pair<const kx::Instance*, uint32_t>> got;
    kx::PointCloudBakeItem item;
    float fraction = 0.0f;
    while (set.getNext(item)) {
        got.emplace_back(item.instance, item.point->index);
        // The row encodes where it came from: the point's index, then 1 for instance b or 0 for a.
        // A row stored in the wrong place therefore shows up in the exported values.
        const float row[2] = {static_cast<float>(item.point->index), item.instance == &b ? 1.0f : 0.0f};
        EXPECT_TRUE(set.store(item, row));
        // Three of the six points have been handed out here, which gives 3 / 6 = 0.5.
        if (got.size() == 3) {
            ASSERT_TRUE(set.getProgress(fraction));
            EXPECT_FLOAT_EQ(fraction, 0.5f);
        }
    }
    const std::vector<std::pair<const kx::Instance*, uint32_t>> expected{{&a, 0}, {&a, 1}, {&a, 2},
                                                                         {&b, 0}, {&b, 1}, {&b, 2}};
    EXPECT_EQ(got, expected);
    // Once the points are used up the call returns false, yet it still sets the fraction to 1.
    EXPECT_FALSE(set.getProgress(fraction));
    EXPECT_EQ(fraction, 1.0f);

    // A point whose vertex index lies beyond the instance's points.
    kx::Point stray(7, nullptr, three.get());
    const float row[2] = {9.0f, 9.0f};
    // The stray point has index 7 while instance a has only 0 to 2, so the store must be refused
    // instead of writing past the instance's rows. The empty instance has no valid index at all.
    EXPECT_FALSE(set.store({&a, &stray}, row));
    EXPECT_FALSE(set.store({&empty, &stray}, row));

    kx::FloatArrayPointCloud cloud(2);
    set.exportTo(cloud);
    ASSERT_EQ(cloud.getSamples().size(), 6u);
    // Exported samples follow the order of the instances: a fills 0 to 2 and b fills 3 to 5, so
    // sample 4 is b's point 1. Its x is 1, its y is 2 from b's translation, and its row is {1, 1}.
    // Sample 2 is a's point 2.
    EXPECT_FLOAT_EQ(sampleAt(cloud, 4).position.x, 1.0f);
    EXPECT_FLOAT_EQ(sampleAt(cloud, 4).position.y, 2.0f);
    EXPECT_EQ(sampleAt(cloud, 4).values[0], 1.0f);
    EXPECT_EQ(sampleAt(cloud, 4).values[1], 1.0f);
    EXPECT_EQ(sampleAt(cloud, 2).values[0], 2.0f);

    // Without instances there is nothing to divide by, and the progress must still come out as
    // finished.
    kx::PointCloudBakeSampleSet nothing({}, false, 4);
    EXPECT_FALSE(nothing.getNext(item));
    EXPECT_FALSE(nothing.getProgress(fraction));
    EXPECT_EQ(fraction, 1.0f);
}

// Sample i must match input point i in index, position and normal, so the threads may not reorder
// the cloud. The output has four floats per point, of which the first is checked against a small
// lower bound, since the point is grey and faces the light.
TEST(PointCloudBake, ShadesTheInputCloudIntoTheOutputWithItsIndices) {
    CloudScene s;
    kx::FloatArrayPointCloud output(4);
    ASSERT_EQ(s.bake(output), kx::kFrontEndDone);
    ASSERT_EQ(output.getSamples().size(), 40u);
    for (size_t i = 0; i < 40; ++i) {
        const kx::FloatArrayPointSample& sample = sampleAt(output, i);
        EXPECT_EQ(sample.index, 100 + static_cast<int32_t>(i));
        EXPECT_GT(sample.values[0], 0.05f) << i;
        EXPECT_FLOAT_EQ(sample.position.x, -1.0f + 0.05f * static_cast<float>(i));
        EXPECT_FLOAT_EQ(sample.normal.z, 1.0f);
    }
    std::string file;
    s.frontEnd->getOutputFileName(file);
    EXPECT_EQ(file, "points.out");
    EXPECT_EQ(s.io.getLabels().back(), "Baking Point Cloud");
}

// The link list names the scene's one light in each case, and only the switch and the mode vary.
// Switched off, the list is ignored even in excluding mode; switched on, including keeps the
// light, while excluding removes it and leaves the point black.
TEST(PointCloudBake, LightLinksChooseTheLights) {
    struct Case {
        bool enabled;
        kx::LightLinkMode mode;
        bool lit;
    };
    const Case cases[] = {
        {false, kx::LightLinkExcluding, true},
        {true, kx::LightLinkIncluding, true},
        {true, kx::LightLinkExcluding, false},
    };
    for (const Case& c : cases) {
        CloudScene s;
        // A reference to the stored target, so the edits reach the bake; they must be made before
        // the bake call.
        kx::PCBakeTarget& target = s.bakeSettings.targets.typedAt(0);
        target.lightLinks.enabled.set(c.enabled);
        target.lightLinks.mode.set(c.mode);
        target.lightLinks.lights.addClone(kx::KXCType<std::string>("element", s.lightName()));
        kx::FloatArrayPointCloud output(4);
        ASSERT_EQ(s.bake(output), kx::kFrontEndDone);
        ASSERT_EQ(output.getSamples().size(), 40u);
        EXPECT_EQ(sampleAt(output, 20).values[0] > 0.0f, c.lit) << c.enabled << " " << c.mode;
    }
}

// Compares four floats per point between a bake on one thread and one on four. The comparison is
// exact, so even a rounding difference from another order of summing would fail.
TEST(PointCloudBake, ResultsDoNotDependOnTheThreadCount) {
    std::vector<std::vector<float>> results;
    for (const unsigned threads : {1u, 4u}) {
        CloudScene s;
        s.frameSettings.renderThreads.set(threads);
        kx::FloatArrayPointCloud output(4);
        ASSERT_EQ(s.bake(output), kx::kFrontEndDone);
        std::vector<float> values;
        for (size_t i = 0; i < output.getSamples().size(); ++i)
            values.insert(values.end(), sampleAt(output, i).values, sampleAt(output, i).values + 4);
        results.push_back(values);
    }
    EXPECT_EQ(results[0], results[1]);
}

// Each refusal must return the error status, log its message exactly once and leave the output
// cloud empty.
TEST(PointCloudBake, RefusesWhatItCannotBake) {
    struct Case {
        bool withTarget;
        bool withMaterial;
        const char* message;
    };
    const Case cases[] = {
        {false, true, "No shapes to bake, aborting baking"},
        {true, false, "Failed to create dummy material in point cloud baking"},
    };
    for (const Case& c : cases) {
        CloudScene s(c.withTarget);
        // The lookup of the dummy material then finds null under the right name, as if the
        // converter could not supply it.
        if (!c.withMaterial) s.materials.material = nullptr;
        kx::FloatArrayPointCloud output(4);
        // Starts as done, so the check below passes only if the bake really reported an error.
        kx::FrontEndStatus status = kx::kFrontEndDone;
        const std::string text = testsupport::captureOutput([&] { status = s.bake(output); });
        EXPECT_EQ(status, kx::kFrontEndError);
        EXPECT_EQ(testsupport::countOf(text, c.message), 1) << c.message;
        EXPECT_TRUE(output.getSamples().empty());
    }
}

namespace {

// Each path carries (1, 2, 0, 1); counts the paths traced.
class CountingTracer final : public kx::PathTracerPreRendererInterface {
public:
    explicit CountingTracer(bool enabled) : enabled(enabled) {}
    [[nodiscard]] bool isPrepassEnabled() const override { return enabled; }
    // Called from several render threads in the prepass test, hence the atomic counter. The path
    // length must arrive as 0, so a caller has to reset it before each path.
    kx::Color shadePath(kx::ShaderContext&, uint32_t& pathLength) override {
        EXPECT_EQ(pathLength, 0u);
        ++paths;
        return kx::Color(1.0f, 2.0f, 0.0f, 1.0f);
    }
    bool enabled;
    std::atomic<int> paths{0};
};

} // namespace

// The operator divides the sum of its paths by the requested number, not by the number it traced.
// At 2.5 a call traces 2 or 3 paths and gives 2 / 2.5 = 0.8 or 3 / 2.5 = 1.2, which averages to 1.
// Over 100 calls that makes 200 paths plus about 50 extra; the bounds allow 25 to 75 extra, five
// standard deviations either way. A red of -1 marks a case without one fixed result.
TEST(PathTracePrepass, OperatorAveragesTheWholeAndFractionalPaths) {
    struct Case {
        float paths;
        int leastTraced;
        int mostTraced;
        float red;
    };
    const Case cases[] = {
        {1.0f, 100, 100, 1.0f},
        {2.0f, 200, 200, 1.0f},
        {0.0f, 0, 0, 0.0f},
        {0.000005f, 0, 0, 0.0f},
        {2.5f, 225, 275, -1.0f}, // two always, a third about half the time
    };
    for (const Case& c : cases) {
        CountingTracer tracer(true);
        kx::VertexBakePathTraceOperator op(tracer, c.paths);
        kx::RenderContext context({});
        kx::Intersection hit;
        kx::Ray ray;
        kx::ShaderContext shading(&hit, &ray, &context);
        for (int i = 0; i < 100; ++i) {
            const int before = tracer.paths.load();
            // Filled with 9 so that a call that traces nothing is seen to write zero instead of
            // leaving the colour as it was.
            kx::Color out(9.0f, 9.0f, 9.0f, 9.0f);
            op.operate(shading, &out, nullptr);
            const int traced = tracer.paths.load() - before;
            // Requests below 0.00001 give black, which avoids dividing by zero or by almost
            // nothing.
            EXPECT_FLOAT_EQ(out.r, c.paths < 0.00001f ? 0.0f : static_cast<float>(traced) / c.paths);
            if (c.red >= 0.0f) {
                EXPECT_FLOAT_EQ(out.r, c.red);
            }
        }
        EXPECT_GE(tracer.paths.load(), c.leastTraced) << c.paths;
        EXPECT_LE(tracer.paths.load(), c.mostTraced) << c.paths;
    }
}

TEST(PathTracePrepass, PointCloudPrepassTracesEveryPointOnceOrNothing) {
    std::unique_ptr<kx::Shape> shape = makePoints(50, nullptr);
    kx::Instance instance("points", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
    kx::GISettings gi;
    kx::Scene scene;
    kx::GatherEventHandler events;
    kx::GlobalIlluminationHandler handler(scene, gi, &events);
    // An accuracy of 1 asks for one path per point, so 50 points give 50 paths.
    handler.ptAccuracy.set(1.0f);
    kx::FrameSettings frame;
    frame.renderThreads.set(4u);
    for (const bool enabled : {true, false}) {
        CountingTracer tracer(enabled);
        // Built anew for each pass, because handing out the points uses the set up.
        kx::PointCloudBakeSampleSet set({&instance}, false, 4);
        kx::RenderContext context({.giHandler = &handler, .frameSettings = &frame});
        kx::PointCloudPathTraceCommand command(set, nullptr, tracer, nullptr, context, nullptr,
                                               "Precalculating Path Tracer Lighting");
        command.setPollPause(0.0f);
        fetest::TestIO io;
        // A disabled prepass still succeeds; it traces no path and opens no progress span.
        EXPECT_TRUE(command.execute(io));
        EXPECT_EQ(tracer.paths.load(), enabled ? 50 : 0);
        EXPECT_EQ(io.spans.load(), enabled ? 1 : 0);
    }
}

// With the path-tracer cache as the GI, a point-cloud bake's one prepass
// traces the cache's paths from the bake's points (one instance, the
// input cloud's) and its finalize finalises the cache.
TEST(PathTracePrepass, PointCloudBakeTracesTheCachesPrepassFromItsPoints) {
    CloudScene s;
    s.giSettings.enableGI.set(true);
    // Both integrators name the path tracer, and they share one cache, so the front-end must
    // report a single prepass and not two.
    s.giSettings.primaryIntegrator.set(kx::LightIntegratorPathTracer);
    s.giSettings.secondaryIntegrator.set(kx::LightIntegratorPathTracer);
    const std::string text = testsupport::captureOutput([&] {
        kx::HLPointCloudBakeRender frontEnd(kx::RenderRequest{.scene = &s.scene,
                                                              .frameSettings = &s.frameSettings,
                                                              .giSettings = &s.giSettings,
                                                              .io = &s.io,
                                                              .statistics = &s.statistics,
                                                              .services = s.engine.services(),
                                                              .integrators = s.engine.integrators()},
                                            s.bakeSettings);
        // A failed ASSERT leaves only the lambda, so the log checks after it still run and print
        // the captured text.
        ASSERT_EQ(frontEnd.setOutputs(&s.outputs), kx::kFrontEndDone);
        ASSERT_EQ(frontEnd.prepassCount(), 1);
        frontEnd.resetPrepasses();
        ASSERT_TRUE(frontEnd.nextPrepass());
        std::string name;
        ASSERT_TRUE(frontEnd.nextTarget(name));
        EXPECT_EQ(frontEnd.runPrepass(s.input), kx::kFrontEndDone);
        EXPECT_EQ(frontEnd.runPrepassFinalize(), kx::kFrontEndDone);
    });
    EXPECT_EQ(testsupport::countOf(text, "Rendering Path Tracer prepass (1 instances)"), 1) << text;
    EXPECT_EQ(testsupport::countOf(text, "Finalizing Path Tracer Cache..."), 1) << text;
    // The clipped word matches both Error and error.
    EXPECT_EQ(testsupport::countOf(text, "rror"), 0) << text;
}
