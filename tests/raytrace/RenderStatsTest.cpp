/*
 * Checks the flag word of kx::RenderStats: its default bits, how makeInvisible clears the bits of
 * one ray type, how visibility is tested against a ray, and how the double-sided and opposite bits
 * exclude each other. makeInvisible reports errors on standard output, so its tests go through a
 * helper that returns the captured text.
 */
#include "raytrace/base/Ray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Changes the caller's stats and returns what was printed; an empty string means the type was
// accepted.
std::string makeInvisibleOutput(kx::RenderStats& stats, unsigned type) {
    testing::internal::CaptureStdout();
    stats.makeInvisible(type);
    return testing::internal::GetCapturedStdout();
}

TEST(RenderStats, DefaultWordIs4EDFF) {
    const kx::RenderStats stats;
    EXPECT_EQ(stats.flags, 0x4EDFFu);
    EXPECT_EQ(stats.flags, 323071u);
    EXPECT_TRUE(stats.receivesShadows());
    EXPECT_TRUE(stats.isDoubleSided());
    EXPECT_FALSE(stats.isOpposite());
    EXPECT_TRUE(stats.hasSelfOcclusion());
    // These are the only bits below 0x40000 that the default word leaves clear.
    for (uint32_t off : {0x200u, 0x1000u, 0x10000u, 0x20000u}) EXPECT_FALSE(stats.isVisible(off)) << off;
}

TEST(RenderStats, MakeInvisibleClearsOnlyTheBitsOfTheType) {
    struct Case {
        unsigned type;
        uint32_t cleared;
    };
    const Case cases[] = {{0, 0x1},     {1, 0x20},   {2, 0x40},    {3, 0x2},     {4, 0xC00}, {5, 0x80},
                          {6, 0x20},    {7, 0},      {8, 0x4000},  {9, 0x10000}, {10, 0x20000}};
    for (const Case& c : cases) {
        // Starting with all bits set makes any extra cleared bit show up. Type 7 is accepted
        // although it has no bits to clear.
        kx::RenderStats stats(0xFFFFFFFFu);
        EXPECT_EQ(makeInvisibleOutput(stats, c.type), "") << c.type;
        EXPECT_EQ(stats.flags, 0xFFFFFFFFu & ~c.cleared) << c.type;
    }
}

TEST(RenderStats, MakeInvisibleRefusesUnknownTypesWithAnError) {
    // 11 is the first value past the supported types. A refused type leaves the flags unchanged.
    for (unsigned type : {11u, 12u, 200u}) {
        kx::RenderStats stats;
        const std::string out = makeInvisibleOutput(stats, type);
        EXPECT_NE(out.find("[ERROR]"), std::string::npos);
        EXPECT_NE(out.find("RenderStats::makeInvisible doesn't support ray type " + std::to_string(type)),
                  std::string::npos)
            << out;
        EXPECT_EQ(stats.flags, kx::RenderStats::kDefault);
    }
}

TEST(RenderStats, VisibilityFollowsTheRayType) {
    kx::RenderStats stats;
    stats.clear();
    EXPECT_EQ(stats.flags, 0u);
    // The photon mask 0xC00 has two bits and just one is set here, so the test is for any shared
    // bit, not for all of them.
    stats.set(kx::RenderStats::kReceivesGI, true);
    kx::Ray ray;
    ray.type = kx::RayPhoton; // either GI bit is enough
    EXPECT_TRUE(stats.isVisibleTo(ray));
    ray.type = kx::RayPrimary;
    EXPECT_FALSE(stats.isVisibleTo(ray));
    // Environment and Unknown rays see nothing.
    const kx::RenderStats all(0xFFFFFFFFu);
    for (uint8_t t : {uint8_t(kx::RayEnvironment), uint8_t(kx::RayUnknown)}) {
        ray.type = t;
        EXPECT_FALSE(all.isVisibleTo(ray)) << int(t);
    }
    ray.type = kx::RayGlossyReflection;
    EXPECT_TRUE(kx::RenderStats(0x20).isVisibleTo(ray));
}

// Double-sided wins in each order: setting opposite on a double-sided word has no effect, turning
// double-sided on later clears opposite, and setting both at once keeps only double-sided.
TEST(RenderStats, DoubleSidedWordNeverCarriesOpposite) {
    kx::RenderStats stats; // double-sided by default
    stats.set(kx::RenderStats::kOpposite, true);
    EXPECT_FALSE(stats.isOpposite());
    stats.set(kx::RenderStats::kDoubleSided, false);
    stats.set(kx::RenderStats::kOpposite, true);
    EXPECT_TRUE(stats.isOpposite());
    stats.set(kx::RenderStats::kDoubleSided, true);
    EXPECT_TRUE(stats.isDoubleSided());
    EXPECT_FALSE(stats.isOpposite());
    stats.set(kx::RenderStats::kDoubleSided | kx::RenderStats::kOpposite, true);
    EXPECT_FALSE(stats.isOpposite());
}

} // namespace
