/*
 * Writes layers and whole frames to tiled OpenEXR files, reads them back with the OpenEXR library
 * itself and compares header, channels and pixels. The success tests mostly share one path: build
 * layers from a formula, write to a scratch directory, load the file through readExr, then
 * recompute the formula with y flipped, because file row 0 is the layer's top row. The failure
 * tests capture the printed text instead, and those that start with a file of three bytes check
 * that these bytes survive and that nothing else stays in the directory.
 */
#include "imageio/ExrFrameWriter.h"

#include "frame/Frame.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/TiledMemoryLayerT.h"
#include "ImageTestSupport.h"
#include "support/FileSizeLimit.h"
#include "support/RefusingStore.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfTiledInputFile.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kx::Color;
using kx::Vec2;
using kxtest::ScratchDirectory;

// A tiled file as OpenEXR reads it back: header facts and channels, each
// channel's pixels in file order (row 0 the top row).
struct ExrContents {
    int width = 0, height = 0, tileX = 0, tileY = 0;
    // This default and the one below differ from what the tests expect (ONE_LEVEL and
    // ZIP_COMPRESSION), so a value that readExr did not fill in would fail the comparison.
    Imf::LevelMode levelMode = Imf::MIPMAP_LEVELS;
    Imf::Compression compression = Imf::NO_COMPRESSION;
    std::vector<std::string> channels;   // in the file's (name) order
    std::vector<std::string> attributes; // names and type names, in name order
    // Kept apart from the text so that a missing attribute can be told from one holding an empty
    // string.
    bool hasActiveTiles = false;
    std::string activeTiles;
    std::map<std::string, std::vector<float>> pixels;

    // Rows lie one after another without padding: in a 70 pixel wide file, x 5 of file row 2 is
    // element 2 * 70 + 5 = 145. An unknown channel name throws from map::at, while x and fileRow
    // are not checked.
    float at(const std::string& channel, int x, int fileRow) const {
        return pixels.at(channel)[size_t(fileRow) * size_t(width) + size_t(x)];
    }
};

// Loads every channel in one pass: the header gives the sizes, each channel gets its own buffer
// and slice, and one readTiles call fills them all. OpenEXR reports an unreadable or untiled file
// by throwing, which fails the calling test.
ExrContents readExr(const std::string& path) {
    ExrContents c;
    Imf::TiledInputFile file(path.c_str());
    const Imf::Header& header = file.header();
    // The window's max is inclusive, hence the + 1 below: a 70 pixel wide image runs from 0 to 69.
    const Imath::Box2i window = header.dataWindow();
    c.width = window.max.x - window.min.x + 1;
    c.height = window.max.y - window.min.y + 1;
    c.tileX = int(file.tileXSize());
    c.tileY = int(file.tileYSize());
    c.levelMode = file.levelMode();
    c.compression = header.compression();
    for (auto it = header.begin(); it != header.end(); ++it)
        c.attributes.push_back(std::string(it.name()) + ":" + it.attribute().typeName());
    // The lookup gives null when the attribute is absent or is not a string, and both cases leave
    // hasActiveTiles false.
    if (const auto* attribute =
            header.findTypedAttribute<Imf::StringAttribute>(kActiveTilesAttribute)) {
        c.hasActiveTiles = true;
        c.activeTiles = attribute->value();
    }
    Imf::FrameBuffer frameBuffer;
    for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
        c.channels.push_back(it.name());
        // The library converts to the slice's type while reading, so half samples would arrive as
        // floats unnoticed without this check of the stored type.
        EXPECT_EQ(it.channel().type, Imf::FLOAT) << it.name();
        // The slice below keeps a raw pointer into this vector. References into a std::map stay
        // valid as further channels are inserted, so the earlier slices still point at live
        // buffers when the tiles are read.
        std::vector<float>& data = c.pixels[it.name()];
        // A filler that none of the test patterns produces, so a pixel the read did not fill
        // cannot pass for a real value.
        data.assign(size_t(c.width) * size_t(c.height), -12345.0f);
        // A slice's base is the address of pixel (0, 0), so passing the start of the buffer is
        // right only for data windows that begin at the origin.
        frameBuffer.insert(it.name(), Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(data.data()),
                                                 sizeof(float), sizeof(float) * size_t(c.width)));
    }
    file.setFrameBuffer(frameBuffer);
    file.readTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
    return c;
}

// Red and green carry the coordinates themselves, so a flipped, shifted or transposed image shows
// up at once. The values are small enough for a float to hold exactly, which lets the tests
// compare with ==.
Color pattern(int x, int y) { return Color(float(x), float(y), float(x + y), 0.5f + float(x)); }

TEST(WriteColorLayerExr, TiledFileHoldsTheLayerUpsideDown) {
    ScratchDirectory dir;
    // 70 is just over one tile of 64, so the second tile across is clipped to 6 columns, and the
    // single row of tiles is clipped to 40 lines.
    auto layer = kxtest::makeColorLayer("beauty", 70, 40, pattern);
    for (const bool alpha : {false, true}) {
        const std::string path = dir.file(alpha ? "a.exr" : "b.exr");
        ASSERT_TRUE(writeColorLayerExr(path, *layer, alpha));
        const ExrContents c = readExr(path);
        EXPECT_EQ(c.width, 70);
        EXPECT_EQ(c.height, 40);
        EXPECT_EQ(c.tileX, 64);
        EXPECT_EQ(c.tileY, 64);
        EXPECT_EQ(c.levelMode, Imf::ONE_LEVEL);
        EXPECT_EQ(c.compression, Imf::ZIP_COMPRESSION);
        EXPECT_FALSE(c.hasActiveTiles);
        EXPECT_EQ(c.attributes.size(), 9u); // the library's standard ones only
        // OpenEXR keeps channels sorted by name, so the order here says nothing about the order in
        // which the writer added them.
        EXPECT_EQ(c.channels, alpha ? (std::vector<std::string>{"A", "B", "G", "R"})
                                    : (std::vector<std::string>{"B", "G", "R"}));
        for (int fy = 0; fy < 40; ++fy)
            for (int x = 0; x < 70; ++x) {
                const Color expected = pattern(x, 39 - fy);
                // ASSERT rather than EXPECT stops at the first wrong pixel instead of printing up
                // to 2800 failures.
                ASSERT_EQ(c.at("R", x, fy), expected.r) << x << ", " << fy;
                ASSERT_EQ(c.at("G", x, fy), expected.g) << x << ", " << fy;
                ASSERT_EQ(c.at("B", x, fy), expected.b);
                if (alpha) {
                    ASSERT_EQ(c.at("A", x, fy), expected.a);
                }
            }
    }
}

TEST(WriteColorLayerExr, ImageSmallerThanATileStillUses64Tiles) {
    ScratchDirectory dir;
    // A tiled layer: the writer only needs the region interface.
    kx::TiledMemoryLayerT<Color> layer("small", Vec2<int>(5, 3), Vec2<int>(2, 2));
    std::vector<Color> data(15);
    for (int i = 0; i < 15; ++i) data[size_t(i)] = pattern(i % 5, i / 5);
    layer.pasteRegion(kx::makeRegion(0, 0, 5, 3), data.data(), -1);
    ASSERT_TRUE(writeColorLayerExr(dir.file("s.exr"), layer, true));
    const ExrContents c = readExr(dir.file("s.exr"));
    EXPECT_EQ(c.tileX, 64);
    // File row 0 is layer row y = 2, so green is 2, and file row 2 is y = 0, where green is 0. Red
    // is 4 in both because only the rows are reversed.
    EXPECT_EQ(c.at("G", 4, 0), 2.0f);
    EXPECT_EQ(c.at("R", 4, 2), 4.0f);
    EXPECT_EQ(c.at("G", 4, 2), 0.0f);
}

// A frame of 70 x 40 (3 x 2 tiles of 32) with every kind of layer.
struct FrameFixture {
    kx::Frame frame{Vec2<int>(70, 40)};

    // Z is 5, except -1 over file tile (1, 0) (layer x 32..63, y 8..39),
    // -0.999 over file tile (0, 1) (x 0..31, y 0..7) and -1 over the
    // clipped corner tile (2, 1) (x 64..69, y 0..7).
    static float z(int x, int y) {
        if (x >= 32 && x < 64 && y >= 8) return -1.0f;
        // Just above -1, and the tile must still count as active: it pins the limit from the other
        // side.
        if (x < 32 && y < 8) return -0.999f;
        if (x >= 64 && y < 8) return -1.0f;
        return 5.0f;
    }

    // The layers are not added in name order, so the sorted channel list expected by the tests
    // comes from the file and not from this sequence.
    FrameFixture() {
        add(kxtest::makeColorLayer("beauty", 70, 40, pattern).release());
        add(kxtest::makeLayer<float>("Z", 70, 40, z).release());
        add(kxtest::makeLayer<float>("a.b", 70, 40, [](int x, int) {
                return float(x) * 0.5f;
            }).release());
        add(kxtest::makeLayer<bool>("mask", 70, 40, [](int x, int y) {
                return (x + y) % 3 == 0;
            }).release());
        auto sh = std::make_unique<kx::LinearMemoryLayerCF>("sh", Vec2<int>(70, 40), 9);
        std::vector<float> data(size_t(70) * 40 * 9);
        // The nine components of a pixel are adjacent: i % 9 is the component and i / 9 the pixel.
        // Pixel (3, 1) is number 73, so its component 7 holds 7307. The largest value, 279908, is
        // still exact in a float.
        for (size_t i = 0; i < data.size(); ++i) data[i] = float(i % 9) + float(i / 9) * 100.0f;
        sh->pasteRegion(kx::makeRegion(0, 0, 70, 40), data.data(), -1);
        add(sh.release());
    }
    void add(kx::Layer* layer) { EXPECT_TRUE(frame.addLayer(layer)); }
};

TEST(WriteFrameTiledExr, ChannelsOfEveryLayerKindAndTheActiveTiles) {
    ScratchDirectory dir;
    FrameFixture f;
    for (const bool alpha : {false, true}) {
        const std::string path = dir.file(alpha ? "a.exr" : "b.exr");
        ASSERT_TRUE(writeFrameTiledExr(path, f.frame, alpha));
        const ExrContents c = readExr(path);
        EXPECT_EQ(c.tileX, 32);
        EXPECT_EQ(c.tileY, 32);
        EXPECT_EQ(c.levelMode, Imf::ONE_LEVEL);
        EXPECT_EQ(c.compression, Imf::ZIP_COMPRESSION);
        std::vector<std::string> expected = {"Z",        "a.b",      "beauty.B",
                                             "beauty.G", "beauty.R", "mask"};
        // Position 2 is right after "Z" and "a.b", which keeps the list in byte order, where
        // capitals come before small letters.
        if (alpha) expected.insert(expected.begin() + 2, "beauty.A");
        // Appending in numeric order matches the file's name order only while the indices have one
        // digit; "sh10" would sort before "sh2".
        for (int i = 0; i < 9; ++i) expected.push_back("sh" + std::to_string(i));
        EXPECT_EQ(c.channels, expected);
        // The library's standard attributes and the one of our own.
        EXPECT_EQ(c.attributes,
                  (std::vector<std::string>{
                      "KAXWORKS_ACTIVETILES_PLAIN_TEXT:string", "channels:chlist",
                      "compression:compression", "dataWindow:box2i", "displayWindow:box2i",
                      "lineOrder:lineOrder", "pixelAspectRatio:float", "screenWindowCenter:v2f",
                      "screenWindowWidth:float", "tiles:tiledesc"}));
        ASSERT_TRUE(c.hasActiveTiles);
        // One digit per tile, row by row from the top of the file: "101" has the hole at tile (1,
        // 0), and "110" has it at the clipped tile (2, 1). Tile (0, 1) with its -0.999 stays 1.
        EXPECT_EQ(c.activeTiles, "101110");

        // Every tile is written, the inactive ones included, upside down.
        for (int fy = 0; fy < 40; ++fy)
            for (int x = 0; x < 70; ++x) {
                const int y = 39 - fy;
                ASSERT_EQ(c.at("Z", x, fy), FrameFixture::z(x, y)) << x << ", " << fy;
                ASSERT_EQ(c.at("a.b", x, fy), float(x) * 0.5f);
                ASSERT_EQ(c.at("beauty.R", x, fy), pattern(x, y).r);
                ASSERT_EQ(c.at("beauty.G", x, fy), pattern(x, y).g);
                if (alpha) {
                    ASSERT_EQ(c.at("beauty.A", x, fy), pattern(x, y).a);
                }
                ASSERT_EQ(c.at("mask", x, fy), (x + y) % 3 == 0 ? 1.0f : 0.0f);
                const float pixel = float(y * 70 + x) * 100.0f;
                ASSERT_EQ(c.at("sh0", x, fy), pixel);
                ASSERT_EQ(c.at("sh7", x, fy), pixel + 7.0f);
            }
    }
}

TEST(WriteFrameTiledExr, WithoutAFloatZEveryTileIsActive) {
    ScratchDirectory dir;
    // The name is right and the values are below -1, but the layer holds colours, so it must not
    // switch tiles off.
    kx::Frame colourZ(Vec2<int>(70, 40));
    ASSERT_TRUE(colourZ.addLayer(kxtest::makeColorLayer("Z", 70, 40, [](int, int) {
                                     return Color(-5, -5, -5, -5);
                                 }).release()));
    ASSERT_TRUE(writeFrameTiledExr(dir.file("c.exr"), colourZ, false));
    EXPECT_EQ(readExr(dir.file("c.exr")).activeTiles, "111111");

    // A small "z" is not the depth layer either. One pixel beyond 32 across and beyond 64 down
    // gives 2 x 3 tiles, hence six digits.
    kx::Frame noZ(Vec2<int>(33, 65));
    ASSERT_TRUE(noZ.addLayer(
        kxtest::makeLayer<float>("z", 33, 65, [](int, int) { return -2.0f; }).release()));
    ASSERT_TRUE(writeFrameTiledExr(dir.file("n.exr"), noZ, false));
    EXPECT_EQ(readExr(dir.file("n.exr")).activeTiles, "111111"); // 2 x 3 tiles

    // The smallest frame: one tile clipped to a single pixel, marked inactive yet still written
    // with its -1.
    kx::Frame one(Vec2<int>(1, 1));
    ASSERT_TRUE(one.addLayer(
        kxtest::makeLayer<float>("Z", 1, 1, [](int, int) { return -1.0f; }).release()));
    ASSERT_TRUE(writeFrameTiledExr(dir.file("one.exr"), one, false));
    const ExrContents c = readExr(dir.file("one.exr"));
    EXPECT_EQ(c.activeTiles, "0");
    EXPECT_EQ(c.at("Z", 0, 0), -1.0f);
}

TEST(WriteFrameTiledExr, ExcludedLayersAreLeftOut) {
    ScratchDirectory dir;
    FrameFixture f;
    f.frame.getLayer("sh")->setExcludedFromFile(true);
    f.frame.getLayer("beauty")->setExcludedFromFile(true);
    ASSERT_TRUE(writeFrameTiledExr(dir.file("e.exr"), f.frame, true));
    EXPECT_EQ(readExr(dir.file("e.exr")).channels, (std::vector<std::string>{"Z", "a.b", "mask"}));
}

TEST(WriteFrameTiledExr, FrameWithoutLayersWritesNothing) {
    ScratchDirectory dir;
    kx::Frame empty(Vec2<int>(8, 8));
    const std::string text = kxtest::captureOutput(
        [&] { EXPECT_FALSE(writeFrameTiledExr(dir.file("e.exr"), empty, true)); });
    // This refusal is silent, unlike the failures below, so a caller learns of it only from the
    // return value.
    EXPECT_EQ(text, "");
    EXPECT_TRUE(kxtest::listNames(dir.str()).empty());
}

// A float layer whose reads fail with a standard exception.
class FailingLayer final : public kx::LinearMemoryLayerT<float> {
public:
    FailingLayer() : LinearMemoryLayerT("Z", Vec2<int>(8, 8)) {}
    void readRegion(const kx::Region&, float*, int) override { throw std::runtime_error("boom"); }
};

class FailingColorLayer final : public kx::LinearMemoryLayerT<Color> {
public:
    FailingColorLayer() : LinearMemoryLayerT("c", Vec2<int>(8, 8)) {}
    void readRegion(const kx::Region&, Color*, int) override { throw std::runtime_error("boom"); }
};

TEST(WriteFrameTiledExr, LibraryAndStandardExceptionsFailWithTheirTextAndKeepTheOldFile) {
    ScratchDirectory dir;
    const std::string path = dir.file("old.exr");
    kxtest::writeBytes(path, {1, 2, 3});

    // A float layer's name is used as its channel name, and OpenEXR refuses an empty one. The rest
    // of the message is the library's own wording, so only the prefix is compared.
    kx::Frame unnamed(Vec2<int>(8, 8));
    ASSERT_TRUE(unnamed.addLayer(
        kxtest::makeLayer<float>("", 8, 8, [](int, int) { return 0.0f; }).release()));
    std::string text =
        kxtest::captureOutput([&] { EXPECT_FALSE(writeFrameTiledExr(path, unnamed, false)); });
    EXPECT_NE(text.find("[ERROR]    Error writing exr file: "), std::string::npos) << text;

    kx::Frame failing(Vec2<int>(8, 8));
    ASSERT_TRUE(failing.addLayer(new FailingLayer));
    text = kxtest::captureOutput([&] { EXPECT_FALSE(writeFrameTiledExr(path, failing, false)); });
    EXPECT_NE(text.find("[ERROR]    Error writing exr file: boom"), std::string::npos) << text;

    // The single layer writer reports with a different prefix from the frame writer.
    FailingColorLayer color;
    text = kxtest::captureOutput([&] { EXPECT_FALSE(writeColorLayerExr(path, color, true)); });
    EXPECT_NE(text.find("[ERROR]    Exr error: boom"), std::string::npos) << text;

    // A layer whose array refuses its reads loses pixels while the file is
    // written: the file would have holes, so it is refused.
    kx::Frame losing(Vec2<int>(8, 8));
    // A healthy layer goes in first, so the message has to pick out the layer that lost its
    // pixels.
    ASSERT_TRUE(losing.addLayer(
        kxtest::makeColorLayer("beauty", 8, 8, [](int, int) { return Color(1, 1, 1, 1); }).release()));
    ASSERT_TRUE(losing.addLayer(testsupport::makeRefusingFloatLayer("Z", 8, 8).release()));
    text = kxtest::captureOutput([&] { EXPECT_FALSE(writeFrameTiledExr(path, losing, false)); });
    EXPECT_NE(text.find("[ERROR]    Could not read pixels of layer Z, they are lost"), std::string::npos) << text;
    EXPECT_NE(text.find("[ERROR]    Error writing exr file: layer Z lost pixels"), std::string::npos) << text;

    // Checked once after all four failed writes, so any one of them replacing the old file or
    // leaving a staging file behind fails here.
    EXPECT_EQ(kxtest::readBytes(path), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(kxtest::listNames(dir.str()), std::vector<std::string>{"old.exr"});
}

// The library names the file it writes; that must be the image's own name,
// not the staging file's.
TEST(WriteColorLayerExr, AFullDiskFailsNamingTheImageAndKeepsTheOldFile) {
    ScratchDirectory dir;
    const std::string path = dir.file("full.exr");
    kxtest::writeBytes(path, {1, 2, 3});
    // Four float channels of 128 x 128 pixels are 256 KiB before compression, against a limit of
    // 4096 bytes.
    auto layer = kxtest::makeColorLayer("beauty", 128, 128, pattern);
    std::string text;
    ASSERT_TRUE(testsupport::withFileSizeLimit(4096, [&] {
        text = kxtest::captureOutput([&] { EXPECT_FALSE(writeColorLayerExr(path, *layer, true)); });
    }));
    EXPECT_NE(text.find("[ERROR]    Exr error: "), std::string::npos) << text;
    EXPECT_NE(text.find(path), std::string::npos) << text;
    EXPECT_EQ(text.find("/proc/"), std::string::npos) << text;
    EXPECT_EQ(kxtest::readBytes(path), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(kxtest::listNames(dir.str()), std::vector<std::string>{"full.exr"});
}

// A dot already in the layer name is kept, so the colour letter is what follows the last dot.
// Component indices are appended without a separator or leading zeros.
TEST(ExrChannelNames, ColourLettersAndComponentIndices) {
    EXPECT_EQ(makeColorChannelName("beauty", 'R'), "beauty.R");
    EXPECT_EQ(makeColorChannelName("a.b", 'A'), "a.b.A");
    EXPECT_EQ(makeComponentChannelName("sh", 8), "sh8");
    EXPECT_EQ(makeComponentChannelName("sh", 12), "sh12");
}

} // namespace
