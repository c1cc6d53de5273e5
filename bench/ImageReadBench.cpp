// Decoding of a 4096 x 4096 image in each input format, whole image into
// float RGBA, reported in megapixels per second ("MP/s"). The files are
// written once, by our own writers where there is one.
#include "../tests/core/ScratchDirectory.h"
#include "config/OutputSettings.h"
#include "frame/LinearMemoryLayerT.h"
#include "frame/RegionOps.h"
#include "imageio/BMPReader.h"
#include "imageio/DDSReader.h"
#include "imageio/ExrFrameWriter.h"
#include "imageio/HDRReader.h"
#include "imageio/ImageWriters.h"
#include "imageio/JPEGReader.h"
#include "imageio/PNGReader.h"
#include "imageio/SimpleExrReader.h"
#include "imageio/TGAReader.h"
#include "imageio/TiffReader.h"
#include "imageio/TiledExrReader.h"

#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfTiledRgbaFile.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Measures decoding from files whose pixels are generated here. Each benchmark prepares its file
// in a scratch directory before its timed loop, then decodes it into one shared float buffer
// through a serializer that copies colours unchanged. Most go through a common loop that makes a
// new reader per iteration and asks for the full image, while the tiled OpenEXR case keeps one
// reader and asks for small squares. Both loops report the same megapixel rate, so their figures
// can be set side by side.
constexpr int kSize = 4096;

const kxtest::ScratchDirectory& directory() {
    static kxtest::ScratchDirectory dir;
    return dir;
}

class FloatRgba final : public kx::ColorSerializer {
public:
    // Copies the colour's bytes as they are, so its size must equal the 16 bytes per pixel
    // reported below; a reader that steps by that figure would otherwise overlap or space out the
    // pixels.
    void store(const kx::Color& color, void* address) const override {
        std::memcpy(address, &color, sizeof color);
    }
    int getBytesPerPixel() const override { return 16; }
    bool isFloat() const override { return true; }
};

// Every channel is a whole number of 255ths, from 0 to 1, to suit 8-bit formats. For example (300,
// 5) gives 44, 5, 41 and 49 over 255.
kx::Color pixel(int x, int y) {
    return kx::Color(float(x % 256) / 255, float(y % 256) / 255, float((x ^ y) % 256) / 255,
                     float((x + y) % 256) / 255);
}

kx::LinearMemoryLayerT<kx::Color>& layer() {
    // Built on first use and then shared by the writers, with only one row of extra memory while
    // it is being filled.
    static std::unique_ptr<kx::LinearMemoryLayerT<kx::Color>> l = [] {
        auto made = std::make_unique<kx::LinearMemoryLayerT<kx::Color>>("", kx::Vec2<int>(kSize, kSize));
        std::vector<kx::Color> row(kSize);
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) row[size_t(x)] = pixel(x, y);
            made->pasteRegion(kx::makeRegion(0, y, kSize, y + 1), row.data(), -1);
        }
        return made;
    }();
    return *l;
}

const kx::ColorCorrectionSettings& none() {
    static kx::ColorCorrectionSettings s = [] {
        kx::ColorCorrectionSettings c;
        c.colorCorrection.set(kx::ColorCorrectionNone);
        return c;
    }();
    return s;
}

void writeJpeg(const std::string& path) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // The error handler has to be in place before the compressor is created, since creation itself
    // may report errors through it.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = cinfo.image_height = kSize;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that must be set first.
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(kSize) * 3);
    // jpeg_write_scanlines advances next_scanline, which therefore serves as both the loop counter
    // and the row to generate.
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < kSize; ++x) {
            const kx::Color c = pixel(x, int(cinfo.next_scanline));
            row[size_t(3 * x)] = JSAMPLE(c.r * 255), row[size_t(3 * x + 1)] = JSAMPLE(c.g * 255);
            row[size_t(3 * x + 2)] = JSAMPLE(c.b * 255);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing flushes the remaining data to the file, so the file may be closed only after this.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

void writeRaw(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Run-length RGBE lines.
void writeHdr(const std::string& path) {
    // The size is spelled out in the text, so a change of kSize must be made here too.
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4096 +X 4096\n";
    std::vector<uint8_t> b(header.begin(), header.end());
    for (int y = 0; y < kSize; ++y) {
        // Each line opens with the run-length marker 2, 2 and the width, high byte first: 4096
        // becomes 16, 0.
        b.insert(b.end(), {2, 2, uint8_t(kSize >> 8), uint8_t(kSize & 0xff)});
        // A line holds its channels one after another, red, green, blue and then exponent, rather
        // than pixel by pixel.
        for (int c = 0; c < 4; ++c)
            for (int x = 0; x < kSize; x += 128) {
                // A count of up to 128 announces that many literal bytes. Each channel thus takes
                // 4096 / 128 = 32 runs of 129 bytes, and nothing is actually compressed.
                b.push_back(128);
                // The exponent byte stays at 128, a scale of one, so the colours stay below 1. The
                // others vary: x 0, k 5, y 1, c 2 gives 7.
                for (int k = 0; k < 128; ++k) b.push_back(uint8_t(c == 3 ? 128 : (x + k + y * c) & 0xff));
            }
    }
    writeRaw(path, b);
}

void writeDds(const std::string& path, int kind) {
    std::vector<uint8_t> b = {'D', 'D', 'S', ' '};
    // Appends the least significant byte first, as the format requires: 4096 becomes 0, 16, 0, 0.
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    put(124), put(0), put(kSize), put(kSize);
    // Pads with zeros up to the pixel format block, which starts at byte 76; the next resize
    // completes the 4-byte magic and 124-byte header, so the blocks begin at byte 128.
    b.resize(76, 0);
    put(32), put(4);
    b.insert(b.end(), {'D', 'X', 'T', uint8_t('0' + kind)});
    b.resize(128, 0);
    // Each block covers 4 x 4 pixels, giving 1024 * 1024 blocks: 8 MiB of data for kind 1 and 16
    // MiB for kind 5.
    const size_t blocks = size_t(kSize / 4) * size_t(kSize / 4) * (kind == 1 ? 8 : 16);
    // Multiplying by a large odd number scatters the bytes yet gives the same file on every run; i
    // = 1 yields 187.
    for (size_t i = 0; i < blocks; ++i) b.push_back(uint8_t(i * 2654435761u >> 13));
    writeRaw(path, b);
}

void writeMipmapped(const std::string& path) {
    Imf::Header header(kSize, kSize);
    // The attributes must be inserted before the file object is constructed, because opening the
    // file writes the header.
    header.insert("TCVersion", Imf::IntAttribute(2));
    header.insert("TCSourceBPC", Imf::IntAttribute(8));
    header.insert("TCSourceHDR", Imf::IntAttribute(0));
    Imf::TiledRgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGBA, 64, 64, Imf::MIPMAP_LEVELS);
    std::vector<Imf::Rgba> pixels(size_t(kSize) * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const kx::Color c = pixel(x, y);
            pixels[size_t(y) * kSize + size_t(x)] = Imf::Rgba(c.r, c.g, c.b, c.a);
        }
    for (int level = 0; level < file.numLevels(); ++level) {
        // The row stride follows the level's width, so each smaller level takes the leading pixels
        // of the same buffer, rewrapped: level 1 uses the first 2048 * 2048. These levels are not
        // reduced copies of the picture.
        file.setFrameBuffer(pixels.data(), 1, size_t(file.levelWidth(level)));
        file.writeTiles(0, file.numXTiles(level) - 1, 0, file.numYTiles(level) - 1, level);
    }
}

// Holds one whole image, 256 MiB at 16 bytes per pixel, and is reused so that iterations do not
// allocate it again.
std::vector<kx::Color>& destination() {
    static std::vector<kx::Color> pixels(size_t(kSize) * kSize);
    return pixels;
}

void decodeWith(benchmark::State& state, kx::IRFactory& factory, const std::string& path) {
    for (auto _ : state) {
        kx::ImageFormatInfo info;
        // A new reader per iteration makes creating and destroying it part of the measured time.
        // The factory returns a raw pointer, which the unique pointer deletes.
        std::unique_ptr<kx::ImageReader> reader(factory.createReader(path, "", "", "", "", info));
        // The upper corner is inclusive, hence kSize - 1. A null reader stops the test before the
        // call.
        if (!reader || !reader->getPixels(kx::Vec2<int>(0, 0), kx::Vec2<int>(kSize - 1, kSize - 1),
                                          destination().data(), FloatRgba())) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(destination().data());
    }
    // An iteration counts 16.777216 megapixels, so ten count about 167.8, which the library
    // divides by the elapsed time.
    state.counters["MP/s"] = benchmark::Counter(double(kSize) * kSize * 1e-6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

// The static path makes the file once, even though the library may call the function repeatedly to
// settle its iteration count. The make argument is pasted in where p names the target, so it must
// refer to the path as p.
#define READ_BENCH(name, Factory, leafName, make)                                   \
    void name(benchmark::State& state) {                                        \
        static const std::string path = [] {                                    \
            const std::string p = directory().file(leafName);                   \
            make;                                                               \
            return p;                                                           \
        }();                                                                    \
        Factory factory;                                                        \
        decodeWith(state, factory, path);                                       \
    }                                                                           \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)

READ_BENCH(BM_ReadTGA, kx::TGAFactory, "a.tga", (void)writeTGA(p, layer(), true, none(), false));
READ_BENCH(BM_ReadBMP, kx::BMPFactory, "a.bmp", (void)writeBMP(p, layer(), true, none(), false));
READ_BENCH(BM_ReadPNG, kx::PNGFactory, "a.png", (void)writePNG(p, layer(), true, none(), false));
READ_BENCH(BM_ReadTIFF8, kx::TiffFactory, "a.tif",
           (void)writeTIFF(p, layer(), true, none(), false, kTiffDepth8));
READ_BENCH(BM_ReadJPEG, kx::JPEGFactory, "a.jpg", writeJpeg(p));
READ_BENCH(BM_ReadHDR, kx::HDRFactory, "a.hdr", writeHdr(p));
// The two DDS files need different names, because all benchmarks write into the same directory.
READ_BENCH(BM_ReadDDSDXT1, kx::DDSFactory, "a1.dds", writeDds(p, 1));
READ_BENCH(BM_ReadDDSDXT5, kx::DDSFactory, "a5.dds", writeDds(p, 5));
READ_BENCH(BM_ReadLayeredEXR, kx::SimpleExrFactory, "a.exr", (void)writeColorLayerExr(p, layer(), true));

void BM_ReadTiledEXR(benchmark::State& state) {
    static const std::string path = [] {
        const std::string p = directory().file("mip.exr");
        writeMipmapped(p);
        return p;
    }();
    bool ok = false;
    int bits = 0;
    bool grey = false, alpha = false;
    // Opened once outside the loop, so unlike in decodeWith the opening is not timed. The ok flag
    // is tested before each read.
    kx::TiledExrReader reader(path, ok, bits, grey, alpha, 2, 0);
    for (auto _ : state) {
        // Tile by tile, as the texture cache asks.
        for (int ty = 0; ty < kSize; ty += 64)
            for (int tx = 0; tx < kSize; tx += 64)
                if (!ok || !reader.getPixels(kx::Vec2<int>(tx, ty), kx::Vec2<int>(tx + 63, ty + 63),
                                             destination().data(), FloatRgba())) {
                    state.SkipWithError("decode failed");
                    return;
                }
    }
    // A pass reads 64 * 64 = 4096 tiles of 64 x 64 pixels, which is the whole image once, so the
    // count matches decodeWith.
    state.counters["MP/s"] = benchmark::Counter(double(kSize) * kSize * 1e-6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadTiledEXR)->Unit(benchmark::kMillisecond);

} // namespace
