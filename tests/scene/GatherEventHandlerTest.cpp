/*
 * Exercises the registry that collects gather contributions from callbacks and passes render
 * events to listeners. Gather callbacks are either global or tied to a surface shader name, which
 * the handler finds through the hit's material; event callbacks are kept per event kind. The fakes
 * record each call, so the tests can check sums and call counts as well as which callbacks stayed
 * silent. Callbacks are registered by address and outlive the calls that use them.
 */
#include "scene/motion/GatherEventHandler.h"

#include "raytrace/hit/Intersection.h"
#include "shading/interfaces/DummySurfaceShader.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/ShadingSampleInterface.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace {

using V3 = kx::Vec3<float>;

// The handler only passes the context through, so the tests hand it an
// address that no callback dereferences.
struct OpaqueContext {
    alignas(std::max_align_t) unsigned char bytes[64] = {};
    // The address alone serves as identity, to check that a callback receives the very context the
    // caller passed.
    kx::ShaderContext& get() { return *reinterpret_cast<kx::ShaderContext*>(bytes); }
};

// Answers a fixed vector, remembering what it was called with. It writes
// rather than adds, as a careless integrator might.
class FixedGather : public kx::GatherEventHandler::GatherCallback {
public:
    explicit FixedGather(V3 answer) : answer(answer) {}
    void gather(kx::ShaderContext& context, V3* out) override {
        // The call is recorded before the null check, so calls without an output vector count too.
        contexts.push_back(&context);
        outs.push_back(out);
        if (out) *out = answer;
    }
    V3 answer;
    std::vector<kx::ShaderContext*> contexts;
    // Kept for comparing addresses only: a vector the handler supplied may no longer exist once
    // the call has returned.
    std::vector<V3*> outs;
};

// Appends (name, kind) to a shared log for every event.
class LoggingEvents : public kx::GatherEventHandler::EventCallback {
public:
    LoggingEvents(std::string name, std::vector<std::string>& log) : name(std::move(name)), log(log) {}
    // Kinds are logged as numbers, for example "cache:0", which ties the expected logs to the
    // values of the event constants.
    void onEvent(int kind) override { log.push_back(name + ":" + std::to_string(kind)); }
    std::string name;
    std::vector<std::string>& log;
};

// A hit whose material has a surface shader of the given name.
struct ShadedHit {
    explicit ShadedHit(const std::string& shaderName)
        : surface(shaderName, std::make_unique<kx::ShadingSampleInterface>()),
          material("mat", &surface, nullptr, nullptr) {
        // The hit points into this object, so a copy would still refer to the material of the
        // original. The surface is declared before the material because the material takes its
        // address.
        hit.material = &material;
    }
    kx::DummySurfaceShader surface;
    kx::MaterialInterface material;
    kx::Intersection hit;
};

TEST(GatherEventHandler, GatherAddsEveryGlobalContributionToTheCallersVector) {
    OpaqueContext context;
    kx::GatherEventHandler handler;
    V3 out(1, 1, 1);
    handler.gather(context.get(), nullptr, &out);
    EXPECT_EQ(out, V3(1, 1, 1)) << "no callbacks: unchanged";
    EXPECT_FALSE(handler.hasGatherCallbacks);

    FixedGather a(V3(1, 0, 0));
    FixedGather b(V3(0, 2, 0));
    handler.addGatherCallback(&a);
    handler.addGatherCallback(&b);
    // Registering the same callback again has no effect: the count stays at 2, and the sum would
    // otherwise be (3, 3, 1).
    handler.addGatherCallback(&a);
    EXPECT_TRUE(handler.hasGatherCallbacks);
    EXPECT_EQ(handler.getGatherCallbackCount(), 2u);
    handler.gather(context.get(), nullptr, &out);
    // (1,1,1) + (1,0,0) + (0,2,0). The fakes overwrite their output, so handing them the caller's
    // vector directly would lose the initial ones.
    EXPECT_EQ(out, V3(2, 3, 1));
    ASSERT_EQ(a.contexts.size(), 1u);
    EXPECT_EQ(a.contexts[0], &context.get());
    EXPECT_NE(a.outs[0], &out) << "each callback answers into its own vector";

    // Without an out vector every callback still runs, and gets null.
    handler.gather(context.get(), nullptr, nullptr);
    ASSERT_EQ(a.outs.size(), 2u);
    EXPECT_EQ(a.outs[1], nullptr);
    EXPECT_EQ(b.outs[1], nullptr);
}

TEST(GatherEventHandler, NamedCallbackAnswersOnlyForItsSurfaceShaderAfterTheGlobals) {
    OpaqueContext context;
    kx::GatherEventHandler handler;
    FixedGather global(V3(1, 0, 0));
    FixedGather first(V3(0, 0, 5));
    FixedGather second(V3(0, 0, 3));
    handler.addGatherCallback(&global);
    handler.addObjectGatherCallback(&first, "occlusionSampler1");
    // A name holds one callback, and the later registration wins. If both ran, the result below
    // would be (1, 0, 8).
    handler.addObjectGatherCallback(&second, "occlusionSampler1");
    EXPECT_EQ(handler.getNamedGatherCallbackCount(), 1u);

    ShadedHit matching("occlusionSampler1");
    V3 out;
    handler.gather(context.get(), &matching.hit, &out);
    EXPECT_EQ(out, V3(1, 0, 3)) << "the second registration replaced the first";
    EXPECT_TRUE(first.outs.empty());
    ASSERT_EQ(second.outs.size(), 1u);

    ShadedHit otherCase("OcclusionSampler1");
    out = V3();
    handler.gather(context.get(), &otherCase.hit, &out);
    EXPECT_EQ(out, V3(1, 0, 0)) << "names compare exactly";

    // Hits without a name to look up ask only the global callbacks.
    ShadedHit shaderless("unused");
    shaderless.material.surface = nullptr;
    kx::Intersection noMaterial;
    // Each hit breaks the chain to the name at a different link: a material without surface, a hit
    // without material, and no hit at all.
    const kx::Intersection* hits[] = {&shaderless.hit, &noMaterial, nullptr};
    for (const kx::Intersection* hit : hits) {
        out = V3();
        handler.gather(context.get(), hit, &out);
        EXPECT_EQ(out, V3(1, 0, 0));
    }
    // Still the single call from the matching hit, so none of the later lookups reached the named
    // callback.
    EXPECT_EQ(second.outs.size(), 1u);
}

TEST(GatherEventHandler, EitherRegistrationSetsTheFlagAndMergingMakesNamedGlobal) {
    FixedGather callback(V3(0, 1, 0));
    kx::GatherEventHandler named;
    named.addObjectGatherCallback(&callback, "shader");
    EXPECT_TRUE(named.hasGatherCallbacks);
    EXPECT_EQ(named.getGatherCallbackCount(), 0u);

    kx::GatherEventHandler merging;
    // The flag is set before registering because it decides where the callback is stored. Merged
    // callbacks lose their name and answer even for a null hit, as the gather below shows.
    merging.mergeNamedCallbacks = true;
    merging.addObjectGatherCallback(&callback, "shader");
    EXPECT_TRUE(merging.hasGatherCallbacks);
    EXPECT_EQ(merging.getGatherCallbackCount(), 1u);
    EXPECT_EQ(merging.getNamedGatherCallbackCount(), 0u);
    OpaqueContext context;
    V3 out;
    merging.gather(context.get(), nullptr, &out);
    EXPECT_EQ(out, V3(0, 1, 0));
}

TEST(GatherEventHandler, EventsReachTheCallbacksOfTheirKindOnce) {
    std::vector<std::string> log;
    LoggingEvents cache("cache", log);
    LoggingEvents prepass("prepass", log);
    kx::GatherEventHandler handler;
    ASSERT_TRUE(handler.addEventCallback(&cache, kx::GatherEventHandler::kJobSetup));
    ASSERT_TRUE(handler.addEventCallback(&cache, kx::GatherEventHandler::kJobTeardown));
    // A repeated registration for the same kind must not produce a second "cache:0" in the log.
    ASSERT_TRUE(handler.addEventCallback(&cache, kx::GatherEventHandler::kJobSetup));
    ASSERT_TRUE(handler.addEventCallback(&prepass, kx::GatherEventHandler::kPrepassStart));
    EXPECT_FALSE(handler.hasGatherCallbacks) << "event callbacks are not gather callbacks";

    // Kinds without a listener also return true; the result tells whether the kind is valid, not
    // whether anybody was called.
    for (int kind = 0; kind < kx::GatherEventHandler::kEventKindCount; ++kind) EXPECT_TRUE(handler.fireEvent(kind));
    EXPECT_EQ(log, (std::vector<std::string>{"cache:0", "cache:1", "prepass:2"}));

    // Several callbacks of one kind are called in address order.
    log.clear();
    // Elements of one array have a defined address order, which separate variables would not have.
    // Registering the higher one first shows that registration order plays no part.
    LoggingEvents pair[2] = {{"low", log}, {"high", log}};
    ASSERT_TRUE(handler.addEventCallback(&pair[1], kx::GatherEventHandler::kLayerEnd));
    ASSERT_TRUE(handler.addEventCallback(&pair[0], kx::GatherEventHandler::kLayerEnd));
    EXPECT_TRUE(handler.fireEvent(kx::GatherEventHandler::kLayerEnd));
    EXPECT_EQ(log, (std::vector<std::string>{"low:6", "high:6"}));
}

TEST(GatherEventHandler, EventKindsOutsideTheTableAreRefused) {
    std::vector<std::string> log;
    LoggingEvents callback("cb", log);
    kx::GatherEventHandler handler;
    // -1 and 7 are the nearest values on either side of the valid range 0 to 6.
    for (const int kind : {-1, 7, 1000}) {
        // Capturing starts before both calls, since each refusal prints its own line and the
        // expected text holds the two in call order.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(handler.addEventCallback(&callback, kind));
        EXPECT_FALSE(handler.fireEvent(kind));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "[ERROR]    Gather event kind " + std::to_string(kind) +
                      " is out of range (0 to 6), registration ignored\n"
                      "[ERROR]    Gather event kind " +
                      std::to_string(kind) + " is out of range (0 to 6), event ignored\n");
    }
    // Firing the valid kinds afterwards would reveal a refused callback that had been stored under
    // some other kind.
    for (int kind = 0; kind < kx::GatherEventHandler::kEventKindCount; ++kind) EXPECT_TRUE(handler.fireEvent(kind));
    EXPECT_TRUE(log.empty()) << "a refused registration registers nothing";
}

} // namespace
