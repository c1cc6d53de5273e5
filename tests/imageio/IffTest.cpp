/*
 * Checks IFF reading and writing by sending small images through one side and looking at them from
 * the other. Files come either from writeHostFile, which calls the vexa library directly, or from
 * writeIff and writeIffColor; they are read back with the library, with HostIffFile or with a
 * reader made by KXIffFactory. In the files pixels are BGRA with the bottom row first, while the
 * reader hands out RGBA colours. The library expects its calls in order: size and channel width,
 * header, lines, end of lines, close. Each test works in a ScratchDirectory of its own.
 */
#include "imageio/HostIffFile.h"
#include "imageio/IffWriter.h"
#include "imageio/KXIffReader.h"

#include "core/MersenneTwister.h"
#include "frame/Frame.h"
#include "iff/VexaIff.h"
#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using kx::Color;
using kx::Vec2;
using kxtest::ScratchDirectory;

// Float RGBA, as the default frame read uses.
class FloatSerializer final : public kx::ColorSerializer {
public:
    // Copies the whole Color, so a plain Color array can be the destination. This needs
    // getBytesPerPixel to match sizeof(Color), since the caller steps through the buffer by that
    // amount.
    void store(const Color& color, void* address) const override {
        std::memcpy(address, &color, sizeof color);
    }
    int getBytesPerPixel() const override { return 16; }
    bool isFloat() const override { return true; }
};

// Writes a file through the host library directly: `bytes` per channel,
// pixels BGRA of the given 8-bit values (scaled to 16 bits when 2 bytes).
bool writeHostFile(const std::string& path, int width, int height, int bytes, int type,
                   const std::vector<uint8_t>& bgra, const std::vector<float>& depth = {}) {
    vexa::IffFile* f = vexa::iffOpen(path.c_str(), "wb");
    if (!f) return false;
    // Size and channel width have to be set before the header is written. The chain stops at the
    // first call that fails.
    bool ok = vexa::iffSetType(f, type) == 0 && vexa::iffSetSize(f, width, height) == 0 &&
              vexa::iffSetBytesPerChannel(f, bytes) == 0 && vexa::iffPutHeader(f) == 0;
    std::vector<uint8_t> line(size_t(width) * 4 * bytes);
    for (int y = 0; ok && y < height; ++y) {
        for (int i = 0; i < width * 4; ++i) {
            const uint8_t v = bgra[size_t(y) * width * 4 + i];
            if (bytes == 1) {
                line[i] = v;
            } else {
                // 257 * v repeats the byte in both halves, so 255 becomes 65535 and full scale
                // stays full scale.
                const uint16_t wide = uint16_t(v * 257);
                // `i` counts channels, not bytes, hence the factor 2. Copying avoids writing a
                // 16-bit value through a byte pointer.
                std::memcpy(&line[2 * size_t(i)], &wide, 2);
            }
        }
        ok = vexa::iffWriteLine(f, line.data(),
                                depth.empty() ? nullptr : &depth[size_t(y) * width]) == 0;
    }
    // Ending the lines is tried only if each line was written.
    ok = ok && vexa::iffEndLines(f) == 0;
    // iffClose stands first so that the file is closed after a failure too; an earlier error still
    // makes the result false.
    return vexa::iffClose(f) == 0 && ok;
}

struct ReaderResult {
    std::unique_ptr<kx::ImageReader> reader;
    kx::ImageFormatInfo info;
};

// The result owns the reader. It is null when the factory refuses the file, so callers test it
// before they use `info`.
ReaderResult openReader(const std::string& path) {
    ReaderResult r;
    KXIffFactory factory;
    r.reader.reset(factory.createReader(path, "", "", "", "", r.info));
    return r;
}

TEST(HostIffLibrary, RoundTripsSamplesTypeAndDepthExactly) {
    ScratchDirectory dir;
    const std::string path = dir.file("raw.iff");
    const std::vector<uint8_t> bgra = {10, 20, 30, 40, 1,   2,   3,   4,   250, 251, 252, 253,
                                       0,  0,  0,  0,  255, 255, 255, 255, 7,   8,   9,   10};
    // Negative, zero and very large depths must survive bit for bit; the maps are compared with
    // memcmp and no tolerance.
    const std::vector<float> depth = {0.5f, -0.25f, 0, 1e9f, -3, 2};
    // The type has no alpha bit although the pixels carry alpha bytes. hasAlpha must follow the
    // type, while the fourth byte is still kept.
    ASSERT_TRUE(writeHostFile(path, 3, 2, 1, vexa::kIffTypeRGB | vexa::kIffTypeDepth, bgra, depth));

    kx::HostIffFile file;
    ASSERT_TRUE(file.open(path));
    int w = 0, h = 0;
    ASSERT_TRUE(file.getSize(w, h));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(file.getBytesPerChannel(), 1);
    EXPECT_TRUE(file.isRGB());
    EXPECT_FALSE(file.hasAlpha());
    EXPECT_FALSE(file.isGrayscale());
    EXPECT_EQ(file.getPixelMap(), nullptr);
    ASSERT_TRUE(file.readImage());
    // A second load reports false but leaves the first one in place, as the checks of the maps
    // below show.
    EXPECT_FALSE(file.readImage()); // loaded already
    ASSERT_NE(file.getPixelMap(), nullptr);
    EXPECT_EQ(std::memcmp(file.getPixelMap(), bgra.data(), bgra.size()), 0);
    ASSERT_NE(file.getDepthMap(), nullptr);
    EXPECT_EQ(std::memcmp(file.getDepthMap(), depth.data(), depth.size() * 4), 0);
    EXPECT_TRUE(file.close());
    EXPECT_FALSE(file.close()); // nothing open
    // Once closed, the object answers as if it had no type.
    EXPECT_FALSE(file.isRGB());
}

TEST(HostIffLibrary, RefusesDamagedFilesAndCallsOutOfOrder) {
    ScratchDirectory dir;
    const std::string path = dir.file("good.iff");
    ASSERT_TRUE(writeHostFile(path, 2, 2, 1, vexa::kIffTypeRGB, std::vector<uint8_t>(16, 9)));
    std::vector<uint8_t> bytes = kxtest::readBytes(path);

    // Cut short, one byte too long, a wrong tag, an absurd size.
    std::vector<std::vector<uint8_t>> damaged(4, bytes);
    damaged[0].resize(bytes.size() - 1);
    damaged[1].push_back(0);
    damaged[2][0] = 'X';
    damaged[3][9] = 0x7f; // width 0x7f02
    for (size_t i = 0; i < damaged.size(); ++i) {
        const std::string bad = dir.file("bad" + std::to_string(i) + ".iff");
        kxtest::writeBytes(bad, damaged[i]);
        // The library must already refuse the file on opening, before any line is read, and the
        // factory must pass that on as a null reader.
        EXPECT_EQ(vexa::iffOpen(bad.c_str(), "rb"), nullptr) << i;
        EXPECT_FALSE(openReader(bad).reader) << i;
    }
    EXPECT_EQ(vexa::iffOpen(path.c_str(), "r+"), nullptr);
    EXPECT_EQ(vexa::iffOpen(dir.file("missing.iff").c_str(), "rb"), nullptr);

    vexa::IffFile* w = vexa::iffOpen(dir.file("partial.iff").c_str(), "wb");
    ASSERT_NE(w, nullptr);
    // One line of 2 pixels with 4 channels of 1 byte.
    const uint8_t line[8] = {};
    // Walks through the writing order on one handle. A call made too early fails without spoiling
    // the handle, because the later calls in the right order still succeed.
    EXPECT_NE(vexa::iffWriteLine(w, line, nullptr), 0); // before the header
    EXPECT_NE(vexa::iffPutHeader(w), 0);                // no size yet
    EXPECT_EQ(vexa::iffSetSize(w, 2, 2), 0);
    EXPECT_EQ(vexa::iffSetBytesPerChannel(w, 1), 0);
    EXPECT_EQ(vexa::iffPutHeader(w), 0);
    EXPECT_EQ(vexa::iffWriteLine(w, line, nullptr), 0);
    EXPECT_NE(vexa::iffEndLines(w), 0); // one line missing
    // Only 1 of 2 lines was written, so closing must report failure as well.
    EXPECT_NE(vexa::iffClose(w), 0);
    // A null handle is answered with -1.
    EXPECT_EQ(vexa::iffControl(nullptr, vexa::kIffRequestRowOrder, 0), -1);
}

TEST(KXIffReader, DeliversBgraBytesAsRgbaColours) {
    ScratchDirectory dir;
    const std::string path = dir.file("pixels.iff");
    // Row 0 (the bottom row) first.
    const std::vector<uint8_t> bgra = {10, 20, 30, 40, 0, 0, 255, 255, 255, 0, 0, 128, 5, 6, 7, 8};
    ASSERT_TRUE(writeHostFile(path, 2, 2, 1, vexa::kIffTypeRGB | vexa::kIffTypeAlpha, bgra));
    ReaderResult r = openReader(path);
    ASSERT_TRUE(r.reader);
    EXPECT_EQ(r.info.bitsPerChannel, 8);
    EXPECT_TRUE(r.info.alpha);
    EXPECT_FALSE(r.info.grayscale);
    EXPECT_TRUE(r.reader->isFloatingPoint());
    EXPECT_EQ(r.reader->getWidth(), 2);
    EXPECT_EQ(r.reader->getHeight(), 2);
    EXPECT_EQ(r.reader->getFileName(), path);

    Color pixels[4];
    // Both corners are inclusive: (0, 0) to (1, 1) covers all 4 pixels.
    ASSERT_TRUE(r.reader->getPixels(Vec2<int>(0, 0), Vec2<int>(1, 1), pixels, FloatSerializer()));
    // The first pixel is stored as 10, 20, 30, 40 in the order B, G, R, A, so red is the third
    // byte. Exact comparison works because both sides are one float division by 255.
    EXPECT_EQ(pixels[0].r, 30 / 255.0f);
    EXPECT_EQ(pixels[0].g, 20 / 255.0f);
    EXPECT_EQ(pixels[0].b, 10 / 255.0f);
    EXPECT_EQ(pixels[0].a, 40 / 255.0f);
    EXPECT_EQ(pixels[1].r, 1.0f);
    EXPECT_EQ(pixels[2].b, 1.0f);
    EXPECT_EQ(pixels[2].a, 128 / 255.0f);

    // A sub-rectangle: the top row only.
    Color top[2];
    // The rectangle starts at y = 1, and its first pixel goes to the start of `top`. So top[1] is
    // image pixel (1, 1), stored as 5, 6, 7, 8.
    ASSERT_TRUE(r.reader->getPixels(Vec2<int>(0, 1), Vec2<int>(1, 1), top, FloatSerializer()));
    EXPECT_EQ(top[1].r, 7 / 255.0f);

    // Column 2 lies just outside a 2-pixel-wide image. The rectangle would hold 6 pixels and
    // `pixels` has room for 4, so the refusal must come before anything is stored.
    std::string text = kxtest::captureOutput([&] {
        EXPECT_FALSE(
            r.reader->getPixels(Vec2<int>(0, 0), Vec2<int>(2, 1), pixels, FloatSerializer()));
    });
    EXPECT_NE(text.find("[ERROR]"), std::string::npos);
    EXPECT_NE(text.find(path), std::string::npos);
}

TEST(KXIffReader, SixteenBitFileIsReportedButNotDecoded) {
    ScratchDirectory dir;
    const std::string path = dir.file("wide.iff");
    ASSERT_TRUE(writeHostFile(path, 1, 1, 2, vexa::kIffTypeGrayscale, {1, 2, 3, 4}));
    // Opening succeeds and fills in the format. Only the request for pixels fails, and its message
    // names the channel width.
    ReaderResult r = openReader(path);
    ASSERT_TRUE(r.reader);
    EXPECT_EQ(r.info.bitsPerChannel, 16);
    EXPECT_TRUE(r.info.grayscale);
    EXPECT_FALSE(r.info.alpha);
    Color pixel;
    const std::string text = kxtest::captureOutput([&] {
        EXPECT_FALSE(
            r.reader->getPixels(Vec2<int>(0, 0), Vec2<int>(0, 0), &pixel, FloatSerializer()));
    });
    EXPECT_NE(text.find("Unsupported bytes per channel (2) in file " + path + " in IffReader"),
              std::string::npos)
        << text;
}

TEST(KXIffReader, MissingFileFailsSilentlyInTheFactoryAndLoudlyLater) {
    ScratchDirectory dir;
    const std::string path = dir.file("gone.iff");
    std::string text = kxtest::captureOutput([&] { EXPECT_FALSE(openReader(path).reader); });
    // captureOutput switches DEBUG messages on, so the factory may not print even one of those.
    EXPECT_EQ(text, "");

    ASSERT_TRUE(writeHostFile(path, 1, 1, 1, vexa::kIffTypeRGB, {1, 2, 3, 4}));
    ReaderResult r = openReader(path);
    ASSERT_TRUE(r.reader);
    // Deleting the file after the reader exists shows that the pixels are fetched from disk on
    // demand; opening it again is what fails.
    std::filesystem::remove(path);
    Color pixel;
    text = kxtest::captureOutput([&] {
        EXPECT_FALSE(
            r.reader->getPixels(Vec2<int>(0, 0), Vec2<int>(0, 0), &pixel, FloatSerializer()));
    });
    EXPECT_NE(text.find("[ERROR]    Error opening file " + path + " in IffReader"),
              std::string::npos);
}

TEST(WriteIff, RoundTripsThroughTheReaderWithTypeBitsAndDepth) {
    ScratchDirectory dir;
    auto color = kxtest::makeColorLayer("beauty", 4, 3, [](int x, int y) {
        return Color(x / 3.0f, y / 2.0f, 0.5f, x == 0 ? 0.0f : 1.0f);
    });
    auto depth = kxtest::makeLayer<float>("Z", 4, 3, [](int x, int y) {
        // Depth d is written as -1/d: 2 gives -0.5 and 4 gives -0.25. Values up to and including
        // 0.0001, negative ones too, are written as 0, which keeps tiny depths from turning into
        // huge numbers.
        const float values[] = {2.0f, 0.00005f, -3.0f, 0.0001f};
        return y == 0 ? values[x] : 4.0f;
    });

    struct Case {
        bool alpha;
        bool withDepth;
        int type;
    };
    // The type adds up 1 for RGB, 2 for alpha and 4 for depth, so alpha and depth together give 7.
    // It also keeps the four file names apart.
    const Case cases[] = {{true, true, 7}, {false, true, 5}, {true, false, 3}, {false, false, 1}};
    for (const Case& c : cases) {
        const std::string path = dir.file("out" + std::to_string(c.type) + ".iff");
        // The first call takes a depth layer and the second has none; both get the same alpha
        // choice and no dithering.
        ASSERT_TRUE(c.withDepth ? writeIff(path, *color, depth.get(), c.alpha, false)
                                : writeIffColor(path, *color, c.alpha, false));
        vexa::IffFile* f = vexa::iffOpen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(vexa::iffGetType(f), c.type);
        EXPECT_EQ(vexa::iffGetBytesPerChannel(f), 1);
        std::vector<uint8_t> pixels(4 * 3 * 4);
        // Filled with 99 so that zeros written by iffLoad can be told from a buffer it never
        // touched.
        std::vector<float> z(12, 99.0f);
        ASSERT_EQ(vexa::iffLoad(f, pixels.data(), z.data()), 0);
        EXPECT_EQ(vexa::iffClose(f), 0);
        // Pixel (3, 2): B, G, R, A of (1, 1, 0.5, 1) without dithering;
        // the alpha byte is stored either way.
        const uint8_t* p = &pixels[4 * (2 * 4 + 3)];
        // 0.5 * 255 = 127.5 is cut to 127, not rounded up.
        EXPECT_EQ(p[0], 127);
        EXPECT_EQ(p[1], 255);
        EXPECT_EQ(p[2], 255);
        EXPECT_EQ(p[3], 255);
        EXPECT_EQ(pixels[3], 0); // pixel (0, 0) alpha 0
        if (c.withDepth) {
            // z[0] to z[3] are the four depths of row 0, and z[4] is the first of row 1.
            EXPECT_EQ(z[0], -0.5f);
            EXPECT_EQ(z[1], 0.0f);
            EXPECT_EQ(z[2], 0.0f);
            EXPECT_EQ(z[3], 0.0f);
            EXPECT_EQ(z[4], -0.25f);
        } else {
            EXPECT_EQ(z[0], 0.0f); // a file without depth loads zeros
        }
    }

    ReaderResult r = openReader(dir.file("out7.iff"));
    ASSERT_TRUE(r.reader);
    EXPECT_TRUE(r.info.alpha);
    // The test takes ownership of the frame. The empty set asks for no particular layer.
    std::unique_ptr<kx::Frame> frame(r.reader->getFrame({}));
    ASSERT_TRUE(frame);
    std::vector<Color> back(12);
    frame->getColorLayer("")->readRegion(kx::makeRegion(0, 0, 4, 3), back.data(), -1);
    EXPECT_EQ(back[1].r, 85 / 255.0f); // 1/3 * 255 = 85
    // Index 4 + 2 is pixel (2, 1), whose green of 1/2 was stored as 127.
    EXPECT_EQ(back[4 + 2].g, 127 / 255.0f);
    EXPECT_EQ(back[0].a, 0.0f);
}

TEST(WriteIff, DithersWithItsOwnSeedAndNoCorrection) {
    ScratchDirectory dir;
    // All pixels and channels share one value, so differences between bytes can come only from the
    // random draws.
    const float value = 0.3f; // 76.5: half the draws round up
    auto color = kxtest::makeColorLayer(
        "c", 8, 2, [&](int, int) { return Color(value, value, value, value); });
    const std::string path = dir.file("dither.iff");
    ASSERT_TRUE(writeIffColor(path, *color, true, true));
    kx::HostIffFile file;
    ASSERT_TRUE(file.open(path));
    ASSERT_TRUE(file.readImage());
    // A second generator with the same seed repeats the writer's draws. It must run through the
    // pixels in file order, as one draw too many or too few would shift each later value.
    kx::MersenneTwister generator(kIffDitherSeed);
    for (int i = 0; i < 16; ++i) {
        Color expected(value, value, value, value);
        // Replaces `expected` in place with values already scaled to 0..255, so the casts below
        // need no factor. No correction is applied first, which is what the writer has to match.
        colorQuantize8Bit(expected, generator, true);
        // Stored order is B, G, R, A, hence indices 2, 1, 0 for red, green and blue.
        const uint8_t* p = file.getPixelMap() + 4 * i;
        EXPECT_EQ(p[2], uint8_t(expected.r)) << i;
        EXPECT_EQ(p[1], uint8_t(expected.g)) << i;
        EXPECT_EQ(p[0], uint8_t(expected.b)) << i;
        EXPECT_EQ(p[3], uint8_t(expected.a)) << i;
    }
}

TEST(WriteIff, FailureKeepsTheOldFileAndLeavesNoTemporaryFile) {
    ScratchDirectory dir;
    const std::string path = dir.file("keep.iff");
    kxtest::writeBytes(path, {1, 2, 3});
    auto color = kxtest::makeColorLayer("c", 4, 4, [](int, int) { return Color(1, 1, 1, 1); });
    // 2 x 2 depth values cannot cover a 4 x 4 colour layer, so writing must fail.
    auto smallDepth = kxtest::makeLayer<float>("Z", 2, 2, [](int, int) { return 1.0f; });
    std::string text = kxtest::captureOutput(
        [&] { EXPECT_FALSE(writeIff(path, *color, smallDepth.get(), true, false)); });
    EXPECT_NE(text.find("[ERROR]"), std::string::npos);
    // A layer too wide for the library: the library refuses the size.
    auto wide = kxtest::makeColorLayer("wide", 70000, 1, [](int, int) { return Color(); });
    text = kxtest::captureOutput([&] { EXPECT_FALSE(writeIffColor(path, *wide, false, false)); });
    EXPECT_NE(text.find("Could not write output file: " + path), std::string::npos);
    EXPECT_EQ(kxtest::readBytes(path), (std::vector<uint8_t>{1, 2, 3}));
    // The folder holds nothing but the old file, so both failed writes have removed whatever they
    // created.
    EXPECT_EQ(kxtest::listNames(dir.str()), std::vector<std::string>{"keep.iff"});

    // With no folder to write in, the failure comes on opening and has a different message from
    // the one for a refused size.
    text = kxtest::captureOutput(
        [&] { EXPECT_FALSE(writeIffColor(dir.file("no/such/dir.iff"), *color, false, false)); });
    EXPECT_NE(text.find("Could not open output file"), std::string::npos);
}

} // namespace
