// Targa, bitmap, PNG, TIFF and JPEG readers: files of our own writers read
// back bottom row first, and hand-made files for the forms the writers do
// not make.
#include "imageio/BMPReader.h"
#include "imageio/ImageWriters.h"
#include "imageio/JPEGReader.h"
#include "imageio/PNGReader.h"
#include "imageio/TGAReader.h"
#include "imageio/TiffReader.h"
#include "ImageTestSupport.h"
#include "ReaderTestSupport.h"
#include "support/LargestAllocation.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <array>
#include <functional>

namespace {

using kx::Color;
using kx::Vec2;
using kxtest::Bytes;
using kxtest::byteValue;
using kxtest::decodeAll;
using kxtest::expectColor;
using kxtest::openWith;

// Pixel (x, y) of a 5 x 3 picture with distinct bytes per channel.
Color picture(int x, int y) {
    // With x up to 4 and y up to 2 every result stays inside a byte: red 10 to 90, green 30 to
    // 130, blue 146 to 200, alpha 60 to 182. A larger picture would soon leave that range, as x =
    // 10 already gives alpha 360. Row y = 0 is the one the readers must deliver first.
    return Color(byteValue(10 + 20 * x), byteValue(30 + 50 * y), byteValue(200 - 10 * x - 7 * y),
                 byteValue(60 + 30 * x + y));
}

std::unique_ptr<kx::LinearMemoryLayerT<Color>> pictureLayer() {
    return kxtest::makeColorLayer("", 5, 3, picture);
}

// The settings are built at the first call and shared from then on. With correction off, the bytes
// of picture() can be compared directly with what comes back from the file.
const kx::ColorCorrectionSettings& noCorrection() {
    static const kx::ColorCorrectionSettings settings =
        kxtest::correctionOf(kx::ColorCorrectionNone);
    return settings;
}

// The weights add up to 1, so a grey colour has its own value as luminance; the grey JPEG check
// further down relies on that.
float luminance(const Color& c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

// What a writer produced, read back through a factory, against the picture.
struct WrittenCase {
    // Serves as the file name in the scratch folder and as the trace label of a failing case.
    const char* name;
    std::function<bool(const std::string&, kx::LayerT<Color>&)> write;
    std::function<kx::IRFactory*()> factory;
    bool alphaStored; // else the reader delivers the luminance (or 0) as alpha
    // Largest accepted difference per channel, on the 0 to 1 scale. The 16-bit TIFF case uses
    // 2e-5, a little more than one 16-bit step (1/65535, about 1.5e-5); the others use 1e-6, far
    // below one byte step.
    float tolerance;
};

// Each case writes the same 5 x 3 picture with one writer, opens the result through the matching
// factory and compares all 15 pixels. The table varies the format, the alpha flag handed to the
// writer and, for TIFF, the sample depth.
TEST(ByteImageReaders, FilesOfOurWritersDecodeBottomRowFirst) {
    // Static, so that the lambdas in the table can return the addresses without capturing
    // anything.
    static kx::TGAFactory tga;
    static kx::BMPFactory bmp;
    static kx::PNGFactory png;
    static kx::TiffFactory tiff;
    const WrittenCase cases[] = {
        {"a.tga", [](auto& f, auto& l) { return writeTGA(f, l, true, noCorrection(), false); },
         [] { return &tga; }, true, 1e-6f},
        {"b.tga", [](auto& f, auto& l) { return writeTGA(f, l, false, noCorrection(), false); },
         [] { return &tga; }, false, 1e-6f},
        {"a.bmp", [](auto& f, auto& l) { return writeBMP(f, l, true, noCorrection(), false); },
         [] { return &bmp; }, true, 1e-6f},
        {"a.png", [](auto& f, auto& l) { return writePNG(f, l, true, noCorrection(), false); },
         [] { return &png; }, true, 1e-6f},
        {"b.png", [](auto& f, auto& l) { return writePNG(f, l, false, noCorrection(), false); },
         [] { return &png; }, false, 1e-6f},
        {"a8.tif",
         [](auto& f, auto& l) { return writeTIFF(f, l, true, noCorrection(), false, kTiffDepth8); },
         [] { return &tiff; }, true, 1e-6f},
        {"a16.tif",
         [](auto& f, auto& l) { return writeTIFF(f, l, true, noCorrection(), false, kTiffDepth16); },
         [] { return &tiff; }, true, 2e-5f},
        {"a32.tif",
         [](auto& f, auto& l) {
             // The float TIFF is written without alpha, so this case also covers the luminance
             // that takes its place.
             return writeTIFF(f, l, false, noCorrection(), false, kTiffDepth32Float);
         },
         [] { return &tiff; }, false, 1e-6f},
    };
    kxtest::ScratchDirectory dir;
    for (const WrittenCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto layer = pictureLayer();
        const std::string path = dir.file(c.name);
        // The writer has returned before the reader opens the same path, so the reader finds a
        // finished file.
        ASSERT_TRUE(c.write(path, *layer));
        auto reader = openWith(*c.factory(), path);
        ASSERT_TRUE(reader);
        ASSERT_EQ(reader->getWidth(), 5);
        ASSERT_EQ(reader->getHeight(), 3);
        const std::vector<Color> pixels = decodeAll(*reader);
        ASSERT_EQ(pixels.size(), 15u);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                Color want = picture(x, y);
                // Without stored alpha the reader fills the channel from the colour, so the
                // expected alpha is computed from the expected colour in the same way.
                if (!c.alphaStored) want.a = luminance(want);
                // Index y * 5 + x counts from the bottom left: pixel (2, 1) is element 7.
                const Color& got = pixels[size_t(y) * 5 + size_t(x)];
                EXPECT_NEAR(got.r, want.r, c.tolerance) << x << "," << y;
                EXPECT_NEAR(got.g, want.g, c.tolerance) << x << "," << y;
                EXPECT_NEAR(got.b, want.b, c.tolerance) << x << "," << y;
                // The Targa reader's luminance is a whole byte.
                EXPECT_NEAR(got.a, want.a, c.alphaStored ? c.tolerance : 1.0f / 255) << x << "," << y;
            }
    }
}

// PNG stores its top row first, so a rectangle counted from the bottom forces the reader to
// translate row numbers as well as crop columns.
TEST(ByteImageReaders, RectangleIsDeliveredFromItsLowerCornerAndOutsideIsRefused) {
    kxtest::ScratchDirectory dir;
    auto layer = pictureLayer();
    const std::string path = dir.file("r.png");
    ASSERT_TRUE(writePNG(path, *layer, true, noCorrection(), false));
    kx::PNGFactory factory;
    auto reader = openWith(factory, path);
    ASSERT_TRUE(reader);
    // Both corners are inclusive: columns 1 to 3 and rows 1 to 2 make 3 x 2 = 6 pixels.
    const std::vector<Color> part = kxtest::decodeRect(*reader, Vec2<int>(1, 1), Vec2<int>(3, 2));
    ASSERT_EQ(part.size(), 6u);
    // The result is indexed relative to the lower corner, so picture pixel (3, 2) is element (2 -
    // 1) * 3 + (3 - 1) = 5, the last one.
    for (int y = 1; y <= 2; ++y)
        for (int x = 1; x <= 3; ++x) expectColor(part[size_t(y - 1) * 3 + size_t(x - 1)], picture(x, y));
    // The last column is 4, so an upper x of 5 lies one past the edge. The request is refused as a
    // whole and gives no pixels, rather than being clipped.
    EXPECT_TRUE(kxtest::decodeRect(*reader, Vec2<int>(0, 0), Vec2<int>(5, 2)).empty());
}

// A Targa header for a w x h image.
Bytes tgaHeader(int type, int w, int h, int bits, int descriptor) {
    Bytes b;
    // The fields add up to the 18 bytes of a Targa header: 3 for ID length, colour map type and
    // image type, 9 zeros for the colour map description and the origin, 4 for the size, and 2 for
    // depth and descriptor. The ID length is 0, so pixel data can follow at once.
    b.u8({0, 0, type}).zeros(9).u16(uint32_t(w)).u16(uint32_t(h)).u8({bits, descriptor});
    return b;
}

// Three independent files: run-length packets, 16-bit pixels, and one picture stored in three
// different orders.
TEST(TGAReader, RunLengthPacketsSixteenBitPixelsAndRowOrder) {
    kxtest::ScratchDirectory dir;
    kx::TGAFactory factory;
    // 0x85: one pixel repeated 6 times; 0x05: 6 raw pixels.
    Bytes rle = tgaHeader(10, 4, 3, 24, 0);
    // The two packets cover 6 + 6 = 12 pixels of a 4 x 3 image, so each crosses a row end: the
    // repeated one fills row 0 and half of row 1. A decoder that restarted its packets at every
    // row would fail here.
    rle.u8({0x85, 1, 2, 3, 0x05});
    // Raw pixels are blue, green, red; the running i in blue shows that none is skipped or
    // repeated.
    for (int i = 0; i < 6; ++i) rle.u8({i, 100, 200});
    kxtest::writeBytes(dir.file("rle.tga"), rle.data);
    auto reader = openWith(factory, dir.file("rle.tga"));
    ASSERT_TRUE(reader);
    std::vector<Color> p = decodeAll(*reader);
    ASSERT_EQ(p.size(), 12u);
    // The stored triple 1, 2, 3 must come back with red 3 and blue 1, which fixes the channel
    // order; the second half is checked against the raw packet.
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(p[size_t(i)].r, byteValue(3));
        EXPECT_FLOAT_EQ(p[size_t(i)].b, byteValue(1));
        EXPECT_FLOAT_EQ(p[size_t(6 + i)].b, byteValue(i));
        EXPECT_FLOAT_EQ(p[size_t(6 + i)].r, byteValue(200));
    }

    // 0x7fff gives 248 in every channel.
    Bytes sixteen = tgaHeader(2, 1, 1, 16, 0);
    sixteen.u16(0x7fff);
    kxtest::writeBytes(dir.file("16.tga"), sixteen.data);
    reader = openWith(factory, dir.file("16.tga"));
    ASSERT_TRUE(reader);
    p = decodeAll(*reader);
    ASSERT_EQ(p.size(), 1u);
    // Five set bits are 31, and 31 * 8 = 248: the low three bits stay zero, so full intensity does
    // not reach 255.
    EXPECT_FLOAT_EQ(p[0].r, byteValue(248));
    EXPECT_FLOAT_EQ(p[0].g, byteValue(248));
    EXPECT_FLOAT_EQ(p[0].b, byteValue(248));

    // The same 2 x 2 picture stored bottom first, top first and right to left.
    std::vector<Color> first;
    // The low four bits of the descriptor give 8 alpha bits; 0x20 means the top row comes first
    // and 0x10 that rows run right to left. The plain order 0x08 comes first because its result
    // becomes the reference for the other two.
    for (int descriptor : {0x08, 0x28, 0x18}) {
        Bytes b = tgaHeader(2, 2, 2, 32, descriptor);
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 2; ++column) {
                // Maps the storage position to the picture position. With 0x28 the first stored
                // row is y = 1, with 0x18 the first stored column is x = 1, so the three files
                // differ in bytes but describe the same picture.
                const int y = (descriptor & 0x20) ? 1 - row : row;
                const int x = (descriptor & 0x10) ? 1 - column : column;
                // Blue carries x and green carries y, so a flip along either axis shows up. Alpha
                // is 90, not 255, which keeps the opaque alpha rule out of this test.
                b.u8({10 * x, 50 * y, 7, 90});
            }
        kxtest::writeBytes(dir.file("o.tga"), b.data);
        reader = openWith(factory, dir.file("o.tga"));
        ASSERT_TRUE(reader);
        p = decodeAll(*reader);
        ASSERT_EQ(p.size(), 4u);
        // Element 3 is the top right pixel (1, 1), with blue 10 * 1 and green 50 * 1. This
        // absolute check is needed because the comparison with the first result alone would pass
        // if all three were flipped alike.
        EXPECT_FLOAT_EQ(p[3].b, byteValue(10)) << descriptor;
        EXPECT_FLOAT_EQ(p[3].g, byteValue(50)) << descriptor;
        if (first.empty()) first = p;
        for (size_t i = 0; i < 4; ++i) expectColor(p[i], first[i]);
    }
}

TEST(TGAReader, OpaqueAlphaBecomesLuminanceAndTheExtensionAreaOverridesAlphaBits) {
    kxtest::ScratchDirectory dir;
    kx::TGAFactory factory;
    // Pure red, alpha 255 everywhere: alpha becomes the luminance byte 76.
    Bytes opaque = tgaHeader(2, 1, 1, 32, 8);
    // Stored as blue, green, red, alpha. The luminance is 0.299 * 255 = 76.2, which becomes the
    // byte 76.
    opaque.u8({0, 0, 255, 255});
    kxtest::writeBytes(dir.file("opaque.tga"), opaque.data);
    kx::ImageFormatInfo info;
    auto reader = openWith(factory, dir.file("opaque.tga"), &info);
    ASSERT_TRUE(reader);
    // The format info still reports the alpha bits of the header, although the delivered alpha is
    // replaced.
    EXPECT_TRUE(info.alpha);
    std::vector<Color> p = decodeAll(*reader);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_FLOAT_EQ(p[0].a, byteValue(76));

    // Attributes type 2 in the extension area: no alpha, although the
    // descriptor says 8 bits.
    Bytes withFooter = tgaHeader(2, 1, 1, 32, 8);
    // Alpha 17 is not opaque, so if it were taken as real alpha it would be delivered as 17, and
    // the 76 expected below could not come out.
    withFooter.u8({0, 0, 255, 17});
    // The extension area starts right after the pixels, at 18 + 4 = 22. The offset has to be taken
    // before anything more is appended.
    const uint32_t extension = uint32_t(withFooter.data.size());
    // The attributes type is the byte at offset 494 of the extension area, hence the 494 zeros in
    // front of the 2.
    withFooter.zeros(494).u8({2}).zeros(1);
    // The footer is the last 26 bytes of the file: the extension offset, a developer area offset
    // of 0 for none, and the 18-byte signature with its dot and closing zero. Nothing may be
    // appended after it.
    withFooter.u32(extension).u32(0).text("TRUEVISION-XFILE").u8({'.', 0});
    kxtest::writeBytes(dir.file("footer.tga"), withFooter.data);
    reader = openWith(factory, dir.file("footer.tga"), &info);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(info.alpha);
    p = decodeAll(*reader);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_FLOAT_EQ(p[0].a, byteValue(76));
}

// A Windows bitmap with a 40-byte info header; the pixel data follow the
// palette.
Bytes bmpFile(int w, int h, int bits, int compression, const std::vector<uint32_t>& masks,
              const std::vector<uint32_t>& palette, const std::vector<uint8_t>& pixels) {
    // The pixel data start after the 14-byte file header, the 40-byte info header, the masks and
    // the palette. Three masks give 54 + 12 = 66, six palette entries 54 + 24 = 78.
    const uint32_t offset = uint32_t(14 + 40 + 4 * masks.size() + 4 * palette.size());
    Bytes b;
    b.text("BM").u32(uint32_t(offset + pixels.size())).u32(0).u32(offset);
    // The cast keeps the bits of a negative height, so -2 is stored as 0xfffffffe and reads as -2
    // again when taken as signed.
    b.u32(40).u32(uint32_t(w)).u32(uint32_t(h)).u16(1).u16(uint32_t(bits)).u32(uint32_t(compression));
    // The image size is left at 0, followed by 8 zero bytes for the resolution, the number of
    // palette entries and 0 important colours.
    b.u32(0).zeros(8).u32(uint32_t(palette.size())).u32(0);
    // Masks come before the palette and in the order red, green, blue.
    for (uint32_t m : masks) b.u32(m);
    for (uint32_t e : palette) b.u32(e);
    // Pixels are copied as given, so the caller supplies the row padding itself: each uncompressed
    // row must fill a multiple of 4 bytes.
    b.data.insert(b.data.end(), pixels.begin(), pixels.end());
    return b;
}

// Each case is a complete file built in memory next to the pixels it must give, so a new form
// needs just another table entry.
TEST(BMPReader, PaddingMasksRunLengthAndTopDownRows) {
    kxtest::ScratchDirectory dir;
    kx::BMPFactory factory;
    struct Case {
        const char* name;
        Bytes file;
        int width, height;
        // Red, green, blue, alpha, while the pixel bytes in the files are blue first.
        std::vector<std::array<int, 4>> want; // bytes, rows from the bottom
    };
    // Entries are written as 0xAARRGGBB, so entry 5 is red 13, green 14, blue 15 with 0x7f in the
    // fourth byte. That byte is expected as alpha in the "rle8" case.
    const std::vector<uint32_t> palette = {0x00000000, 0x00010203, 0x00040506, 0x00070809,
                                           0x000a0b0c, 0x7f0d0e0f};
    // In "zeromask" the four bytes form 0x12340809: the green mask selects 0x1234 and keeps 0x12,
    // blue is 9, and the fourth byte 0x12 comes back as alpha. In "rle4" the run ends at (5, 0),
    // the delta bytes 0 and 1 lead to (5, 1), and there the absolute run places entry 3, which is
    // 7, 8, 9; its entries 4 and 5 fall beyond the row.
    Case cases[] = {
        // Width 3: 3 padding bytes after each 9-byte row.
        {"w3", bmpFile(3, 2, 24, 0, {}, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0,
                                             11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0}),
         3, 2, {{3, 2, 1, 0}, {6, 5, 4, 0}, {9, 8, 7, 0}, {13, 12, 11, 0}, {16, 15, 14, 0},
                {19, 18, 17, 0}}},
        // A negative height stores the top row first.
        {"topdown", bmpFile(1, -2, 24, 0, {}, {}, {1, 2, 3, 0, 4, 5, 6, 0}), 1, 2,
         {{6, 5, 4, 0}, {3, 2, 1, 0}}},
        {"16bit", bmpFile(1, 1, 16, 0, {}, {}, {0xff, 0x7f, 0, 0}), 1, 1, {{248, 248, 248, 0}}},
        {"32masks", bmpFile(1, 1, 32, 3, {0xff0000, 0xff00, 0xff}, {}, {9, 8, 7, 200}), 1, 1,
         {{7, 8, 9, 200}}},
        // A zero mask gives 0; a 16-bit-wide mask keeps its top byte.
        {"zeromask", bmpFile(1, 1, 32, 3, {0, 0xffff0000u, 0xff}, {}, {9, 8, 0x34, 0x12}), 1, 1,
         {{0, 0x12, 9, 0x12}}},
        // 03 05: three pixels of entry 5; end of row; end of bitmap.
        {"rle8", bmpFile(4, 2, 8, 1, {}, palette, {3, 5, 0, 0, 0, 1}), 4, 2,
         {{13, 14, 15, 0x7f}, {13, 14, 15, 0x7f}, {13, 14, 15, 0x7f}, {0, 0, 0, 0},
          {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        // A run of 5 with 0x12 alternates 1, 2, 1, 2, 1; a delta of (1, 1)
        // leaves entry 0 behind; an absolute run of 3 whose pixels past the
        // row's end are dropped.
        {"rle4", bmpFile(6, 2, 4, 2, {}, palette, {5, 0x12, 0, 2, 0, 1, 0, 3, 0x34, 0x50, 0, 1}),
         6, 2,
         {{1, 2, 3, 0}, {4, 5, 6, 0}, {1, 2, 3, 0}, {4, 5, 6, 0}, {1, 2, 3, 0}, {0, 0, 0, 0},
          {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {7, 8, 9, 0}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".bmp");
        kxtest::writeBytes(path, c.file.data);
        auto reader = openWith(factory, path);
        ASSERT_TRUE(reader);
        ASSERT_EQ(reader->getWidth(), c.width);
        // For the "topdown" case this also checks that the height is reported as 2 and not as -2.
        ASSERT_EQ(reader->getHeight(), c.height);
        const std::vector<Color> p = decodeAll(*reader);
        ASSERT_EQ(p.size(), c.want.size());
        // Alpha is compared too: the 24-bit and 16-bit files must give 0, not the luminance seen
        // with other readers.
        for (size_t i = 0; i < p.size(); ++i)
            expectColor(p[i], Color(byteValue(c.want[i][0]), byteValue(c.want[i][1]),
                                    byteValue(c.want[i][2]), byteValue(c.want[i][3])));
    }
}

TEST(PNGReader, SixteenBitGreyAndPaletteTransparency) {
    kxtest::ScratchDirectory dir;
    // Writes a 2 x 1 PNG through libpng with the given colour type and depth.
    auto write = [&](const std::string& path, int colorType, int depth,
                     const std::vector<uint8_t>& row, bool palette) {
        // The PNG is made with libpng directly to get colour types and depths chosen here rather
        // than by the project's own writer.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, 2, 1, depth, colorType, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (palette) {
            png_color colors[2] = {{255, 0, 0}, {0, 0, 255}};
            png_set_PLTE(png, info, colors, 2);
            // One alpha per palette entry: entry 0 is half transparent, entry 1 opaque.
            png_byte alpha[2] = {128, 255};
            png_set_tRNS(png, info, alpha, 2, nullptr);
        }
        // Writes the header together with the palette and transparency, so those have to be set
        // before this call and the row has to follow it.
        png_write_info(png, info);
        png_write_row(png, row.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    };
    kx::PNGFactory factory;
    kx::ImageFormatInfo info;
    // PNG samples of 16 bits are stored high byte first: the two pixels are 0xffff and 0x8000.
    write(dir.file("g16.png"), PNG_COLOR_TYPE_GRAY, 16, {0xff, 0xff, 0x80, 0x00}, false);
    auto reader = openWith(factory, dir.file("g16.png"), &info);
    ASSERT_TRUE(reader);
    EXPECT_EQ(info.bitsPerChannel, 16);
    EXPECT_TRUE(info.grayscale);
    std::vector<Color> p = decodeAll(*reader);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].r, 1.0f);
    EXPECT_EQ(p[0].b, 1.0f);
    // Distinguishes true 16-bit decoding from a cut to 8 bits, which would give 128/255 = 0.50196
    // in place of 0.50001.
    EXPECT_NEAR(p[1].g, 32768.0f / 65535.0f, 1e-7f);

    // The row holds palette indices, so the pixels are entry 0 and entry 1.
    write(dir.file("pal.png"), PNG_COLOR_TYPE_PALETTE, 8, {0, 1}, true);
    reader = openWith(factory, dir.file("pal.png"), &info);
    ASSERT_TRUE(reader);
    // The format info reports no alpha for a palette file, yet the pixels below do carry the
    // palette's transparency.
    EXPECT_FALSE(info.alpha);
    p = decodeAll(*reader);
    ASSERT_EQ(p.size(), 2u);
    expectColor(p[0], Color(1, 0, 0, byteValue(128)));
    expectColor(p[1], Color(0, 0, 1, 1));
}

// Writes a w x h 8-bit RGB PNG through libpng, plain or interlaced, with
// sample c of pixel (x, y) (y from the top) value(x, y, c).
void writeRgbPng(const std::string& path, int w, int h, int interlace,
                 const std::function<uint8_t(int, int, int)>& value) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The whole image is collected before the row pointers are taken; adding to the vector
    // afterwards could move its memory and leave them dangling.
    std::vector<uint8_t> pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) pixels.push_back(value(x, y, c));
    std::vector<png_bytep> rows;
    for (int y = 0; y < h; ++y) rows.push_back(pixels.data() + size_t(y) * size_t(w) * 3);
    // libpng runs all interlace passes itself in this call, so the same code serves both plain and
    // interlaced files.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Plain images decode one row at a time, interlaced ones pass by pass: both
// give every pixel, and a rectangle its own rows and columns, also for
// sizes whose small passes are empty.
TEST(PNGReader, PlainAndInterlacedRowsDecodeAlike) {
    kxtest::ScratchDirectory dir;
    // Sums above 255 wrap in the cast, which is harmless because the expected values come from the
    // same function.
    auto value = [](int x, int y, int c) { return uint8_t(x * 25 + y * 31 + c * 60); };
    // In an Adam7 image the second pass starts at column 4 and the third at row 4, so widths or
    // heights up to 4 leave passes without pixels. 17 x 18 reaches past two whole 8 x 8 interlace
    // blocks in both directions.
    const std::array<int, 2> sizes[] = {{9, 7}, {1, 1}, {1, 6}, {6, 1}, {2, 3}, {17, 18}};
    for (const auto& [w, h] : sizes) {
        for (const int interlace : {PNG_INTERLACE_NONE, PNG_INTERLACE_ADAM7}) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", interlace " + std::to_string(interlace));
            const std::string path = dir.file("i.png");
            writeRgbPng(path, w, h, interlace, value);
            kx::PNGFactory factory;
            auto reader = openWith(factory, path);
            ASSERT_TRUE(reader);
            const std::vector<Color> all = decodeAll(*reader);
            ASSERT_EQ(all.size(), size_t(w * h));
            // Row 0 of the reader is the file's last row.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const Color& p = all[size_t(y * w + x)];
                    ASSERT_EQ(p.r, byteValue(value(x, h - 1 - y, 0))) << x << ", " << y;
                    ASSERT_EQ(p.g, byteValue(value(x, h - 1 - y, 1))) << x << ", " << y;
                    ASSERT_EQ(p.b, byteValue(value(x, h - 1 - y, 2))) << x << ", " << y;
                }
            // A rectangle away from the corners where the image has room.
            const kx::Vec2<int> lower(std::min(2, w - 1), std::min(3, h - 1));
            const kx::Vec2<int> upper(std::min(5, w - 1), std::min(4, h - 1));
            // Uses the reader that has just decoded the full image, so a second decode must start
            // afresh from the file's first row.
            const std::vector<Color> part = kxtest::decodeRect(*reader, lower, upper);
            const int partW = upper.x - lower.x + 1;
            ASSERT_EQ(part.size(), size_t(partW * (upper.y - lower.y + 1)));
            for (size_t i = 0; i < part.size(); ++i) {
                // Turns the position in the rectangle back into image coordinates: with lower (2,
                // 3) and a width of 4, element 5 is (3, 4).
                const int x = lower.x + int(i) % partW, y = lower.y + int(i) / partW;
                SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
                // Zero tolerance, since both decodes read the same bytes and must agree exactly.
                expectColor(part[i], all[size_t(y * w + x)], 0.0f);
            }
        }
    }
}

// Neither kind of file is held whole while it is decoded: a rectangle of
// one pixel takes a small part of the image's memory.
TEST(PNGReader, DecodingHoldsRowsNotTheImage) {
    if (!testsupport::canMeasureAllocations()) GTEST_SKIP() << "needs the address checker's hooks";
    kxtest::ScratchDirectory dir;
    constexpr int kW = 512, kH = 256;
    // 512 * 256 * 3 = 393216 bytes for the decoded samples, of which one row takes 1536.
    constexpr size_t kImageBytes = size_t(kW) * kH * 3;
    for (const int interlace : {PNG_INTERLACE_NONE, PNG_INTERLACE_ADAM7}) {
        SCOPED_TRACE(interlace);
        const std::string path = dir.file("rows.png");
        writeRgbPng(path, kW, kH, interlace, [](int x, int y, int c) { return uint8_t(x ^ (y * 3) ^ (c * 85)); });
        kx::PNGFactory factory;
        auto reader = openWith(factory, path);
        ASSERT_TRUE(reader);
        std::vector<Color> pixel;
        // Opening the reader stays outside the measured call, so the figure covers the decoding of
        // the one pixel alone.
        const size_t largest = testsupport::largestAllocationOf(
            [&] { pixel = kxtest::decodeRect(*reader, kx::Vec2<int>(300, 100), kx::Vec2<int>(300, 100)); });
        ASSERT_EQ(pixel.size(), 1u);
        // The reader counts rows from the bottom: its row 100 is row 155 of the file.
        const int fileRow = kH - 1 - 100;
        // Confirms that the cheap decode still finds the right pixel: 300 ^ 465 ^ 85 = 168 for
        // green.
        EXPECT_EQ(pixel[0].g, byteValue(uint8_t(300 ^ (fileRow * 3) ^ 85)));
        // The limit is 98304 bytes, or 64 rows of samples: ample for row buffers, but too little
        // for the whole image in one block.
        EXPECT_LT(largest, kImageBytes / 4);
    }
}

// Writes a JPEG through libjpeg: `components` 1 (grey) or 3, rows top first.
void writeJpeg(const std::string& path, int w, int h, int components,
               const std::function<uint8_t(int, int, int)>& sample) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // The error manager has to be in place before the compressor is created, because creation can
    // already report errors through it.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; quality and sampling
    // factors come afterwards, or the defaults would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    // No chroma subsampling, so that 8-row bands do not mix.
    for (int c = 0; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(w * components));
    while (cinfo.next_scanline < cinfo.image_height) {
        const int top = int(cinfo.next_scanline);
        // libjpeg takes the top row first, while `sample` counts y from the bottom, hence h - 1 -
        // top.
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c)
                row[size_t(x * components + c)] = sample(x, h - 1 - top, c);
        JSAMPROW rows[1] = {row.data()};
        // Advances next_scanline, which is what ends the loop.
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing writes the remaining data to the stream, so the file is closed after it.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

TEST(JPEGReader, ColourAndGreyFilesDecodeBottomRowFirstWithLuminanceAlpha) {
    kxtest::ScratchDirectory dir;
    kx::JPEGFactory factory;
    // Flat halves: bottom rows dark red, top rows light blue (8 x 16, so the
    // blocks do not mix the halves).
    auto sample = [](int, int y, int c) -> uint8_t {
        static const uint8_t bottom[3] = {200, 20, 30}, top[3] = {40, 60, 220};
        // The change falls at y = 8, on the edge of an 8 x 8 JPEG block, so each block is of one
        // flat colour and loses little in compression.
        return y < 8 ? bottom[c] : top[c];
    };
    writeJpeg(dir.file("c.jpg"), 8, 16, 3, sample);
    kx::ImageFormatInfo info;
    auto reader = openWith(factory, dir.file("c.jpg"), &info);
    ASSERT_TRUE(reader);
    EXPECT_EQ(info.bitsPerChannel, 8);
    EXPECT_FALSE(info.alpha);
    std::vector<Color> p = decodeAll(*reader);
    ASSERT_EQ(p.size(), 128u);
    // JPEG is lossy even at quality 100, so four byte steps are allowed.
    const float tolerance = 4.0f / 255;
    // The first and last rows of the lower half; row 7 would show a picture shifted by one row.
    for (int y : {0, 7}) {
        const Color& c = p[size_t(y) * 8 + 3];
        EXPECT_NEAR(c.r, byteValue(200), tolerance);
        EXPECT_NEAR(c.b, byteValue(30), tolerance);
        // Compared with the decoded colour, not the source, so the compression loss drops out and
        // the tolerance can be tight.
        EXPECT_NEAR(c.a, luminance(c), 1e-6f);
    }
    // The top row must show the blue of the upper half, 220 against 30 below, which rules out a
    // flipped picture.
    EXPECT_NEAR(p[size_t(15) * 8 + 3].b, byteValue(220), tolerance);

    writeJpeg(dir.file("g.jpg"), 8, 8, 1, [](int x, int, int) { return uint8_t(100 + 10 * x); });
    reader = openWith(factory, dir.file("g.jpg"));
    ASSERT_TRUE(reader);
    p = decodeAll(*reader);
    ASSERT_EQ(p.size(), 64u);
    for (const Color& c : p) {
        EXPECT_EQ(c.r, c.g);
        EXPECT_EQ(c.r, c.b);
        // For equal channels the luminance equals the grey value, up to rounding.
        EXPECT_NEAR(c.a, c.r, 1e-6f);
    }
    // Element 5 is x = 5 in the bottom row: 100 + 10 * 5 = 150.
    EXPECT_NEAR(p[5].r, byteValue(150), tolerance);
}

} // namespace
