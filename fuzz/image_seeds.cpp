// Writes small seed inputs for the image-reader fuzz targets into
// <folder>/<format>/, made by our own writers where there is one and by
// hand (or libjpeg, or the OpenEXR library for mip-mapped textures)
// otherwise. Usage: nimbal_image_seeds <folder>
#include "config/OutputSettings.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerT.h"
#include "frame/RegionOps.h"
#include "imageio/ExrFrameWriter.h"
#include "imageio/IffWriter.h"
#include "imageio/ImageWriters.h"

#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfTiledRgbaFile.h>

#include <cstdio>
#include <filesystem>
#include <jpeglib.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Edge of the square seeds. The DDS block count and the literal 8s of the Radiance seed below rest
// on this value, so they must change with it.
constexpr int kSize = 8;

// Fills the layer row by row, x running fastest, with ramps that make a swapped axis or channel
// visible: red grows with x, green with y, blue stays 0.5 and alpha follows the diagonal, from 0
// to 14/16 = 0.875 at pixel (7, 7).
std::unique_ptr<kx::LinearMemoryLayerT<kx::Color>> makePicture(const std::string& name) {
    auto layer = std::make_unique<kx::LinearMemoryLayerT<kx::Color>>(name, kx::Vec2<int>(kSize, kSize));
    std::vector<kx::Color> pixels;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            pixels.emplace_back(float(x) / kSize, float(y) / kSize, 0.5f, float(x + y) / (2 * kSize));
    layer->pasteRegion(kx::makeRegion(0, 0, kSize, kSize), pixels.data(), -1);
    return layer;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Appends the low byte first whatever the host's byte order: 124 becomes 7C 00 00 00.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void writeJpeg(const std::string& path, int components) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // The error manager must be in place before the compressor is created, as creation already
    // reports through it.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = cinfo.image_height = kSize;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so it is set first.
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(kSize * components));
    for (int y = 0; y < kSize; ++y) {
        // The cast keeps the low eight bits: in RGB the last sample of the last row is 23 * 20 + 7
        // * 9 = 523, stored as 11. Grey rows stop at 203 and never wrap.
        for (size_t i = 0; i < row.size(); ++i) row[i] = JSAMPLE(i * 20 + size_t(y) * 9);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing flushes the last buffered bytes into f, so it comes before fclose.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

void writeMipmappedExr(const std::string& path) {
    Imf::Header header(kSize, kSize);
    // Attributes go in before the file is constructed, because the constructor writes the header.
    header.insert("TCVersion", Imf::IntAttribute(2));
    header.insert("TCSourceBPC", Imf::IntAttribute(8));
    header.insert("TCSourceHDR", Imf::IntAttribute(0));
    Imf::TiledRgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGBA, 4, 4, Imf::MIPMAP_LEVELS);
    std::vector<Imf::Rgba> pixels(kSize * kSize, Imf::Rgba(0.25f, 0.5f, 0.75f, 1.0f));
    // The levels are 8, 4, 2 and 1 pixels wide. All share one buffer, sized for level 0 and of a
    // single colour; the row stride shrinks with the level, so the smaller ones use just its
    // start.
    for (int level = 0; level < file.numLevels(); ++level) {
        file.setFrameBuffer(pixels.data(), 1, size_t(file.levelWidth(level)));
        file.writeTiles(0, file.numXTiles(level) - 1, 0, file.numYTiles(level) - 1, level);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const std::string root = argv[1];
    for (const char* d : {"tga", "bmp", "png", "tiff", "jpeg", "hdr", "dds", "iff", "exr", "tiledexr"})
        fs::create_directories(root + "/" + d);
    kx::ColorCorrectionSettings none;
    none.colorCorrection.set(kx::ColorCorrectionNone);
    auto picture = makePicture("beauty");
    // Results are gathered with &=, which doesn't short-circuit: after one failure the remaining
    // seeds are still written.
    bool ok = true;
    ok &= writeTGA(root + "/tga/a.tga", *picture, true, none, false);
    ok &= writeTGA(root + "/tga/b.tga", *picture, false, none, false);
    ok &= writeBMP(root + "/bmp/a.bmp", *picture, true, none, false);
    ok &= writeBMP(root + "/bmp/b.bmp", *picture, false, none, false);
    ok &= writePNG(root + "/png/a.png", *picture, true, none, false);
    ok &= writePNG(root + "/png/b.png", *picture, false, none, false);
    ok &= writeTIFF(root + "/tiff/a.tif", *picture, true, none, false, kTiffDepth8);
    ok &= writeTIFF(root + "/tiff/b.tif", *picture, false, none, false, kTiffDepth16);
    ok &= writeTIFF(root + "/tiff/c.tif", *picture, false, none, false, kTiffDepth32Float);
    ok &= writeColorLayerExr(root + "/exr/a.exr", *picture, true);
    ok &= writeIffColor(root + "/iff/a.iff", *picture, true, false);
    ok &= writeIffColor(root + "/iff/b.iff", *picture, false, false);
    {
        kx::Frame frame(kx::Vec2<int>(kSize, kSize));
        auto depth = std::make_unique<kx::LinearMemoryLayerT<float>>("Z", kx::Vec2<int>(kSize, kSize));
        std::vector<float> z(kSize * kSize, -1.0f);
        depth->pasteRegion(kx::makeRegion(0, 0, kSize, kSize), z.data(), -1);
        auto beauty = makePicture("beauty");
        // release() gives up the pointer, so the layer needs to be a second picture and not the
        // one the writers above borrow.
        ok &= frame.addLayer(beauty.release());
        ok &= frame.addLayer(depth.release());
        ok &= writeFrameTiledExr(root + "/exr/frame.exr", frame, true);
    }
    // OpenEXR reports failure by throwing; caught here, it becomes a failed exit status and the
    // seeds after it are still made.
    try {
        writeMipmappedExr(root + "/tiledexr/a.exr");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        ok = false;
    }
    writeJpeg(root + "/jpeg/a.jpg", 3);
    writeJpeg(root + "/jpeg/g.jpg", 1);

    // Radiance: one flat line and one run-length line of 8 pixels.
    std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n";
    std::vector<uint8_t> hdrBytes(hdr.begin(), hdr.end());
    // The flat line: four bytes a pixel, red from 0 to 210, with the shared exponent 129, which
    // makes green 64 * 2 / 256 = 0.5. The first pixel must not begin with 2, 2, or it would read
    // as the run-length marker.
    for (int i = 0; i < 8; ++i) hdrBytes.insert(hdrBytes.end(), {uint8_t(i * 30), 64, 1, 129});
    // Marker of a run-length line: 2, 2, then the width in two bytes, high byte first.
    hdrBytes.insert(hdrBytes.end(), {2, 2, 0, 8});
    // Each channel is stored apart as one run: a count above 128 means repeat the next byte count
    // - 128 times, here 8, with the values 1, 41, 81 and 121.
    for (int c = 0; c < 4; ++c) hdrBytes.insert(hdrBytes.end(), {uint8_t(128 + 8), uint8_t(c * 40 + 1)});
    writeBytes(root + "/hdr/a.hdr", hdrBytes);

    // DDS: 8 x 8 files of each DXT kind.
    for (int kind = 1; kind <= 5; ++kind) {
        std::vector<uint8_t> dds = {'D', 'D', 'S', ' '};
        put32(dds, 124);
        put32(dds, 0);
        put32(dds, kSize);
        put32(dds, kSize);
        // The fields so far end at byte 20; zeros fill the header up to the pixel format at byte
        // 76.
        dds.resize(76, 0);
        put32(dds, 32);
        put32(dds, 4);
        dds.insert(dds.end(), {'D', 'X', 'T', uint8_t('0' + kind)});
        // Pads to 4 bytes of magic plus the 124-byte header, so that the blocks start at byte 128.
        dds.resize(128, 0);
        // DXT1 packs 4 x 4 pixels into 8 bytes, the other kinds into 16. An 8 x 8 image has four
        // blocks, so the files are 160 or 192 bytes long.
        const size_t blockBytes = kind == 1 ? 8 : 16;
        for (size_t i = 0; i < 4 * blockBytes; ++i) dds.push_back(uint8_t(i * 37 + 11));
        writeBytes(root + "/dds/dxt" + std::to_string(kind) + ".dds", dds);
    }
    return ok ? 0 : 1;
}
