/*
 * Exercises writeLayerImage and its file-name helpers by building a small frame in memory, writing
 * one of its layers into a scratch directory and inspecting what ended up on disk and in the log.
 * The format index selects the encoder, while the kind of layer selects the path: a colour layer
 * becomes one file, and a custom-float layer is split into numbered files of four channels. A
 * target that cannot be written is redirected to the temporary directory, so the tests of that
 * path first point it at a scratch directory of their own. Refusals are checked through the false
 * result, the captured log text and the files left behind.
 */
#include "imageio/LayerImageWriter.h"

#include "frame/Frame.h"
#include "frame/LinearMemoryLayerCF.h"
#include "iff/VexaIff.h"
#include "ImageTestSupport.h"
#include "support/RefusingStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using kx::Color;
using kxtest::correctionOf;
using kxtest::ScratchDirectory;

// Compares fields of the 18-byte Targa header: type 2 is uncompressed true colour, and byte 16 is
// the bits per pixel. Only the low bytes of width and height are compared, so the check suits
// images smaller than 256 pixels a side. The size test has to come first, because a short or empty
// read would otherwise be indexed past its end.
bool isTarga(const std::vector<uint8_t>& bytes, int width, int height, int depth) {
    return bytes.size() >= 18 && bytes[2] == 2 && bytes[12] == width && bytes[14] == height &&
           bytes[16] == depth;
}

// A 3 x 2 frame with the colour layer "beauty", the float layer "Z" and a
// custom-float layer "extra" of 6 channels whose channel c holds c / 10.
std::unique_ptr<kx::Frame> makeFrame() {
    // Each layer is released from its unique_ptr into the frame, so nothing in this function may
    // free or use the layer through that pointer afterwards.
    auto frame = std::make_unique<kx::Frame>(kx::Vec2<int>(3, 2));
    EXPECT_TRUE(frame->addLayer(kxtest::makeColorLayer("beauty", 3, 2, [](int, int) {
                                    return Color(1, 0.5f, 0, 1);
                                }).release()));
    EXPECT_TRUE(frame->addLayer(
        kxtest::makeLayer<float>("Z", 3, 2, [](int, int) { return 4.0f; }).release()));
    auto extra = std::make_unique<kx::LinearMemoryLayerCF>("extra", kx::Vec2<int>(3, 2), 6);
    std::vector<float> data(3 * 2 * 6);
    // Channels are interleaved per pixel: index 8 is channel 2 of pixel 1 and gets 8 % 6 = 2, so
    // 0.2. Every pixel therefore holds the same six values, and the group test can look at the
    // first pixel alone.
    for (size_t i = 0; i < data.size(); ++i) data[i] = float(i % 6) / 10.0f;
    extra->pasteRegion(kx::makeRegion(0, 0, 3, 2), data.data(), -1);
    EXPECT_TRUE(frame->addLayer(extra.release()));
    return frame;
}

TEST(ImageFormatExtension, TableAndGroupFileNames) {
    // Indices 3, 4 and 5 share one extension, so an extension cannot be turned back into a format
    // index. Values outside the table, on either side, fall back to the entry for index 0.
    const char* expected[] = {"tga", "ppm", "exr", "tif", "tif", "tif", "iff", "exr", "bmp", "png"};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(imageFormatExtension(i), expected[i]) << i;
    EXPECT_EQ(imageFormatExtension(12), "tga");
    EXPECT_EQ(imageFormatExtension(-1), "tga");

    // The group number goes in front of the extension only if the name ends with the one belonging
    // to the format index; otherwise it is appended. With index 0 the extension is tga, so
    // "out.exr" becomes "out.exr_2".
    EXPECT_EQ(customFloatGroupFileName("beauty.tga", 0, 1), "beauty_1.tga");
    EXPECT_EQ(customFloatGroupFileName("beauty", 0, 1), "beauty_1");
    // When the extension occurs more than once, the last occurrence counts. The same rule keeps a
    // folder called "dir.tif" intact two lines further down.
    EXPECT_EQ(customFloatGroupFileName("a.tga.b.tga", 0, 0), "a.tga.b_0.tga");
    EXPECT_EQ(customFloatGroupFileName("out.exr", 0, 2), "out.exr_2");
    EXPECT_EQ(customFloatGroupFileName("dir.tif/out.tif", 3, 10), "dir.tif/out_10.tif");
}

TEST(WriteLayerImage, DispatchesByFormatIndex) {
    ScratchDirectory dir;
    auto frame = makeFrame();
    const kx::ColorCorrectionSettings none = correctionOf(kx::ColorCorrectionNone);
    struct Case {
        int index;
        const char* name;
        std::vector<uint8_t> magic;
    };
    // Index 1 is left out because that format is refused, which the next test covers. Indices 2
    // and 7 share the OpenEXR signature, and the three TIFF entries expect the little-endian
    // header, so this table does not tell the bit depths apart.
    const Case cases[] = {
        {0, "o.tga", {0, 0, 2}},
        {2, "o.exr", {0x76, 0x2f, 0x31, 0x01}},
        {3, "o8.tif", {'I', 'I', 42, 0}},
        {4, "o16.tif", {'I', 'I', 42, 0}},
        {5, "o32.tif", {'I', 'I', 42, 0}},
        {6, "o.iff", {'V', 'X', 'I', 'F'}},
        {7, "m.exr", {0x76, 0x2f, 0x31, 0x01}},
        {8, "o.bmp", {'B', 'M'}},
        {9, "o.png", {0x89, 'P', 'N', 'G'}},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(writeLayerImage(*frame, "beauty", path, none, {.format = c.index}))
            << c.index;
        const std::vector<uint8_t> bytes = kxtest::readBytes(path);
        // This must stop the test on a short file, since std::equal below reads as many bytes as
        // the signature has without checking the end of the data.
        ASSERT_GE(bytes.size(), c.magic.size());
        EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), bytes.begin())) << c.index;
    }
}

TEST(WriteLayerImage, RefusesMissingLayersAndPpmAndDefaultsToTarga) {
    ScratchDirectory dir;
    auto frame = makeFrame();
    const kx::ColorCorrectionSettings none = correctionOf(kx::ColorCorrectionNone);
    std::string text = kxtest::captureOutput([&] {
        EXPECT_FALSE(
            writeLayerImage(*frame, "nothing", dir.file("n.tga"), none, {.format = 0}));
    });
    EXPECT_NE(text.find("[ERROR]    Layer nothing not found when writing image"),
              std::string::npos);
    text = kxtest::captureOutput([&] {
        // "Z" does exist in the frame, but as a plain float layer. It gets the same message as an
        // unknown name, so "not found" in the log can also mean a layer of an unsuitable type.
        EXPECT_FALSE(writeLayerImage(*frame, "Z", dir.file("z.tga"), none, {.format = 0}));
    });
    EXPECT_NE(text.find("Layer Z not found when writing image"), std::string::npos);
    text = kxtest::captureOutput([&] {
        EXPECT_FALSE(
            writeLayerImage(*frame, "beauty", dir.file("p.ppm"), none, {.format = 1}));
    });
    EXPECT_NE(text.find("[ERROR]    PPMSupport removed"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("p.ppm")));

    // An unknown index is reported as an error and still succeeds. The requested name is kept as
    // it is, so "u.img" holds Targa data, with 24 bits per pixel because alpha is off.
    text = kxtest::captureOutput([&] {
        EXPECT_TRUE(
            writeLayerImage(*frame, "beauty", dir.file("u.img"), none, {.format = 12, .alpha = false}));
    });
    EXPECT_NE(text.find("[ERROR]    Unknown fileformat. Defaulting to TGA."), std::string::npos);
    EXPECT_TRUE(isTarga(kxtest::readBytes(dir.file("u.img")), 3, 2, 24));
}

// A linear layer whose array refused a paste is refused like a tiled one
// that lost tiles, and the file that was there stays.
TEST(WriteLayerImage, RefusesALayerThatLostPixels) {
    ScratchDirectory dir;
    kx::Frame frame(kx::Vec2<int>(4, 4));
    auto layer = testsupport::makeRefusingFloatLayer("Z", 4, 4);
    // The raw pointer is taken before release() because the test still has to paste into the layer
    // once the frame holds it.
    kx::LinearMemoryLayerT<float>* z = layer.get();
    ASSERT_TRUE(frame.addLayer(layer.release()));
    const std::string target = dir.file("z.tga");
    // The single byte stands for an earlier image. Finding it unchanged at the end shows that the
    // refusal comes before the target is opened for writing.
    kxtest::writeBytes(target, {1});
    const float values[16] = {};
    const std::string text = kxtest::captureOutput([&] {
        // The paste has to run before the write, as it is what makes the layer lose its pixels.
        // The error then names the loss, although an intact float layer would be reported as not
        // found for this format.
        z->pasteRegion(kx::makeRegion(0, 0, 4, 4), values, -1);
        EXPECT_FALSE(writeLayerImage(frame, "Z", target, correctionOf(kx::ColorCorrectionNone), {.format = 0}));
    });
    EXPECT_NE(text.find("[ERROR]    Layer Z lost pixels, not written to " + target), std::string::npos) << text;
    EXPECT_EQ(kxtest::readBytes(target), std::vector<uint8_t>{1});
}

TEST(WriteLayerImage, IffTakesZAsDepthWhenAskedAndPresent) {
    ScratchDirectory dir;
    auto frame = makeFrame();
    const kx::ColorCorrectionSettings none = correctionOf(kx::ColorCorrectionNone);
    // The type number combines the planes in the file. Colour alone gives 1, colour with alpha 3,
    // and colour with alpha and depth 7, so alpha adds 2 and depth adds 4. Alpha is on unless the
    // options switch it off.
    auto typeOf = [](const std::string& path) {
        vexa::IffFile* f = vexa::iffOpen(path.c_str(), "rb");
        const int type = vexa::iffGetType(f);
        vexa::iffClose(f);
        return type;
    };
    ASSERT_TRUE(writeLayerImage(*frame, "beauty", dir.file("d.iff"), none, {.format = 6, .depth = true}));
    EXPECT_EQ(typeOf(dir.file("d.iff")), 7);
    ASSERT_TRUE(writeLayerImage(*frame, "beauty", dir.file("c.iff"), none, {.format = 6, .alpha = false}));
    EXPECT_EQ(typeOf(dir.file("c.iff")), 1);

    // With "Z" gone the depth request cannot be met. The missing layer is logged, but the image is
    // still written with colour and alpha, hence type 3 and a true result.
    ASSERT_TRUE(frame->deleteLayer("Z"));
    std::string text = kxtest::captureOutput([&] {
        EXPECT_TRUE(
            writeLayerImage(*frame, "beauty", dir.file("n.iff"), none, {.format = 6, .depth = true}));
    });
    EXPECT_NE(text.find("Layer Z not found when writing image"), std::string::npos);
    EXPECT_EQ(typeOf(dir.file("n.iff")), 3);
}

TEST(WriteLayerImage, CustomFloatLayersGoOutInGroupsOfFour) {
    ScratchDirectory dir;
    auto frame = makeFrame();
    const kx::ColorCorrectionSettings none = correctionOf(kx::ColorCorrectionNone);
    // The alpha flag is off, but every group is written with its alpha.
    ASSERT_TRUE(
        writeLayerImage(*frame, "extra", dir.file("out.tga"), none, {.format = 0, .alpha = false}));
    // Six channels fill one group of four and leave two for a second. Pixel data starts at byte
    // 18, and values are scaled by 255 and cut off, not rounded: 0.1 gives 25.5 and is stored as
    // 25, 0.5 gives 127.5 and is stored as 127.
    const std::vector<uint8_t> first = kxtest::readBytes(dir.file("out_0.tga"));
    const std::vector<uint8_t> second = kxtest::readBytes(dir.file("out_1.tga"));
    ASSERT_TRUE(isTarga(first, 3, 2, 32));
    ASSERT_TRUE(isTarga(second, 3, 2, 32));
    // Channels 0..3 are 0, 0.1, 0.2, 0.3 stored B, G, R, A.
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 18, first.begin() + 22),
              (std::vector<uint8_t>{51, 25, 0, 76}));
    // Channels 4, 5 and the missing two: 0.4, 0.5, 0, alpha 1.
    EXPECT_EQ(std::vector<uint8_t>(second.begin() + 18, second.begin() + 22),
              (std::vector<uint8_t>{0, 127, 102, 255}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.tga")));

    ASSERT_TRUE(writeLayerImage(*frame, "extra", dir.file("plain"), none, {.format = 9, .alpha = false}));
    EXPECT_TRUE(std::filesystem::exists(dir.file("plain_0")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("plain_1")));

    // IFF is not offered for groups: they become Targa files.
    std::string text = kxtest::captureOutput([&] {
        // The file name still follows the requested index, which is why the number lands before
        // ".iff" even though the contents are Targa.
        EXPECT_TRUE(
            writeLayerImage(*frame, "extra", dir.file("g.iff"), none, {.format = 6, .depth = true}));
    });
    EXPECT_NE(text.find("Unknown fileformat. Defaulting to TGA."), std::string::npos);
    EXPECT_TRUE(isTarga(kxtest::readBytes(dir.file("g_1.iff")), 3, 2, 32));

    // A failing group stops the rest.
    text = kxtest::captureOutput([&] {
        EXPECT_FALSE(
            writeLayerImage(*frame, "extra", dir.file("p.ppm"), none, {.format = 1}));
    });
    // Without this assertion the next check could pass for nothing, because find and rfind both
    // return npos when the text is absent. Equal positions then mean the message occurs once, so
    // the second group was not attempted.
    ASSERT_NE(text.find("PPMSupport removed"), std::string::npos);
    EXPECT_EQ(text.find("PPMSupport removed"), text.rfind("PPMSupport removed"));
}

TEST(WriteLayerImage, UnwritableNameGoesToATemporaryFile) {
    ScratchDirectory dir;
    ScratchDirectory temp;
    // Declared after temp, so it is destroyed before the directory it refers to.
    kxtest::ScopedTempDirectory scoped(temp.str());
    auto frame = makeFrame();
    const kx::ColorCorrectionSettings none = correctionOf(kx::ColorCorrectionNone);
    const std::string bad = dir.file("missing/dir/out.tga");
    const std::string text = kxtest::captureOutput(
        [&] { EXPECT_TRUE(writeLayerImage(*frame, "beauty", bad, none, {.format = 0, .alpha = false})); });
    EXPECT_NE(text.find("The filename " + bad + " is invalid\n"), std::string::npos) << text;
    const std::vector<std::string> names = kxtest::listNames(temp.str());
    // One entry is required before names[0] is used, and it also shows that the redirect leaves no
    // second file behind.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("KXR", 0), 0u);
    EXPECT_NE(text.find("The file will be saved as " + temp.file(names[0]) + " instead\n"),
              std::string::npos);
    EXPECT_TRUE(isTarga(kxtest::readBytes(temp.file(names[0])), 3, 2, 24));

    // A write that fails into the temporary file leaves no empty file there.
    ASSERT_TRUE(std::filesystem::remove(temp.file(names[0])));
    kxtest::captureOutput([&] {
        // The colour layer and the custom-float layer take different paths to the encoder, so both
        // are made to fail here. The earlier temporary file was removed first, so anything listed
        // afterwards would come from these two calls.
        EXPECT_FALSE(writeLayerImage(*frame, "beauty", dir.file("missing/out.ppm"), none, {.format = 1}));
        EXPECT_FALSE(writeLayerImage(*frame, "extra", dir.file("missing/out.ppm"), none, {.format = 1}));
    });
    EXPECT_EQ(kxtest::listNames(temp.str()), std::vector<std::string>{});
}

// Callers learn where each image really went: the asked name when it can be
// written, else the temporary file it was saved as; nothing for a failure.
TEST(WriteLayerImage, ReportsTheFilesItReallyWrote) {
    ScratchDirectory dir;
    ScratchDirectory temp;
    kxtest::ScopedTempDirectory scoped(temp.str());
    auto frame = makeFrame();
    const kx::ColorCorrectionSettings none = correctionOf(kx::ColorCorrectionNone);
    namespace fs = std::filesystem;
    // Each obstacle blocks the target in its own way: a directory already has the file's name, a
    // regular file stands where a folder is needed, or the folder permits reading and entering but
    // not creating files.
    fs::create_directory(dir.file("beauty.exr"));
    kxtest::writeBytes(dir.file("plain"), {1});
    fs::create_directory(dir.file("locked"));
    fs::permissions(dir.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        std::string target;
        int format;
        bool redirected;
    };
    const Case cases[] = {
        {dir.file("ok.exr"), 2, false},
        {dir.file("ok.png"), kImageFormatPNG, false},
        {dir.file("beauty.exr"), 2, true}, // a directory
        {dir.file("plain/beauty.png"), kImageFormatPNG, true}, // the folder is a file
        {dir.file("missing/beauty.png"), kImageFormatPNG, true},
        {dir.file("locked/beauty.exr"), 2, true}, // a read-only folder
    };
    for (const Case& c : cases) {
        // Permissions do not hold back the superuser.
        if (c.target.find("locked") != std::string::npos && geteuid() == 0) continue;
        // A fresh list per case makes the size check below count the files of this call alone.
        std::vector<std::string> written;
        const std::string text = kxtest::captureOutput([&] {
            EXPECT_TRUE(
                writeLayerImage(*frame, "beauty", c.target, none, {.format = c.format, .written = &written}))
                << c.target;
        });
        ASSERT_EQ(written.size(), 1u) << c.target;
        if (c.redirected) {
            EXPECT_EQ(written[0].rfind(temp.str() + "/KXR", 0), 0u) << written[0];
            EXPECT_NE(text.find("The file will be saved as " + written[0] + " instead"),
                      std::string::npos)
                << text;
        } else {
            EXPECT_EQ(written[0], c.target);
        }
        EXPECT_TRUE(fs::is_regular_file(written[0]) && fs::file_size(written[0]) > 0) << c.target;
    }
    // The blocked directories must stay empty: a redirected write may not leave a partial file
    // beside or inside the original target.
    EXPECT_TRUE(fs::is_empty(dir.file("beauty.exr")));
    fs::permissions(dir.file("locked"), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(dir.file("locked")));

    // Custom-float groups list each file; a refused format lists nothing.
    std::vector<std::string> written;
    ASSERT_TRUE(writeLayerImage(*frame, "extra", dir.file("g.tga"), none, {.format = 0, .written = &written}));
    EXPECT_EQ(written, (std::vector<std::string>{dir.file("g_0.tga"), dir.file("g_1.tga")}));
    // The list still holds the two group names, so it has to be emptied before the refused write
    // can be shown to add nothing.
    written.clear();
    kxtest::captureOutput([&] {
        EXPECT_FALSE(
            writeLayerImage(*frame, "beauty", dir.file("p.ppm"), none, {.format = 1, .written = &written}));
    });
    EXPECT_TRUE(written.empty());
}

TEST(WriteLayerImage, ValidatingAnExistingFileLeavesItUntilTheNewOneIsComplete) {
    ScratchDirectory dir;
    auto frame = makeFrame();
    const kx::ColorCorrectionSettings none = correctionOf(kx::ColorCorrectionNone);
    const std::string path = dir.file("keep.tga");
    kxtest::writeBytes(path, {1, 2, 3, 4});
    const std::string text = kxtest::captureOutput([&] {
        // Index 1 is used because it fails only after the file name has been validated, as the
        // debug line confirms. That isolates the validation step: it may neither truncate the
        // existing file nor leave a helper file in the directory.
        EXPECT_FALSE(writeLayerImage(*frame, "beauty", path, none, {.format = 1}));
    });
    EXPECT_NE(text.find("[DEBUG]    Validated the filename " + path), std::string::npos);
    EXPECT_EQ(kxtest::readBytes(path), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(kxtest::listNames(dir.str()), std::vector<std::string>{"keep.tga"});
}

} // namespace
