/*
 * Runs the spherical harmonics, polynomial texture map and directional occlusion passes against a
 * gather whose cell values the test chooses. A test sets cellValue or below on GridServices,
 * builds a pass and evaluates it on the fixture's hit. The two basis passes ask the services for
 * their gather while being created, the occlusion pass when it is evaluated, so the settings must
 * be in place by then. Basis passes leave their result in an extra-data slot, which bake reads
 * back, whereas directional occlusion answers through the colour argument.
 */
#include "shading/GatherPasses.h"

#include "config/FrameSettings.h"
#include "GraphFixtures.h"
#include "PassTestSupport.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraData.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "shading/LuaBakePass.h"
#include "shading/SphericalHarmonics.h"
#include "support/RingGather.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using graphtest::expectColor;
using passtest::PassHit;
using passtest::RecordingShader;
using V3 = kx::Vec3<float>;

constexpr float kPi = 3.14159265f;

using GridGather = passtest::RingGather;

// Remembers what the last gather was asked for and the frame it was given.
class GridServices final : public kx::GatherServicesInterface {
public:
    // Stores the request in mutable members, since the interface method is const. The gather also
    // receives lastFrame and reports its frame there, so the services must outlive the gathers
    // they hand out.
    std::unique_ptr<kx::HemisphereGatherInterface> createGather(int32_t distribution, float coneAngle,
                                                                uint32_t resolution, kx::MersenneTwister&,
                                                                GatherCellPool&) const override {
        lastDistribution = distribution;
        lastConeAngle = coneAngle;
        lastResolution = resolution;
        ++created;
        return std::make_unique<GridGather>(resolution, cellValue, below, lastFrame);
    }
    void computeIndirectSH(kx::ShaderContext&, float*, float*, float*, int) const override {}

    // By default the gather sees white in whatever direction it looks, which means full visibility
    // for the occlusion pass.
    GridGather::CellValue cellValue = [](const V3&) { return kx::_RGB<float>(1, 1, 1); };
    bool below = false;
    // The -1 presets differ from the values the tests expect, so a request that never arrived
    // shows up.
    mutable int32_t lastDistribution = -1;
    mutable float lastConeAngle = -1;
    mutable uint32_t lastResolution = 0;
    mutable int created = 0;
    mutable V3 lastFrame[3];
};

class GatherPassesTest : public ::testing::Test {
protected:
    // The floats a primary sample of `pass` writes to its wide-output slot
    // `slotName` (count floats, preset to -7).
    // `registry` is the one the pass was built with, the fixture's by default.
    std::vector<float> bake(const kx::RenderPass& pass, const char* slotName, uint32_t count,
                            kx::Color* out = nullptr, uint8_t rayType = kx::RayPrimary,
                            kx::IntersectionExtraDataHandler* registry = nullptr) {
        // Slot indices belong to the registry that issued them, so layout and lookup must use the
        // one the pass was built with.
        kx::IntersectionExtraDataHandler& slots = registry ? *registry : handler;
        // Laying the frame out from the pass's own slot names ensures that the slot looked up
        // below exists.
        layout = std::make_unique<kx::IntersectionExtraData>(0, 0, pass.slotNames, slots);
        kx::ExtraDataFrame* frame = stack.push(*layout);
        h.hit.objectData = frame;
        h.ray.type = rayType;
        // A float the pass does not write still reads -7 afterwards, which separates "left alone"
        // from "wrote 0".
        std::vector<float> values(count, -7.0f);
        unsigned char* slot = frame->getSlot(slots.getIndex(slotName));
        std::memcpy(slot, values.data(), count * sizeof(float));
        // A grey no pass here produces, so a test can tell whether the returned colour was
        // touched.
        kx::Color colour(0.3f, 0.3f, 0.3f, 0.3f);
        pass.evaluate(h.context, &shader, colour);
        if (out) *out = colour;
        // The result has to be copied out before the pop, because the slot lives in the frame
        // being popped.
        std::memcpy(values.data(), slot, count * sizeof(float));
        stack.pop();
        return values;
    }

    static void expectFloats(const std::vector<float>& got, const std::vector<float>& want, float tolerance) {
        // A size mismatch leaves this helper at once, so the loop cannot index past the end of the
        // shorter vector. The calling test carries on.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "float " << i;
    }

    // Declared ahead of run and h, which both take its address, and so destroyed after them.
    GridServices services;
    const kx::RunServices run{passtest::testServices(&services)};
    kx::IntersectionExtraDataHandler handler;
    std::unique_ptr<kx::IntersectionExtraData> layout;
    kx::ExtraDataStack stack;
    // Directional occlusion is built without a RunServices argument, so it depends on the services
    // given to this hit.
    PassHit h{nullptr, kx::RayPrimary, &services};
    const RecordingShader shader;
};

TEST_F(GatherPassesTest, CommandSampleTypeFlagsMapToGatherTypes) {
    // Flags 1 to 3 map to one more than themselves. Values outside that range, negative ones
    // included, fall back to 0.
    const int expected[][2] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {-1, 0}};
    for (const auto& e : expected) EXPECT_EQ(kx::gatherSampleTypeFromFlag(e[0]), e[1]) << "flag " << e[0];
}

TEST_F(GatherPassesTest, ShPassRefusesBandCountsTheBasisCannotEvaluate) {
    // The accepted range is 1 to 10, so 0 and 11 sit just outside it. The huge count would
    // overflow 32 bits when squared into a coefficient count and must be turned down before that.
    for (const uint32_t bands : {0u, 11u, 4000000000u}) {
        // Google Test allows one stdout capture at a time, so each round has to collect its output
        // before the next begins.
        testing::internal::CaptureStdout();
        EXPECT_EQ(kx::ShPass::create(2, 2, 64, bands, 180, true, true, false, handler, run), nullptr) << bands;
        EXPECT_NE(testing::internal::GetCapturedStdout().find("bands"), std::string::npos);
    }
    // The refusal comes before a gather is requested.
    EXPECT_EQ(services.created, 0);
    EXPECT_NE(kx::ShPass::create(2, 2, 64, 1, 180, true, true, false, handler, run), nullptr);
    // The first registry already has the slot at the size for one band, 3 floats, so the larger
    // pass gets a fresh one.
    kx::IntersectionExtraDataHandler other;
    const auto ten = kx::ShPass::create(2, 2, 64, 10, 180, true, true, false, other, run);
    ASSERT_NE(ten, nullptr);
    // 10 bands give 10 * 10 = 100 coefficients, times 3 channels.
    EXPECT_EQ(ten->getWideOutput()->componentCount(), 300u);
}

TEST_F(GatherPassesTest, PassesWithABasisNeedGatherServices) {
    const kx::RunServices none;
    testing::internal::CaptureStdout();
    EXPECT_EQ(kx::ShPass::create(2, 2, 64, 2, 180, true, true, false, handler, none), nullptr);
    EXPECT_EQ(kx::PtmPass::create(2, true, 64, false, handler, none), nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    // The run names the missing service once; each pass says what it lost.
    const size_t first = printed.find("The run has no gather service");
    EXPECT_NE(first, std::string::npos);
    // Equal first and last positions mean that the message occurs exactly once, although two
    // passes were refused.
    EXPECT_EQ(first, printed.rfind("The run has no gather service"));
    EXPECT_NE(printed.find("Spherical harmonics pass: no hemisphere gather available"), std::string::npos);
    EXPECT_NE(printed.find("Polynomial texture map pass: no hemisphere gather available"), std::string::npos);
}

TEST_F(GatherPassesTest, ConstructionSetsGatherSlotsAndOutputSizes) {
    const auto sh3 = kx::ShPass::create(4, 5, 90, 3, 90, false, true, true, handler, run);
    ASSERT_NE(sh3, nullptr);
    EXPECT_EQ(services.lastDistribution, 1);
    // The cone is passed in degrees and reaches the gather in radians: 90 becomes pi / 2.
    EXPECT_FLOAT_EQ(services.lastConeAngle, kPi / 2);
    EXPECT_EQ(services.lastResolution, 90u);
    EXPECT_EQ(sh3->name, "tpSh");
    EXPECT_TRUE(sh3->overridesShading);
    EXPECT_EQ(sh3->gather.sampleType, 4);
    EXPECT_EQ(sh3->gather.space, 5);
    EXPECT_EQ(sh3->gather.basisSamples, 90u);
    EXPECT_EQ(sh3->gather.sampleCount, 90);
    EXPECT_EQ(sh3->gather.cosineWeighted, 1);
    // The square of the band count: 3 * 3 = 9. Three channels make that 27 floats, and the
    // registry counts bytes, hence 27 * 4 further down.
    EXPECT_EQ(sh3->coefficientCount, 9u);
    EXPECT_EQ(sh3->basis.getRows(), 9u);
    EXPECT_EQ(sh3->getWideOutput()->componentCount(), 27u);
    EXPECT_EQ(sh3->getWideOutput()->getName(), "shPassWideOutput");
    EXPECT_EQ(handler.getSize("shPassWideOutput"), 27 * 4);
    EXPECT_EQ(sh3->slotNames, (std::set<std::string>{"shPassWideOutput", "targetIntersection"}));

    kx::IntersectionExtraDataHandler other;
    EXPECT_EQ(kx::ShPass::create(2, 2, 64, 1, 180, true, false, false, other, run)->getWideOutput()->componentCount(), 1u);
    const auto ptm = kx::PtmPass::create(3, false, 64, false, other, run);
    // This pass takes no cone argument and asks for the full 180 degrees.
    EXPECT_FLOAT_EQ(services.lastConeAngle, kPi);
    EXPECT_EQ(ptm->name, "tpPtm");
    EXPECT_EQ(ptm->gather.space, 2);
    EXPECT_EQ(ptm->basis.getRows(), 6u);
    // The six coefficients are packed three to a colour, and each colour carries an alpha: 2 * 4 =
    // 8 floats. With separate channels this triples to 24.
    EXPECT_EQ(ptm->getWideOutput()->componentCount(), 8u);
    EXPECT_EQ(other.getSize("ptmPassWideOutput"), 8 * 4);
    kx::IntersectionExtraDataHandler third;
    EXPECT_EQ(kx::PtmPass::create(3, true, 64, false, third, run)->getWideOutput()->componentCount(), 24u);

    const kx::DirOccPass dirOcc(50, 2, V3(0, 0, 1), V3(1, 0, 0), V3(0, 1, 0), V3(-1, 0, 0), false, third);
    EXPECT_EQ(dirOcc.name, "tpDirOcc");
    EXPECT_EQ(dirOcc.gather.sampleType, 0);
    EXPECT_EQ(dirOcc.gather.cosineWeighted, 0);
    EXPECT_EQ(dirOcc.gather.basisSamples, 50u);
    // The target slot is listed even though this pass was built with targeting off.
    EXPECT_EQ(dirOcc.slotNames, (std::set<std::string>{"targetIntersection"}));
    // No slot is needed for the result, as its four values fit into the returned colour.
    EXPECT_EQ(dirOcc.getWideOutput(), nullptr);
}

TEST_F(GatherPassesTest, ShPassFitsTheGatheredCellsPerChannel) {
    // A constant is the first basis function times 1 / Y00: the fit is exact.
    services.cellValue = [](const V3&) { return kx::_RGB<float>(1, 2, 3); };
    const auto pass = kx::ShPass::create(2, 2, 128, 2, 180, true, true, false, handler, run);
    ASSERT_NE(pass, nullptr);
    kx::Color out;
    const std::vector<float> got = bake(*pass, "shPassWideOutput", 12, &out);
    const float c = 1.0f / kx::shNormalization(0, 0);
    // Coefficients are grouped by channel: four for red, then four for green, then four for blue.
    // Just the first of each group is non-zero, scaled by that channel's 1, 2 or 3.
    expectFloats(got, {c, 0, 0, 0, 2 * c, 0, 0, 0, 3 * c, 0, 0, 0}, 2e-3f);
    expectColor(out, 0.3f, 0.3f, 0.3f, 0.3f, "the returned colour is left alone");
    EXPECT_EQ(services.lastResolution, 128u);
    EXPECT_FLOAT_EQ(services.lastConeAngle, kPi);

    kx::IntersectionExtraDataHandler other;
    // With colour off and one band the pass writes a single float, fitted to the luminance of the
    // cells. Its own registry must also be handed to bake.
    const auto luminance = kx::ShPass::create(2, 2, 128, 1, 180, true, false, false, other, run);
    // Luminance of (1, 2, 3) is 0.299 + 1.174 + 0.342 = 1.815.
    expectFloats(bake(*luminance, "shPassWideOutput", 1, nullptr, kx::RayPrimary, &other), {1.815f * c}, 2e-3f);
}

TEST_F(GatherPassesTest, PtmPassWritesCoefficientsAsColoursWithAlphaOne) {
    // 1 + 2u + 0.5 v^2 in every channel (u, v the direction's x and y).
    services.cellValue = [](const V3& d) {
        const float v = 1 + 2 * d.x + 0.5f * d.y * d.y;
        return kx::_RGB<float>(v, v, v);
    };
    const auto luminance = kx::PtmPass::create(2, false, 128, false, handler, run);
    // The coefficient order is u^2, v^2, uv, then u, v, 1, with an alpha of 1 after each three. So
    // 0.5 v^2 lands in the second float, 2u in the fifth and the constant in the seventh.
    expectFloats(bake(*luminance, "ptmPassWideOutput", 8), {0, 0.5f, 0, 1, 2, 0, 1, 1}, 2e-3f);

    services.cellValue = [](const V3& d) { return kx::_RGB<float>(d.x * d.x, d.y, 4); };
    kx::IntersectionExtraDataHandler fresh;
    // Separate channels give two colours for red, then two for green, then two for blue. The 4 of
    // the blue constant is thus the last float but one.
    const auto rgb = kx::PtmPass::create(2, true, 128, false, fresh, run);
    // Red u^2, green v, blue the constant 4.
    expectFloats(bake(*rgb, "ptmPassWideOutput", 24, nullptr, kx::RayPrimary, &fresh),
                 {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 4, 1}, 2e-3f);
}

TEST_F(GatherPassesTest, SecondaryRaysAreShadedByTheMaterial) {
    const auto sh = kx::ShPass::create(2, 2, 64, 2, 180, true, false, false, handler, run);
    // Taken after the spherical harmonics pass has made its gather, so the comparison at the end
    // covers the evaluations and the occlusion pass.
    const int gathers = services.created;
    for (const uint8_t type : {kx::RayReflection, kx::RayRefraction, kx::RayFinalGather}) {
        kx::Color out;
        const std::vector<float> got = bake(*sh, "shPassWideOutput", 4, &out, type);
        expectColor(out, 0.5f, 0.25f, 0.125f, 1.0f, "shaded");
        // Zero tolerance: the slot must still hold the exact preset.
        expectFloats(got, {-7, -7, -7, -7}, 0);
    }
    const kx::DirOccPass dirOcc(64, 1, V3(0, 0, 1), V3(0, 0, 1), V3(0, 0, 1), V3(0, 0, 1), false, handler);
    kx::Color out;
    h.ray.type = kx::RayReflection;
    dirOcc.evaluate(h.context, &shader, out);
    expectColor(out, 0.5f, 0.25f, 0.125f, 1.0f, "directional occlusion");
    EXPECT_EQ(services.created, gathers);
}

TEST_F(GatherPassesTest, TargetedGathersRunInTheTargetFrameOrMarkTheTexelRed) {
    const auto sh = kx::ShPass::create(2, 2, 64, 1, 180, true, false, true, handler, run);
    const kx::DirOccPass dirOcc(64, 1, V3(0, 0, 1), V3(0, 0, 1), V3(0, 0, 1), V3(0, 0, 1), true, handler);
    // No target record in the hit's extra data: red, nothing written.
    const kx::IntersectionExtraData bare(0, 0, {"shPassWideOutput"}, handler);
    // The frame has the output slot but none for the target, which is how a missing record looks
    // to a pass.
    h.hit.objectData = stack.push(bare);
    for (const kx::RenderPass* pass : {static_cast<const kx::RenderPass*>(sh.get()),
                                       static_cast<const kx::RenderPass*>(&dirOcc)}) {
        kx::Color out;
        pass->evaluate(h.context, &shader, out);
        expectColor(out, 1, 0, 0, 1, pass->name);
    }
    stack.pop();

    // With one: its tangent frame becomes the gather frame.
    layout = std::make_unique<kx::IntersectionExtraData>(0, 0, sh->slotNames, handler);
    h.hit.objectData = stack.push(*layout);
    kx::Intersection target;
    // The axes are the standard ones in shifted order, so a swapped or default frame would not
    // match.
    target.tangent = V3(0, 1, 0);
    target.bitangent = V3(0, 0, 1);
    target.normal = V3(1, 0, 0);
    std::memcpy(static_cast<void*>(h.hit.objectData->getSlot(handler.getIndex("targetIntersection"))), &target,
                sizeof(target));
    for (const kx::RenderPass* pass : {static_cast<const kx::RenderPass*>(sh.get()),
                                       static_cast<const kx::RenderPass*>(&dirOcc)}) {
        kx::Color out;
        pass->evaluate(h.context, &shader, out);
        EXPECT_EQ(services.lastFrame[0], V3(0, 1, 0)) << pass->name;
        EXPECT_EQ(services.lastFrame[1], V3(0, 0, 1)) << pass->name;
        EXPECT_EQ(services.lastFrame[2], V3(1, 0, 0)) << pass->name;
        // Cleared so that the second pass cannot succeed on the frame left behind by the first.
        for (V3& axis : services.lastFrame) axis = V3(0, 0, 0);
    }
}

TEST_F(GatherPassesTest, DirectionalOcclusionWeighsVisibilityAroundEachDirection) {
    // Visibility is read from red alone. Green and blue are 0 here and 5 below, and neither
    // changes the result.
    services.cellValue = [](const V3&) { return kx::_RGB<float>(1, 0, 0); };
    // The four directions supply red, green, blue and alpha of the result, in that order.
    const kx::DirOccPass up(64, 1, V3(0, 0, 1), V3(0, 0, 1), V3(0, 0, 1), V3(0, 0, 1), false, handler);
    kx::Color out;
    up.evaluate(h.context, &shader, out);
    expectColor(out, 1, 1, 1, 1, "unoccluded, all along the normal");

    // Visible only where x > 0: the +x direction sees more than the -x one,
    // the normal half, and a direction below the horizon nothing.
    services.cellValue = [](const V3& d) { return kx::_RGB<float>(d.x > 0 ? 1.0f : 0.0f, 5, 5); };
    const kx::DirOccPass split(64, 1, V3(1, 0, 0), V3(-1, 0, 0), V3(0, 0, 1), V3(0, 0, -1), false, handler);
    split.evaluate(h.context, &shader, out);
    EXPECT_GT(out.r, 0.5f);
    // The cells with a non-zero value lie at x > 0 and face away from -x, so none contributes and
    // the result is exactly zero.
    EXPECT_FLOAT_EQ(out.g, 0.0f);
    EXPECT_NEAR(out.b, 0.5f, 1e-3f);
    EXPECT_FLOAT_EQ(out.a, 0.0f);
}

TEST_F(GatherPassesTest, DirectionalOcclusionWithNoCellAboveTheHorizonIsBlack) {
    services.below = true;
    // The directions point down, towards the cells below the horizon, which are white by default.
    // Black therefore shows that such cells are not counted and that an empty sum yields 0, not 0
    // / 0.
    const kx::DirOccPass pass(64, 1, V3(0, 0, -1), V3(0, 0, -1), V3(0, 0, -1), V3(0, 0, -1), false, handler);
    // The grey preset makes sure that black was written and not merely left over.
    kx::Color out(0.3f, 0.3f, 0.3f, 0.3f);
    pass.evaluate(h.context, &shader, out);
    expectColor(out, 0, 0, 0, 0);
}

} // namespace
