// Radiance HDR and DDS readers on hand-made files.
#include "imageio/DDSReader.h"
#include "imageio/HDRReader.h"
#include "ImageTestSupport.h"
#include "ReaderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using kx::Color;
using kxtest::Bytes;
using kxtest::decodeAll;
using kxtest::expectColor;
using kxtest::openWith;

// The blank line after EXPOSURE ends the header, and the resolution line comes right behind it. An
// empty `format` leaves the FORMAT line out altogether.
Bytes hdrHeader(const std::string& resolution, const std::string& format = "32-bit_rle_rgbe") {
    Bytes b;
    b.text("#?RADIANCE\n");
    if (!format.empty()) b.text("FORMAT=" + format + "\n");
    b.text("EXPOSURE=1.0\n\n").text(resolution + "\n");
    return b;
}

// The three mantissas share one exponent: each becomes (m + 0.5) * 2^(e - 136), so 128 with e =
// 136 gives 128.5. An exponent of 0 means black, without the half step. Alpha carries the
// luminance of the decoded colour.
Color rgbe(int r, int g, int b, int e) {
    if (e == 0) return Color(0, 0, 0, 0);
    const double f = std::ldexp(1.0, e - 136);
    Color c(float((r + 0.5) * f), float((g + 0.5) * f), float((b + 0.5) * f), 0);
    c.a = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
    return c;
}

TEST(HDRReader, ResolutionOrderRowsAndBothLineForms) {
    kxtest::ScratchDirectory dir;
    kx::HDRFactory factory;
    kx::ImageFormatInfo info;
    // -Y 2 +X 3: 3 pixels a line, 2 lines, the first line the top row.
    Bytes flat = hdrHeader("-Y 2 +X 3");
    // Exponent 0 in the third pixel has to come out as zero in all four channels.
    flat.u8({128, 128, 128, 136, 1, 2, 3, 130, 0, 0, 0, 0});
    // A pixel of 1, 1, 1 is the old repeat marker and its fourth byte the count. Pixel 0 plus 2
    // copies fill the 3-pixel line, so 4, 5, 6, 128 is left over and must not show up in the
    // result.
    flat.u8({10, 20, 30, 129, 1, 1, 1, 2, 4, 5, 6, 128});
    kxtest::writeBytes(dir.file("flat.hdr"), flat.data);
    auto reader = openWith(factory, dir.file("flat.hdr"), &info);
    ASSERT_TRUE(reader);
    EXPECT_EQ(info.bitsPerChannel, 16);
    EXPECT_TRUE(reader->isFloatingPoint());
    ASSERT_EQ(reader->getWidth(), 3);
    ASSERT_EQ(reader->getHeight(), 2);
    std::vector<Color> p = decodeAll(*reader);
    ASSERT_EQ(p.size(), 6u);
    // Bottom row: the second line, whose repeat marker copies pixel 0 twice.
    expectColor(p[0], rgbe(10, 20, 30, 129));
    expectColor(p[1], rgbe(10, 20, 30, 129));
    expectColor(p[2], rgbe(10, 20, 30, 129));
    // (128 + 0.5) * 2^0 = 128.5. Alpha is a float sum of three weighted terms, hence the wider
    // tolerance.
    expectColor(p[3], Color(128.5f, 128.5f, 128.5f, 128.5f), 1e-4f);
    expectColor(p[4], rgbe(1, 2, 3, 130));
    expectColor(p[5], Color(0, 0, 0, 0));

    // +X 3 -Y 2: X first, so a line has 2 pixels and there are 3 lines.
    Bytes swapped = hdrHeader("+X 3 -Y 2", "");
    // 3 lines of 2 pixels of 4 bytes. This header also has no FORMAT line, which must not stop the
    // file from opening.
    swapped.zeros(24);
    kxtest::writeBytes(dir.file("swapped.hdr"), swapped.data);
    reader = openWith(factory, dir.file("swapped.hdr"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->getWidth(), 2);
    EXPECT_EQ(reader->getHeight(), 3);

    // A run-length line of 8: runs and literals per component.
    Bytes rle = hdrHeader("-Y 1 +X 8");
    // 2, 2 marks a run-length line; the next two bytes are its length, high byte first, and must
    // equal the width.
    rle.u8({2, 2, 0, 8});
    // A count above 128 is a run of count - 128 copies of the next byte, so 136 means 8. Smaller
    // counts announce that many literal bytes. Each component fills the whole line before the next
    // one starts.
    rle.u8({136, 50});                    // red: 8 x 50
    rle.u8({4, 1, 2, 3, 4, 132, 9});      // green: 1 2 3 4 then 4 x 9
    rle.u8({136, 0});                     // blue
    rle.u8({136, 130});                   // exponent
    kxtest::writeBytes(dir.file("rle.hdr"), rle.data);
    reader = openWith(factory, dir.file("rle.hdr"));
    ASSERT_TRUE(reader);
    p = decodeAll(*reader);
    ASSERT_EQ(p.size(), 8u);
    // Pixel 2 takes the third green literal, pixel 7 a green from the run of 9s.
    expectColor(p[2], rgbe(50, 3, 0, 130));
    expectColor(p[7], rgbe(50, 9, 0, 130));
}

// Failures come at two stages. A bad header makes the factory return null, while damage in the
// pixel data appears only on decoding, after the reader has opened.
TEST(HDRReader, RefusesOtherFormatsBadResolutionsAndDamagedLines) {
    kxtest::ScratchDirectory dir;
    kx::HDRFactory factory;
    struct Case {
        const char* name;
        Bytes file;
        bool opens;
    };
    Bytes wrongLength = hdrHeader("-Y 1 +X 8");
    // The line claims 9 pixels in an image 8 wide.
    wrongLength.u8({2, 2, 0, 9});
    Bytes overrun = hdrHeader("-Y 1 +X 8");
    // 137 is a run of 9, one more than the red component of this line can take.
    overrun.u8({2, 2, 0, 8, 137, 1});
    Bytes truncated = hdrHeader("-Y 2 +X 2");
    // 2 x 2 pixels need 16 bytes. The 9 here complete the first line and break off inside the
    // first pixel of the second.
    truncated.u8({1, 2, 3, 4, 5, 6, 7, 8, 9});
    // "huge" multiplies out to 4 * 10^18 pixels, so it has to be refused before memory is asked
    // for. "noblank" ends while still in the header.
    Case cases[] = {
        {"xyze", hdrHeader("-Y 1 +X 1", "32-bit_rle_xyze"), false},
        {"noresolution", hdrHeader("-Y +X 3"), false},
        {"zero", hdrHeader("-Y 0 +X 3"), false},
        {"huge", hdrHeader("-Y 2000000000 +X 2000000000"), false},
        {"noblank", Bytes().text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n"), false},
        {"wronglength", wrongLength, true},
        {"overrun", overrun, true},
        {"truncated", truncated, true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".hdr");
        kxtest::writeBytes(path, c.file.data);
        std::unique_ptr<kx::ImageReader> reader;
        const std::string log = kxtest::captureOutput([&] { reader = openWith(factory, path); });
        ASSERT_EQ(reader != nullptr, c.opens);
        if (!reader) {
            EXPECT_NE(log.find("Unable to load HDRImage"), std::string::npos) << log;
            continue;
        }
        bool decoded = true;
        // An empty vector from decodeAll counts as a failed decode here.
        const std::string readLog = kxtest::captureOutput([&] { decoded = !decodeAll(*reader).empty(); });
        EXPECT_FALSE(decoded);
        EXPECT_NE(readLog.find("Unable to read HDRImage " + path), std::string::npos) << readLog;
    }
}

// A DDS file of `kind` (1 to 5) with the given blocks after the header.
Bytes ddsFile(int w, int h, const std::string& fourCC, const std::vector<uint8_t>& blocks,
              uint32_t formatFlags = 4, uint32_t caps2 = 0) {
    Bytes b;
    // The magic and the fields up to the zeros fill 76 bytes: 4 + 4 + 4, height before width, then
    // 12 + 44 bytes left at zero.
    b.text("DDS ").u32(124).u32(0).u32(uint32_t(h)).u32(uint32_t(w)).zeros(12 + 44);
    // The pixel format starts at byte 76 with its own size, 32. `fourCC` must have exactly four
    // characters, or the caps fields behind it shift; with four, the blocks start at byte 128.
    b.u32(32).u32(formatFlags).text(fourCC).zeros(20).u32(0x1000).u32(caps2).zeros(12);
    b.data.insert(b.data.end(), blocks.begin(), blocks.end());
    return b;
}

std::vector<uint8_t> repeat(const std::vector<uint8_t>& block, int times) {
    std::vector<uint8_t> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), block.begin(), block.end());
    return out;
}

// Each file is a single 4 x 4 block with the same index everywhere, so all 16 pixels must equal
// one expected colour.
TEST(DDSReader, BlockKindsPalettesAndPremultipliedColours) {
    kxtest::ScratchDirectory dir;
    kx::DDSFactory factory;
    // Red 0xf800 and blue 0x001f; indices all 2 (0xaa) or all 3 (0xff).
    const std::vector<uint8_t> red2 = {0x00, 0xf8, 0x1f, 0x00, 0xaa, 0xaa, 0xaa, 0xaa};
    // The order of the two end colours picks the palette. Here the first value, 0x001f, is below
    // 0xf800, which selects three colours: index 2 is the even mix and index 3 transparent black.
    // In `red2` the first is larger, so index 2 is 2/3 red + 1/3 blue.
    const std::vector<uint8_t> blue2 = {0x1f, 0x00, 0x00, 0xf8, 0xaa, 0xaa, 0xaa, 0xaa};
    const std::vector<uint8_t> blue3 = {0x1f, 0x00, 0x00, 0xf8, 0xff, 0xff, 0xff, 0xff};
    // DXT5 alpha 255 / 0, index 1 everywhere (0x49 0x92 0x24 repeated) or 7.
    const std::vector<uint8_t> alpha1 = {255, 0, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24};
    // As 255 > 0, the alphas form a ramp of eight: index 1 is the second end value, 0, and index 7
    // is (1 * 255 + 6 * 0) / 7, or 1/7 of full alpha.
    const std::vector<uint8_t> alpha7 = {255, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // DXT2: grey 0x4208 (about 0.258) with alpha nibble 8 (0.533).
    const std::vector<uint8_t> grey = {0x08, 0x42, 0x08, 0x42, 0, 0, 0, 0};
    auto concat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // 0x4208 splits into 8, 16 and 8. Five-bit channels scale by 1/31 and the six-bit green by
    // 1/63, so green differs slightly from red and blue.
    const float g5 = 8 * 0.032258064f, g6 = 16 * 0.015873017f;
    struct Case {
        const char* name;
        std::string fourCC;
        std::vector<uint8_t> block;
        Color want;
    };
    // DXT2 stores premultiplied colour, so the expected value is divided by alpha: 0.258 / 0.533
    // is about 0.484. With alpha 0 there is nothing to divide by and the colour stays as stored.
    // DXT3 has the same bytes but no division.
    const Case cases[] = {
        {"dxt1", "DXT1", red2, Color(2.0f / 3, 0, 1.0f / 3, 1)},
        {"threecolour", "DXT1", blue2, Color(0.5f, 0, 0.5f, 1)},
        {"transparent", "DXT1", blue3, Color(0, 0, 0, 0)},
        {"dxt5alpha1", "DXT5", concat(alpha1, red2), Color(2.0f / 3, 0, 1.0f / 3, 0)},
        {"dxt5alpha7", "DXT5", concat(alpha7, red2), Color(2.0f / 3, 0, 1.0f / 3, 1.0f / 7)},
        {"dxt2", "DXT2", concat(std::vector<uint8_t>(8, 0x88), grey),
         Color(g5 / (8 * 0.06666667f), g6 / (8 * 0.06666667f), g5 / (8 * 0.06666667f),
               8 * 0.06666667f)},
        {"dxt2zero", "DXT2", concat(std::vector<uint8_t>(8, 0), grey), Color(g5, g6, g5, 0)},
        {"dxt3", "DXT3", concat(std::vector<uint8_t>(8, 0x88), grey),
         Color(g5, g6, g5, 8 * 0.06666667f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".dds");
        kxtest::writeBytes(path, ddsFile(4, 4, c.fourCC, c.block).data);
        kx::ImageFormatInfo info;
        auto reader = openWith(factory, path, &info);
        ASSERT_TRUE(reader);
        EXPECT_TRUE(info.alpha);
        const std::vector<Color> p = decodeAll(*reader);
        ASSERT_EQ(p.size(), 16u);
        for (const Color& got : p) expectColor(got, c.want, 1e-5f);
    }
}

TEST(DDSReader, PartialBlocksAreCutAndRowsTurnOver) {
    kxtest::ScratchDirectory dir;
    kx::DDSFactory factory;
    // 6 x 6: 2 x 2 blocks; the top block row red, the bottom one blue; in
    // the top left block, file row 0 uses index 0 and the rest index 1.
    const std::vector<uint8_t> topLeft = {0x00, 0xf8, 0x1f, 0x00, 0x00, 0x55, 0x55, 0x55};
    const std::vector<uint8_t> red = {0x00, 0xf8, 0x1f, 0x00, 0, 0, 0, 0};
    // 0x55 is index 1 in all four pixels of a row, which selects the second end colour, blue.
    const std::vector<uint8_t> blue = {0x00, 0xf8, 0x1f, 0x00, 0x55, 0x55, 0x55, 0x55};
    std::vector<uint8_t> blocks = topLeft;
    // Blocks are stored left to right, top row first: top left, top right, bottom left, bottom
    // right.
    for (const auto* b : {&red, &blue, &blue}) blocks.insert(blocks.end(), b->begin(), b->end());
    const std::string path = dir.file("six.dds");
    kxtest::writeBytes(path, ddsFile(6, 6, "DXT1", blocks).data);
    auto reader = openWith(factory, path);
    ASSERT_TRUE(reader);
    const std::vector<Color> p = decodeAll(*reader);
    ASSERT_EQ(p.size(), 36u);
    const Color r(1, 0, 0, 1), b(0, 0, 1, 1);
    // Decoded rows run bottom to top, so file row f lands in row 5 - f of `p`.
    expectColor(p[5 * 6 + 0], r);  // top row, file row 0: index 0
    expectColor(p[4 * 6 + 0], b);  // file row 1 of the top-left block: index 1
    expectColor(p[5 * 6 + 5], r);  // top right block
    // Rows 0 and 1 of `p` are file rows 5 and 4. They come from the upper half of the bottom
    // blocks, whose other two rows lie outside the image.
    expectColor(p[0 * 6 + 0], b);  // bottom rows: blue blocks
    expectColor(p[1 * 6 + 5], b);
}

TEST(DDSReader, RefusesDamagedAndUnsupportedFiles) {
    kxtest::ScratchDirectory dir;
    kx::DDSFactory factory;
    const std::vector<uint8_t> block(8, 0);
    Bytes badMagic = ddsFile(4, 4, "DXT1", block);
    badMagic.data[0] = 'X';
    Bytes badHeader = ddsFile(4, 4, "DXT1", block);
    // Byte 4 is the low byte of the little-endian header size, so 124 turns into 100.
    badHeader.data[4] = 100;
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    // "short" needs 2 x 2 blocks of 8 bytes, 32 in all, and gets 24. "huge" has sides to which not
    // even the 3 for rounding up to whole blocks can be added in a signed 32-bit int. "headeronly"
    // passes the magic and size checks and then runs out of bytes.
    Case cases[] = {
        {"magic", badMagic, "Invalid Magic Number in DDS file (XDS )"},
        {"header", badHeader, "Invalid header size in DDS file (100)"},
        {"noflag", ddsFile(4, 4, "DXT1", block, 0), "Reading of non compressed DDS files not supported"},
        {"dxt9", ddsFile(4, 4, "DXT9", block), "Reading of non compressed DDS files not supported"},
        {"cube", ddsFile(4, 4, "DXT1", block, 4, 0x200), "Volume and cube map DDS files not supported"},
        {"volume", ddsFile(4, 4, "DXT1", block, 4, 0x200000), "Volume and cube map DDS files not supported"},
        {"short", ddsFile(8, 8, "DXT1", repeat(block, 3)), "is truncated"},
        {"huge", ddsFile(0x7fffffff, 0x7fffffff, "DXT5", block), "Invalid image size"},
        {"zero", ddsFile(0, 4, "DXT1", block), "Invalid image size"},
        {"headeronly", Bytes().text("DDS ").u32(124).u32(0), "truncated"},
        {"empty", Bytes(), "Invalid Magic Number"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".dds");
        kxtest::writeBytes(path, c.file.data);
        std::unique_ptr<kx::ImageReader> reader;
        const std::string log = kxtest::captureOutput([&] { reader = openWith(factory, path); });
        EXPECT_FALSE(reader);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

} // namespace
