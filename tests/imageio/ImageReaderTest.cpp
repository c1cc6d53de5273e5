/*
 * Checks getFrame of the ImageReader base class, using a reader whose pixels are computed from
 * their coordinates. getFrame asks getPixels for the whole image in one call and puts the result
 * into a single unnamed colour layer. PatternReader counts those calls and keeps the last corners,
 * so the tests can see whether and how decoding was requested.
 */
#include "imageio/ImageReader.h"

#include "frame/Frame.h"
#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

using kx::Color;
using kx::Vec2;

// A reader of a made-up image whose pixel (x, y) is (x, y, 0, 1).
class PatternReader final : public kx::ImageReader {
public:
    PatternReader(int width, int height, bool decodes)
        : width(width), height(height), decodes(decodes) {}

    bool isFloatingPoint() const override { return false; }
    // Fills the rectangle row by row from `lower.y` upwards, both corners included, stepping by
    // the serializer's pixel size. It stores pixels even when `decodes` is false, so getFrame has
    // to go by the return value and not by the buffer.
    bool getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                   const kx::ColorSerializer& serializer) override {
        ++calls;
        lastLower = lower;
        lastUpper = upper;
        auto* out = static_cast<unsigned char*>(destination);
        for (int y = lower.y; y <= upper.y; ++y)
            for (int x = lower.x; x <= upper.x; ++x) {
                serializer.store(Color(float(x), float(y), 0, 1), out);
                out += serializer.getBytesPerPixel();
            }
        return decodes;
    }
    int getWidth() const override { return width; }
    int getHeight() const override { return height; }
    std::string getFileName() const override { return "pattern"; }

    int calls = 0;
    Vec2<int> lastLower, lastUpper;

private:
    int width, height;
    bool decodes;
};

TEST(ImageReaderGetFrame, WholeImageBecomesOneUnnamedLinearLayer) {
    PatternReader reader(5, 3, true);
    std::unique_ptr<kx::Frame> frame(reader.getFrame({}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->getResolution(), Vec2<int>(5, 3));
    EXPECT_EQ(reader.lastLower, Vec2<int>(0, 0));
    // The upper corner is the last pixel, (width - 1, height - 1).
    EXPECT_EQ(reader.lastUpper, Vec2<int>(4, 2));
    ASSERT_EQ(frame->getLayers().size(), 1u);
    kx::LayerT<Color>* layer = frame->getColorLayer("");
    ASSERT_NE(layer, nullptr);
    std::vector<Color> pixels(15);
    layer->readRegion(kx::makeRegion(0, 0, 5, 3), pixels.data(), -1);
    // Index 2 * 5 + 4 is pixel (4, 2), which holds its own coordinates.
    EXPECT_EQ(pixels[2 * 5 + 4].r, 4.0f); // row 0 of the buffer is image row 0
    EXPECT_EQ(pixels[2 * 5 + 4].g, 2.0f);
    EXPECT_EQ(pixels[5].g, 1.0f);
}

TEST(ImageReaderGetFrame, LayerSelectionIsRefusedBeforeDecoding) {
    PatternReader reader(5, 3, true);
    kx::Frame* frame = nullptr;
    const std::string text =
        kxtest::captureOutput([&] { frame = reader.getFrame(std::set<std::string>{"diffuse"}); });
    EXPECT_EQ(frame, nullptr);
    // No decoding may take place for a request that is refused.
    EXPECT_EQ(reader.calls, 0);
    EXPECT_NE(text.find("[ERROR]    This imagereader does not support reading specific layers"),
              std::string::npos);
}

TEST(ImageReaderGetFrame, FailedDecodingOrEmptyImageGivesNoFrame) {
    PatternReader failing(4, 4, false);
    EXPECT_EQ(failing.getFrame({}), nullptr);
    // A width of 0 has no last pixel, so getFrame must give up before it calls getPixels.
    PatternReader empty(0, 4, true);
    EXPECT_EQ(empty.getFrame({}), nullptr);
    EXPECT_EQ(empty.calls, 0);
}

} // namespace
