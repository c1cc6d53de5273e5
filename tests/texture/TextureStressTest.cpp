// Many render threads sampling cached textures while the tile allocator's
// collection thread takes tile memory away; run under ThreadSanitizer too.
#include "texture/TextureCache.h"
#include "texture/TextureFactory.h"
#include "TextureTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using kx::Color;
using kx::Vec2;
using texturetest::PatternFactory;
using texturetest::ScratchDirectory;

// Red repeats every 64 texels and green every 32, while blue is a checkerboard of 16-texel
// squares, the tile size, so a texel taken from an adjoining tile shows up in blue. Texel (70, 40)
// gives 6/64, 8/32 and (4 + 2) % 2 = 0.
Color picture(int x, int y) { return Color(float(x % 64) / 64, float(y % 32) / 32, float((x / 16 + y / 16) % 2), 1); }

TEST(TextureStress, LookupsWhileTheCollectorRunsReadTheRightTexels) {
    ScratchDirectory dir;
    // Tiles of 16 x 16; room for 6 blocks of the 16 x 16 x 16 bytes.
    auto* cache = new kx::TextureCache(true, false, 6 * 4096, 1, 16, 3, dir.path);
    kx::TextureFactory factory(cache);
    // At 16 x 16 texels a tile, 256 x 128 makes 16 * 8 = 128 tiles in the finest level alone,
    // against room for 6.
    ASSERT_TRUE(factory.registerReader("fake", new PatternFactory(256, 128, picture, 32)));
    std::unique_ptr<kx::KXTexture> nearest(factory.createTexture("p.fake", kx::kLookupSimple, "", "", "", "", false));
    std::unique_ptr<kx::KXTexture> trilinear(factory.createTexture("p.fake", kx::kLookupMipMap, "", "", "", "", false));
    std::unique_ptr<kx::KXTexture> ewa(factory.createTexture("p.fake", kx::kLookupEWA, "", "", "", "", false));
    ASSERT_TRUE(nearest && trilinear && ewa);
    kx::TileAllocator* allocator = cache->getAllocator();
    ASSERT_TRUE(allocator);

    constexpr int kThreads = 8;
    constexpr int kLookups = 3000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // A fixed seed for each thread repeats its draws from run to run; only the
            // interleaving varies.
            std::mt19937 random(uint32_t(1234 + t));
            std::uniform_int_distribution<int> xs(0, 255), ys(0, 127);
            std::uniform_real_distribution<float> ds(0.0f, 0.05f);
            for (int i = 0; i < kLookups; ++i) {
                const int x = xs(random), y = ys(random);
                // The half texel aims at the texel's centre, so the nearest lookup must return
                // picture(x, y) itself, without rounding to a neighbour.
                const Vec2<float> uv((float(x) + 0.5f) / 256, (float(y) + 0.5f) / 128);
                Color c;
                nearest->lookup(c, uv, Vec2<float>(0, 0), Vec2<float>(0, 0));
                const Color expected = picture(x, y);
                if (std::fabs(c.r - expected.r) > 1e-3f || std::fabs(c.g - expected.g) > 1e-3f ||
                    std::fabs(c.b - expected.b) > 1e-3f)
                    ++wrong;
                // Footprints reach 0.05 of the image, which is 12.8 texels across and 6.4 up.
                const Vec2<float> du(ds(random), 0), dv(0, ds(random));
                (i % 2 ? trilinear : ewa)->lookup(c, uv, du, dv);
                // Alpha is 1 all over the picture, so a normalised filter gives 1 whatever texels
                // it blends. The negated test also counts a NaN as wrong.
                if (!(c.a > 0.99f && c.a < 1.01f)) ++wrong;
                if (i % 500 == 0) {
                    float lo, hi;
                    nearest->lookupMinMax(uv, Vec2<float>(uv.x + 0.1f, uv.y + 0.1f), lo, hi, false);
                    if (!(lo <= hi)) ++wrong;
                }
            }
        });
    // The threads hold references to this function's locals, so they must end before the count is
    // read.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // The reads went far past the budget, so collections were asked for;
    // the first may still be on its way.
    while (allocator->getCollectionCount() == 0) std::this_thread::yield();
}

} // namespace
