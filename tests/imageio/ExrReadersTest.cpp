// The layered OpenEXR reader and the tiled texture reader.
#include "frame/Frame.h"
#include "imageio/ExrFrameWriter.h"
#include "imageio/ExrHeaderCheck.h"
#include "imageio/SimpleExrReader.h"
#include "imageio/TiledExrReader.h"
#include "ImageTestSupport.h"
#include "ReaderTestSupport.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <OpenEXR/ImfTiledRgbaFile.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {

using kx::Color;
using kx::Vec2;
using kxtest::decodeAll;
using kxtest::decodeRect;
using kxtest::expectColor;
using kxtest::openWith;

// Every component depends on the coordinates, so a swapped axis, a flipped row or a mixed-up
// channel changes the value. For example (61, 9) gives (61, 9, 8.75, 15.25), and all of these are
// exact in a float. Alpha varies too, which shows whether it came from the file or was filled in
// as 1.
Color picture(int x, int y) { return Color(float(x), float(y), float(x + y) / 8, 0.25f * float(x)); }

// A scan-line file of float channels; channel k of pixel (x, file line y)
// holds 100 k + 10 y + x.
void writeChannels(const std::string& path, int w, int h, const std::vector<std::string>& names) {
    // This constructor puts the data window at (0, 0), which is why the slices below can use the
    // start of a buffer as their base address.
    Imf::Header header(w, h);
    // The channel list sorts itself by name, so the order of the names argument does not affect
    // the file. It does set k, and with it the values a channel gets.
    for (const auto& n : names) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
    // All buffers get their final size here. The frame buffer keeps raw pointers into them, so
    // they must not be resized or go away before writePixels has run.
    std::vector<std::vector<float>> data(names.size(), std::vector<float>(size_t(w * h)));
    Imf::FrameBuffer fb;
    for (size_t k = 0; k < names.size(); ++k) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) data[k][size_t(y * w + x)] = float(100 * k + 10 * y + x);
        fb.insert(names[k], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(data[k].data()),
                                       sizeof(float), sizeof(float) * size_t(w)));
    }
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(fb);
    file.writePixels(h);
}

// Runs the same round trip twice, with and without a stored alpha channel. The reader must report
// alpha both times and differ only in the alpha values it delivers.
TEST(SimpleExrReader, ColourLayerFileDecodesBottomRowFirstWithAlphaOneWithoutA) {
    kxtest::ScratchDirectory dir;
    kx::SimpleExrFactory factory;
    for (bool alpha : {true, false}) {
        SCOPED_TRACE(alpha);
        auto layer = kxtest::makeColorLayer("", 70, 12, picture);
        const std::string path = dir.file(alpha ? "a.exr" : "b.exr");
        ASSERT_TRUE(writeColorLayerExr(path, *layer, alpha));
        kx::ImageFormatInfo info;
        auto reader = openWith(factory, path, &info, "DEFAULT");
        ASSERT_TRUE(reader);
        EXPECT_EQ(info.bitsPerChannel, 32);
        EXPECT_TRUE(info.alpha);
        ASSERT_EQ(reader->getWidth(), 70);
        ASSERT_EQ(reader->getHeight(), 12);
        const std::vector<Color> p = decodeAll(*reader);
        ASSERT_EQ(p.size(), 840u);
        // First, middle and last rows and columns, so an error of one at either edge shows up.
        for (int y : {0, 5, 11})
            for (int x : {0, 33, 69}) {
                Color want = picture(x, y);
                if (!alpha) want.a = 1.0f;
                expectColor(p[size_t(y * 70 + x)], want);
            }
        // A rectangle: rows from lower.y, each from lower.x.
        const std::vector<Color> part = decodeRect(*reader, Vec2<int>(60, 3), Vec2<int>(69, 10));
        // Both corners are inclusive: (69 - 60 + 1) columns times (10 - 3 + 1) rows is 10 * 8 =
        // 80.
        ASSERT_EQ(part.size(), 80u);
        Color want = picture(61, 9);
        if (!alpha) want.a = 1.0f;
        // The index counts from the rectangle's lower corner and not from the image's. Pixel (61,
        // 9) is row 6, column 1 of a rectangle 10 wide, so it is element 61.
        expectColor(part[size_t((9 - 3) * 10 + 1)], want);
    }
}

// Covers the two halves of channel selection: how option strings turn into channel names, and what
// a pixel receives when a named channel is not in the file.
TEST(SimpleExrReader, OptionStringsNameTheChannelsAndMissingOnesReadZero) {
    kxtest::ScratchDirectory dir;
    const std::string path = dir.file("c.exr");
    // The names are given in sorted order, so k matches the file's own order: A is 0, B is 1, R is
    // 2, X is 3 and Y is 4. Plain G is left out on purpose for the missing-channel check below.
    writeChannels(path, 3, 2, {"A", "B", "R", "X", "Y", "beauty.A", "beauty.B", "beauty.G", "beauty.R"});
    kx::SimpleExrFactory factory;
    struct Case {
        std::array<std::string, 4> options;
        std::array<std::string, 4> names;
    };
    // A lone first option is a layer prefix, except that "DEFAULT" or an empty string means plain
    // R, G, B, A. The keyword is case sensitive: "default" is taken as a layer of that name. With
    // several options set, the strings are used as they stand, including an empty alpha name.
    const Case cases[] = {
        {{"DEFAULT", "", "", ""}, {"R", "G", "B", "A"}},
        {{"", "", "", ""}, {"R", "G", "B", "A"}},
        {{"beauty", "", "", ""}, {"beauty.R", "beauty.G", "beauty.B", "beauty.A"}},
        {{"X", "Y", "Z", ""}, {"X", "Y", "Z", ""}},
        {{"default", "", "", ""}, {"default.R", "default.G", "default.B", "default.A"}},
    };
    for (const Case& c : cases) {
        // Starts as false, so the assertion below holds only if the constructor sets it.
        bool ok = false;
        int bits = 8;
        bool grey = true, alpha = false;
        kx::SimpleExrReader reader(path, ok, bits, grey, alpha, c.options[0], c.options[1],
                                   c.options[2], c.options[3]);
        ASSERT_TRUE(ok);
        // The names are checked even where the file has no such channel, such as Z or default.R,
        // since resolving a name does not depend on its presence.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(reader.getChannelName(i), c.names[i]);
    }

    // R, G missing, B present: G is reported once, not B; green reads 0,
    // alpha (present) is read. Channels sort as A, B, R: 100 k + 10 y + x.
    auto reader = openWith(factory, path);
    ASSERT_TRUE(reader);
    std::vector<Color> p;
    // Capturing starts after the file has been opened, so the missing-channel message must come
    // from decoding.
    const std::string log = kxtest::captureOutput([&] { p = decodeAll(*reader); });
    EXPECT_NE(log.find("Missing channel G in OpenEXR file: " + path), std::string::npos) << log;
    EXPECT_EQ(log.find("Missing channel B"), std::string::npos) << log;
    ASSERT_EQ(p.size(), 6u);
    // Image (2, 0) is file pixel (2, line 1).
    expectColor(p[2], Color(212, 0, 112, 12));
    // X, Y, Z and no alpha name: Z reads 0, alpha 1.
    reader = openWith(factory, path, nullptr, "X", "Y", "Z", "");
    ASSERT_TRUE(reader);
    p = decodeAll(*reader);
    ASSERT_EQ(p.size(), 6u);
    expectColor(p[3], Color(300, 400, 0, 1));
}

// A frame of a colour layer "beauty" and a depth layer "Z" whose right
// half is background (-1), so that those tiles are inactive.
std::unique_ptr<kx::Frame> makeFrame(int w, int h) {
    // The callers pass 70 x 40, so with tiles of 32 the last column and the last row of tiles are
    // clipped by the image edge.
    auto frame = std::make_unique<kx::Frame>(Vec2<int>(w, h));
    auto beauty = kxtest::makeColorLayer("beauty", w, h, picture);
    auto depth = kxtest::makeLayer<float>("Z", w, h, [](int x, int y) {
        return x < 32 ? float(x + y) : -1.0f;
    });
    // release() gives up this function's ownership, so the layers belong to the frame from here
    // on. EXPECT is used because the ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(frame->addLayer(beauty.release()));
    EXPECT_TRUE(frame->addLayer(depth.release()));
    return frame;
}

// Writes a frame, reads it back and compares single pixels. The colour layer returns as one float
// layer per channel, and tiles marked inactive must keep the layer's initial value.
TEST(SimpleExrReader, FrameFileBecomesFloatLayersAndInactiveTilesAreSkipped) {
    kxtest::ScratchDirectory dir;
    const std::string path = dir.file("frame.exr");
    auto source = makeFrame(70, 40);
    ASSERT_TRUE(writeFrameTiledExr(path, *source, true));
    kx::SimpleExrFactory factory;
    auto reader = openWith(factory, path);
    ASSERT_TRUE(reader);
    // getFrame returns a raw pointer that the caller has to delete, hence the unique_ptr.
    std::unique_ptr<kx::Frame> frame(reader->getFrame({}));
    ASSERT_TRUE(frame);
    std::vector<std::string> names;
    // The layers are visited in name order, and upper case sorts before lower case, so "Z" comes
    // ahead of the "beauty" entries.
    for (const auto& [name, layer] : frame->getLayers()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Z", "beauty.A", "beauty.B", "beauty.G", "beauty.R"}));
    float v = 0;
    // Reads a region of one pixel, whose upper bounds are exclusive. The value passes through the
    // shared v, but it is returned as a copy, so a later call does not alter an earlier result.
    auto at = [&](const char* layer, int x, int y) {
        frame->getFloatLayer(layer)->readRegion(kx::makeRegion(x, y, x + 1, y + 1), &v, -1);
        return v;
    };
    // Active tiles: the left 32 columns, with the data; the tile row of the
    // bottom edge holds only 8 rows (40 = 32 + 8).
    EXPECT_EQ(at("beauty.R", 31, 0), 31.0f);
    EXPECT_EQ(at("beauty.G", 5, 39), 39.0f);
    EXPECT_EQ(at("Z", 3, 2), 5.0f);
    // Inactive tiles are not read: Z keeps -1, other layers 0.
    EXPECT_EQ(at("Z", 69, 39), -1.0f);
    // The source layer held 40 at this pixel. Reading 0 shows that the inactive tile was skipped
    // for the colour channels as well as for the depth.
    EXPECT_EQ(at("beauty.R", 40, 10), 0.0f);

    // A selection: only the named layers, a name the file lacks is ignored.
    frame.reset(reader->getFrame({"Z", "nothere"}));
    ASSERT_TRUE(frame);
    // Only "Z" remains: the unknown name neither fails the call nor adds an empty layer.
    EXPECT_EQ(frame->getLayers().size(), 1u);
}

// The attribute string has one character per tile, and in these cases '1' marks a tile to read and
// '2' one to skip. If the string is absent or its length does not fit, the reader logs a message
// and reads every tile.
TEST(SimpleExrReader, ActiveTileAttributeRules) {
    kxtest::ScratchDirectory dir;
    // A 64 x 32 tiled file of 32 x 32 tiles (2 tiles) with a channel "Z".
    auto write = [&](const std::string& path, const char* attribute) {
        Imf::Header header(64, 32);
        header.setTileDescription(Imf::TileDescription(32, 32, Imf::ONE_LEVEL));
        header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
        // A null pointer writes a file without the attribute, which differs from writing an empty
        // string.
        if (attribute) header.insert(kActiveTilesAttribute, Imf::StringAttribute(attribute));
        std::vector<float> z(64 * 32, 7.0f);
        Imf::FrameBuffer fb;
        fb.insert("Z", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(z.data()), 4, 4 * 64));
        Imf::TiledOutputFile file(path.c_str(), header);
        file.setFrameBuffer(fb);
        // Tile columns 0 to 1 of tile row 0, both ends inclusive. The file object is destroyed
        // when the lambda returns, which completes the file before the test opens it.
        file.writeTiles(0, 1, 0, 0);
    };
    struct Case {
        const char* attribute;
        const char* message;
        float right; // Z of the second tile
    };
    const Case cases[] = {
        {nullptr, "No OpenEXR meta-data in file", 7.0f},
        {"1", "Error reading OpenEXR meta-data required for optimized reading", 7.0f},
        {"12", nullptr, -1.0f},
        {"11", nullptr, 7.0f},
    };
    kx::SimpleExrFactory factory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute ? c.attribute : "none");
        // The same path is overwritten in each round. The reader and the frame are local to the
        // loop body, so they are gone before the next write.
        const std::string path = dir.file("t.exr");
        write(path, c.attribute);
        auto reader = openWith(factory, path);
        ASSERT_TRUE(reader);
        std::unique_ptr<kx::Frame> frame;
        // The messages are expected from getFrame, not from opening the file, so only this call is
        // captured.
        const std::string log = kxtest::captureOutput([&] { frame.reset(reader->getFrame({})); });
        ASSERT_TRUE(frame);
        if (c.message) {
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        }
        float left = 0, right = 0;
        frame->getFloatLayer("Z")->readRegion(kx::makeRegion(0, 0, 1, 1), &left, -1);
        // Column 40 lies in the second tile, which covers columns 32 to 63. All stored samples are
        // 7, so -1 here can only mean that the tile was not read.
        frame->getFloatLayer("Z")->readRegion(kx::makeRegion(40, 0, 41, 1), &right, -1);
        EXPECT_EQ(left, 7.0f);
        EXPECT_EQ(right, c.right);
    }
}

// An uncompressed file holds all its samples, and the header check counts
// them as the file stores them: lines or clipped edge tiles, mip levels,
// subsampled channels. Each must pass it whole and fail it a byte short.
TEST(SimpleExrReader, UncompressedFilesPassTheHeaderCheckOnlyWithAllTheirSamples) {
    kxtest::ScratchDirectory dir;
    struct Case {
        const char* name;
        bool tiled, subsampled;
    };
    const Case cases[] = {{"lines", false, false}, {"tiles", true, false}, {"subsampled", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".exr");
        // Neither side is a multiple of 16, so the edge tiles are clipped: 38 = 16 + 16 + 6 and 22
        // = 16 + 6. Both are even, because OpenEXR requires the data window to be divisible by a
        // channel's sampling rate.
        const int w = 38, h = 22;
        Imf::Header header(w, h);
        header.compression() = Imf::NO_COMPRESSION;
        header.channels().insert("Y", Imf::Channel(Imf::HALF));
        if (c.subsampled) {
            header.channels().insert("BY", Imf::Channel(Imf::HALF, 2, 2));
            header.channels().insert("RY", Imf::Channel(Imf::HALF, 2, 2));
        }
        // All slices share this buffer. That works because every sample has the same value, and
        // the subsampled channels need just 19 x 11 of them.
        std::vector<uint16_t> samples(size_t(w * h), 0x3c00); // halves of 1
        Imf::FrameBuffer fb;
        for (const char* name : {"Y", "BY", "RY"}) {
            const int s = std::string(name) == "Y" ? 1 : 2;
            if (s == 2 && !c.subsampled) continue;
            // A subsampled slice is addressed at full-resolution coordinates divided by its rate.
            fb.insert(name, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(samples.data()), 2, size_t(2 * w / s), s, s));
        }
        if (c.tiled) {
            // The tile description must be in the header before the file is constructed from it.
            // Halving with rounding down gives 38 x 22, 19 x 11, 9 x 5, 4 x 2, 2 x 1 and 1 x 1, so
            // six levels.
            header.setTileDescription(Imf::TileDescription(16, 16, Imf::MIPMAP_LEVELS));
            Imf::TiledOutputFile file(path.c_str(), header);
            // Every level has to be written, or the file would lack chunks that its header
            // declares. The smaller levels reuse the full-size buffer, which is harmless with
            // constant samples.
            for (int level = 0; level < file.numLevels(); ++level) {
                file.setFrameBuffer(fb);
                file.writeTiles(0, file.numXTiles(level) - 1, 0, file.numYTiles(level) - 1, level);
            }
        } else {
            Imf::OutputFile file(path.c_str(), header);
            file.setFrameBuffer(fb);
            file.writePixels(h);
        }
        // The output files above live in inner blocks, so they are already closed and complete on
        // disk here.
        EXPECT_NO_THROW(kx::requireExrHeaderFitsFile(path));
        // Less than the samples of the first level alone.
        const uintmax_t sampleBytes = uintmax_t(w * h * 2) + (c.subsampled ? uintmax_t(2 * (w / 2) * (h / 2) * 2) : 0);
        // For the plain cases the samples take 38 * 22 * 2 = 1672 bytes, and subsampling adds 2 *
        // 19 * 11 * 2 = 836. Cutting to one byte less leaves too little even if the header took no
        // space.
        std::filesystem::resize_file(path, sampleBytes - 1);
        std::string refusal;
        // Caught by hand so that the wording can be checked. If nothing is thrown, refusal stays
        // empty and the search below fails the test.
        try {
            kx::requireExrHeaderFitsFile(path);
        } catch (const std::runtime_error& e) {
            refusal = e.what();
        }
        EXPECT_NE(refusal.find("bytes of uncompressed pixels it declares"), std::string::npos) << refusal;
    }
}

// Files that compress as well as their compression can (one colour, one
// block of lines or one tile) still pass the header check, whose bound on a
// chunk's size comes from the bytes the file has.
TEST(SimpleExrReader, ConstantImagesOfEveryCompressionPassTheHeaderCheck) {
    kxtest::ScratchDirectory dir;
    const Imf::Compression compressions[] = {Imf::RLE_COMPRESSION,   Imf::ZIPS_COMPRESSION, Imf::ZIP_COMPRESSION,
                                             Imf::PIZ_COMPRESSION,   Imf::PXR24_COMPRESSION, Imf::B44_COMPRESSION,
                                             Imf::B44A_COMPRESSION,  Imf::DWAA_COMPRESSION, Imf::DWAB_COMPRESSION};
    // 256 lines are one whole block for DWAB, the largest block among these compressions. One
    // image holds 4096 * 256 pixels of 12 bytes, about 12.6 million bytes raw, so a constant image
    // reaches very high ratios.
    const int w = 4096, h = 256;
    std::vector<uint16_t> halves(size_t(w * h), 0x3c00);
    std::vector<float> floats(size_t(w * h), 1.0f);
    for (const Imf::Compression compression : compressions)
        for (const bool tiled : {false, true}) {
            SCOPED_TRACE(std::to_string(int(compression)) + (tiled ? " tiled" : " lines"));
            const std::string path = dir.file("constant.exr");
            Imf::Header header(w, h);
            header.compression() = compression;
            Imf::FrameBuffer fb;
            for (const char* name : {"R", "G", "B", "A"}) {
                header.channels().insert(name, Imf::Channel(Imf::HALF));
                fb.insert(name, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(halves.data()), 2, size_t(2 * w)));
            }
            // A 32-bit channel next to the halves makes the check add up different sample sizes.
            header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
            fb.insert("Z", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(floats.data()), 4, size_t(4 * w)));
            if (tiled) {
                // One tile covers the whole image, so the tiled variant has a single chunk,
                // written by writeTiles(0, 0, 0, 0).
                header.setTileDescription(Imf::TileDescription(w, h));
                Imf::TiledOutputFile file(path.c_str(), header);
                file.setFrameBuffer(fb);
                file.writeTiles(0, 0, 0, 0);
            } else {
                Imf::OutputFile file(path.c_str(), header);
                file.setFrameBuffer(fb);
                file.writePixels(h);
            }
            EXPECT_NO_THROW(kx::requireExrHeaderFitsFile(path));
        }
}

// Three failures at different stages: a file that cannot be opened, scan lines that end early
// during decoding, and tiles that end early while a frame is built. They must be reported in the
// log and not escape as exceptions.
TEST(SimpleExrReader, DamagedFilesReportOpeningAndReadingFailures) {
    kxtest::ScratchDirectory dir;
    kx::SimpleExrFactory factory;
    const std::string missing = dir.file("missing.exr");
    std::unique_ptr<kx::ImageReader> reader;
    std::string log = kxtest::captureOutput([&] { reader = openWith(factory, missing); });
    EXPECT_FALSE(reader);
    EXPECT_NE(log.find("Error opening texture " + missing + " ("), std::string::npos) << log;

    // A whole header and a cut-off pixel block: opening works, reading fails.
    const std::string cut = dir.file("cut.exr");
    writeChannels(cut, 64, 64, {"R", "G", "B"});
    // The header sits at the front of the file, so cutting off the last third removes pixel data
    // and leaves the header whole.
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) * 2 / 3);
    reader = openWith(factory, cut);
    ASSERT_TRUE(reader);
    std::vector<Color> pixels;
    log = kxtest::captureOutput([&] { pixels = decodeAll(*reader); });
    EXPECT_NE(log.find("Error reading EXRFile: "), std::string::npos) << log;

    const std::string tiled = dir.file("tiled.exr");
    ASSERT_TRUE(writeFrameTiledExr(tiled, *makeFrame(70, 40), true));
    std::filesystem::resize_file(tiled, std::filesystem::file_size(tiled) * 2 / 3);
    reader = openWith(factory, tiled);
    ASSERT_TRUE(reader);
    kx::Frame* frame = nullptr;
    log = kxtest::captureOutput([&] { frame = reader->getFrame({}); });
    EXPECT_EQ(frame, nullptr);
    // Does nothing for the expected null, but frees the frame if the check above has failed.
    delete frame;
    EXPECT_NE(log.find("Error reading EXRFile: "), std::string::npos) << log;
}

// A mip-mapped cache file with 4 x 4 tiles; level pixel (x, file line y)
// of level l is (x, y, l, 1) in halves.
void writeCacheFile(const std::string& path, int w, int h, int version, bool mipmapped,
                    Imf::RgbaChannels channels = Imf::WRITE_RGBA) {
    Imf::Header header(w, h);
    // These attributes are what the header checks look at: a version other than the one the reader
    // is given is reported, and for a matching one the stored 16 comes back as the bit depth.
    header.insert("TCVersion", Imf::IntAttribute(version));
    header.insert("TCSourceBPC", Imf::IntAttribute(16));
    header.insert("TCSourceHDR", Imf::IntAttribute(1));
    Imf::TiledRgbaOutputFile file(path.c_str(), header, channels, 4, 4,
                                  mipmapped ? Imf::MIPMAP_LEVELS : Imf::ONE_LEVEL);
    // Without mipmaps numLevels() is 1, so the same loop serves both kinds of file.
    for (int level = 0; level < file.numLevels(); ++level) {
        const int lw = file.levelWidth(level), lh = file.levelHeight(level);
        std::vector<Imf::Rgba> pixels(size_t(lw * lh));
        for (int y = 0; y < lh; ++y)
            for (int x = 0; x < lw; ++x)
                pixels[size_t(y * lw + x)] = Imf::Rgba(float(x), float(y), float(level), 1.0f);
        // The strides count pixels, not bytes. Each level has its own buffer and row length, so
        // the frame buffer must be set again before its tiles are written.
        file.setFrameBuffer(pixels.data(), 1, size_t(lw));
        file.writeTiles(0, file.numXTiles(level) - 1, 0, file.numYTiles(level) - 1, level);
    }
}

TEST(TiledExrReader, RectanglesOfAnySizeAndPlaceAreIndexedFromTheirLowerCorner) {
    kxtest::ScratchDirectory dir;
    const std::string path = dir.file("cache.exr");
    writeCacheFile(path, 10, 6, 2, true);
    bool ok = false;
    int bits = 0;
    // Both start as the opposite of what is expected, so the checks below fail if the constructor
    // leaves them untouched.
    bool grey = true, alpha = false;
    kx::TiledExrReader reader(path, ok, bits, grey, alpha, 2, 0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(bits, 16);
    EXPECT_FALSE(grey);
    EXPECT_TRUE(alpha);
    EXPECT_TRUE(reader.isFloatingPoint());
    ASSERT_EQ(reader.getWidth(), 10);
    ASSERT_EQ(reader.getHeight(), 6);
    struct Case {
        Vec2<int> lower, upper;
    };
    // Tile-sized, odd-sized, the whole level, and reaching past its top and
    // right (those pixels are 0).
    const Case cases[] = {{{0, 0}, {3, 3}}, {{1, 2}, {8, 4}}, {{0, 0}, {9, 5}}, {{8, 4}, {11, 7}},
                          {{-2, -1}, {1, 1}}};
    // The last case starts at negative coordinates, so pixels left of and below the level are
    // covered as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lower.x << "," << c.lower.y);
        const std::vector<Color> p = decodeRect(reader, c.lower, c.upper);
        const int w = c.upper.x - c.lower.x + 1;
        ASSERT_EQ(p.size(), size_t(w * (c.upper.y - c.lower.y + 1)));
        for (int y = c.lower.y; y <= c.upper.y; ++y)
            for (int x = c.lower.x; x <= c.upper.x; ++x) {
                const bool inside = x >= 0 && y >= 0 && x < 10 && y < 6;
                // File lines run from the top and image rows from the bottom, so image row y holds
                // green 5 - y. For the rectangle (8, 4) to (11, 7), pixel (9, 5) is element (5 -
                // 4) * 4 + 1 = 5 and reads (9, 0, 0, 1), while (10, 5) is outside and reads all
                // zeros, alpha included.
                const Color want = inside ? Color(float(x), float(5 - y), 0, 1) : Color(0, 0, 0, 0);
                expectColor(p[size_t((y - c.lower.y) * w + (x - c.lower.x))], want);
            }
    }
}

// One reader opens the file and the others are built from its shared record, each for its own mip
// level. The test then reads two levels at once and destroys the readers in mixed order.
TEST(TiledExrReader, LevelsShareOneFileAcrossThreadsAndCloseItOnce) {
    kxtest::ScratchDirectory dir;
    const std::string path = dir.file("cache.exr");
    writeCacheFile(path, 16, 16, 2, true);
    bool ok = false;
    int bits = 0;
    bool grey = false, alpha = false;
    auto level0 = std::make_unique<kx::TiledExrReader>(path, ok, bits, grey, alpha, 2, 0);
    ASSERT_TRUE(ok);
    // The last argument selects the level: 1 halves the 16 pixels to 8, and 2 gives 4.
    auto level1 = std::make_unique<kx::TiledExrReader>(level0->getSharedFile(), ok, bits, grey,
                                                       alpha, 2, 1);
    ASSERT_TRUE(ok);
    auto level2 = std::make_unique<kx::TiledExrReader>(level0->getSharedFile(), ok, bits, grey,
                                                       alpha, 2, 2);
    ASSERT_TRUE(ok);
    EXPECT_EQ(level1->getWidth(), 8);
    EXPECT_EQ(level2->getHeight(), 4);
    // One flag per thread, so the threads never write to the same variable. They are read after
    // the joins.
    bool good[2] = {true, true};
    auto read = [&](kx::TiledExrReader* reader, int level, bool& result) {
        for (int round = 0; round < 50; ++round) {
            const std::vector<Color> p = decodeRect(*reader, Vec2<int>(4, 0), Vec2<int>(7, 3));
            // Element 5 is row 1, column 1 of a rectangle 4 wide starting at x = 4, so its red
            // must be 5. Blue holds the level number and would reveal tiles from the other
            // thread's level.
            result = result && p.size() == 16 && p[5].r == 5.0f && p[5].b == float(level);
        }
    };
    // std::thread copies its arguments, so std::ref is needed for the result to reach good.
    std::thread a(read, level0.get(), 0, std::ref(good[0]));
    std::thread b(read, level1.get(), 1, std::ref(good[1]));
    a.join();
    b.join();
    EXPECT_TRUE(good[0]);
    EXPECT_TRUE(good[1]);
    // Any order; the last one closes the file (a second close or a read of a
    // freed record would be caught by the address checker).
    level0.reset();
    level2.reset();
    // The reader that opened the file is already gone, so this read succeeds only if the shared
    // record outlives it.
    EXPECT_EQ(decodeRect(*level1, Vec2<int>(0, 0), Vec2<int>(3, 3)).size(), 16u);
    level1.reset();
}

TEST(TiledExrReader, HeaderChecks) {
    kxtest::ScratchDirectory dir;
    struct Case {
        const char* name;
        int version;
        bool mipmapped;
        Imf::RgbaChannels channels;
        bool ok;
        int bits;
        bool grey, alpha;
        const char* message;
    };
    // A file without mipmaps is refused. A wrong version is only reported: the reader still opens,
    // but gives 32 bits and alpha although the file stores 16 and has no alpha channel. With the
    // right version, a luminance file counts as grey.
    const Case cases[] = {
        {"single", 2, false, Imf::WRITE_RGBA, false, 0, false, false, "Can't read"},
        {"version1", 1, true, Imf::WRITE_RGB, true, 32, false, true, "Incorrect cache version in file"},
        {"luminance", 2, true, Imf::WRITE_Y, true, 16, true, false, nullptr},
        {"rgb", 2, true, Imf::WRITE_RGB, true, 16, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".exr");
        writeCacheFile(path, 8, 8, c.version, c.mipmapped, c.channels);
        // The results start as the opposite of the expected values, so a value that the
        // constructor never sets is noticed.
        bool ok = !c.ok;
        int bits = 0;
        bool grey = !c.grey, alpha = !c.alpha;
        std::unique_ptr<kx::TiledExrReader> reader;
        const std::string log = kxtest::captureOutput([&] {
            reader = std::make_unique<kx::TiledExrReader>(path, ok, bits, grey, alpha, 2, 0);
        });
        EXPECT_EQ(ok, c.ok);
        if (c.message) {
            EXPECT_NE(log.find(std::string(c.message) + " " + path), std::string::npos) << log;
        }
        // For a refused file just the flag and the message are compared, not the format values.
        if (!c.ok) continue;
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(grey, c.grey);
        EXPECT_EQ(alpha, c.alpha);
    }
    // Starts as true, so the constructor must clear it when the file cannot be opened.
    bool ok = true;
    int bits = 0;
    bool grey = false, alpha = false;
    const std::string missing = dir.file("missing.exr");
    const std::string log = kxtest::captureOutput(
        [&] { kx::TiledExrReader reader(missing, ok, bits, grey, alpha, 2, 0); });
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find("Error opening texture " + missing), std::string::npos);
}

} // namespace
