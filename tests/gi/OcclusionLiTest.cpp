// Ambient occlusion, plain and adaptive, on traced scenes with known
// answers, and the adaptive integrators' shared prepass, callbacks and
// cache files.
#include "gi/OcclusionLi.h"

#include "config/FrameSettings.h"
#include "config/VertexBakeSettings.h"
#include "gi/BakePrepassCommands.h"
#include "gi/VertexBakeOperator.h"
#include "frame/Frame.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "gi/IrradianceCacheOld.h"
#include "gi/OcclusionPrepass.h"
#include "sampling/TileRenderer.h"
#include "shading/interfaces/RenderPass.h"

#include "GISceneSupport.h"
#include "support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>
#include <unistd.h>

namespace {

using giscene::V3;

using giscene::squareFormFactor;

// Over the whole hemisphere (the cone angle is the cap's full opening).
std::unique_ptr<kx::OcclusionLi> plainOcclusion(bool bendNormals = false) {
    // The fourth argument is the maximum distance. At 100 it is positive, so init() keeps it
    // rather than taking the bounds diagonal, and it reaches well past the occluders in these
    // tests.
    return std::make_unique<kx::OcclusionLi>(1024, 1024, 180.0f, 100.0f, 1.0f, 1.0f, false, false, bendNormals,
                                             false, 0);
}

// By default no cache file is used. The modes 1 to 3 and the file name matter to CacheFileModes
// alone.
std::unique_ptr<kx::AdaptiveOcclusionLi> adaptiveOcclusion(int useFile = 0, const std::string& file = "") {
    return std::make_unique<kx::AdaptiveOcclusionLi>(1024, 1024, 180.0f, 100.0f, 1.0f, 1.0f, false, false, 0, 1.0f,
                                                     1.0f, useFile, file);
}

// Scene helpers for the occlusion tests. A test adds its geometry, calls build(), and then
// initialises its integrators against the fixture's scene and handler.
class Occlusion : public giscene::GIScene {
protected:
    // A floor under a square ceiling of half-side 1 at height 1.
    void addCeiling() {
        addFloor(20.0f);
        const float h = 1.0f;
        // The corners run clockwise seen from above, so the quad's geometric normal points down at
        // the floor: (0,2,0) x (2,0,0) gives (0,0,-4).
        addQuad({V3(-1, -1, h), V3(-1, 1, h), V3(1, 1, h), V3(1, -1, h)});
    }
    // The ray starts at height 0.5, under the ceiling at 1, so looking down it meets the floor and
    // not the ceiling's upper side.
    kx::ShaderContext& floorPoint() { return at(V3(0, 0, 0.5f), V3(0, 0, -1)); }

    // Runs one query and returns its visibility, 1 for open and 0 for closed. The start value -1
    // lies outside that range, so an integrator that wrote nothing would fail the comparison.
    float visibility(kx::OcclusionLi& integrator, kx::ShaderContext& c, V3* bent = nullptr) {
        float v = -1.0f;
        V3 n;
        integrator.computeOcclusion(c, &v, &n);
        if (bent) *bent = n;
        return v;
    }
};

struct VisibilityCase {
    // Chooses the geometry in the test body and also names the test instance.
    const char* scene;
    float expected;
};

class OcclusionScenes : public Occlusion, public ::testing::WithParamInterface<VisibilityCase> {};

// Open floor: nothing occludes; closed box: everything does; under a
// square ceiling: one minus its form factor, for both integrators.
TEST_P(OcclusionScenes, ConvergeToTheAnalyticVisibility) {
    const VisibilityCase& c = GetParam();
    const std::string name = c.scene;
    if (name == "open") addFloor(20.0f);
    if (name == "box") addClosedBox(2.0f);
    if (name == "ceiling") addCeiling();
    build();
    auto plain = plainOcclusion();
    auto adaptive = adaptiveOcclusion();
    (void)testsupport::captureOutput([&] {
        // init() prints to the console, for example the maximum distance, so it runs inside
        // captureOutput() to keep the test log short.
        ASSERT_TRUE(plain->init(scene, *handler));
        ASSERT_TRUE(static_cast<kx::OcclusionLi&>(*adaptive).init(scene, *handler));
    });
    // The closed box has half-side 2, so this ray starts inside it and lands on its floor at z =
    // -2, away from the centre.
    kx::ShaderContext& p = name == "box" ? at(V3(0.2f, 0.1f, 0), V3(0, 0, -1)) : floorPoint();
    // Visibility is a Monte Carlo estimate, hence a tolerance of 0.02 rather than an exact match.
    EXPECT_NEAR(visibility(*plain, p), c.expected, 0.02f);
    EXPECT_NEAR(visibility(*adaptive, p), c.expected, 0.02f);
    // A second query there is interpolated from the first sample.
    EXPECT_NEAR(visibility(*adaptive, p), c.expected, 0.02f);
    // Three queries ran but just two went to the adaptive integrator. A count of one shows that
    // its first query stored a sample and its second added none. No prepass is running here, so
    // the new sample can be used at once, unlike in the prepass test at the end.
    EXPECT_EQ(adaptive->getCache().getSampleCount(), 1u);
}

// For a point below the centre of a square of half-side 1 at height 1 the form factor is about
// 0.554, which leaves a visibility of about 0.446.
INSTANTIATE_TEST_SUITE_P(Scenes, OcclusionScenes,
                         ::testing::Values(VisibilityCase{"open", 1.0f}, VisibilityCase{"box", 0.0f},
                                           VisibilityCase{"ceiling", 1.0f - squareFormFactor(1.0f, 1.0f)}),
                         [](const ::testing::TestParamInfo<VisibilityCase>& info) {
                             // GoogleTest builds the test name from this string, so a scene name
                             // has to be unique and made of letters, digits or underscores.
                             return std::string(info.param.scene);
                         });

TEST_F(Occlusion, InstanceThatReceivesNoOcclusionIsOpenWithoutTracing) {
    kx::RenderStats flags;
    flags.set(kx::RenderStats::kReceivesOcclusion, false);
    addQuad({V3(-5, -5, 0), V3(5, -5, 0), V3(5, 5, 0), V3(-5, 5, 0)}, flags);
    // This quad covers the whole floor from height 1 and keeps the default flags. If rays were
    // traced, they would find the floor almost closed.
    addQuad({V3(-5, -5, 1), V3(-5, 5, 1), V3(5, 5, 1), V3(5, -5, 1)});
    build();
    auto plain = plainOcclusion(true);
    (void)testsupport::captureOutput([&] { ASSERT_TRUE(plain->init(scene, *handler)); });
    kx::ShaderContext& p = at(V3(0, 0, 0.5f), V3(0, 0, -1));
    V3 bent;
    // Exact comparisons are right here because no sampling takes part: the answer is fully open
    // and the bent normal is the floor's own normal.
    EXPECT_EQ(visibility(*plain, p, &bent), 1.0f);
    EXPECT_EQ(bent.z, 1.0f);
    // The value alone could also come from rays that hit nothing; the zero ray count proves that
    // the flag is tested before tracing.
    EXPECT_EQ(renderContext->getRayCounter().getStat(kx::RayCounter::StatOcclusion).count, 0u);
}

// Bent normals lean away from a wall; on an open floor they are the
// normal.
TEST_F(Occlusion, BentNormalLeansAwayFromTheOccluder) {
    addFloor(20.0f);
    // The wall stands at x = 0.5 and rises from the floor to z = 5, so it blocks directions
    // towards +x and the open ones average to a negative x.
    addQuad({V3(0.5f, -5, 0), V3(0.5f, 5, 0), V3(0.5f, 5, 5), V3(0.5f, -5, 5)});
    build();
    auto plain = plainOcclusion(true);
    (void)testsupport::captureOutput([&] { ASSERT_TRUE(plain->init(scene, *handler)); });
    V3 bent;
    (void)visibility(*plain, at(V3(0, 0, 1), V3(0, 0, -1)), &bent);
    // Asks for a clear lean rather than an exact angle, which leaves room for sampling noise. The
    // length check below shows that the average direction was normalised.
    EXPECT_LT(bent.x, -0.05f);
    EXPECT_NEAR(bent.length(), 1.0f, 1e-4f);
}

TEST_F(Occlusion, MaxDistanceZeroBecomesTheBoundsDiagonal) {
    addFloor(3.0f);
    build();
    // The fourth argument, 0, is the maximum distance that init() has to replace.
    kx::OcclusionLi integrator(16, 16, 180.0f, 0.0f, 1.0f, 1.0f, false, false, false, false, 0);
    const std::string printed = testsupport::captureOutput([&] { ASSERT_TRUE(integrator.init(scene, *handler)); });
    BBox box = kx::emptyBounds();
    // The reference box takes in objects that cast or receive occlusion, with both flags joined by
    // OR. It starts from emptyBounds() so that nothing but the scene adds to it.
    scene.getBounds(kx::RenderStats::kCastsOcclusion | kx::RenderStats::kReceivesOcclusion, box);
    EXPECT_FLOAT_EQ(integrator.getMaxDistance(), box.getExtent().length());
    EXPECT_NE(printed.find("Occlusion Max Distance : "), std::string::npos) << printed;
}

// A render pass, generator and io for running prepass commands.
class NoHitGenerator final : public kx::SampleGenerator {
public:
    // Accepts each sample but leaves the ray, intersection and hit as they were passed in, so the
    // frame command can run without a camera.
    bool generate(const kx::ImageSample&, kx::Ray&, kx::Intersection&, kx::RayHit&, kx::RenderContext&) override {
        return true;
    }
};

// Keeps the labels in the order they were set, so that a test can check the first one, and drops
// progress reports.
class QuietIO final : public kx::RenderIOInterface {
public:
    void setLabel(const std::string& text) override { labels.push_back(text); }
    void beginProgress() override {}
    void endProgress() override {}
    void setProgress(float) override {}
    std::vector<std::string> labels;
};

class NamedPass final : public kx::RenderPass {
public:
    // The pass name is also the layer name that the test looks for in the frame after the command
    // has run.
    NamedPass() : RenderPass("prepass") {}
    void evaluate(kx::ShaderContext&, const kx::SurfaceShaderInterface*, kx::Color& out) const override {
        out = colorBlack;
    }
};

// Two adaptive integrators share one pending prepass, and destroying either
// switches it off; a command made before that keeps what it renders with,
// and the gather event handler no longer knows the destroyed callbacks.
TEST_F(Occlusion, SharedPrepassOutlivesTheIntegratorsThatMadeIt) {
    addFloor(2.0f);
    build();
    auto first = adaptiveOcclusion();
    auto second = adaptiveOcclusion();
    (void)testsupport::captureOutput([&] {
        ASSERT_TRUE(static_cast<kx::OcclusionLi&>(*first).init(scene, *handler));
        ASSERT_TRUE(static_cast<kx::OcclusionLi&>(*second).init(scene, *handler));
    });
    // Callbacks are registered under a name each, so two integrators with different names make two
    // entries.
    first->registerOcclusionCallbacks(events, "parts");
    second->registerOcclusionCallbacks(events, "other");
    EXPECT_TRUE(handler->needsOcclusionPrepass());
    EXPECT_EQ(events.getNamedGatherCallbackCount(), 2u);

    NamedPass pass;
    kx::FrameSettings frameSettings;
    // Resolution and region match the 8 by 8 frame that the command is executed on further down.
    frameSettings.resolution.set(kx::Vec2<int>(8, 8));
    frameSettings.regionTopRight.set(kx::Vec2<int>(8, 8));
    kx::RenderContext commandContext(
        {.renderPass = &pass, .giHandler = handler.get(), .frameSettings = &frameSettings});
    NoHitGenerator generator;
    // The command has to be made while the prepass is still pending, because the resets below
    // switch it off. It is executed after both integrators are gone.
    std::unique_ptr<kx::FrameCommand> command = handler->getOcclusionPrepass()->createOcclusionFramePrepassCommand(
        commandContext, scene, &events, nullptr, &generator);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->getName(), "Ambient Occlusion Prepass (Frame)");

    first.reset();
    // One reset is enough to clear the pending prepass, although the second integrator is still
    // alive. The callbacks go one at a time instead: the count drops from 2 to 1 and then to 0.
    EXPECT_FALSE(handler->needsOcclusionPrepass());
    EXPECT_EQ(events.getNamedGatherCallbackCount(), 1u);
    second.reset();
    EXPECT_EQ(events.getNamedGatherCallbackCount(), 0u);
    // With no callbacks left the event still reports success. An entry left behind would make this
    // call reach into a destroyed integrator.
    EXPECT_TRUE(events.fireEvent(kx::GatherEventHandler::kJobTeardown));

    kx::Frame frame(kx::Vec2<int>(8, 8));
    QuietIO io;
    // Neither integrator exists any more, so the command can depend only on what it keeps itself
    // and on the objects still in scope here.
    EXPECT_TRUE(command->execute(frame, {}, io));
    EXPECT_FALSE(frame.hasLayer("prepass")) << "the prepass layer is dropped";
    ASSERT_FALSE(io.labels.empty());
    EXPECT_EQ(io.labels.front(), "Precalculating Ambient Occlusion");
}

// Overwrite saves but never loads, Reuse loads but never saves, Reuse and
// append does both; an empty cache is never written.
TEST_F(Occlusion, CacheFileModes) {
    addFloor(20.0f);
    build();
    // The process id in the name keeps test runs that go on at the same time from sharing a file.
    const std::string file =
        (std::filesystem::temp_directory_path() / ("occlusion" + std::to_string(getpid()) + ".cache")).string();
    // Clears a file that an earlier run with the same process id may have left, since the test
    // starts by checking that none exists.
    std::filesystem::remove(file);
    struct Case {
        int useFile;
        bool loads;
        bool saves;
    };
    const Case cases[] = {{0, false, false}, {1, false, true}, {2, true, false}, {3, true, true}};

    // A file of one sample to load from.
    {
        kx::GatherEventHandler own; // outlives the integrator registered with it
        auto maker = adaptiveOcclusion(1, file);
        (void)testsupport::captureOutput([&] { (void)static_cast<kx::OcclusionLi&>(*maker).init(scene, *handler); });
        maker->registerOcclusionCallbacks(own, "parts");
        // Event 1 is the one that saves and event 0 the one that loads. Here the cache is still
        // empty, so saving prints the message and creates no file.
        const std::string empty = testsupport::captureOutput([&] { own.fireEvent(1); });
        EXPECT_NE(empty.find("Attempt to save empty occlusion cache to file"), std::string::npos) << empty;
        EXPECT_FALSE(std::filesystem::exists(file));
        float v = 0;
        // One query puts one sample into the cache, so the same event now writes the file.
        maker->computeOcclusion(floorPoint(), &v, nullptr);
        own.fireEvent(1);
        ASSERT_TRUE(std::filesystem::exists(file));
    }
    for (const Case& c : cases) {
        const auto before = std::filesystem::last_write_time(file);
        // Moves the file's time back by an hour. A save stamps the present time, so it shows up
        // even on a file system with coarse time steps.
        std::filesystem::last_write_time(file, before - std::chrono::hours(1));
        // Read back rather than calculated, because the file system may round the time it stores.
        const auto marked = std::filesystem::last_write_time(file);
        kx::GatherEventHandler own;
        auto integrator = adaptiveOcclusion(c.useFile, file);
        (void)testsupport::captureOutput(
            [&] { (void)static_cast<kx::OcclusionLi&>(*integrator).init(scene, *handler); });
        integrator->registerOcclusionCallbacks(own, "parts");
        own.fireEvent(0);
        // The file holds one sample in every round: mode 1 rewrites it with the one it computes,
        // and modes 2 and 3 load that one and add nothing.
        EXPECT_EQ(integrator->getCache().getSampleCount(), c.loads ? 1u : 0u) << c.useFile;
        float v = 0;
        // A mode that does not load would reach the save event with an empty cache, which is not
        // written in any mode. The extra sample makes the check below depend on the mode alone.
        if (!c.loads) integrator->computeOcclusion(floorPoint(), &v, nullptr);
        own.fireEvent(1);
        EXPECT_EQ(std::filesystem::last_write_time(file) != marked, c.saves) << c.useFile;
    }
    std::filesystem::remove(file);
}

// The pending prepass is the handler's: a second job's handler alive at the
// same time neither sees it nor loses it when its own integrator goes.
TEST_F(Occlusion, TwoHandlersDoNotSeeEachOthersPrepass) {
    addFloor(2.0f);
    build();
    kx::GlobalIlluminationHandler other(scene, settings, &events);
    // The count is taken before any integrator is initialised, so the comparison below shows
    // whether the first handler's prepass leaked into this one.
    const int otherPrepasses = other.getFramePrepassCount();
    auto mine = adaptiveOcclusion();
    auto theirs = adaptiveOcclusion();
    (void)testsupport::captureOutput([&] {
        ASSERT_TRUE(static_cast<kx::OcclusionLi&>(*mine).init(scene, *handler));
    });
    EXPECT_TRUE(handler->needsOcclusionPrepass());
    EXPECT_FALSE(other.needsOcclusionPrepass());
    EXPECT_EQ(other.getFramePrepassCount(), otherPrepasses);

    (void)testsupport::captureOutput([&] {
        ASSERT_TRUE(static_cast<kx::OcclusionLi&>(*theirs).init(scene, other));
    });
    // Both handlers now have a prepass pending, and each has its own object.
    EXPECT_NE(handler->getOcclusionPrepass(), other.getOcclusionPrepass());
    // Only the handler that this integrator was initialised with loses its prepass; the first
    // handler's stays pending.
    theirs.reset();
    EXPECT_FALSE(other.needsOcclusionPrepass());
    EXPECT_TRUE(handler->needsOcclusionPrepass());
}

// The run's bake commands as a recorder: what each prepass asked for, and a
// command that runs the operator's begin and end around nothing.
class RecordingBakeCommands final : public kx::BakePrepassCommands {
public:
    // What one create call was given. The operator and the set are kept as bare addresses to
    // compare, and neither is owned.
    struct Made {
        std::string kind, label, name;
        kx::VertexBakeOperator* op;
        const void* set;
    };
    // A command without baking work: it calls the operator's begin() and end() in that order, so
    // the operator's own bracketing code still runs.
    class Stub final : public kx::CommandInterface {
    public:
        Stub(const std::string& name, kx::VertexBakeOperator& op) : CommandInterface(name, 16, false), op(op) {}
        bool execute(kx::RenderIOInterface&) override {
            op.begin();
            op.end();
            return true;
        }

    private:
        // Held by reference only. The test executes its commands after the integrator is
        // destroyed, so something other than this stub and the integrator has to keep the operator
        // alive.
        kx::VertexBakeOperator& op;
    };
    std::unique_ptr<kx::CommandInterface> createVertexBakeCommand(kx::VertexSampleSet& set,
                                                                  kx::VertexSampleGenerator&,
                                                                  kx::VertexBakeOperator& op, kx::RenderContext&,
                                                                  const kx::VertexBakeSettingsBase&,
                                                                  kx::IntersectionExtraDataHandler*,
                                                                  const std::string& label,
                                                                  const std::string& name) override {
        made.push_back({"vertex", label, name, &op, &set});
        return std::make_unique<Stub>(name, op);
    }
    std::unique_ptr<kx::CommandInterface> createPointCloudBakeCommand(kx::PointCloudBakeSampleSet& set,
                                                                      const kx::PointCloudBakeSettingsBase*,
                                                                      kx::VertexBakeOperator& op, kx::RenderContext&,
                                                                      kx::IntersectionExtraDataHandler*,
                                                                      const std::string& label,
                                                                      const std::string& name) override {
        made.push_back({"point cloud", label, name, &op, &set});
        return std::make_unique<Stub>(name, op);
    }
    // The interface requires the two path trace commands. They record nothing, so a request for
    // one would not add to the count of two that the test expects.
    std::unique_ptr<kx::CommandInterface> createVertexPathTraceCommand(
        kx::VertexSampleSet&, const kx::VertexSampleGenerator&, kx::PathTracerPreRendererInterface&,
        kx::PathTracerCache*, kx::RenderContext&, const kx::VertexBakeSettingsBase&,
        kx::IntersectionExtraDataHandler*, const std::string&) override {
        return nullptr;
    }
    std::unique_ptr<kx::CommandInterface> createPointCloudPathTraceCommand(
        kx::PointCloudBakeSampleSet&, const kx::PointCloudBakeSettingsBase*, kx::PathTracerPreRendererInterface&,
        kx::PathTracerCache*, kx::RenderContext&, kx::IntersectionExtraDataHandler*, const std::string&) override {
        return nullptr;
    }
    std::vector<Made> made;
};

// The vertex and point-cloud prepasses are bake commands of the run (the
// handler the context renders with, not the one the prepass is pending
// in) over one gather operator that brackets the bake with the prepass
// events; without the run's bake commands there is none, with an ERROR.
TEST_F(Occlusion, BakePrepassesAreTheRunsBakeCommandsOverOneGatherOperator) {
    addFloor(2.0f);
    build();
    auto integrator = adaptiveOcclusion();
    // The integrator is initialised with this second handler, while renderContext renders with the
    // fixture's. Keeping them apart shows which of the two is asked for the bake commands.
    kx::GlobalIlluminationHandler pendingIn(scene, settings, &events);
    (void)testsupport::captureOutput(
        [&] { ASSERT_TRUE(static_cast<kx::OcclusionLi&>(*integrator).init(scene, pendingIn)); });
    integrator->registerOcclusionCallbacks(events, "parts");
    kx::OcclusionPrepassInterface* prepass = pendingIn.getOcclusionPrepass();
    ASSERT_NE(prepass, nullptr);

    // Stand-ins for the front-ends' work sets, which these commands only
    // hand on.
    alignas(64) unsigned char vertexSet[64];
    // Raw storage that lends its address and nothing else. The recorder stores that address
    // without reading through it, and 64-byte alignment makes the cast pointers suitably aligned.
    alignas(64) unsigned char vertexGenerator[64];
    alignas(64) unsigned char pointSet[64];
    kx::VertexBakeSettings vertexSettings;
    // Makes the vertex command first and the point-cloud command second; the indices 0 and 1 used
    // below rely on that order. It is called once without bake commands and once with them.
    const auto makeBoth = [&] {
        std::vector<std::unique_ptr<kx::CommandInterface>> made;
        made.push_back(prepass->createOcclusionVertexPrepassCommand(
            *renderContext, scene, &events, nullptr, reinterpret_cast<kx::VertexSampleSet*>(vertexSet),
            reinterpret_cast<kx::VertexSampleGenerator*>(vertexGenerator), &vertexSettings));
        made.push_back(prepass->createOcclusionPointCloudPrepassCommand(
            *renderContext, scene, &events, nullptr, reinterpret_cast<kx::PointCloudBakeSampleSet*>(pointSet), nullptr,
            &vertexSettings));
        return made;
    };

    std::vector<std::unique_ptr<kx::CommandInterface>> none;
    // The fixture's handler has no bake commands yet, so both requests give null, each with its
    // own message.
    const std::string refused = testsupport::captureOutput([&] { none = makeBoth(); });
    EXPECT_EQ(none[0], nullptr);
    EXPECT_EQ(none[1], nullptr);
    EXPECT_NE(refused.find("Ambient Occlusion Prepass (Vertex): the run makes no bake commands"), std::string::npos)
        << refused;
    EXPECT_NE(refused.find("Ambient Occlusion Prepass (Point Cloud): the run makes no bake commands"),
              std::string::npos)
        << refused;

    RecordingBakeCommands bake;
    // Set on the handler that renders, not on the one that holds the pending prepass.
    handler->setBakePrepassCommands(&bake);
    std::vector<std::unique_ptr<kx::CommandInterface>> commands = makeBoth();
    ASSERT_EQ(bake.made.size(), 2u);
    const struct {
        const char* kind;
        const char* name;
        const void* set;
    } expected[] = {{"vertex", "Ambient Occlusion Prepass (Vertex)", vertexSet},
                    {"point cloud", "Ambient Occlusion Prepass (Point Cloud)", pointSet}};
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(expected[k].kind);
        ASSERT_NE(commands[k], nullptr);
        EXPECT_EQ(commands[k]->getName(), expected[k].name);
        EXPECT_EQ(bake.made[k].kind, expected[k].kind);
        EXPECT_EQ(bake.made[k].name, expected[k].name);
        EXPECT_EQ(bake.made[k].label, "Precalculating Ambient Occlusion");
        EXPECT_EQ(bake.made[k].set, expected[k].set);
        // Compared with the first entry, so the vertex and point-cloud bakes have to share one
        // operator object.
        EXPECT_EQ(bake.made[k].op, bake.made[0].op) << "one shared operator";
    }
    EXPECT_NE(dynamic_cast<kx::VertexBakeGatherOperator*>(bake.made[0].op), nullptr);

    // The integrator may go while its commands wait: they keep the
    // operator, and still run.
    integrator.reset();
    EXPECT_FALSE(pendingIn.needsOcclusionPrepass());
    QuietIO io;
    // Each stub calls begin() and end() on the operator here, with the integrator already gone.
    for (auto& command : commands) EXPECT_TRUE(command->execute(io));
    // The handler belongs to the fixture while the recorder is a local of this test, so the
    // pointer is taken back before the recorder is destroyed.
    handler->setBakePrepassCommands(nullptr);
}

// A prepass's new samples are seen only after the pass that made them,
// enter the cache in position order, and hold a value that depends on their
// point alone: two integrators filled in opposite orders, one after its
// thread's generator was drawn from, hold the same cache.
TEST_F(Occlusion, PrepassSamplesDependOnlyOnWhereTheyAre) {
    addCeiling();
    build();
    // All four x values differ, so sorting by x alone settles the order. The first three points
    // lie under the ceiling and the last lies outside its edge at x = 1.
    const V3 points[] = {V3(0, 0, 0.5f), V3(0.6f, 0.3f, 0.5f), V3(-0.8f, 0.9f, 0.5f), V3(1.6f, -0.4f, 0.5f)};
    using Row = std::tuple<float, float, float, float, float>;
    // Runs a whole prepass on a fresh integrator and returns its cache as rows of position,
    // irradiance x and occlusion. The flag reverses the order in which points are visited, and
    // drawn is how many numbers are taken from the context's generator first.
    const auto fill = [&](bool reversed, int drawn) {
        kx::GatherEventHandler own; // outlives the integrator registered with it
        auto integrator = adaptiveOcclusion();
        (void)testsupport::captureOutput(
            [&] { (void)static_cast<kx::OcclusionLi&>(*integrator).init(scene, *handler); });
        integrator->registerOcclusionCallbacks(own, "parts");
        // Moves the shared generator on. Sample rays that drew from it would differ between the
        // two fills, and so would the rows.
        for (int k = 0; k < drawn; ++k) (void)renderContext->getRandom().nextUInt();
        EXPECT_TRUE(own.fireEvent(kx::GatherEventHandler::kPrepassStart));
        for (size_t k = 0; k < 4; ++k) {
            const V3& p = points[reversed ? 3 - k : k];
            kx::ShaderContext& c = at(p, V3(0, 0, -1));
            EXPECT_FALSE(integrator->lookupSample(c, nullptr)) << "nothing seen before the pass ends";
            // Computes a sample and holds it back until the pass ends. If it could be found at
            // once, later points might use it, and the result would depend on the visiting order.
            integrator->computeSample(c, nullptr);
            EXPECT_FALSE(integrator->lookupSample(at(p, V3(0, 0, -1)), nullptr))
                << "its own new sample is not seen in its pass either";
        }
        EXPECT_EQ(integrator->getCache().getSampleCount(), 0u);
        // The end of the pass moves the held samples into the cache: the count was 0 just before,
        // and the lookup after it succeeds.
        EXPECT_TRUE(own.fireEvent(kx::GatherEventHandler::kPrepassPass));
        EXPECT_TRUE(integrator->lookupSample(at(points[0], V3(0, 0, -1)), nullptr));
        EXPECT_TRUE(own.fireEvent(kx::GatherEventHandler::kPrepassEnd));
        std::vector<Row> rows;
        for (const kx::PointSample* s : integrator->getCache().getSamples()) {
            // The cache hands out base pointers. The occlusion integrator stores irradiance
            // samples in it, which is what this cast relies on.
            const auto* sample = static_cast<const kx::IrradianceSample*>(s);
            rows.emplace_back(sample->position.x, sample->position.y, sample->position.z, sample->irradiance.x,
                              sample->occlusion);
        }
        return rows;
    };
    const std::vector<Row> forwards = fill(false, 0);
    ASSERT_EQ(forwards.size(), 4u);
    // Sorted by position: x first.
    for (size_t k = 1; k < forwards.size(); ++k) EXPECT_LT(std::get<0>(forwards[k - 1]), std::get<0>(forwards[k]));
    // Under the ceiling some of the hemisphere is closed; out at x 1.6 less.
    EXPECT_GT(std::get<4>(forwards[1]), std::get<4>(forwards[3]));
    // Floats are compared exactly on purpose: reversing the order and drawing 1001 numbers first
    // may not change a single bit of position, irradiance or occlusion.
    EXPECT_EQ(fill(true, 1001), forwards);
}

} // namespace
