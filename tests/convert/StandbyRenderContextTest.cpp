// The stand-by render contexts: one per thread, bare, and handed on to a
// later thread once their own has ended.
#include "convert/StandbyRenderContext.h"
#include "raytrace/RenderContext.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace {

TEST(StandbyRenderContext, ThreadsRunningAtOnceHaveTheirOwnAndALaterThreadTakesOneOver) {
    kx::RenderContext& mine = kx::standbyRenderContext();
    EXPECT_EQ(&kx::standbyRenderContext(), &mine);
    EXPECT_EQ(mine.grid, nullptr);
    EXPECT_EQ(mine.renderPass, nullptr);
    EXPECT_EQ(mine.lightManager, nullptr);
    EXPECT_EQ(mine.settings, nullptr);
    EXPECT_EQ(mine.camera, nullptr);
    EXPECT_EQ(mine.objectDataCache, nullptr);
    EXPECT_EQ(mine.extraData, nullptr);
    EXPECT_EQ(mine.shadowCache, nullptr);
    EXPECT_EQ(mine.gatherScratch, nullptr);

    // Both threads hold theirs until both have one.
    kx::RenderContext* seen[2] = {};
    std::latch bothHave(2);
    auto body = [&](int i) {
        seen[i] = &kx::standbyRenderContext();
        EXPECT_EQ(&kx::standbyRenderContext(), seen[i]);
        bothHave.arrive_and_wait();
    };
    std::thread first(body, 0);
    std::thread second(body, 1);
    first.join();
    second.join();
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[0], &mine);
    EXPECT_NE(seen[1], &mine);
    // Their draws differ: each generator is seeded from its own context.
    EXPECT_NE(seen[0]->getRandom().nextUInt(), seen[1]->getRandom().nextUInt());

    kx::RenderContext* later = nullptr;
    std::thread([&] { later = &kx::standbyRenderContext(); }).join();
    EXPECT_TRUE(later == seen[0] || later == seen[1]);
    EXPECT_EQ(&kx::standbyRenderContext(), &mine);
}

} // namespace
