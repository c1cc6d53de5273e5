#include "frame/FrameUtils.h"

#include "frame/CustomFloatLayer.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/LinearMemoryLayerT.h"
#include "frame/TiledMemoryLayerT.h"
#include "FrameTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using kx::Color;
using kx::makeRegion;
using kx::Vec2;

// A 100 x 100 frame with a linear colour layer "beauty" of tagged pixels, a
// float layer "Z" (x + 1000 y) and a 5-channel layer "wide" (channel c of
// pixel (x, y) holds x + 1000 y + 0.25 c).
std::unique_ptr<kx::Frame> sourceFrame() {
    const Vec2<int> size(100, 100);
    auto frame = std::make_unique<kx::Frame>(size);
    const kx::Region all = makeRegion(0, 0, 100, 100);
    EXPECT_TRUE(frame->addLayer(new kx::LinearMemoryLayerT<Color>("beauty", size)));
    EXPECT_TRUE(frame->pasteColorRegion("beauty", all, kxtest::tagged(all).data(), -1));
    std::vector<float> depth, wide;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            depth.push_back(float(x + 1000 * y));
            for (int c = 0; c < 5; ++c) wide.push_back(float(x + 1000 * y) + 0.25f * float(c));
        }
    EXPECT_TRUE(frame->addLayer(new kx::TiledMemoryLayerT<float>("Z", size, Vec2<int>(32, 32))));
    EXPECT_TRUE(frame->pasteFloatRegion("Z", all, depth.data(), -1));
    EXPECT_TRUE(frame->addLayer(new kx::LinearMemoryLayerCF("wide", size, 5)));
    EXPECT_TRUE(frame->pasteCustomFloatRegion("wide", all, wide.data(), -1));
    return frame;
}

TEST(FrameUtils, CropsOneLayerIntoATiledLayerOfTheRegionsSize) {
    auto frame = sourceFrame();
    std::unique_ptr<kx::Layer> layer(FrameUtils::crop(*frame, makeRegion(10, 20, 74, 84), "beauty"));
    auto* tiled = dynamic_cast<kx::TiledMemoryLayerT<Color>*>(layer.get());
    ASSERT_NE(tiled, nullptr) << "colour crops are tiled whatever the source";
    EXPECT_EQ(tiled->getName(), "beauty");
    EXPECT_EQ(tiled->getResolution(), Vec2<int>(64, 64));
    EXPECT_EQ(tiled->getTileSize(), Vec2<int>(64, 64));
    const std::vector<Color> pixels = kxtest::readAll(*tiled);
    EXPECT_TRUE(kxtest::sameColor(pixels[0], kxtest::tag(10, 20)));
    EXPECT_TRUE(kxtest::sameColor(pixels[63 * 64 + 63], kxtest::tag(73, 83)));

    std::unique_ptr<kx::Layer> wide(FrameUtils::crop(*frame, makeRegion(1, 2, 4, 3), "wide"));
    auto* linear = dynamic_cast<kx::LinearMemoryLayerCF*>(wide.get());
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(linear->getNumChannels(), 5);
    std::vector<float> floats(15);
    linear->readRegion(makeRegion(0, 0, 3, 1), floats.data(), -1);
    EXPECT_EQ(floats[0], 2001.0f);
    EXPECT_EQ(floats[14], 2003.0f + 1.0f);
}

TEST(FrameUtils, MissingLayersAndInvertedRegionsYieldNothing) {
    auto frame = sourceFrame();
    kx::Layer* layer = reinterpret_cast<kx::Layer*>(1);
    std::string out = kxtest::captureStdout([&] { layer = FrameUtils::crop(*frame, makeRegion(0, 0, 5, 5), "gloss"); });
    EXPECT_EQ(layer, nullptr);
    EXPECT_EQ(out, "[ERROR]    Crop failed, layer gloss is not present in frame\n");
    kx::Region inverted = makeRegion(0, 0, 5, 5);
    inverted.x1 = -3;
    out = kxtest::captureStdout([&] { layer = FrameUtils::crop(*frame, inverted, "beauty"); });
    EXPECT_EQ(layer, nullptr);
    EXPECT_EQ(out, "[ERROR]    Crop failed, the region for layer beauty is inverted\n");

    kx::Frame destination(Vec2<int>(3, 3));
    ASSERT_TRUE(destination.addLayer(new kx::LinearMemoryLayerT<float>("old", Vec2<int>(3, 3))));
    out = kxtest::captureStdout([&] { FrameUtils::crop(*frame, destination, makeRegion(0, 0, 7, 5), "gloss"); });
    EXPECT_EQ(out,
              "[ERROR]    Crop failed, layer gloss is not present in frame\n"
              "[ERROR]    Failed to crop layer gloss in FrameUtils::crop\n");
    EXPECT_TRUE(destination.getLayers().empty());
    EXPECT_EQ(destination.getResolution(), Vec2<int>(7, 5));
}

TEST(FrameUtils, CropsEveryLayerIntoAnotherFrame) {
    auto frame = sourceFrame();
    kx::Frame destination(Vec2<int>(1, 1));
    FrameUtils::crop(*frame, destination, makeRegion(50, 60, 58, 64));
    EXPECT_EQ(destination.getResolution(), Vec2<int>(8, 4));
    ASSERT_EQ(destination.getLayers().size(), 3u);
    ASSERT_NE(destination.getColorLayer("beauty"), nullptr);
    ASSERT_NE(destination.getCustomFloatLayer("wide"), nullptr);
    float z = 0;
    ASSERT_TRUE(destination.readFloatRegion("Z", makeRegion(7, 3, 8, 4), &z, -1));
    EXPECT_EQ(z, 57.0f + 63000.0f);
    EXPECT_EQ(frame->getLayers().size(), 3u) << "the source keeps its layers";

    FrameUtils::crop(*frame, destination, makeRegion(0, 0, 2, 2), "Z");
    EXPECT_EQ(destination.getLayers().size(), 1u);
    EXPECT_NE(destination.getFloatLayer("Z"), nullptr);
}

// The kibibytes of the process's `field` line ("VmRSS", "VmHWM") in
// /proc/self/status; -1 when there is none.
long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Starts a new peak: the peak resident size becomes the current one.
bool resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// Pastes the whole layer in bands of 64 rows, pixel (x, y) channel c
// holding x + 0.25 c + y / 8192 (exact in float for these sizes), through
// `paste`(region, values) with `channels` floats a pixel.
template <typename Paste>
void fillInBands(Vec2<int> size, int channels, Paste&& paste) {
    std::vector<float> band(size_t(size.x) * 64 * size_t(channels));
    for (int y0 = 0; y0 < size.y; y0 += 64) {
        const int y1 = std::min(size.y, y0 + 64);
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < channels; ++c)
                    band[(size_t(y - y0) * size_t(size.x) + size_t(x)) * size_t(channels) + size_t(c)] =
                        float(x) + 0.25f * float(c) + float(y) / 8192.0f;
        paste(makeRegion(0, y0, size.x, y1), band.data());
    }
}

// A bake of this size keeps its layers in files: a crop must not copy the
// whole region into memory on the way (4096 x 4200 colour pixels are
// 262.5 MiB). The pixels land where they belong, across the bands too.
TEST(FrameUtils, CropsOfLayersInFilesNeverHoldTheWholeRegionInMemory) {
    kxtest::MappedFileDirectory dir;
    ASSERT_TRUE(dir.ok());
    const Vec2<int> size(4096, 4200);
    const kx::Region region = makeRegion(3, 5, 4095, 4198);
    constexpr long kRegionKiB = 4092L * 4193L * 16L / 1024L;
    // A colour layer, and a custom-float layer of as many floats a pixel.
    for (const std::string name : {"beauty", "wide"}) {
        SCOPED_TRACE(name);
        kx::Frame frame(size);
        const bool colour = name == "beauty";
        if (colour)
            ASSERT_TRUE(frame.addLayer(new kx::LinearMemoryLayerT<Color>(name, size)));
        else
            ASSERT_TRUE(frame.addLayer(new kx::LinearMemoryLayerCF(name, size, 4)));
        fillInBands(size, 4, [&](const kx::Region& r, const float* values) {
            EXPECT_TRUE(colour ? frame.pasteColorRegion(name, r, reinterpret_cast<const Color*>(values), -1)
                               : frame.pasteCustomFloatRegion(name, r, values, -1));
        });
        if (!resetPeakResident()) GTEST_SKIP() << "the peak resident size cannot be reset here";
        const long before = statusKiB("VmRSS");
        std::unique_ptr<kx::Layer> layer(FrameUtils::crop(frame, region, name));
        const long peak = statusKiB("VmHWM");
        ASSERT_NE(layer, nullptr);
        EXPECT_LT(peak - before, kRegionKiB / 2) << "before " << before << " KiB, peak " << peak << " KiB";

        // Corners and the rows either side of a band's edge: cropped row y
        // is source row y + 5.
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{4091, 4192}, std::pair{17, 63}, std::pair{17, 64},
                                  std::pair{4091, 4159}, std::pair{0, 4160}}) {
            float got[4] = {};
            if (auto* typed = dynamic_cast<kx::LayerT<Color>*>(layer.get()))
                typed->readRegion(makeRegion(x, y, x + 1, y + 1), reinterpret_cast<Color*>(got), -1);
            else
                static_cast<kx::CustomFloatLayer*>(layer.get())->readRegion(makeRegion(x, y, x + 1, y + 1), got, -1);
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(got[k], float(x + 3) + 0.25f * float(k) + float(y + 5) / 8192.0f)
                    << "pixel " << x << ", " << y << " channel " << k;
        }
    }
}

} // namespace
