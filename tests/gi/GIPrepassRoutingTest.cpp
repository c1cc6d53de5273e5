#include "gi/GlobalIlluminationHandler.h"

#include "core/Log.h"
#include "frame/Frame.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "gi/OcclusionPrepass.h"
#include "GITestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using gitest::GIFixture;
using gitest::PassWishes;
using gitest::V3;
using kx::GlobalIlluminationHandler;

// Turns a missing command into the text "null", so that an expected list can also state which
// numbers must yield nothing.
template <class C>
std::string nameOf(const std::unique_ptr<C>& command) {
    return command ? command->getName() : "null";
}

// Keeps the order and length of the input; a null entry shows up as "null" instead of being
// dropped.
template <class C>
std::vector<std::string> namesOf(const std::vector<std::unique_ptr<C>>& commands) {
    std::vector<std::string> names;
    for (const auto& command : commands) names.push_back(nameOf(command));
    return names;
}

// A pending adaptive-occlusion prepass of `handler`, registered for the
// life of the object.
class TestOcclusionPrepass : public kx::OcclusionPrepassInterface {
public:
    // Hands the handler a raw pointer to this object, so the handler must outlive it. In the tests
    // the object is a local and the handler belongs to the fixture, which gives that order.
    explicit TestOcclusionPrepass(kx::GlobalIlluminationHandler& handler) : handler(handler) {
        handler.setOcclusionPrepass(this);
    }
    // Unregisters before the object goes away; otherwise the handler would keep a dangling pointer
    // and could ask it for commands.
    ~TestOcclusionPrepass() override { handler.setOcclusionPrepass(nullptr); }
    kx::GlobalIlluminationHandler& handler;

    // The frame form returns a FrameCommand, which is executed on a frame, while the vertex and
    // point cloud forms return plain commands. Each gets its own name so that a request routed to
    // the wrong kind shows up in the comparison.
    std::unique_ptr<kx::FrameCommand> createOcclusionFramePrepassCommand(kx::RenderContext&, const kx::Scene&,
                                                                         kx::GatherEventHandler*,
                                                                         kx::IntersectionExtraDataHandler*,
                                                                         kx::SampleGenerator*) override {
        return std::make_unique<gitest::TestFrameCommand>("occlusion frame");
    }
    std::unique_ptr<kx::CommandInterface>
    createOcclusionVertexPrepassCommand(kx::RenderContext&, const kx::Scene&, kx::GatherEventHandler*,
                                        kx::IntersectionExtraDataHandler*, kx::VertexSampleSet*,
                                        kx::VertexSampleGenerator*, const kx::VertexBakeSettingsBase*) override {
        return std::make_unique<gitest::TestCommand>("occlusion vertex");
    }
    std::unique_ptr<kx::CommandInterface>
    createOcclusionPointCloudPrepassCommand(kx::RenderContext&, const kx::Scene&, kx::GatherEventHandler*,
                                            kx::IntersectionExtraDataHandler*, kx::PointCloudBakeSampleSet*,
                                            const kx::PointCloudBakeSettingsBase*,
                                            const kx::VertexBakeSettingsBase*) override {
        return std::make_unique<gitest::TestCommand>("occlusion point cloud");
    }
};

// Swallows labels and progress so that commands can be executed without a front-end.
class NullIO : public kx::RenderIOInterface {
public:
    void setLabel(const std::string&) override {}
    void beginProgress() override {}
    void endProgress() override {}
    void setProgress(float) override {}
};

// Caustics (photons only), a path-tracer secondary that wants every prepass
// and a finalize, and a final-gather primary that wants frame prepasses.
class RoutingFixture : public GIFixture {
protected:
    RoutingFixture() {
        settings.enableGI.set(true);
        settings.enableCaustics.set(true);
        // The flags of PassWishes start with photon, then the vertex and point cloud pair, then
        // frame, and end with the need for a finalize. The keys are the names the integrators are
        // made under, and a test may still edit an entry before it makes the handler.
        factory.wishes["CausticsPhotonMap"] = PassWishes{true, false, false, false, false};
        factory.wishes["PathTracer"] = PassWishes{false, true, true, true, true};
        factory.wishes["FinalGather"] = PassWishes{false, false, false, true, false};
    }

    // Every count, and the names of the prepass and finalize commands of
    // numbers 0 to `last`, per kind.
    struct Routing {
        int photon, vertex, pointCloud, frame;
        std::vector<std::string> photonPasses, vertexPasses, pointCloudPasses, framePasses;
        std::vector<std::string> photonFinal, vertexFinal, pointCloudFinal, frameFinal;
        // Under the names the vertex-bake and point-cloud-bake front-ends ask by.
        std::vector<std::string> vertexBakeFinal, pointCloudBakeFinal;
    };
    // Needs makeHandler() to have run. Passing a `last` beyond the highest count is deliberate:
    // the surplus numbers must come back as "null" and not repeat or fail.
    Routing route(int last) {
        GlobalIlluminationHandler& h = *handler;
        // Aggregate initialisation follows the declaration order of Routing: four counts, then ten
        // empty lists. A new member has to be added in the matching place here.
        Routing r{h.getPhotonPassCount(), h.getVertexPrepassCount(), h.getPointCloudPrepassCount(),
                  h.getFramePrepassCount(), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
        for (int i = 0; i <= last; ++i) {
            r.photonPasses.push_back(nameOf(h.createPhotonPassCommand(i, *renderContext, nullptr)));
            r.vertexPasses.push_back(
                nameOf(h.createVertexPrepassCommand(i, *renderContext, nullptr, nullptr, nullptr, nullptr)));
            r.pointCloudPasses.push_back(
                nameOf(h.createPointCloudPrepassCommand(i, *renderContext, nullptr, nullptr, nullptr, nullptr)));
            r.framePasses.push_back(nameOf(h.createFramePrepassCommand(i, *renderContext, nullptr, nullptr)));
            r.photonFinal.push_back(nameOf(h.createPhotonFinalizeCommand(i, *renderContext)));
            r.vertexFinal.push_back(nameOf(h.createVertexFinalizeCommand(i, *renderContext)));
            r.pointCloudFinal.push_back(nameOf(h.createPointCloudFinalizeCommand(i, *renderContext)));
            r.frameFinal.push_back(nameOf(h.createFrameFinalizeCommand(i, *renderContext)));
            r.vertexBakeFinal.push_back(nameOf(h.createVertexPrepassFinalizeCommand(i, *renderContext)));
            r.pointCloudBakeFinal.push_back(nameOf(h.createPrepassFinalizeCommand(i, *renderContext)));
        }
        return r;
    }

    using Names = std::vector<std::string>;
};

TEST_F(RoutingFixture, PassesAreNumberedCausticsSecondaryPrimary) {
    (void)makeHandler();
    // Numbers 0 to 3 go one past the largest count in this suite, which is three frame prepasses
    // with occlusion pending, so every list ends in at least one "null".
    const Routing r = route(3);
    EXPECT_EQ(r.photon, 1);
    EXPECT_EQ(r.vertex, 1);
    EXPECT_EQ(r.pointCloud, 1);
    EXPECT_EQ(r.frame, 2);
    EXPECT_EQ(r.photonPasses, (Names{"CausticsPhotonMap photon", "null", "null", "null"}));
    EXPECT_EQ(r.vertexPasses, (Names{"PathTracer vertex", "null", "null", "null"}));
    EXPECT_EQ(r.pointCloudPasses, (Names{"PathTracer point cloud", "null", "null", "null"}));
    // The caustics map wants no frame prepass, so the path tracer is 0.
    EXPECT_EQ(r.framePasses, (Names{"PathTracer frame", "FinalGather frame", "null", "null"}));
    // Only entries that need a finalize get one.
    EXPECT_EQ(r.photonFinal, (Names{"null", "null", "null", "null"}));
    EXPECT_EQ(r.vertexFinal, (Names{"PathTracer finalize", "null", "null", "null"}));
    // Finalizes share the numbering of the prepasses of their kind. Frame number 1 is the final
    // gather, which needs no finalize, so it gives "null" and the list is not closed up.
    EXPECT_EQ(r.frameFinal, (Names{"PathTracer finalize", "null", "null", "null"}));
    EXPECT_EQ(r.vertexBakeFinal, (Names{"PathTracer finalize", "null", "null", "null"}));
    EXPECT_EQ(r.pointCloudBakeFinal, (Names{"PathTracer finalize", "null", "null", "null"}));
    // A negative number is treated like one past the end.
    EXPECT_EQ(nameOf(handler->createFramePrepassCommand(-1, *renderContext, nullptr, nullptr)), "null");
}

TEST_F(RoutingFixture, PendingOcclusionPrepassComesLastWithoutFinalize) {
    (void)makeHandler();
    // Registered after the handler is made and before route() asks, which shows that the counts
    // take in a prepass that arrives late.
    TestOcclusionPrepass occlusion(*handler);
    const Routing r = route(3);
    EXPECT_EQ(r.photon, 1); // photon passes have no occlusion counterpart
    EXPECT_EQ(r.vertex, 2);
    EXPECT_EQ(r.pointCloud, 2);
    EXPECT_EQ(r.frame, 3);
    EXPECT_EQ(r.photonPasses, (Names{"CausticsPhotonMap photon", "null", "null", "null"}));
    // The occlusion prepass takes the first number after the integrators of its kind: 1 here, as
    // the path tracer alone wants vertex passes, but 2 for frames.
    EXPECT_EQ(r.vertexPasses, (Names{"PathTracer vertex", "occlusion vertex", "null", "null"}));
    EXPECT_EQ(r.pointCloudPasses, (Names{"PathTracer point cloud", "occlusion point cloud", "null", "null"}));
    EXPECT_EQ(r.framePasses, (Names{"PathTracer frame", "FinalGather frame", "occlusion frame", "null"}));
    EXPECT_EQ(r.frameFinal, (Names{"PathTracer finalize", "null", "null", "null"}));
}

TEST_F(RoutingFixture, OneObjectForBothRolesIsAskedOnce) {
    // The primary role now names the path tracer as well, which already serves as the secondary.
    // Both roles share one object, so the frame count is 1 and not 2.
    settings.primaryIntegrator.set(kx::LightIntegratorPathTracer);
    (void)makeHandler();
    const Routing r = route(1);
    EXPECT_EQ(r.frame, 1);
    EXPECT_EQ(r.framePasses, (Names{"PathTracer frame", "null"}));
    std::vector<std::unique_ptr<kx::FrameCommand>> frames;
    handler->appendFramePrepassCommands(*renderContext, nullptr, nullptr, frames);
    // The last entry is the batch's own finalize, which is named after the pass kind and not after
    // an integrator.
    EXPECT_EQ(namesOf(frames), (Names{"PathTracer frame", "Finalize GI (Frame)"}));
}

TEST_F(RoutingFixture, WithGIAndCausticsOffThereIsNothingToRun) {
    settings.enableGI.set(false);
    settings.enableCaustics.set(false);
    (void)makeHandler();
    const Routing r = route(1);
    // One sum covers all four counts, since a count does not go below 0.
    EXPECT_EQ(r.photon + r.vertex + r.pointCloud + r.frame, 0);
    for (const Names* names : {&r.photonPasses, &r.vertexPasses, &r.pointCloudPasses, &r.framePasses, &r.photonFinal,
                               &r.vertexFinal, &r.pointCloudFinal, &r.frameFinal})
        EXPECT_EQ(*names, (Names{"null", "null"}));
    std::vector<std::unique_ptr<kx::CommandInterface>> photons;
    handler->createPhotonCommands(*renderContext, nullptr, photons);
    EXPECT_TRUE(photons.empty());

    // Occlusion does not depend on GI or caustics being enabled. With no integrator ahead of it,
    // it takes number 0, and that number still has no finalize.
    TestOcclusionPrepass occlusion(*handler);
    EXPECT_EQ(handler->getFramePrepassCount(), 1);
    EXPECT_EQ(nameOf(handler->createFramePrepassCommand(0, *renderContext, nullptr, nullptr)), "occlusion frame");
    EXPECT_EQ(nameOf(handler->createFrameFinalizeCommand(0, *renderContext)), "null");
}

TEST_F(RoutingFixture, PhotonCommandsFollowTheEntryOrder) {
    // Edited before makeHandler() so that the integrators are created with the photon wish in
    // place.
    factory.wishes["PathTracer"].photon = true;
    factory.wishes["FinalGather"].photon = true;
    (void)makeHandler();
    std::vector<std::unique_ptr<kx::CommandInterface>> photons;
    handler->createPhotonCommands(*renderContext, nullptr, photons);
    EXPECT_EQ(namesOf(photons), (Names{"CausticsPhotonMap photon", "PathTracer photon", "FinalGather photon"}));
    EXPECT_EQ(handler->getPhotonPassCount(), 3);
    // With three photon passes, number 2 is the final gather: the numbered calls and the batch
    // call agree on the order.
    EXPECT_EQ(nameOf(handler->createPhotonPassCommand(2, *renderContext, nullptr)), "FinalGather photon");
}

TEST_F(RoutingFixture, BatchFormsEndWithOneFinalizeUntilTheReportIsPrinted) {
    (void)makeHandler();
    TestOcclusionPrepass occlusion(*handler);
    std::vector<std::unique_ptr<kx::FrameCommand>> frames;
    // All three batches are built before anything is executed. The report has not been printed at
    // that point, so each of them gets a finalize of its own.
    handler->appendFramePrepassCommands(*renderContext, nullptr, nullptr, frames);
    EXPECT_EQ(namesOf(frames), (Names{"PathTracer frame", "FinalGather frame", "occlusion frame", "Finalize GI (Frame)"}));
    std::vector<std::unique_ptr<kx::CommandInterface>> vertices;
    handler->appendVertexPrepassCommands(*renderContext, nullptr, nullptr, nullptr, nullptr, vertices);
    EXPECT_EQ(namesOf(vertices), (Names{"PathTracer vertex", "occlusion vertex", "Finalize GI (Vertex)"}));
    std::vector<std::unique_ptr<kx::CommandInterface>> points;
    handler->appendPointCloudPrepassCommands(*renderContext, nullptr, nullptr, nullptr, nullptr, points);
    EXPECT_EQ(namesOf(points),
              (Names{"PathTracer point cloud", "occlusion point cloud", "Finalize GI (Point Cloud)"}));
    // The cast gives the list a single element type: frame commands are held as FrameCommand
    // pointers, the other two as CommandInterface pointers.
    for (const auto* command : {static_cast<kx::CommandInterface*>(frames.back().get()), vertices.back().get(),
                                points.back().get()}) {
        EXPECT_EQ(command->getMessageType(), kx::BENCH) << command->getName();
        EXPECT_FALSE(command->isRunAnyway()) << command->getName();
    }

    // The first finalize prints the report; the others find it printed.
    NullIO io;
    // Runs the finalizes in a different order from the one they were built in, so whichever comes
    // first must print. The other two must still return true although they have nothing left to
    // report.
    std::string out = gitest::captureOutput([&] {
        EXPECT_TRUE(vertices.back()->execute(io));
        EXPECT_TRUE(points.back()->execute(io));
        kx::Frame frame(kx::Vec2<int>(1, 1));
        EXPECT_TRUE(frames.back()->execute(frame, {}, io));
    });
    // The output spans all three runs, so a count of 1 proves both that the line was printed and
    // that it was not repeated.
    EXPECT_EQ(gitest::countOf(out, "Using PathTracer for secondary GI light integration"), 1) << out;
    EXPECT_EQ(gitest::countOf(out, "Using FinalGather for primary GI light integration"), 1) << out;

    // Once the report is out, a new batch holds the same prepasses but no closing finalize. Code
    // that handles a batch therefore cannot assume that its last command is a finalize.
    std::vector<std::unique_ptr<kx::FrameCommand>> later;
    handler->appendFramePrepassCommands(*renderContext, nullptr, nullptr, later);
    EXPECT_EQ(namesOf(later), (Names{"PathTracer frame", "FinalGather frame", "occlusion frame"}));
}

TEST(CommandInterface, BaseExecuteReportsTheMissingOverride) {
    gitest::TestFrameCommand command("Frame Thing");
    NullIO io;
    // Starts as true so that the false checked below has to come from the call.
    bool result = true;
    // The cast reaches the base class's execute that takes just the IO object; a frame command is
    // normally run through the form that also takes a frame.
    const std::string out = gitest::captureOutput([&] { result = static_cast<kx::CommandInterface&>(command).execute(io); });
    EXPECT_FALSE(result);
    EXPECT_EQ(out, "::execute(RenderIOInterface& io) not implemented for Frame Thing\n");
}

} // namespace
