/*
 * Runs a tiled render end to end with a scripted shading function in place of a scene: an
 * antialiasing sampler resolves a 40 by 24 image tile by tile, and the results go into a tiled
 * colour layer and a linear depth layer of one frame. Both layers are then read back whole and
 * compared with the disc that the function describes. The layers have to exist before the first
 * paste, because pasting finds them by name.
 */
#include "config/AASettings.h"
#include "core/Color.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerT.h"
#include "frame/TiledMemoryLayerT.h"
#include "sampling/AntialiasInterface.h"

#include "ScriptedRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The whole protocol the way a render thread runs it: inclusive tiles over
// the image (partial at the borders), each resolved and pasted into the
// frame's target layer and "Z" as the half-open region of the tile.
TEST(SamplerIntoFrame, TilesPastedIntoLayersRebuildTheImage) {
    const int width = 40;
    const int height = 24;
    const int tileSize = 16;
    kx::Frame frame(kx::Vec2<int>(width, height));
    ASSERT_TRUE(frame.addLayer(new kx::TiledMemoryLayerT<kx::Color>("beauty", frame.getResolution(),
                                                                     kx::Vec2<int>(tileSize, tileSize))));
    ASSERT_TRUE(frame.addLayer(new kx::LinearMemoryLayerT<float>("Z", frame.getResolution())));

    // A disc of geometry at distance 3 with background around it.
    const auto shade = [](const kx::ImageSample& s, float* values, kx::SampleHit& hit) {
        const float dx = s.x - 20.0f;
        const float dy = s.y - 12.0f;
        // The radius is 8 pixels, so the edge cuts through pixels and samples of one pixel can
        // disagree there.
        hit.hit = dx * dx + dy * dy < 64.0f;
        // A miss reports -1, and that same value is expected later in the depth of background
        // pixels.
        hit.distance = hit.hit ? 3.0f : -1.0f;
        const float v = hit.hit ? 1.0f : 0.0f;
        values[0] = values[1] = values[2] = v;
        values[3] = 1.0f;
    };

    kx::AASettings settings;
    std::unique_ptr<kx::AntialiasInterface> sampler(kx::createAntialiasSampler(settings, 4, true, false));
    for (int ty = 0; ty < height; ty += tileSize) {
        for (int tx = 0; tx < width; tx += tileSize) {
            // The right column and bottom row are cut short: at tx 32, ty 16 the inclusive tile
            // runs from 32,16 to 39,23.
            const kx::Region tile = kxtest::tileOf(tx, ty, std::min(tx + tileSize, width) - 1,
                                                   std::min(ty + tileSize, height) - 1);
            const auto run = kxtest::renderTile(*sampler, tile, shade);
            // Frame regions exclude their end, so 39,23 becomes 40,24; without the added one, each
            // tile would lose its last row and column.
            const kx::Region region{tile.x0, tile.y0, tile.x1 + 1, tile.y1 + 1, true};
            // The cast relies on the resolved floats lying in memory as consecutive kx::Color
            // values.
            ASSERT_TRUE(frame.pasteColorRegion("beauty", region,
                                               reinterpret_cast<const kx::Color*>(run.colour.data()), -1));
            ASSERT_TRUE(frame.pasteFloatRegion("Z", region, run.depth.data(), -1));
        }
    }

    std::vector<kx::Color> image(static_cast<size_t>(width * height));
    std::vector<float> depth(image.size());
    const kx::Region all{0, 0, width, height, true};
    ASSERT_TRUE(frame.readColorRegion("beauty", all, image.data(), -1));
    ASSERT_TRUE(frame.readFloatRegion("Z", all, depth.data(), -1));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float dx = x - 20.0f;
            const float dy = y - 12.0f;
            // The limits 36 and 100 are radii 6 and 10, two pixels either side of the edge. That
            // exceeds a pixel's diagonal of about 1.41, so samples of one pixel cannot straddle
            // the edge outside this band.
            const float r2 = dx * dx + dy * dy;
            const kx::Color& c = image[y * width + x];
            EXPECT_FLOAT_EQ(c.a, 1.0f) << x << "," << y;
            // Away from the rim every pixel is exact; on it, a value between.
            if (r2 < 36.0f) {
                EXPECT_FLOAT_EQ(c.r, 1.0f) << x << "," << y;
                EXPECT_EQ(depth[y * width + x], 3.0f) << x << "," << y;
            } else if (r2 > 100.0f) {
                EXPECT_FLOAT_EQ(c.r, 0.0f) << x << "," << y;
                EXPECT_EQ(depth[y * width + x], -1.0f) << x << "," << y;
            } else {
                EXPECT_GE(c.r, 0.0f);
                EXPECT_LE(c.r, 1.0f);
            }
        }
    }
}

} // namespace
