/*
 * Bakes one card into a 16 x 16 texture through the texture bake front end and checks colour and
 * depth texel by texel. Bake holds the scene, settings, outputs and frame; run() takes the front
 * end through a fixed order of calls, from setting the outputs to rendering, and layer() and
 * depth() then read the frame back. Settings have to be changed before run(), which builds the
 * front end from them. Texels skips rendering: it fills in a triangle entry by hand and asks a
 * sample generator for the weights of single points.
 */
#include "frontend/HLSTRender.h"

#include "frontend/TexBakeSampleGenerator.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"

#include "frame/Frame.h"
#include "frontend/RenderServices.h"
#include "frontend/RunStatistics.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/RenderPassTable.h"

#include "FrontEndTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 16;

// One texture, "cardTexture", baked from the card of the camera scene (UVs
// 0.25 to 0.75) at 16 x 16 through the albedo pass.
struct Bake {
    // Named sources make the bake a transfer from those surfaces onto the card. With withTexture
    // false the constructor returns before adding a target, so transfer.targets stays empty and
    // run() is expected to fail.
    explicit Bake(unsigned threads, const std::vector<std::string>& sources = {}, bool withTexture = true) {
        world.frameSettings.resolution.set(kx::Vec2<int>(kSize, kSize));
        world.frameSettings.regionTopRight.set(kx::Vec2<int>(kSize, kSize));
        world.frameSettings.renderThreads.set(threads);
        world.frameSettings.tileSize.set(kx::Vec2<int>(4, 4));
        world.aaSettings.samplingMode.set(2);
        // The bake filters are off unless a test turns them on.
        bake.edgeDilation.set(0);
        bake.bilinearFilter.set(false);
        if (!withTexture) return;
        kx::SurfaceTransferTarget target;
        target.target.set("card");
        target.name.set("card");
        for (const std::string& s : sources) target.sourceSurfaces.addClone(kx::KXCType<std::string>("element", s));
        kx::SurfaceTransferTexture texture;
        texture.textureName.set("cardTexture");
        texture.targetSurfaces.addClone(target);
        transfer.targets.addClone(texture);
    }

    // Stops with an error if setOutputs refuses the pass table, so nothing is rendered in that
    // case. The EXPECT checks record a failure but do not leave the function, so callers still
    // have to check the returned status before they read the frame.
    kx::FrontEndStatus run() {
        EXPECT_NE(outputs.getPass("tpAlbedo"), nullptr);
        // The request stores addresses of this object's members, so a Bake must neither move nor
        // go away while its front end is in use.
        frontEnd = std::make_unique<kx::HLSTRender>(kx::RenderRequest{.scene = &world.scene,
                                                                      .frameSettings = &world.frameSettings,
                                                                      .aaSettings = &world.aaSettings,
                                                                      .giSettings = &world.giSettings,
                                                                      .renderSettings = &world.renderSettings,
                                                                      .io = &io,
                                                                      .observer = &observer,
                                                                      .statistics = &statistics,
                                                                      .services = engine.services()},
                                                    bake, transfer);
        if (frontEnd->setOutputs(&outputs) != kx::kFrontEndDone) return kx::kFrontEndError;
        frontEnd->resetPrepasses();
        EXPECT_FALSE(frontEnd->nextPrepass());
        frontEnd->beginOutputs();
        EXPECT_NE(frontEnd->nextOutput(), nullptr);
        std::string name;
        EXPECT_TRUE(frontEnd->nextTarget(name));
        // The target is announced under the texture's name, not under the name of the surface
        // "card".
        EXPECT_EQ(name, "cardTexture");
        return frontEnd->render(frame);
    }

    std::vector<kx::Color> layer() {
        // Sized before the read because the frame writes through a raw pointer. The 256 texels are
        // stored row by row, so texel (x, y) is at y * kSize + x.
        std::vector<kx::Color> texels(kSize * kSize);
        frame.readColorRegion("tpAlbedo", kx::Region{0, 0, kSize, kSize, true}, texels.data(), -1);
        return texels;
    }
    std::vector<float> depth() {
        std::vector<float> z(kSize * kSize);
        frame.readFloatRegion("Z", kx::Region{0, 0, kSize, kSize, true}, z.data(), -1);
        return z;
    }

    const kx::RenderServices engine{};
    fetest::CameraScene world;
    kx::TextureBakeSettings bake;
    kx::SurfaceTransferSettings transfer;
    fetest::TestIO io;
    fetest::WaitingObserver observer{io};
    RunStatistics statistics{"Bake"};
    kx::RenderPassTable outputs;
    kx::Frame frame{kx::Vec2<int>(kSize, kSize)};
    // Declared last so that it is destroyed first, while the scene, settings and observer it was
    // given are still alive.
    std::unique_ptr<kx::HLSTRender> frontEnd;
};

// The card's UV island covers texels 4 to 11; the texels around it that
// its border points reach are covered too and carry the surface's value,
// not the background's.
TEST(TextureBake, TexelsUnderTheTargetAreBakedAndTheRestGetTheBackground) {
    Bake bake(2);
    ASSERT_EQ(bake.run(), kx::kFrontEndDone);
    // The fixture asked for sampling mode 2. The front end reports 4, so it works with its own
    // settings instead of the caller's.
    EXPECT_EQ(bake.frontEnd->getAASettings().samplingMode.get(), 4);
    const std::vector<kx::Color> texels = bake.layer();
    const std::vector<float> z = bake.depth();
    const kx::Color inside = texels[8 * kSize + 8];
    EXPECT_GT(inside.r, 0.0f);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // 0.25 * 16 = 4 and 0.75 * 16 = 12 give texels 4 to 11; one more texel on each side
            // gives 3 to 12.
            const bool covered = x >= 3 && x <= 12 && y >= 3 && y <= 12;
            const kx::Color& c = texels[y * kSize + x];
            if (covered) {
                EXPECT_FLOAT_EQ(c.r, inside.r) << x << "," << y;
                EXPECT_FLOAT_EQ(z[y * kSize + x], 1.0f) << x << "," << y; // one unit above, along -N
            } else {
                EXPECT_EQ(c.r, 0.0f) << x << "," << y;
                EXPECT_LT(z[y * kSize + x], 0.0f) << x << "," << y;
            }
        }
    }
}

TEST(TextureBake, BakeFiltersFillTheBorderThenDilate) {
    Bake bake(2);
    bake.bake.bilinearFilter.set(true);
    bake.bake.edgeDilation.set(2);
    // Blue without red differs from the card's colour in red and from plain black in blue, so a
    // texel that was left unfilled is recognised in either channel.
    bake.bake.bgColor.set(kx::Color(0.0f, 0.0f, 1.0f, 1.0f));
    ASSERT_EQ(bake.run(), kx::kFrontEndDone);
    const std::vector<kx::Color> texels = bake.layer();
    const std::vector<float> z = bake.depth();
    const kx::Color inside = texels[8 * kSize + 8];
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Chebyshev distance from the card's texels 4 to 11.
            const int d = std::max({4 - x, x - 11, 4 - y, y - 11, 0});
            const kx::Color& c = texels[y * kSize + x];
            const std::string where = std::to_string(x) + "," + std::to_string(y);
            // The bilinear ring is marked baked; dilation reaches two more.
            if (d <= 1) {
                EXPECT_GE(z[y * kSize + x], 0.0f) << where;
            } else {
                EXPECT_LT(z[y * kSize + x], 0.0f) << where;
            }
            // Dilation spreads colour but leaves depth alone. In row 8, x = 14 gives 14 - 11 = 3:
            // it has the card's colour and still a negative depth. x = 15 gives 4 and keeps the
            // blue background.
            if (d <= 3) {
                EXPECT_FLOAT_EQ(c.r, inside.r) << where;
                EXPECT_FLOAT_EQ(c.b, inside.b) << where;
            } else {
                EXPECT_EQ(c.r, 0.0f) << where;
                EXPECT_EQ(c.b, 1.0f) << where;
            }
        }
    }
}

TEST(TextureBake, LayersAreIdenticalAtOneAndFourThreads) {
    Bake one(1);
    Bake four(4);
    // Set on both bakes before run(), so that the thread count is the one setting in which they
    // differ.
    for (Bake* b : {&one, &four}) b->world.aaSettings.maxSampleRate.set(1);
    ASSERT_EQ(one.run(), kx::kFrontEndDone);
    ASSERT_EQ(four.run(), kx::kFrontEndDone);
    const std::vector<kx::Color> a = one.layer();
    const std::vector<kx::Color> b = four.layer();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // Compared exactly, without a tolerance: the value of a texel must not depend on how the
        // tiles were shared out among threads.
        EXPECT_EQ(a[i].r, b[i].r) << i;
        EXPECT_EQ(a[i].a, b[i].a) << i;
    }
    EXPECT_EQ(one.depth(), four.depth());
}

TEST(TextureBake, FailuresAreReportedAsErrors) {
    {
        // A target with a source surface is a transfer: the card is left out
        // of the grid and its texels show the floor one unit behind it.
        Bake bake(1, {"floor"});
        EXPECT_EQ(bake.run(), kx::kFrontEndDone);
        EXPECT_TRUE(bake.frontEnd->isTransferMode());
        EXPECT_EQ(bake.frontEnd->getExcludedTargets().count("card"), 1u);
        // Taken by value because layer() returns a temporary vector; a reference to its element
        // would dangle after this statement.
        const kx::Color inside = bake.layer()[8 * kSize + 8];
        EXPECT_GT(inside.r, 0.0f);
        EXPECT_LT(inside.r, 0.75f); // grey, not the white card
    }
    {
        // The checks after setOutputs in run() ask for a target called "cardTexture", which does
        // not exist here, so the error has to come from setOutputs for this test to pass.
        Bake bake(1, {}, false);
        EXPECT_EQ(bake.run(), kx::kFrontEndError);
    }
}

} // namespace

namespace {

// The texel-space weights of the card's first triangle (UV corners (0.25,
// 0.25), (0.75, 0.25), (0.75, 0.75)) in a 16 x 16 bake of the unit square.
struct Texels {
    // Range is given as (min u, min v, max u, max v). The lookup instances can stay empty because
    // the tests pass their own entry instead of searching for a triangle. The entry points into
    // the scene, so it is valid as long as world is.
    explicit Texels(kx::Vec4 range = kx::Vec4(0, 0, 1, 1)) {
        const kx::Instance* card = world.scene.findInstance("card");
        entry.instance = card;
        entry.triangle = &card->shape->triangles[0];
        generator = std::make_unique<kx::TexBakeSampleGenerator>(*world.camera, bake, world.renderSettings,
                                                                 world.frameSettings, kx::Vec2<int>(kSize, kSize),
                                                                 std::vector<kx::UVLookupInstance>{}, 1, range,
                                                                 range, nullptr);
    }
    fetest::CameraScene world;
    kx::TextureBakeSettings bake;
    kx::UVTriangleEntry entry;
    std::unique_ptr<kx::TexBakeSampleGenerator> generator;
};

TEST(TexelBarycentrics, WeightsInsideAndClampedNearMisses) {
    Texels t;
    struct Case {
        kx::Vec2<float> point; // texel space
        uint8_t nearMiss;
        float a, b; // weights of corners 1 and 2
    };
    // A texel's centre lies half a texel from its edge, so a UV corner at 0.25 becomes 0.25 * 16 -
    // 0.5 = 3.5 and one at 0.75 becomes 11.5. The triangle is therefore (3.5, 3.5), (11.5, 3.5),
    // (11.5, 11.5) in texel space.
    const Case cases[] = {
        {{3.5f, 3.5f}, 0, 0.0f, 0.0f},  // corner 0
        {{11.5f, 3.5f}, 0, 1.0f, 0.0f}, // corner 1
        {{11.5f, 7.5f}, 0, 0.5f, 0.5f}, // middle of edge 1-2
        {{7.5f, 3.5f}, 0, 0.5f, 0.0f},  // middle of edge 0-1
        // Below edge 0-1: snapped onto it, then kept 0.01 inside.
        {{7.5f, 2.0f}, 1, 0.5f, 0.01f},
        // Beyond corner 1: snapped to it, each weight kept 0.01 off the edge.
        {{13.0f, 3.5f}, 1, 0.99f, 0.01f},
    };
    for (const Case& c : cases) {
        t.entry.nearMiss = c.nearMiss;
        float w[3];
        ASSERT_TRUE(t.generator->computeTexelBarycentrics(t.entry, c.point, w));
        // The weights are rotated: w[0] belongs to corner 1, w[1] to corner 2 and w[2], the
        // remainder, to corner 0. At corner 0 this gives 0, 0, 1.
        EXPECT_NEAR(w[0], c.a, 1e-5f) << c.point.x << "," << c.point.y;
        EXPECT_NEAR(w[1], c.b, 1e-5f) << c.point.x << "," << c.point.y;
        EXPECT_NEAR(w[0] + w[1] + w[2], 1.0f, 1e-6f);
    }
}

TEST(TexelBarycentrics, ARangeWithoutAreaIsAMiss) {
    // Both u limits are 0.5, so the range is 0 wide and no scale from UV to texels exists; the
    // call has to return false instead of dividing by it.
    Texels t(kx::Vec4(0.5f, 0, 0.5f, 1));
    float w[3];
    EXPECT_FALSE(t.generator->computeTexelBarycentrics(t.entry, kx::Vec2<float>(1, 1), w));
}

} // namespace
