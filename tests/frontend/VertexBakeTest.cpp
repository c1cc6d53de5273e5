/*
 * Tests for baking shaded colours into mesh vertices, from the queue that hands out samples to the
 * filter that smooths the finished rows. The early tests drive single parts directly: the sample
 * set, the progress polling, the rounds that threads take items in and the sample count per
 * triangle. The later ones go through VertexScene, which owns a small lit scene and runs the whole
 * front end in its required order: set outputs, begin them, step to an output and a target, then
 * render into a point cloud. Most expected numbers follow from makeGrid, whose vertex numbering,
 * unused last vertex and rowless host vertex come back as sample indices and zero rows.
 */
#include "frontend/BakingThread.h"
#include "frontend/HLVertexTransferRender.h"
#include "frontend/RenderServices.h"
#include "frontend/RunStatistics.h"
#include "frontend/VertexBakeCommand.h"
#include "frontend/VertexFilterCommand.h"
#include "frontend/VertexSampleGenerator.h"
#include "frontend/VertexSampleSet.h"
#include "gi/VertexBakeOperator.h"
#include "raytrace/RenderContext.h"
#include "lights/BuiltInLights.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointSample.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "scene/TrianglePrimitive.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/RenderPassTable.h"

#include "support/CapturedOutput.h"
#include "FrontEndTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using fetest::V3;

// An n x n grid of quads over [-half, half]^2 in the plane z, facing +z,
// with a host vertex map: host vertex j is list vertex j, and one further
// host vertex without a row. The last list vertex is referenced by no
// triangle.
std::unique_ptr<kx::Shape> makeGrid(const std::string& name, int n, float half, float z,
                                    kx::MaterialInterface* material) {
    // n quads need n + 1 vertices along a side. For n = 8 that gives side = 9, 81 grid vertices,
    // count = 82 with the unused one, and 83 host vertices.
    const auto side = static_cast<uint64_t>(n + 1);
    const uint64_t count = side * side + 1;
    auto list = std::make_unique<kx::VertexList>(count, 1, count + 1);
    for (uint64_t j = 0; j < side; ++j) {
        for (uint64_t i = 0; i < side; ++i) {
            // Runs from -half at i = 0 to +half at i = n, so the grid is centred on the origin and
            // the spacing is 2 * half / n. n must be at least 1.
            const float x = -half + 2.0f * half * static_cast<float>(i) / static_cast<float>(n);
            const float y = -half + 2.0f * half * static_cast<float>(j) / static_cast<float>(n);
            list->setVertex(j * side + i, V3(x, y, z), V3(0, 0, 1));
            list->setUVTangent(j * side + i, 0, fetest::V2(x, y), V3(1, 0, 0), V3(0, 1, 0));
        }
    }
    // The unused vertex shares its position with the last grid vertex, so a test can tell the two
    // apart by index but not by place.
    list->setVertex(count - 1, V3(half, half, z), V3(0, 0, 1));
    for (uint64_t k = 0; k < count; ++k) list->setSourceVertex(k, static_cast<int32_t>(k));
    // The host map is one entry longer than the vertex list; -1 marks the host vertex that has no
    // row. An export still has to produce a sample for it.
    list->setSourceVertex(count, -1);
    std::vector<uint32_t> indices;
    for (uint64_t j = 0; j < side - 1; ++j) {
        for (uint64_t i = 0; i < side - 1; ++i) {
            // The corners run counter-clockwise seen from +z, which agrees with the vertex
            // normals. For n = 1 they are a = 0, b = 1, c = 3, d = 2, giving triangles (0, 1, 3)
            // and (0, 3, 2); the queue test relies on exactly this order.
            const auto a = static_cast<uint32_t>(j * side + i);
            const auto b = a + 1;
            const auto c = static_cast<uint32_t>(a + side + 1);
            const auto d = static_cast<uint32_t>(a + side);
            indices.insert(indices.end(), {a, b, c, a, c, d});
        }
    }
    // One material entry per triangle, all the same pointer. The shape is handed a raw pointer, so
    // the caller keeps the material alive.
    std::vector<kx::MaterialInterface*> materials(indices.size() / 3, material);
    return kx::Shape::createTriangles(name, std::move(list), indices, materials);
}

// Options whose type is `type`, kept alive for the test.
kx::VertexBakeSamplingOptions samplingOptions(kx::VertexSamplingType type) {
    kx::VertexBakeSamplingOptions options;
    options.Type.set(type);
    return options;
}

// A grey grid "target" (8 x 8 quads) at z = 0 and a white square "source"
// at z = 0.5 over it, seen from z = 5 under the default light; the vertex
// bake settings sample per vertex.
struct VertexScene {
    // Passing false leaves the output table empty, which is how the refusal test asks for a bake
    // with nothing to write.
    explicit VertexScene(bool withOutput = true)
        : grey(kx::Color(0.5f, 0.5f, 0.5f, 1.0f)), white(kx::Color(1.0f, 1.0f, 1.0f, 1.0f)),
          greyMaterial("grey", &grey, nullptr, nullptr), whiteMaterial("white", &white, nullptr, nullptr) {
        add(makeGrid("target", 8, 1.0f, 0.0f, &greyMaterial));
        add(makeGrid("source", 2, 2.0f, 0.5f, &whiteMaterial));
        kx::Mtx4<float> cameraToWorld;
        cameraToWorld.setTranslation(0.0f, 0.0f, 5.0f);
        scene.addCamera(std::make_unique<kx::PerspectiveCamera>("persp", cameraToWorld, kx::CameraEnvironment(), 0.6f,
                                                                0.45f, fetest::V2(0, 0), kx::Camera::kDofNone, 0,
                                                                1.0f, 1.0f));
        // The lights have to be in the scene before prepareLights runs, and the built-in one is
        // placed with the camera's matrix, so that matrix is set up first.
        kx::addBuiltInLights(scene, true, false, cameraToWorld);
        scene.prepareLights();
        frameSettings.cameraName.set("persp");
        // Two threads are the default for these tests; the thread count and filter tests overwrite
        // the value before they call bake.
        frameSettings.renderThreads.set(2u);
        vertexSettings.vertexBakeSamplingOptions.Type.set(kx::VertexSamplingPerVertex);
        if (withOutput) outputs.addPass("beauty", std::make_unique<kx::NullRenderPass>());
    }
    void add(std::unique_ptr<kx::Shape> shape) {
        // The raw pointer is taken before the move empties `shape`; the instance needs it
        // afterwards for both its name and its geometry. Instance and shape share one name, so
        // "target" finds either.
        kx::Shape* raw = shape.get();
        scene.addShape(std::move(shape));
        scene.addInstance(std::make_unique<kx::Instance>(raw->name, kx::Mtx4<float>(), raw, nullptr, kx::RenderStats()),
                          {}, 2);
    }
    // Adds one texture holding one target surface. An empty `sources` list means that the target's
    // own surface is shaded; otherwise the named surfaces are the ones transferred onto it. The
    // settings take clones, so the local entries may go out of scope.
    void addTarget(const std::string& target, const std::vector<std::string>& sources) {
        kx::SurfaceTransferTarget entry;
        entry.target.set(target);
        entry.name.set(target);
        for (const std::string& s : sources) entry.sourceSurfaces.addClone(kx::KXCType<std::string>("element", s));
        kx::SurfaceTransferTexture texture;
        texture.textureName.set(target + "Colors");
        texture.targetSurfaces.addClone(entry);
        transferSettings.targets.addClone(texture);
    }

    // One bake of the first output and the first target into `cloud`.
    kx::FrontEndStatus bake(kx::FloatArrayPointCloud& cloud) {
        // The request holds pointers to this struct's members, so the front end must not outlive
        // the scene object. It is kept in a member rather than a local so that a test can still
        // question it after the bake.
        frontEnd = std::make_unique<kx::HLVertexTransferRender>(
            kx::RenderRequest{.scene = &scene,
                              .frameSettings = &frameSettings,
                              .giSettings = &giSettings,
                              .renderSettings = &renderSettings,
                              .io = &io,
                              .statistics = &statistics,
                              .extraDataRegistry = &registry,
                              .services = engine.services()},
            vertexSettings, transferSettings);
        const kx::FrontEndStatus status = frontEnd->setOutputs(&outputs);
        // A refused request leaves here, before the output and target steps below, whose
        // expectations would otherwise fail on top of the status that the caller checks.
        if (status != kx::kFrontEndDone) return status;
        frontEnd->beginOutputs();
        // The front end is stepped to a current output and then a current target before render;
        // one step of each is enough, since a test scene has at most one of both.
        EXPECT_NE(frontEnd->nextOutput(), nullptr);
        std::string name;
        EXPECT_TRUE(frontEnd->nextTarget(name));
        return frontEnd->render(cloud);
    }

    // Members are destroyed in reverse order, so the order here matters: the shaders outlive the
    // materials that point to them, the materials outlive the scene, and the front end at the
    // bottom goes first, while everything its request points to still exists.
    const kx::RenderServices engine{};
    fetest::DiffuseShader grey;
    fetest::DiffuseShader white;
    kx::MaterialInterface greyMaterial;
    kx::MaterialInterface whiteMaterial;
    kx::Scene scene;
    kx::FrameSettings frameSettings;
    kx::GISettings giSettings;
    kx::RenderSettings renderSettings;
    kx::VertexBakeSettings vertexSettings;
    kx::SurfaceTransferSettings transferSettings;
    fetest::TestIO io;
    kx::IntersectionExtraDataHandler registry;
    RunStatistics statistics{"Vertex Bake"};
    kx::RenderPassTable outputs;
    std::unique_ptr<kx::HLVertexTransferRender> frontEnd;
};

const kx::FloatArrayPointSample& sampleAt(const kx::FloatArrayPointCloud& cloud, size_t i) {
    // The cast is unchecked. It holds because the clouds passed in are float array clouds, and `i`
    // must be below the number of samples.
    return static_cast<const kx::FloatArrayPointSample&>(*cloud.getSamples()[i]);
}

// A set with a scripted progress, for the polling.
struct ScriptedSet {
    std::vector<float> fractions; // one per poll; the poll after the last reports done
    size_t next = 0;
    bool aborted = false;
    // Returns true while work is left. With fractions {0.01, 0.04} two polls return true and the
    // third sets 1 and returns false. After an abort it returns false without touching `fraction`,
    // so a caller can't mistake a cancelled bake for a complete one by its value.
    bool getProgress(float& fraction) {
        if (aborted) return false;
        if (next >= fractions.size()) {
            fraction = 1.0f;
            return false;
        }
        fraction = fractions[next++];
        return true;
    }
    void abort() { aborted = true; }
};

// Records every progress report; cancels at report `cancelAt` (0: never).
class CountingIO final : public kx::RenderIOInterface {
public:
    // Counts each question as well as answering it, so a test can prove that the poller asks only
    // where it reports. With cancelAt = 1 the answer turns true once the first report has been
    // stored.
    bool isAborted() override {
        ++checks;
        return cancelAt > 0 && static_cast<int>(reports.size()) >= cancelAt;
    }
    void setLabel(const std::string&) override {}
    void beginProgress() override {}
    void endProgress() override {}
    void setProgress(float fraction) override { reports.push_back(fraction); }

    std::vector<float> reports;
    int checks = 0;
    int cancelAt = 0;
};

} // namespace

// Eight threads drain one queue over three grids of 24 x 24 quads. An inner vertex is shared by
// six triangles, so a queue that lost track of visited vertices, or raced on them, would show up
// as a count above 1.
TEST(VertexSampleSet, EachVertexIsHandedOutOnceUnderManyThreads) {
    fetest::DiffuseShader grey(kx::Color(0.5f, 0.5f, 0.5f, 1.0f));
    kx::MaterialInterface material("grey", &grey, nullptr, nullptr);
    std::vector<std::unique_ptr<kx::Shape>> shapes;
    std::vector<std::unique_ptr<kx::Instance>> instances;
    // The set gets plain pointers. Shapes and instances sit behind unique_ptr, so their addresses
    // stay put while the vectors grow, and both vectors outlive the set.
    std::vector<const kx::Instance*> list;
    for (int k = 0; k < 3; ++k) {
        shapes.push_back(makeGrid("grid" + std::to_string(k), 24, 1.0f, 0.0f, &material));
        instances.push_back(std::make_unique<kx::Instance>(shapes.back()->name, kx::Mtx4<float>(), shapes.back().get(),
                                                           nullptr, kx::RenderStats()));
        list.push_back(instances.back().get());
    }
    const kx::VertexBakeSamplingOptions perVertex = samplingOptions(kx::VertexSamplingPerVertex);
    kx::VertexSampleSet set(list, true, 0, &perVertex);

    std::mutex mutex;
    std::map<std::pair<const kx::Instance*, uint32_t>, int> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            kx::VertexSample sample;
            while (set.getNextVertex(sample)) {
                // A sample names a triangle and a corner. The index behind that corner is the list
                // vertex, which is the same whichever triangle it was reached through, so it can
                // serve as the key.
                const uint32_t v = sample.triangle->indices[sample.corner];
                // The lock covers just the map. getNextVertex runs outside it, so the threads
                // really do compete inside the set.
                std::lock_guard<std::mutex> guard(mutex);
                ++seen[{sample.instance, v}];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    // 25 x 25 referenced vertices per grid; the unreferenced one never.
    EXPECT_EQ(seen.size(), 3u * 625u);
    for (const auto& [key, count] : seen) {
        EXPECT_EQ(count, 1);
        EXPECT_LT(key.second, 625u);
    }
    float fraction = 0.0f;
    // A drained queue reports itself finished: false together with a fraction of exactly 1.
    EXPECT_FALSE(set.getProgress(fraction));
    EXPECT_EQ(fraction, 1.0f);
}

TEST(VertexSampleSet, QueuesFollowTheSamplingModes) {
    fetest::DiffuseShader grey(kx::Color(0.5f, 0.5f, 0.5f, 1.0f));
    kx::MaterialInterface material("grey", &grey, nullptr, nullptr);
    std::unique_ptr<kx::Shape> shape = makeGrid("grid", 1, 1.0f, 0.0f, &material);
    kx::Instance perVertex("a", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
    kx::Instance perTriangle("b", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
    // Options attached to an instance as metadata win over the fallback given to the set, so one
    // shape seen through two instances ends up in two different queues.
    perTriangle.metaData.set(std::make_unique<kx::VertexBakeSamplingOptions>(samplingOptions(kx::VertexSamplingTriangleSubdiv)));
    const kx::VertexBakeSamplingOptions fallback = samplingOptions(kx::VertexSamplingPerVertex);
    kx::VertexSampleSet set({&perVertex, &perTriangle}, true, 0, &fallback);
    EXPECT_EQ(set.instanceCount(), 2);
    // 5 vertices (4 used) for the first, 2 triangles x 8 samples for the second.
    EXPECT_EQ(set.sampleEstimate(), 5 + 16);
    // The single quad is 2 x 2, and each of its two triangles covers half of it: 2.0.
    EXPECT_FLOAT_EQ(set.largestTriangleArea(), 2.0f);

    // The first triangle (0, 1, 3) gives its corners in order, the second
    // (0, 3, 2) only its new vertex, through corner 2.
    std::vector<std::pair<int, int32_t>> got;
    kx::VertexSample v;
    while (set.getNextVertex(v)) {
        EXPECT_EQ(v.instance, &perVertex);
        // The samples point into the shape's own triangle array, so the pointer difference is the
        // triangle's index.
        got.emplace_back(static_cast<int>(v.triangle - shape->triangles.data()), v.corner);
    }
    const std::vector<std::pair<int, int32_t>> expected{{0, 0}, {0, 1}, {0, 2}, {1, 2}};
    EXPECT_EQ(got, expected);
    float fraction = 0.0f;
    ASSERT_TRUE(set.getProgress(fraction));
    EXPECT_FLOAT_EQ(fraction, 0.5f); // two of four triangles
    kx::TriangleSample t;
    ASSERT_TRUE(set.getNextTriangle(t));
    EXPECT_EQ(t.instance, &perTriangle);
    // Abort ends the progress polling but does not empty the queue. `fraction` must still hold the
    // 0.5 of the earlier poll, and the one triangle left of the two is still handed out below
    // before the queue runs dry.
    set.abort();
    EXPECT_FALSE(set.getProgress(fraction));
    EXPECT_FLOAT_EQ(fraction, 0.5f);
    // Aborted, the queue still hands out the rest.
    EXPECT_TRUE(set.getNextTriangle(t));
    EXPECT_FALSE(set.getNextTriangle(t));

    // With no instances there is no total to divide by; the set counts as finished at once, with
    // fraction 1.
    kx::VertexSampleSet empty({}, true, 0, nullptr);
    EXPECT_FALSE(empty.getProgress(fraction));
    EXPECT_EQ(fraction, 1.0f);
}

TEST(VertexSampleSet, AccumulatesNormalisesAndExportsPerHostVertex) {
    fetest::DiffuseShader grey(kx::Color(0.5f, 0.5f, 0.5f, 1.0f));
    kx::MaterialInterface material("grey", &grey, nullptr, nullptr);
    std::unique_ptr<kx::Shape> shape = makeGrid("grid", 1, 1.0f, 0.0f, &material);
    kx::Mtx4<float> moved;
    moved.setTranslation(0.0f, 0.0f, 2.0f);
    kx::Instance instance("grid", moved, shape.get(), nullptr, kx::RenderStats());
    // The second argument is false here, which makes the set gather weighted sums itself, with two
    // floats per vertex. The set `none` at the end of the test passes true, and there both
    // accumulating and exporting must be refused.
    kx::VertexSampleSet set({&instance}, false, 2, nullptr);
    ASSERT_TRUE(set.accumulates());

    const kx::Triangle& first = shape->triangles[0]; // vertices 0, 1, 3
    const float a[2] = {1.0f, 2.0f};
    const float b[2] = {3.0f, 6.0f};
    // One weight per corner, summing to 1: the sample's values are spread over vertices 0, 1 and 3
    // in these shares.
    const float weights[3] = {0.5f, 0.25f, 0.25f};
    ASSERT_TRUE(set.accumulateTriangle({&instance, &first}, a, weights));
    ASSERT_TRUE(set.accumulateTriangle({&instance, &first}, b, weights));
    const float one[3] = {1.0f, 1.0f, 1.0f};
    // Corner 1 is vertex 1, so this adds `b` there with full weight. Its weight sum becomes 0.25 +
    // 0.25 + 1 = 1.5, which is why the export has to divide by the gathered weight and not by a
    // sample count.
    ASSERT_TRUE(set.accumulateVertex({&instance, &first, 1}, b, one));

    kx::FloatArrayPointCloud cloud(2);
    ASSERT_TRUE(set.exportTo(cloud));
    // Five list vertices and one host vertex without a row.
    ASSERT_EQ(cloud.getSamples().size(), 6u);
    // Vertex 0: (0.5 a + 0.5 b) / 1; vertex 1: (0.25 a + 0.25 b + b) / 1.5.
    EXPECT_FLOAT_EQ(sampleAt(cloud, 0).values[0], 2.0f);
    EXPECT_FLOAT_EQ(sampleAt(cloud, 0).values[1], 4.0f);
    EXPECT_FLOAT_EQ(sampleAt(cloud, 1).values[0], (0.25f + 0.75f + 3.0f) / 1.5f);
    // Vertex 2 had no sample: zeros, not NaN.
    EXPECT_EQ(sampleAt(cloud, 2).values[0], 0.0f);
    EXPECT_EQ(sampleAt(cloud, 2).values[1], 0.0f);
    // The grid lies at z = 0 and the instance is moved by 2, so the export gives world positions.
    // The normal is a direction and is not shifted.
    EXPECT_FLOAT_EQ(sampleAt(cloud, 0).position.z, 2.0f);
    EXPECT_FLOAT_EQ(sampleAt(cloud, 0).normal.z, 1.0f);
    // The host vertex without a row keeps its place in the cloud, with its index and zeros
    // elsewhere; dropping it would shift host vertex numbers against sample numbers.
    const kx::FloatArrayPointSample& orphan = sampleAt(cloud, 5);
    EXPECT_EQ(orphan.index, 5);
    EXPECT_EQ(orphan.position.lengthSquared(), 0.0f);
    EXPECT_EQ(orphan.normal.lengthSquared(), 0.0f);
    EXPECT_EQ(orphan.values[0], 0.0f);

    kx::VertexSampleSet none({&instance}, true, 2, nullptr);
    EXPECT_FALSE(none.accumulateVertex({&instance, &first, 0}, a, one));
    kx::FloatArrayPointCloud unused(2);
    EXPECT_FALSE(none.exportTo(unused));
}

// In the first case the poll at 0.0 reports nothing and the four at 0.5 give one report each. The
// closing poll that finds the set done adds no report, so 1.0 does not appear. In the last case
// 0.02 is below the mark, 0.3 is reported and cancelled, and 0.6 is not reached.
TEST(BakeProgress, ReportsAtEachMarkAndCancelsOnlyThere) {
    struct Case {
        std::vector<float> fractions;
        int cancelAt;
        std::vector<float> reports;
        bool finished;
    };
    const std::vector<Case> cases{
        // A jump to 0.5 is reported on successive polls while the mark climbs.
        {{0.0f, 0.5f, 0.5f, 0.5f, 0.5f}, 0, {0.5f, 0.5f, 0.5f, 0.5f}, true},
        // Below the first mark nothing is reported or checked.
        {{0.01f, 0.04f}, 0, {}, true},
        // The cancel is read at the first report and ends the polling.
        {{0.02f, 0.3f, 0.6f}, 1, {0.3f}, false},
    };
    for (const Case& c : cases) {
        ScriptedSet set{c.fractions};
        CountingIO io;
        io.cancelAt = c.cancelAt;
        // An empty list gives the poller no threads to watch, so these cases can end only through
        // the script or the cancel.
        const std::vector<std::unique_ptr<kx::KXThread>> unwatched;
        EXPECT_EQ(kx::pollBakeProgress(set, io, 0.0f, unwatched), c.finished);
        EXPECT_EQ(io.reports, c.reports);
        EXPECT_EQ(io.checks, static_cast<int>(c.reports.size()));
        // An unfinished poll must also abort the set, since that is how workers learn to stop; a
        // finished one must leave it alone.
        EXPECT_EQ(set.aborted, !c.finished);
    }
    // Threads that have all stopped with work left (each ended by an error)
    // will take no more of it: the set is aborted and the bake fails rather
    // than being polled for ever.
    struct Stopped final : kx::KXThread {
        // The thread object is never started here, so to the poller it looks like one that has
        // already stopped.
        Stopped() : kx::KXThread(nullptr) {}
        void run() override {}
    };
    // The script would end with true after four polls, so the false result below can come only
    // from noticing the stopped thread. The zero fractions keep reports, and with them cancel
    // checks, out of the way.
    ScriptedSet left{{0.0f, 0.0f, 0.0f, 0.0f}};
    CountingIO io;
    std::vector<std::unique_ptr<Stopped>> stopped;
    stopped.push_back(std::make_unique<Stopped>());
    EXPECT_FALSE(kx::pollBakeProgress(left, io, 0.0f, stopped));
    EXPECT_TRUE(left.aborted);
    EXPECT_TRUE(io.reports.empty());
    // A request for 0 threads still yields one worker.
    EXPECT_EQ(kx::bakeThreadCount(0u), 1);
    EXPECT_EQ(kx::bakeThreadCount(3u), 3);
}

// Threads taking items in rounds: a round ends only when every item of it
// is finished and none of the next has started, whatever the thread count
// and however long the items take.
TEST(BakeRounds, EachRoundEndsAfterAllItsItemsAndBeforeTheNext) {
    // Notes how many items were finished at the moment a round closes. A round closed too early
    // would record too low a number, and one closed after the next had begun could record too high
    // a number. The vector has no lock: rounds must be closed one at a time, and it is read after
    // the joins.
    class RoundRecorder final : public kx::VertexBakeOperator {
    public:
        explicit RoundRecorder(const std::atomic<int>& finished) : finished(finished) {}
        void endRound() override { seen.push_back(finished.load()); }
        void operate(kx::ShaderContext&, kx::Color*, void*) override {}
        const std::atomic<int>& finished;
        std::vector<int> seen;
    };
    constexpr int kRound = static_cast<int>(kx::BakeRounds::kItems);
    struct Case {
        int threads;
        int items;
    };
    // 2.5 rounds, exactly two rounds, fewer items than threads.
    for (const Case& c : {Case{3, 2 * kRound + kRound / 2}, Case{4, 2 * kRound}, Case{kRound + 3, 2}}) {
        SCOPED_TRACE(c.threads);
        std::atomic<int> next{0};
        std::atomic<int> finished{0};
        // Keeps a reference to `finished`, which therefore has to be declared before it.
        RoundRecorder recorder(finished);
        kx::BakeRounds rounds(c.threads, recorder);
        std::vector<std::thread> threads;
        for (int t = 0; t < c.threads; ++t) {
            threads.emplace_back([&, t] {
                while (rounds.enter()) {
                    // Taking a number at or past the end means that no items are left. The thread
                    // says so through finished() and goes back to enter(), which is what ends the
                    // loop, so threads still inside a round are not left waiting for this one.
                    if (next.fetch_add(1) >= c.items) {
                        rounds.finished();
                        continue;
                    }
                    // Uneven item times, so threads reach the round's end apart.
                    std::this_thread::sleep_for(std::chrono::microseconds(50 * (t % 3)));
                    // Must come before this thread's next enter(): that call is how the round
                    // learns that the item is done, and by then the count has to include it.
                    finished.fetch_add(1);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(finished.load(), c.items);
        std::vector<int> expected;
        // Only full rounds are expected to call endRound. 2.5 rounds give {kRound, 2 * kRound},
        // exactly two rounds give the same, and a mere two items give an empty list.
        for (int k = 1; k * kRound <= c.items; ++k) expected.push_back(k * kRound);
        EXPECT_EQ(recorder.seen, expected);
    }
}

TEST(VertexBakeThread, TriangleSampleCounts) {
    struct Case {
        float area;
        float largest;
        int minSamples;
        int maxSamples;
        int step;
        int32_t count;
    };
    // A positive step sets the density: area / step^2, so 100 / 4 = 25 before the cap of 8. With
    // step 0 the count is the most samples scaled by area / largest, as in 8 * 2 / 8 = 2. The last
    // row has a largest area of 0, where that ratio has no value and the least count is used.
    const Case cases[] = {
        {10.0f, 10.0f, 1, 8, 2, 2},  // floor(10 / 4)
        {10.0f, 10.0f, 3, 8, 2, 3},  // raised to the least
        {100.0f, 100.0f, 1, 8, 2, 8}, // capped at the most
        {10.0f, 10.0f, 9, 8, 2, 9},  // the least wins over the most
        {8.0f, 8.0f, 2, 8, 0, 8},    // the largest triangle gets the most
        {2.0f, 8.0f, 1, 8, 0, 2},    // a quarter of it: ceil(8 / 4)
        {0.5f, 8.0f, 2, 8, 0, 2},    // at least the least
        {0.0f, 0.0f, 2, 8, 0, 2},    // only degenerate triangles
    };
    for (const Case& c : cases)
        EXPECT_EQ(kx::VertexBakeThread::triangleSampleCount(c.area, c.largest, c.minSamples, c.maxSamples, c.step),
                  c.count)
            << c.area << " " << c.step;
}

TEST(VertexBake, BakesTheLitTargetIntoEveryHostVertex) {
    VertexScene s;
    s.addTarget("target", {});
    kx::FloatArrayPointCloud cloud(4);
    ASSERT_EQ(s.bake(cloud), kx::kFrontEndDone);
    ASSERT_EQ(cloud.getSamples().size(), 83u); // 81 used, 1 unused, 1 host vertex without a row
    // The grid has 9 vertices a side, so 4 * 9 + 4 = 40 is the middle one, at the origin.
    const kx::FloatArrayPointSample& centre = sampleAt(cloud, 40);
    EXPECT_GT(centre.values[0], 0.05f);
    EXPECT_FLOAT_EQ(centre.values[3], 1.0f);
    // Grey albedo: each channel is half of the light, the same everywhere up
    // to the light's falloff.
    EXPECT_NEAR(centre.values[0], centre.values[1], 1e-6f);
    for (size_t i = 0; i < 81; ++i) {
        // Host vertex and list vertex numbers agree in makeGrid, so the sample index can be
        // checked against the loop counter.
        EXPECT_EQ(sampleAt(cloud, i).index, static_cast<int32_t>(i));
        EXPECT_GT(sampleAt(cloud, i).values[0], 0.0f) << i;
    }
    EXPECT_EQ(sampleAt(cloud, 81).values[0], 0.0f); // no triangle uses it
    EXPECT_EQ(s.io.getLabels().back(), "Vertex Transfer");
}

TEST(VertexBake, TransferBakesTheSourceOntoTheTargetVertices) {
    VertexScene own;
    own.addTarget("target", {});
    // The baseline: the grey target shaded by itself under the same light, against which both the
    // transfer and the misses are measured.
    kx::FloatArrayPointCloud plain(4);
    ASSERT_EQ(own.bake(plain), kx::kFrontEndDone);

    VertexScene s;
    s.addTarget("target", {"source"});
    // The source floats 0.5 above the target, so a range of 1.0 reaches it, and the 0.1 used
    // further down does not.
    s.transferSettings.frontRange.set(1.0f);
    s.transferSettings.backRange.set(1.0f);
    kx::FloatArrayPointCloud cloud(4);
    ASSERT_EQ(s.bake(cloud), kx::kFrontEndDone);
    EXPECT_EQ(s.frontEnd->getExcludedTargets(), kx::CompleteGrid::NameSet{"target"});
    ASSERT_EQ(cloud.getSamples().size(), plain.getSamples().size());
    // The white source under the same light: twice the grey target.
    for (size_t i = 0; i < 81; ++i)
        EXPECT_NEAR(sampleAt(cloud, i).values[0], 2.0f * sampleAt(plain, i).values[0], 1e-5f) << i;
    // The vertices keep the target's positions.
    EXPECT_FLOAT_EQ(sampleAt(cloud, 40).position.z, 0.0f);

    // Out of range, the mismatch mode chooses the target itself or the
    // background (black by default).
    for (const kx::SurfTransMismatchMode mode : {kx::SurfTransMismatchTarget, kx::SurfTransMismatchBackground}) {
        // Each mode gets a fresh scene, so no settings or front end state carry over from the
        // transfer above.
        VertexScene far;
        far.addTarget("target", {"source"});
        far.transferSettings.frontRange.set(0.1f);
        far.transferSettings.backRange.set(0.1f);
        far.transferSettings.mismatchMode.set(mode);
        kx::FloatArrayPointCloud missed(4);
        ASSERT_EQ(far.bake(missed), kx::kFrontEndDone);
        // A miss in target mode must equal the baseline at the centre vertex, while background
        // mode gives 0.
        const float expected = mode == kx::SurfTransMismatchTarget ? sampleAt(plain, 40).values[0] : 0.0f;
        EXPECT_FLOAT_EQ(sampleAt(missed, 40).values[0], expected) << mode;
    }
}

TEST(VertexBake, ResultsDoNotDependOnTheThreadCount) {
    for (const kx::VertexSamplingType type : {kx::VertexSamplingPerVertex, kx::VertexSamplingTriangleSubdiv}) {
        std::vector<std::vector<float>> results;
        // The results are stored in this order: index 0 for one thread, 1 for four, 2 for a
        // setting of 0. The single-threaded bake is the reference for the other two.
        for (const unsigned threads : {1u, 4u, 0u}) {
            VertexScene s;
            s.addTarget("target", {});
            s.vertexSettings.vertexBakeSamplingOptions.Type.set(type);
            s.frameSettings.renderThreads.set(threads);
            kx::FloatArrayPointCloud cloud(4);
            ASSERT_EQ(s.bake(cloud), kx::kFrontEndDone);
            // Flattens the cloud to four floats per sample, in sample order, so that runs can be
            // compared float by float. With 83 samples that is 332 values.
            std::vector<float> values;
            for (size_t i = 0; i < cloud.getSamples().size(); ++i)
                values.insert(values.end(), sampleAt(cloud, i).values, sampleAt(cloud, i).values + 4);
            results.push_back(values);
        }
        ASSERT_EQ(results[0].size(), results[1].size());
        for (size_t k = 0; k < results[0].size(); ++k) {
            // Per vertex each row is one sample; spread over triangles only
            // the order of the sums may differ.
            const float tolerance = type == kx::VertexSamplingPerVertex ? 0.0f : 1e-5f;
            EXPECT_NEAR(results[0][k], results[1][k], tolerance) << k;
            EXPECT_NEAR(results[0][k], results[2][k], tolerance) << k;
        }
    }
}

TEST(VertexBake, RefusesARequestWithoutTargets) {
    struct Case {
        bool withTexture;
        bool withOutput;
        const char* message;
    };
    const Case cases[] = {
        {false, true, "No shapes to bake, aborting baking"},
        {true, false, "No output specified, aborting baking"},
    };
    for (const Case& c : cases) {
        VertexScene s(c.withOutput);
        if (c.withTexture) s.addTarget("target", {});
        kx::FloatArrayPointCloud cloud(4);
        // Starts as done, so the error checked below must come from the bake itself.
        kx::FrontEndStatus status = kx::kFrontEndDone;
        const std::string text = testsupport::captureOutput([&] { status = s.bake(cloud); });
        EXPECT_EQ(status, kx::kFrontEndError);
        // Exactly one occurrence: the refusal has to be printed, and not repeated by a later
        // stage.
        EXPECT_EQ(testsupport::countOf(text, c.message), 1) << c.message;
    }
}

TEST(VertexFilter, SmoothsAcrossNeighboursWithAgreeingNormals) {
    fetest::DiffuseShader grey(kx::Color(0.5f, 0.5f, 0.5f, 1.0f));
    kx::MaterialInterface material("grey", &grey, nullptr, nullptr);
    std::unique_ptr<kx::Shape> shape = makeGrid("grid", 4, 1.0f, 0.0f, &material);
    kx::Instance instance("grid", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
    // Setting all weights to 1 makes a stored sum equal to its normalised value, so the checks can
    // read `values` directly. The returned pointer refers to storage inside the set and is good
    // only while that set lives.
    const auto fill = [&](kx::VertexSampleSet& set) {
        kx::VertexAccumulator& a = *set.findAccumulator(&instance);
        // A spike at the centre vertex (12), 0 elsewhere.
        for (uint64_t i = 0; i < a.vertexCount; ++i) a.weights[i] = 1.0f;
        a.values[12] = 1.0f;
        return &a;
    };
    struct Case {
        float size;
        float shape;
        float normalDev;
        bool spreads;
    };
    const Case cases[] = {
        {0.2f, 1.1f, 6.0f, true},   // neighbours 0.5 away, radius 0.57
        {0.0f, 1.1f, 6.0f, false},  // no neighbour at all: the row is kept
        {0.2f, 0.0f, 6.0f, false},  // no usable shape: unfiltered
    };
    for (const Case& c : cases) {
        // The filter changes the rows in place, so each case starts from a new set with the spike
        // put back.
        kx::VertexSampleSet set({&instance}, false, 1, nullptr);
        kx::VertexAccumulator* a = fill(set);
        kx::filterVertexAccumulator(*a, c.size, c.shape, c.normalDev);
        if (c.spreads) {
            // The 5 x 5 grid has a spacing of 0.5, so vertex 11 is the spike's left neighbour and
            // lies within the radius. Vertex 0 is about 1.41 away and must stay at 0. The spike
            // loses height but remains the highest.
            EXPECT_GT(a->values[11], 0.0f);
            EXPECT_LT(a->values[12], 1.0f);
            EXPECT_GT(a->values[12], a->values[11]);
            EXPECT_EQ(a->values[0], 0.0f); // a corner is too far
        } else {
            EXPECT_EQ(a->values[12], 1.0f) << c.size << " " << c.shape;
            EXPECT_EQ(a->values[11], 0.0f);
        }
    }

    // A neighbour whose normal turns by more than the limit is not taken.
    kx::VertexFilterQuery query;
    query.normal = V3(0, 0, 1);
    // Six degrees in radians, about 0.105. The tilted normal added below is 45 degrees off and
    // falls well outside it.
    query.normalLimit = 6.0f * 3.1415927f / 180.0f;
    query.radiusSquared = 1.0f;
    query.shape = 1.1f;
    query.valueCount = 1;
    float row = 0.0f;
    query.row = &row;
    kx::FloatArrayPointCloud cloud(1);
    const float value = 1.0f;
    // Both points have the same position and value, so the normal alone decides which of them
    // counts.
    ASSERT_TRUE(cloud.addPoint(V3(0.5f, 0, 0), 0, vec3Normalized(V3(0, 1, 1)), &value));
    ASSERT_TRUE(cloud.addPoint(V3(0.5f, 0, 0), 1, V3(0, 0, 1), &value));
    query.addSample(sampleAt(cloud, 0));
    EXPECT_EQ(query.totalWeight, 0.0f);
    query.addSample(sampleAt(cloud, 1));
    // The weight falls linearly with distance: 1 - 0.5 / 1.1 is about 0.545 for a point 0.5 away.
    // As the value is 1, the row gathers exactly the weight.
    EXPECT_NEAR(query.totalWeight, 1.0f - 0.5f / 1.1f, 1e-6f);
    EXPECT_NEAR(row, query.totalWeight, 1e-6f);
}

TEST(VertexFilter, RunsAfterTheBakeOnEveryInstance) {
    VertexScene s;
    s.addTarget("target", {});
    s.vertexSettings.filter.set(true);
    s.vertexSettings.filterSize.set(0.1f);
    s.frameSettings.renderThreads.set(3u);
    kx::FloatArrayPointCloud cloud(4);
    ASSERT_EQ(s.bake(cloud), kx::kFrontEndDone);
    const std::vector<std::string> labels = s.io.getLabels();
    ASSERT_GE(labels.size(), 2u);
    // The order of the labels shows that filtering comes as a separate stage after the shading,
    // and the equal span counts below show that every progress span begun was also ended.
    EXPECT_EQ(labels[labels.size() - 2], "Vertex Transfer");
    EXPECT_EQ(labels.back(), "Filtering Vertex Colors");
    EXPECT_GT(sampleAt(cloud, 40).values[0], 0.0f);
    EXPECT_EQ(s.io.spans.load(), s.io.ends.load());
}

namespace {

// Counts one primary ray on the shading thread's own counter per point and
// gives white; records begin and end.
class CountingOperator final : public kx::VertexBakeOperator {
public:
    // begin and end use plain ints while `points` is atomic: operate runs on several shading
    // threads at once, whereas begin and end are expected once per bake, outside that parallel
    // part.
    void begin() override { ++begins; }
    void end() override { ++ends; }
    void operate(kx::ShaderContext& context, kx::Color* out, void*) override {
        context.renderContext->getRayCounter().countRay(0);
        ++points;
        // `out` may be null, in which case the point is still counted but no colour is written.
        if (out) *out = kx::Color(1.0f, 1.0f, 1.0f, 1.0f);
    }
    std::atomic<int> points{0};
    int begins = 0;
    int ends = 0;
};

} // namespace

TEST(VertexBakeCommand, ThreadsShadeEverySampleAndMergeTheirCounters) {
    VertexScene s;
    const kx::Instance* target = s.scene.findInstance("target");
    const kx::Instance* source = s.scene.findInstance("source");
    // The set hands out samples without accumulating, so the command needs no rows and the
    // operator's counters carry the whole result.
    kx::VertexSampleSet set({target, source}, true, 0, &s.vertexSettings.vertexBakeSamplingOptions);
    kx::VertexBakeSampleGenerator generator(s.vertexSettings, &s.registry);
    kx::FrameSettings frame;
    frame.renderThreads.set(4u);
    kx::NullRenderPass pass;
    kx::RenderContext context({.renderPass = &pass,
                               .lightManager = s.scene.getLightManager(),
                               .settings = &s.renderSettings,
                               .camera = s.scene.findCamera("persp"),
                               .frameSettings = &frame});
    CountingOperator counting;
    kx::VertexBakeCommand command(set, generator, counting, context, s.vertexSettings, &s.registry, "Baking",
                                  "Vertex Bake");
    fetest::TestIO io;
    ASSERT_TRUE(command.execute(io));
    // 81 used vertices of the target and 9 of the source, once each.
    EXPECT_EQ(counting.points.load(), 90);
    // operate counts on the context of its own thread. Finding all 90 rays on the context passed
    // to the command shows that the per-thread counters were added together, with none lost or
    // added twice.
    EXPECT_EQ(context.getRayCounter().getRayCount(0), 90u);
    EXPECT_EQ(counting.begins, 1);
    EXPECT_EQ(counting.ends, 1);
    EXPECT_EQ(io.spans.load(), 1);
    EXPECT_EQ(io.ends.load(), 1);
    context.getRayCounter().reset();

    // Nothing to bake: refused before any thread or progress span.
    kx::VertexSampleSet empty({}, true, 0, nullptr);
    kx::VertexBakeCommand idle(empty, generator, counting, context, s.vertexSettings, &s.registry, "Baking",
                               "Vertex Bake");
    // Starts true, so the false checked below must come from execute. The operator and `io` are
    // the ones already used, and their counts staying at 1 shows that the refusal came before
    // begin and before any span.
    bool result = true;
    const std::string text = testsupport::captureOutput([&] { result = idle.execute(io); });
    EXPECT_FALSE(result);
    EXPECT_EQ(testsupport::countOf(text, "No instances to bake, aborting"), 1);
    EXPECT_EQ(counting.begins, 1);
    EXPECT_EQ(io.spans.load(), 1);
}
