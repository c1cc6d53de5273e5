/*
 * Checks the TGA, BMP, TIFF and PNG writers by writing small layers and reading the files back.
 * TGA and BMP files are compared byte for byte with headers built by hand, while TIFF and PNG
 * files go through libtiff and libpng in readTiff and readPng. Layer row 0 is the bottom row: TGA
 * and BMP keep that order, whereas TIFF and PNG store the top row first. Dithered output is
 * predicted by running a second MersenneTwister with the same seed in file order. Failed writes
 * must leave an existing file as it was.
 */
#include "imageio/ImageWriters.h"

#include "core/MersenneTwister.h"
#include "imageio/ColorCorrection.h"
#include "ImageTestSupport.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using kx::Color;
using kxtest::correctionOf;
using kxtest::ScratchDirectory;

// Built once and kept for the whole run, so the returned reference stays valid for each caller.
const kx::ColorCorrectionSettings& noCorrection() {
    static const kx::ColorCorrectionSettings settings = correctionOf(kx::ColorCorrectionNone);
    return settings;
}

// Distinct bytes per pixel: (x, y) of a 3 x 2 layer holds r = 10 + x,
// g = 20 + y, b = 30 + x + y, a = 40 + x, as exact byte values.
Color byteColor(int x, int y) {
    return Color((10 + x) / 255.0f, (20 + y) / 255.0f, (30 + x + y) / 255.0f, (40 + x) / 255.0f);
}

std::vector<uint8_t> expectedPixels(int width, int height, bool alpha, bool bgr, bool bottomFirst,
                                    int rowPadding = 0) {
    std::vector<uint8_t> bytes;
    for (int row = 0; row < height; ++row) {
        // Turns a file row into a layer row. With height 2 and the top row first, file row 0 is y
        // = 1.
        const int y = bottomFirst ? row : height - 1 - row;
        for (int x = 0; x < width; ++x) {
            const uint8_t r = uint8_t(10 + x), g = uint8_t(20 + y), b = uint8_t(30 + x + y);
            // The channel swap touches red and blue only: pixel (0, 0) is 10, 20, 30, or 30, 20,
            // 10 with `bgr`.
            bytes.insert(bytes.end(), {bgr ? b : r, g, bgr ? r : b});
            if (alpha) bytes.push_back(uint8_t(40 + x));
        }
        // Padding goes after each row, the last one included, as BMP needs it.
        bytes.insert(bytes.end(), size_t(rowPadding), 0);
    }
    return bytes;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(WriteTGA, SmallLayersAreByteExact) {
    ScratchDirectory dir;
    auto layer = kxtest::makeColorLayer("beauty", 3, 2, byteColor);
    struct Case {
        bool alpha;
        uint8_t depth;
        uint8_t descriptor;
    };
    for (const Case c : {Case{false, 24, 0}, Case{true, 32, 8}}) {
        const std::string path = dir.file(c.alpha ? "a.tga" : "b.tga");
        ASSERT_TRUE(writeTGA(path, *layer, c.alpha, noCorrection(), false));
        // An 18-byte header: type 2 is uncompressed true colour, width and height are 16-bit
        // little-endian at bytes 12 and 14, and the last byte gives the number of alpha bits, 8 or
        // 0.
        const std::vector<uint8_t> header = {0, 0, 2, 0, 0, 0, 0, 0,       0,
                                             0, 0, 0, 3, 0, 2, 0, c.depth, c.descriptor};
        EXPECT_EQ(kxtest::readBytes(path),
                  concat(header, expectedPixels(3, 2, c.alpha, true, true)));
    }
}

TEST(WriteTGA, RefusesSizesTheHeaderCannotHoldAndKeepsTheOldFile) {
    ScratchDirectory dir;
    const std::string path = dir.file("big.tga");
    kxtest::writeBytes(path, {42});
    // 65536 needs 17 bits and would be stored as width 0 in the 16-bit field. The writer must
    // refuse it before the old file is touched.
    auto layer = kxtest::makeColorLayer("big", 65536, 1, [](int, int) { return Color(); });
    const std::string text = kxtest::captureOutput(
        [&] { EXPECT_FALSE(writeTGA(path, *layer, false, noCorrection(), false)); });
    EXPECT_NE(text.find("[ERROR]"), std::string::npos);
    EXPECT_NE(text.find(path), std::string::npos);
    EXPECT_EQ(kxtest::readBytes(path), std::vector<uint8_t>{42});

    // The largest width that fits, stored as 0xff 0xff.
    auto edge = kxtest::makeColorLayer("edge", 65535, 1, [](int, int) { return Color(); });
    ASSERT_TRUE(writeTGA(path, *edge, false, noCorrection(), false));
    const std::vector<uint8_t> bytes = kxtest::readBytes(path);
    // 18 header bytes, then one row of 3-byte pixels without padding.
    ASSERT_EQ(bytes.size(), 18u + 3u * 65535u);
    EXPECT_EQ(bytes[12], 0xff);
    EXPECT_EQ(bytes[13], 0xff);
}

TEST(WriteTGA, QuantisesWithoutDitherByFlooringAndDithersFromSeed5489) {
    ScratchDirectory dir;
    auto half =
        kxtest::makeColorLayer("h", 2, 1, [](int, int) { return Color(0.5f, 0.5f, 0.5f, 1); });
    ASSERT_TRUE(writeTGA(dir.file("h.tga"), *half, true, noCorrection(), false));
    const std::vector<uint8_t> bytes = kxtest::readBytes(dir.file("h.tga"));
    // 0.5 * 255 = 127.5 is floored to 127, and 1 gives 255 without overflow.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 18, bytes.end()),
              (std::vector<uint8_t>{127, 127, 127, 255, 127, 127, 127, 255}));

    // Dithered: one generator for the whole file, four draws per pixel in
    // file order (bottom row first), alpha included.
    const int w = 5, h = 20; // more than one band of 16 rows
    auto layer = kxtest::makeColorLayer(
        "d", w, h, [](int x, int y) { return Color(0.3f + 0.01f * x, 0.6f, 0.001f * y, 0.5f); });
    ASSERT_TRUE(writeTGA(dir.file("d.tga"), *layer, true, noCorrection(), true));
    const std::vector<uint8_t> dithered = kxtest::readBytes(dir.file("d.tga"));
    ASSERT_EQ(dithered.size(), 18u + 4u * w * h);
    // This generator runs through all 20 rows without a restart. If the writer seeded again for
    // its second band, the comparison would fail from row 16 on.
    kx::MersenneTwister generator(5489);
    size_t at = 18;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Color c(0.3f + 0.01f * x, 0.6f, 0.001f * y, 0.5f);
            // The colour is quantised as a whole before its channels are put into B, G, R, A
            // order, so the file order has no effect on which draw goes to which channel.
            colorQuantize8Bit(c, generator, true);
            const uint8_t expected[4] = {uint8_t(c.b), uint8_t(c.g), uint8_t(c.r), uint8_t(c.a)};
            ASSERT_EQ(std::memcmp(&dithered[at], expected, 4), 0) << x << ", " << y;
            at += 4;
        }
}

TEST(WriteTGA, AppliesTheOutputCorrectionToColourOnly) {
    ScratchDirectory dir;
    auto layer = kxtest::makeColorLayer("g", 1, 1,
                                        [](int, int) { return Color(0.25f, 0.25f, 0.25f, 0.25f); });
    // All four channels start at 0.25, so a corrected alpha would show up as 127 instead of 63.
    ASSERT_TRUE(writeTGA(dir.file("g.tga"), *layer, true,
                         correctionOf(kx::ColorCorrectionGamma, 2.0f), false));
    const std::vector<uint8_t> bytes = kxtest::readBytes(dir.file("g.tga"));
    EXPECT_EQ(
        std::vector<uint8_t>(bytes.begin() + 18, bytes.end()),
        (std::vector<uint8_t>{127, 127, 127, 63})); // sqrt(0.25) = 0.5; alpha 0.25 * 255 = 63.75
}

TEST(WriteBMP, SmallLayersAreByteExactWithPaddedRows) {
    ScratchDirectory dir;
    auto layer = kxtest::makeColorLayer("beauty", 3, 2, byteColor);
    // Lowest byte first: 78 becomes 78, 0, 0, 0.
    auto le32 = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16),
                                    uint8_t(v >> 24)};
    };
    struct Case {
        bool alpha;
        uint32_t imageSize;
        uint8_t bits;
        int padding;
    };
    // BMP rows are padded to a multiple of 4 bytes. Three 3-byte pixels take 9 bytes and get 3
    // more; three 4-byte pixels take 12 and get none. Both images are therefore 2 * 12 = 24 bytes.
    for (const Case c : {Case{false, 24, 24, 3}, Case{true, 24, 32, 0}}) {
        const std::string path = dir.file(c.alpha ? "a.bmp" : "b.bmp");
        ASSERT_TRUE(writeBMP(path, *layer, c.alpha, noCorrection(), false));
        std::vector<uint8_t> expected = {'B', 'M'};
        expected = concat(expected, le32(54 + c.imageSize));
        expected = concat(expected, {0, 0, 0, 0});
        // The pixels start at byte 54, after a 14-byte file header and a 40-byte info header.
        expected = concat(expected, le32(54));
        expected = concat(expected, le32(40));
        expected = concat(expected, le32(3));
        // The height is positive, which in BMP means that the bottom row comes first.
        expected = concat(expected, le32(2));
        // Two 16-bit fields, the plane count 1 and the bits per pixel.
        expected = concat(expected, {1, 0, c.bits, 0});
        expected = concat(expected, le32(0));
        expected = concat(expected, le32(c.imageSize));
        // The last four 32-bit fields of the info header are expected to be zero.
        expected = concat(expected, std::vector<uint8_t>(16, 0));
        expected = concat(expected, expectedPixels(3, 2, c.alpha, true, true, c.padding));
        const std::vector<uint8_t> bytes = kxtest::readBytes(path);
        EXPECT_EQ(bytes, expected);
        EXPECT_EQ(bytes.size(), 78u);
    }
}

// The strips, tags and samples of a TIFF file as libtiff reads them.
struct TiffContents {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t bits = 0, samples = 0, sampleFormat = 0, photometric = 0, planar = 0, compression = 0,
             orientation = 0, extraCount = 0, extraKind = 0;
    std::vector<uint8_t> data; // all rows, file order
};

bool readTiff(const std::string& path, TiffContents& t) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return false;
    // A tag that cannot be read leaves its field at the initial 0, so the test then fails on the
    // value instead of using an undefined one.
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &t.height);
    TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &t.rowsPerStrip);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &t.sampleFormat);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &t.photometric);
    TIFFGetField(tiff, TIFFTAG_PLANARCONFIG, &t.planar);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &t.compression);
    TIFFGetField(tiff, TIFFTAG_ORIENTATION, &t.orientation);
    uint16_t* extra = nullptr;
    // libtiff returns a pointer to its own array here, so the value is copied out before
    // TIFFClose.
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &t.extraCount, &extra) && t.extraCount > 0)
        t.extraKind = extra[0];
    // Bytes per row as the file describes them, from which the buffer gets its size.
    const tmsize_t line = TIFFScanlineSize(tiff);
    t.data.resize(size_t(line) * t.height);
    bool ok = true;
    for (uint32_t row = 0; row < t.height && ok; ++row)
        ok = TIFFReadScanline(tiff, t.data.data() + size_t(line) * row, row) == 1;
    TIFFClose(tiff);
    return ok;
}

TEST(WriteTIFF, EightSixteenAndFloatFilesReadBackWithTheirTags) {
    ScratchDirectory dir;
    const int w = 3, h = 23; // strips of 10, 10 and 3 rows
    auto layer = kxtest::makeColorLayer("t", w, h, [](int x, int y) {
        // Column 1 holds values above 1 and below 0, to tell the integer formats, which clamp,
        // from the float format, which must keep them.
        if (x == 1) return Color(1.5f, -0.2f, 0.5f, 0.25f);
        return Color((10 + x) / 255.0f, y / 255.0f, 0.0f, 1.0f);
    });
    struct Case {
        int depthCode;
        uint16_t bits;
        uint16_t format;
        bool alpha;
    };
    const Case cases[] = {{kTiffDepth8, 8, SAMPLEFORMAT_UINT, true},
                          {kTiffDepth16, 16, SAMPLEFORMAT_UINT, false},
                          {kTiffDepth32Float, 32, SAMPLEFORMAT_IEEEFP, true}};
    for (const Case& c : cases) {
        const std::string path = dir.file("t" + std::to_string(c.bits) + ".tif");
        ASSERT_TRUE(writeTIFF(path, *layer, c.alpha, noCorrection(), false, c.depthCode));
        TiffContents t;
        ASSERT_TRUE(readTiff(path, t)) << path;
        EXPECT_EQ(t.width, 3u);
        EXPECT_EQ(t.height, 23u);
        EXPECT_EQ(t.rowsPerStrip, 10u);
        EXPECT_EQ(t.bits, c.bits);
        EXPECT_EQ(t.sampleFormat, c.format);
        EXPECT_EQ(t.samples, c.alpha ? 4 : 3);
        EXPECT_EQ(t.extraCount, c.alpha ? 1 : 0);
        if (c.alpha) {
            EXPECT_EQ(t.extraKind, EXTRASAMPLE_UNASSALPHA);
        }
        EXPECT_EQ(t.photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(t.planar, PLANARCONFIG_CONTIG);
        EXPECT_EQ(t.compression, COMPRESSION_NONE);
        EXPECT_EQ(t.orientation, ORIENTATION_TOPLEFT);

        // 4, 6 and 16 bytes for the three cases: 4 x 8, 3 x 16 and 4 x 32 bits.
        const size_t pixelBytes = size_t(t.samples) * c.bits / 8;
        auto at = [&](uint32_t fileRow, int x) {
            return t.data.data() + (size_t(fileRow) * w + size_t(x)) * pixelBytes;
        };
        // File row 0 is the top layer row (22); file row 22 the bottom one.
        if (c.bits == 8) {
            // File row f holds layer row 22 - f, and green is the layer row number, so 22 is
            // expected at the top.
            EXPECT_EQ(at(0, 0)[0], 10);
            EXPECT_EQ(at(0, 0)[1], 22);
            EXPECT_EQ(at(22, 2)[0], 12);
            EXPECT_EQ(at(22, 2)[1], 0);
            EXPECT_EQ(at(5, 1)[0], 255); // clamped
            EXPECT_EQ(at(5, 1)[1], 0);
            // 0.25 * 255 = 63.75, cut to 63.
            EXPECT_EQ(at(5, 1)[3], 63);
        } else if (c.bits == 16) {
            uint16_t s[3];
            // Copied out because a byte pointer into the buffer need not be aligned for 16-bit or
            // float access.
            std::memcpy(s, at(7, 1), sizeof s);
            EXPECT_EQ(s[0], 65535); // 1.5 clamps
            EXPECT_EQ(s[1], 0);     // -0.2 clamps
            EXPECT_EQ(s[2], 32767); // 0.5 * 65535 = 32767.5, truncated
            std::memcpy(s, at(21, 0), sizeof s);
            // File row 21 is layer row 1. The expected value goes through float arithmetic instead
            // of being written as 257, since rounding could end just below that and be cut.
            EXPECT_EQ(s[1], uint16_t(1.0f / 255.0f * 65535.0f));
        } else {
            float f[4];
            std::memcpy(f, at(12, 1), sizeof f);
            // Float samples must come back exactly, out-of-range ones too.
            EXPECT_EQ(f[0], 1.5f);
            EXPECT_EQ(f[1], -0.2f);
            EXPECT_EQ(f[3], 0.25f);
            std::memcpy(f, at(0, 2), sizeof f);
            EXPECT_EQ(f[1], 22 / 255.0f);
        }
    }
}

TEST(WriteTIFF, EightBitDitherRestartsOnEveryRow) {
    ScratchDirectory dir;
    // The colour depends on x only, so rows can be equal after dithering only if each one starts
    // from the same draws. With 12 rows the image also passes the 10-row strip boundary, so a
    // restart once per strip would be noticed.
    auto layer = kxtest::makeColorLayer(
        "d", 6, 12, [](int x, int) { return Color(0.3f + 0.01f * x, 0.45f, 0.7f, 0.5f); });
    ASSERT_TRUE(writeTIFF(dir.file("d.tif"), *layer, true, noCorrection(), true, kTiffDepth8));
    TiffContents t;
    ASSERT_TRUE(readTiff(dir.file("d.tif"), t));
    kx::MersenneTwister generator(5489);
    std::vector<uint8_t> firstRow;
    for (int x = 0; x < 6; ++x) {
        Color c(0.3f + 0.01f * x, 0.45f, 0.7f, 0.5f);
        colorQuantize8Bit(c, generator, true);
        firstRow.insert(firstRow.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), uint8_t(c.a)});
    }
    for (int row = 0; row < 12; ++row)
        EXPECT_EQ(std::vector<uint8_t>(t.data.begin() + row * 24, t.data.begin() + row * 24 + 24),
                  firstRow)
            << row;
}

TEST(WriteTIFF, UnknownDepthAndUnopenableFileFail) {
    ScratchDirectory dir;
    auto layer = kxtest::makeColorLayer("d", 2, 2, [](int, int) { return Color(); });
    std::string text = kxtest::captureOutput([&] {
        // 2 is used as a depth code that the writer does not know.
        EXPECT_FALSE(writeTIFF(dir.file("x.tif"), *layer, false, noCorrection(), false, 2));
    });
    EXPECT_NE(text.find("[ERROR]"), std::string::npos);
    text = kxtest::captureOutput([&] {
        EXPECT_FALSE(
            writeTIFF(dir.file("none/x.tif"), *layer, false, noCorrection(), false, kTiffDepth8));
    });
    EXPECT_NE(text.find("Could not open output file: " + dir.file("none/x.tif")),
              std::string::npos);
    // Neither failure may leave a file behind, not even an empty or temporary one.
    EXPECT_TRUE(kxtest::listNames(dir.str()).empty());
}

// A PNG file as libpng reads it.
struct PngContents {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    bool hasSrgb = false, hasGamma = false;
    int srgbIntent = -1;
    double gamma = 0;
    std::vector<uint8_t> rows; // file order, top row first
};

bool readPng(const std::string& path, PngContents& c) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // No error callbacks are given, so libpng's default handling applies: it jumps to the setjmp
    // point below.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Later libpng errors return here with a nonzero value, and this branch frees the structs and
    // closes the file. It must be set before the first call that reads data.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_get_IHDR(png, info, &c.width, &c.height, &c.bitDepth, &c.colorType, &c.interlace, nullptr,
                 nullptr);
    // These calls return 0 when the chunk is absent. Both flags are assigned on each call, so one
    // PngContents can be used for several files; the intent and gamma values then keep their old
    // contents and mean something only if the flag is true.
    c.hasSrgb = png_get_sRGB(png, info, &c.srgbIntent) != 0;
    c.hasGamma = png_get_gAMA(png, info, &c.gamma) != 0;
    const size_t rowBytes = png_get_rowbytes(png, info);
    // The buffer has to be sized after png_read_info, which supplies the row length and height.
    c.rows.resize(rowBytes * c.height);
    for (png_uint_32 y = 0; y < c.height; ++y)
        png_read_row(png, c.rows.data() + rowBytes * y, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

TEST(WritePNG, ReadsBackWithRowsTopFirstAndTheCorrectionChunk) {
    ScratchDirectory dir;
    auto layer = kxtest::makeColorLayer("beauty", 3, 2, byteColor);
    ASSERT_TRUE(writePNG(dir.file("plain.png"), *layer, true, noCorrection(), false));
    PngContents c;
    ASSERT_TRUE(readPng(dir.file("plain.png"), c));
    EXPECT_EQ(c.width, 3u);
    EXPECT_EQ(c.height, 2u);
    EXPECT_EQ(c.bitDepth, 8);
    EXPECT_EQ(c.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(c.interlace, PNG_INTERLACE_NONE);
    EXPECT_FALSE(c.hasSrgb);
    EXPECT_FALSE(c.hasGamma);
    // RGBA order with the top row first, unlike the TGA and BMP files made from the same layer.
    EXPECT_EQ(c.rows, expectedPixels(3, 2, true, false, false));

    ASSERT_TRUE(writePNG(dir.file("srgb.png"), *layer, false, correctionOf(kx::ColorCorrectionSRGB),
                         false));
    ASSERT_TRUE(readPng(dir.file("srgb.png"), c));
    EXPECT_EQ(c.colorType, PNG_COLOR_TYPE_RGB);
    EXPECT_TRUE(c.hasSrgb);
    EXPECT_EQ(c.srgbIntent, PNG_sRGB_INTENT_ABSOLUTE);
    // Pixel (0, 1) is the first of the file: r = 10/255 through the curve.
    kx::Color expected = CCToSRGBFunctor()(byteColor(0, 1));
    // The top row is y = 1, so the first byte is the red of pixel (0, 1) after the sRGB curve,
    // scaled and cut.
    EXPECT_EQ(c.rows[0], uint8_t(expected.r * 255.0f));

    auto grey =
        kxtest::makeColorLayer("g", 1, 1, [](int, int) { return Color(0.25f, 0.25f, 0.25f, 1); });
    ASSERT_TRUE(writePNG(dir.file("gamma.png"), *grey, false,
                         correctionOf(kx::ColorCorrectionGamma, 2.0f), false));
    ASSERT_TRUE(readPng(dir.file("gamma.png"), c));
    EXPECT_FALSE(c.hasSrgb);
    ASSERT_TRUE(c.hasGamma);
    // The chunk stores the inverse of the correction, 1 / 2.0. PNG keeps it as an integer in steps
    // of 1/100000, hence the tolerance.
    EXPECT_NEAR(c.gamma, 0.5, 1e-5);
    // 0.25 to the power 1/2 is 0.5, and 127.5 is cut to 127. Without alpha the pixel has 3 bytes.
    EXPECT_EQ(c.rows, (std::vector<uint8_t>{127, 127, 127}));
}

TEST(WritePNG, LibraryErrorFailsCleanlyAndKeepsTheOldFile) {
    ScratchDirectory dir;
    const std::string path = dir.file("old.png");
    kxtest::writeBytes(path, {7, 7, 7});
    // libpng refuses an image of width 0 while writing the header.
    auto empty = kxtest::makeColorLayer("empty", 0, 4, [](int, int) { return Color(); });
    // The error arises inside libpng after writing has begun, so the writer has to recover, report
    // it and clean up its own output.
    const std::string text = kxtest::captureOutput(
        [&] { EXPECT_FALSE(writePNG(path, *empty, true, noCorrection(), false)); });
    EXPECT_NE(text.find("[ERROR]    Error writing PNG file " + path), std::string::npos) << text;
    EXPECT_EQ(kxtest::readBytes(path), (std::vector<uint8_t>{7, 7, 7}));
    EXPECT_EQ(kxtest::listNames(dir.str()), std::vector<std::string>{"old.png"});

    // The same unusable layer, but now the file cannot be created. That must be reported first,
    // with a message of its own.
    const std::string missing = kxtest::captureOutput(
        [&] { EXPECT_FALSE(writePNG(dir.file("no/x.png"), *empty, true, noCorrection(), false)); });
    EXPECT_NE(missing.find("[ERROR]    Error creating PNG file"), std::string::npos);
}

TEST(Writers, ReplaceAnExistingFileWholeAndLeaveNoTemporaryFile) {
    ScratchDirectory dir;
    // 1600 pixels against 1: if the second write merely overwrote the start of the first file, the
    // size would not shrink.
    auto big = kxtest::makeColorLayer("big", 40, 40, [](int, int) { return Color(1, 0, 0, 1); });
    auto small = kxtest::makeColorLayer("small", 1, 1, [](int, int) { return Color(0, 1, 0, 1); });
    const std::string names[] = {"x.tga", "x.bmp", "x.png", "x.tif"};
    for (const std::string& name : names) {
        const std::string path = dir.file(name);
        // Picks the writer by file name; the last return serves x.tif.
        auto write = [&](kx::LayerT<Color>& layer) {
            if (name == "x.tga") return writeTGA(path, layer, false, noCorrection(), false);
            if (name == "x.bmp") return writeBMP(path, layer, false, noCorrection(), false);
            if (name == "x.png") return writePNG(path, layer, false, noCorrection(), false);
            return writeTIFF(path, layer, false, noCorrection(), false, kTiffDepth8);
        };
        ASSERT_TRUE(write(*big));
        const size_t bigSize = kxtest::readBytes(path).size();
        ASSERT_TRUE(write(*small));
        EXPECT_LT(kxtest::readBytes(path).size(), bigSize) << name;
    }
    // The listing holds just the four outputs, so none of the eight writes left an extra file.
    EXPECT_EQ(kxtest::listNames(dir.str()),
              (std::vector<std::string>{"x.bmp", "x.png", "x.tga", "x.tif"}));
}

} // namespace
