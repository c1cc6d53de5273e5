// Damaged and hostile image files: every reader refuses them with a clear
// failure (no reader, or a failed decode) and never crashes. The inputs
// under crashes/ once made a reader fail badly under fuzzing.
#include "imageio/BMPReader.h"
#include "imageio/DDSReader.h"
#include "imageio/HDRReader.h"
#include "imageio/ImageWriters.h"
#include "imageio/JPEGReader.h"
#include "imageio/PNGReader.h"
#include "imageio/SimpleExrReader.h"
#include "imageio/ExrFrameWriter.h"
#include "imageio/TGAReader.h"
#include "imageio/TiffReader.h"
#include "imageio/TiledExrReader.h"
#include "ImageTestSupport.h"
#include "ReaderTestSupport.h"
#include "support/LargestAllocation.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>

namespace {

using kx::Color;
using kxtest::Bytes;

kx::IRFactory& factoryFor(const std::string& extension) {
    static kx::TGAFactory tga;
    static kx::BMPFactory bmp;
    static kx::PNGFactory png;
    static kx::JPEGFactory jpeg;
    static kx::TiffFactory tiff;
    static kx::HDRFactory hdr;
    static kx::DDSFactory dds;
    static kx::SimpleExrFactory exr;
    if (extension == ".tga") return tga;
    if (extension == ".bmp") return bmp;
    if (extension == ".png") return png;
    if (extension == ".jpg") return jpeg;
    if (extension == ".tif") return tiff;
    if (extension == ".hdr") return hdr;
    if (extension == ".dds") return dds;
    return exr;
}

// True when the file gives a reader that decodes the whole image; what the
// reader printed goes to `log` when given.
bool decodes(const std::string& path, std::string* log = nullptr) {
    const std::string extension = std::filesystem::path(path).extension().string();
    std::unique_ptr<kx::ImageReader> reader;
    bool ok = false;
    const std::string printed = kxtest::captureOutput([&] {
        reader = kxtest::openWith(factoryFor(extension), path);
        ok = reader && !kxtest::decodeAll(*reader).empty();
    });
    if (log) *log = printed;
    return ok;
}

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t keep) {
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

TEST(DamagedImageFiles, TruncatedFilesOfOurWritersAreRefused) {
    kxtest::ScratchDirectory dir;
    kx::ColorCorrectionSettings none = kxtest::correctionOf(kx::ColorCorrectionNone);
    auto layer = kxtest::makeColorLayer("", 40, 30, [](int x, int y) {
        return Color(float(x % 7) / 7, float(y % 5) / 5, float((x * y) % 11) / 11, 0.5f);
    });
    const std::string jpegPath = dir.file("whole.jpg");
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> write;
    };
    const Case cases[] = {
        {"a.tga", [&](const std::string& f) { return writeTGA(f, *layer, true, none, false); }},
        {"a.bmp", [&](const std::string& f) { return writeBMP(f, *layer, false, none, false); }},
        {"a.png", [&](const std::string& f) { return writePNG(f, *layer, true, none, false); }},
        {"a.tif",
         [&](const std::string& f) { return writeTIFF(f, *layer, true, none, false, kTiffDepth16); }},
        {"a.exr", [&](const std::string& f) { return writeColorLayerExr(f, *layer, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = dir.file(std::string("whole") + c.name);
        ASSERT_TRUE(c.write(whole));
        ASSERT_TRUE(decodes(whole));
        const std::vector<uint8_t> bytes = kxtest::readBytes(whole);
        for (size_t keep : {size_t(0), size_t(10), bytes.size() / 2, bytes.size() - 1}) {
            SCOPED_TRACE(keep);
            const std::string path = dir.file(c.name);
            kxtest::writeBytes(path, cut(bytes, keep));
            EXPECT_FALSE(decodes(path));
        }
    }
}

TEST(DamagedImageFiles, BadMagicAndHugeOrZeroSizesAreRefused) {
    kxtest::ScratchDirectory dir;
    auto tga = [](int w, int h) {
        Bytes b;
        b.u8({0, 0, 2}).zeros(9).u16(uint32_t(w)).u16(uint32_t(h)).u8({24, 0}).zeros(64);
        return b;
    };
    auto bmp = [](int32_t w, int32_t h, int bits) {
        Bytes b;
        b.text("BM").u32(0).u32(0).u32(54).u32(40).u32(uint32_t(w)).u32(uint32_t(h)).u16(1);
        b.u16(uint32_t(bits)).u32(0).u32(0).zeros(8).u32(0).u32(0).zeros(64);
        return b;
    };
    // A PNG signature and a header chunk of the given size (the CRC is
    // left 0: the library refuses it either way).
    auto png = [](uint32_t w, uint32_t h) {
        Bytes b;
        b.u8({0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13}).text("IHDR");
        for (uint32_t v : {w, h}) b.u8({int(v >> 24), int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff)});
        b.u8({8, 6, 0, 0, 0, 0, 0, 0, 0});
        return b;
    };
    struct Case {
        const char* name;
        Bytes file;
    };
    Case cases[] = {
        {"zerow.tga", tga(0, 5)},
        {"huge.tga", tga(65535, 65535)},
        {"magic.bmp", Bytes().text("MB").zeros(60)},
        {"huge.bmp", bmp(0x7fffffff, 0x7fffffff, 24)},
        {"short.bmp", bmp(1000, 1000, 24)},
        {"minint.bmp", bmp(4, INT32_MIN, 24)},
        {"negwidth.bmp", bmp(-4, 4, 24)},
        {"bits2.bmp", bmp(4, 4, 2)},
        {"header108.bmp", Bytes().text("BM").u32(0).u32(0).u32(122).u32(108).zeros(120)},
        {"magic.png", Bytes().text("not a png at all")},
        {"huge.png", png(2000000, 2000000)},
        {"magic.jpg", Bytes().u8({0xff, 0xd9}).zeros(32)},
        {"half.jpg", Bytes().u8({0xff, 0xd8, 0xff, 0xe0, 0, 16}).text("JFIF")},
        {"magic.tif", Bytes().text("II*\x01").zeros(32)},
        {"magic.exr", Bytes().u8({0x76, 0x2f, 0x31, 0x02}).zeros(40)},
        {"text.exr", Bytes().text("plain text")},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        kxtest::writeBytes(path, c.file.data);
        EXPECT_FALSE(decodes(path));
    }
}

// Tiny files whose headers declare far more than they hold: each is refused
// with an ERROR before the reader (or its library) allocates for the
// declared size.
// The header of an OpenEXR file of one half channel over w x h pixels, in
// scan lines or in tiles of 1024 x 1024, then zero chunk offsets for every
// chunk and `stored` further bytes: every attribute the library needs, and
// none of the pixels.
Bytes headerOnlyExr(uint32_t w, uint32_t h, bool tiled, int compression = 0, size_t stored = 0) {
    Bytes b;
    b.u8({0x76, 0x2f, 0x31, 0x01}).u32(tiled ? 0x202 : 2);
    auto attribute = [&](const char* name, const char* type, uint32_t size) -> Bytes& {
        return b.text(name).u8({0}).text(type).u8({0}).u32(size);
    };
    attribute("channels", "chlist", 19).text("Y").u8({0}).u32(1).u8({0, 0, 0, 0}).u32(1).u32(1).u8({0});
    attribute("compression", "compression", 1).u8({compression});
    attribute("dataWindow", "box2i", 16).u32(0).u32(0).u32(w - 1).u32(h - 1);
    attribute("displayWindow", "box2i", 16).u32(0).u32(0).u32(w - 1).u32(h - 1);
    attribute("lineOrder", "lineOrder", 1).u8({0});
    attribute("pixelAspectRatio", "float", 4).u32(0x3f800000);
    attribute("screenWindowCenter", "v2f", 8).u32(0).u32(0);
    attribute("screenWindowWidth", "float", 4).u32(0x3f800000);
    if (tiled) attribute("tiles", "tiledesc", 9).u32(1024).u32(1024).u8({0});
    b.u8({0});
    const uint64_t lines = compression == 9 ? 256 : compression == 3 ? 16 : 1;
    const uint64_t chunks = tiled ? uint64_t((w + 1023) / 1024) * ((h + 1023) / 1024) : (h + lines - 1) / lines;
    return b.zeros(size_t(chunks) * 8 + stored);
}

TEST(DamagedImageFiles, DeclaredSizesBeyondTheFileAllocateNothingLarge) {
    if (!testsupport::canMeasureAllocations()) GTEST_SKIP() << "needs the address checker's hooks";
    kxtest::ScratchDirectory dir;
    // 21 bytes: magic, version 2, then one string attribute declaring
    // almost 2 GiB.
    const Bytes exrString = Bytes().u8({0x76, 0x2f, 0x31, 0x01}).u32(2).text("a").u8({0}).text("string").u8({0}).u32(0x7fffff00);
    // 40-odd bytes declaring 2^30 pixels, run-length coded: a run of 255
    // and the end of the image.
    Bytes bmpRle;
    bmpRle.text("BM").u32(0).u32(0).u32(54).u32(40).u32(32768).u32(32768).u16(1).u16(8).u32(1);
    bmpRle.u32(0).zeros(8).u32(1).u32(0).u8({0, 0, 0, 0}).u8({255, 0, 0, 1});
    // The same declaring 2^31 pixels, beyond any image a reader accepts.
    Bytes bmpRleBeyondCap;
    bmpRleBeyondCap.text("BM").u32(0).u32(0).u32(54).u32(40).u32(65536).u32(32768).u16(1).u16(8).u32(1);
    bmpRleBeyondCap.u32(0).zeros(8).u32(1).u32(0).u8({0, 0, 0, 0}).u8({255, 0, 0, 1});
    // A JPEG frame of 65500 x 32800 grey pixels and its scan header, no data.
    Bytes jpeg;
    jpeg.u8({0xff, 0xd8, 0xff, 0xc0, 0, 11, 8, 0x80, 0x20, 0xff, 0xdc, 1, 1, 0x11, 0});
    jpeg.u8({0xff, 0xda, 0, 8, 1, 1, 0, 0, 63, 0, 0xff, 0xd9});
    // The same of 32768 x 32768 pixels, within the size any reader
    // accepts: the library would pad the missing data.
    Bytes jpegPadded;
    jpegPadded.u8({0xff, 0xd8, 0xff, 0xc0, 0, 11, 8, 0x80, 0, 0x80, 0, 1, 1, 0x11, 0});
    jpegPadded.u8({0xff, 0xda, 0, 8, 1, 1, 0, 0, 63, 0, 0xff, 0xd9});
    // A PNG header declaring 2^30 RGBA pixels, its CRC right, and no data.
    Bytes png;
    png.u8({0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13});
    const std::vector<uint8_t> ihdr = {'I', 'H', 'D', 'R', 0, 0, 0x80, 0, 0, 0, 0x80, 0, 8, 6, 0, 0, 0};
    png.data.insert(png.data.end(), ihdr.begin(), ihdr.end());
    const auto crc = uint32_t(crc32(0, ihdr.data(), uInt(ihdr.size())));
    png.u8({int(crc >> 24), int((crc >> 16) & 0xff), int((crc >> 8) & 0xff), int(crc & 0xff)});
    png.u8({0, 0, 0, 0}).text("IEND").u8({0xae, 0x42, 0x60, 0x82});
    // A preview of 65535 x 65535 pixels in a 30-byte file.
    const Bytes exrPreview =
        Bytes().u8({0x76, 0x2f, 0x31, 0x01}).u32(2).text("p").u8({0}).text("preview").u8({0}).u32(8).u32(65535).u32(65535);
    // 2^30 single lines, so 2^30 line offsets, in a 60-byte file.
    const Bytes exrLines = Bytes()
                               .u8({0x76, 0x2f, 0x31, 0x01})
                               .u32(2)
                               .text("dataWindow")
                               .u8({0})
                               .text("box2i")
                               .u8({0})
                               .u32(16)
                               .u32(0)
                               .u32(0)
                               .u32(0)
                               .u32((1u << 30) - 1)
                               .u8({0});
    // Uncompressed OpenEXR images of 2^30 pixels (2 GiB of samples) whose
    // files hold their chunk offsets and nothing else, and one of 2^31.
    const Bytes exrRawLines = headerOnlyExr(32768, 32768, false);
    const Bytes exrRawTiles = headerOnlyExr(32768, 32768, true);
    const Bytes exrRawBeyondCap = headerOnlyExr(65536, 32768, true);
    // Blocks of 256 lines 262144 pixels wide (128 MiB each) that DWA could
    // at best have kept in 1000 bytes each; 16 lines of them (8 MiB) that
    // deflate could at best have kept in 1000 bytes.
    const Bytes exrDwabLines = headerOnlyExr(262144, 4096, false, 9, 1000);
    const Bytes exrZipLines = headerOnlyExr(262144, 4096, false, 3, 1000);
    // Run-length Targa of 2^30 pixels with one run.
    Bytes tgaRle;
    tgaRle.u8({0, 0, 10}).zeros(9).u16(32768).u16(32768).u8({24, 0}).u8({0xff, 1, 2, 3});
    // A radiance header of 2^30 pixels and one scan line's record.
    Bytes hdr;
    hdr.text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 32768 +X 32768\n").u8({1, 2, 3, 4});
    // Raw Targa and bitmap rows of 2^30 pixels, of which the file holds one.
    Bytes tgaRaw;
    tgaRaw.u8({0, 0, 2}).zeros(9).u16(32768).u16(32768).u8({24, 0}).u8({1, 2, 3});
    Bytes bmpRaw;
    bmpRaw.text("BM").u32(0).u32(0).u32(54).u32(40).u32(32768).u32(32768).u16(1).u16(24).u32(0);
    bmpRaw.u32(0).zeros(8).u32(0).u32(0).u8({1, 2, 3, 0});
    // A DXT1 surface of 2^30 pixels: the header and one block.
    Bytes dds;
    dds.text("DDS ").u32(124).u32(0).u32(32768).u32(32768).zeros(12 + 44).u32(32).u32(0x4).text("DXT1");
    dds.zeros(20 + 4).u32(0).zeros(12).zeros(8);
    // One strip of 8-bit grey samples by its compression, with 16 bytes of
    // data.
    auto tiff = [](uint32_t w, uint32_t h, uint32_t compression) {
        Bytes b;
        b.text("II").u16(42).u32(8).u16(9);
        const uint32_t dataAt = 8 + 2 + 9 * 12 + 4;
        const uint32_t entries[9][3] = {{256, 4, w},      {257, 4, h},   {258, 3, 8},
                                        {259, 3, compression}, {262, 3, 1}, {273, 4, dataAt},
                                        {277, 3, 1},      {278, 4, h},   {279, 4, 16}};
        for (const auto& e : entries) {
            b.u16(e[0]).u16(e[1]).u32(1);
            if (e[1] == 3) b.u16(e[2]).u16(0);
            else b.u32(e[2]);
        }
        return b.u32(0).zeros(16);
    };
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"raw.tga", tgaRaw},
        {"raw.bmp", bmpRaw},
        {"huge.dds", dds},
        {"raw.tif", tiff(32768, 32768, 1)},
        {"packbits.tif", tiff(32768, 32768, 32773)},
        {"lzw.tif", tiff(32768, 32768, 5)},
        {"deflate.tif", tiff(32768, 32768, 8)},
        {"beyond-cap.tif", tiff(65536, 32768, 1)},
        {"string.exr", exrString},
        {"preview.exr", exrPreview},
        {"lines.exr", exrLines},
        {"raw-lines.exr", exrRawLines},
        {"raw-tiles.exr", exrRawTiles},
        {"raw-beyond-cap.exr", exrRawBeyondCap},
        {"dwab-lines.exr", exrDwabLines},
        {"zip-lines.exr", exrZipLines},
        {"rle.tga", tgaRle},
        {"lines.hdr", hdr},
        {"rle.bmp", bmpRle},
        {"rle-beyond-cap.bmp", bmpRleBeyondCap},
        {"huge.jpg", jpeg},
        {"padded.jpg", jpegPadded},
        {"huge.png", png},
    };
    constexpr size_t kLarge = size_t(64) << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        kxtest::writeBytes(path, c.file.data);
        bool ok = true;
        std::string log;
        const size_t largest = testsupport::largestAllocationOf([&] { ok = decodes(path, &log); });
        EXPECT_FALSE(ok);
        EXPECT_LT(largest, kLarge);
        EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
        EXPECT_NE(log.find(path), std::string::npos) << log;
    }
    // The texture reader walks the same header first.
    const std::string texture = dir.file("string-texture.exr");
    kxtest::writeBytes(texture, exrString.data);
    bool ok = true;
    int bits = 0;
    bool grey = false, alpha = false;
    std::string log;
    const size_t largest = testsupport::largestAllocationOf([&] {
        log = kxtest::captureOutput([&] { kx::TiledExrReader reader(texture, ok, bits, grey, alpha, 2, 0); });
    });
    EXPECT_FALSE(ok);
    EXPECT_LT(largest, kLarge);
    EXPECT_NE(log.find("[ERROR]    Error opening texture " + texture), std::string::npos) << log;
}

TEST(DamagedImageFiles, FuzzerFindingsFailCleanly) {
    const std::filesystem::path folder = std::filesystem::path(NIMBAL_IMAGE_CRASHES_DIR);
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().filename().string());
        // Whatever the verdict, the read must end (the address and
        // behaviour checkers of the test build catch the rest) without a
        // large block: every finding is a small file.
        EXPECT_LT(testsupport::largestAllocationOf([&] { (void)decodes(entry.path().string()); }), size_t(64) << 20);
        if (entry.path().filename().string().rfind("tiledexr-", 0) == 0) {
            bool ok = false;
            int bits = 0;
            bool grey = false, alpha = false;
            std::vector<Color> pixels(64 * 64);
            const size_t largest = testsupport::largestAllocationOf([&] {
                kxtest::captureOutput([&] {
                    kx::TiledExrReader reader(entry.path().string(), ok, bits, grey, alpha, 2, 0);
                    if (ok)
                        (void)reader.getPixels(kx::Vec2<int>(0, 0), kx::Vec2<int>(63, 63), pixels.data(),
                                               kxtest::FloatRgba());
                });
            });
            EXPECT_LT(largest, size_t(64) << 20);
        }
    }
}

} // namespace
