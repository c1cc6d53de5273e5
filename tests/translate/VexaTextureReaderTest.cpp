// Textures read through the host's own sampler: sizes, the pixels against
// the file, the temporary node and the large-texture warnings.
#include "imageio/ImageReader.h"
#include "imageio/KXIffReader.h"
#include "translate/VexaTextureReader.h"

#include "TranslateTest.h"

#include "support/IffTestImage.h"
#include "vexahost/RenderRecord.h"
#include "vexahost/Session.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Gives each test its own directory for image files, and helpers that write an image, open it
// through the host and read a rectangle of pixels.
class VexaTextureReaderTest : public translatetest::TranslateTest {
protected:
    void SetUp() override {
        TranslateTest::SetUp();
        // The test name and process id keep test processes that run side by side out of each
        // other's files. The directory is removed before it is created because an earlier process
        // with the same id may have left one behind.
        dir = std::filesystem::temp_directory_path() /
              ("nimbal-vexa-reader-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // Several tests search the log for the reader's messages, so the shading channel is
        // switched on with every type bit set.
        kx::MessageLog::instance().setChannelTypeEnabled(kx::kChannelShading, ~0, true);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        TranslateTest::TearDown();
    }

    // An 8-bit RGBA file whose texel (x, y), counted from the bottom, holds
    // (x, y, x + y) modulo 256 and alpha 255, 191, 127 or 63 as (x + 2y) mod 4
    // is 0 to 3; the file's first line is the bottom row.
    std::string writeImage(const std::string& name, int width, int height) {
        const std::string path = (dir / name).string();
        // The sizes are widened to size_t before they are multiplied, so the product is not formed
        // in int.
        std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
                // The bytes go in with blue first: p[0] is x + y, p[1] is y and p[2] is x, which
                // the tests read back as red. Texel (10, 20) is stored as 30, 20, 10, and its
                // alpha is 255 - 64 * 2 = 127, since 50 mod 4 is 2.
                p[0] = uint8_t(x + y), p[1] = uint8_t(y), p[2] = uint8_t(x);
                p[3] = uint8_t(255 - 64 * ((x + 2 * y) % 4));
            }
        EXPECT_TRUE(testsupport::writeIffImage(path, width, height, rgba));
        return path;
    }

public:
    // Both corners are inclusive, so {0, 0} to {2, 1} is 3 x 2 pixels, stored row by row from the
    // lower corner. The buffer starts at -1, a value no texel has, so a pixel the reader skipped
    // stands out. It is static and public because expectSameAsFile() calls it from outside the
    // fixture.
    static std::vector<kx::Color> read(kx::ImageReader& reader, kx::Vec2<int> lower, kx::Vec2<int> upper,
                                       bool expectOk = true) {
        std::vector<kx::Color> pixels(size_t(upper.x - lower.x + 1) * size_t(upper.y - lower.y + 1),
                                      kx::Color(-1, -1, -1, -1));
        EXPECT_EQ(reader.getPixels(lower, upper, pixels.data(), kx::floatRgbaSerializer()), expectOk);
        return pixels;
    }

    // isMovie goes into the factory through info, and the format comes back in the same struct.
    // The result may be null, and the format is expected to hold even then, as NoSizeGivesNoReader
    // relies on.
    std::unique_ptr<kx::ImageReader> hostReader(const std::string& name, bool movie = false) {
        kx::VexaFactory factory;
        kx::ImageFormatInfo info;
        info.isMovie = movie;
        std::unique_ptr<kx::ImageReader> reader(factory.createReader(name, "", "", "", "", info));
        EXPECT_EQ(info.bitsPerChannel, 8);
        EXPECT_FALSE(info.grayscale);
        EXPECT_TRUE(info.alpha);
        return reader;
    }

    std::filesystem::path dir;
};

// Every pixel of a host read against the renderer's own reader of the file;
// the host's transparency, 1 minus the file's alpha, comes back as alpha.
void expectSameAsFile(const std::string& path, kx::ImageReader& host, int width, int height) {
    bool ok = false;
    int bits = 8;
    bool grey = false, alpha = false;
    KXIffReader file(path, ok, bits, grey, alpha);
    ASSERT_TRUE(ok);
    ASSERT_EQ(host.getWidth(), width);
    ASSERT_EQ(host.getHeight(), height);
    EXPECT_EQ(host.getFileName(), path);
    const std::vector<kx::Color> expected = VexaTextureReaderTest::read(file, {0, 0}, {width - 1, height - 1});
    const std::vector<kx::Color> got = VexaTextureReaderTest::read(host, {0, 0}, {width - 1, height - 1});
    ASSERT_EQ(got.size(), expected.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const kx::Color& a = got[i];
        const kx::Color& b = expected[i];
        if (std::abs(a.r - b.r) > 1e-6f || std::abs(a.g - b.g) > 1e-6f || std::abs(a.b - b.b) > 1e-6f ||
            std::abs(a.a - b.a) > 1e-6f) {
            // Every mismatch is counted but only the first three are printed, so a bad read of
            // 90,000 pixels does not flood the output.
            if (mismatches++ < 3)
                ADD_FAILURE() << "pixel " << i << ": " << a.r << " " << a.g << " " << a.b << " " << a.a << " file "
                              << b.r << " " << b.g << " " << b.b << " " << b.a;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// 65,536 pixels are 218 full rows of 300 and 136 more, so the seam between the batches falls
// inside a row and not at its end.
TEST_F(VexaTextureReaderTest, HostReadEqualsTheFileAcrossBatches) {
    // 300 x 300 takes a full batch and one of 24,464: a pixel lost or moved
    // at the seam shows in the comparison.
    const std::string path = writeImage("grid.iff", 300, 300);
    vel("createNode file -n src; setAttr src.fileTextureName -type \"string\" \"" + path + "\"");
    std::unique_ptr<kx::ImageReader> host = hostReader("src.outColor");
    ASSERT_NE(host, nullptr);
    // Clears the record so that it holds only the batches of the comparison. It is checked before
    // the sub-rectangle is read for the same reason.
    vexahost::RenderRecord::clear();
    expectSameAsFile(path, *host, 300, 300);
    EXPECT_EQ(vexahost::RenderRecord::samplerBatches(), (std::vector<int>{65536, 24464}));
    // A sub-rectangle starts at its own corner.
    const std::vector<kx::Color> part = read(*host, {10, 20}, {12, 21});
    EXPECT_FLOAT_EQ(part[0].r, 10 / 255.0f);
    EXPECT_FLOAT_EQ(part[0].g, 20 / 255.0f);
    EXPECT_FLOAT_EQ(part[5].r, 12 / 255.0f);
    EXPECT_FLOAT_EQ(part[5].g, 21 / 255.0f);
    EXPECT_EQ(vel("ls \"kxrTempFileNode*\""), "");
}

TEST_F(VexaTextureReaderTest, MovieAndLayeredSourcesReadTheirFile) {
    const std::string path = writeImage("small.iff", 7, 5);
    struct Source {
        const char* type;
        bool movie;
    };
    for (const Source& s : {Source{"movie", true}, Source{"psdFileTex", false}}) {
        SCOPED_TRACE(s.type);
        vel(std::string("createNode ") + s.type + " -n src; setAttr src.fileTextureName -type \"string\" \"" + path +
            "\"");
        std::unique_ptr<kx::ImageReader> host = hostReader("src.outColor", s.movie);
        ASSERT_NE(host, nullptr);
        expectSameAsFile(path, *host, 7, 5);
        // The next pass creates its node under the same name, so this one has to go first.
        vel("delete src");
        EXPECT_EQ(vel("ls \"kxrTempFileNode*\""), "");
    }
}

// One node has no file name and the other names a file that does not exist. Both must report a
// size of 0 x 0 and yield a null reader, not one that fails later on.
TEST_F(VexaTextureReaderTest, NoSizeGivesNoReader) {
    vel("createNode file -n blank; createNode file -n broken;"
        "setAttr broken.fileTextureName -type \"string\" \"" + (dir / "missing.iff").string() + "\"");
    for (const char* name : {"blank.outColor", "broken.outColor"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<kx::ImageReader> reader;
        const std::string log = logOf([&] { reader = hostReader(name); });
        EXPECT_EQ(reader, nullptr);
        EXPECT_NE(log.find("VexaReader texture outSize = (0, 0)"), std::string::npos) << log;
    }
}

// The user's node already holds the name and points at another file. The read must still return
// the pixels of src, with pixels[15] being texel (3, 3), and leave the user's node as the only
// match, its file name unchanged.
TEST_F(VexaTextureReaderTest, UserNodeNamedLikeTheTemporaryOneIsLeftAlone) {
    const std::string path = writeImage("small.iff", 4, 4);
    vel("createNode file -n src; setAttr src.fileTextureName -type \"string\" \"" + path + "\";"
        "createNode file -n kxrTempFileNode; setAttr kxrTempFileNode.fileTextureName -type \"string\" \"mine.iff\"");
    std::unique_ptr<kx::ImageReader> reader = hostReader("src.outColor");
    ASSERT_NE(reader, nullptr);
    const std::vector<kx::Color> pixels = read(*reader, {0, 0}, {3, 3});
    EXPECT_FLOAT_EQ(pixels[15].r, 3 / 255.0f);
    EXPECT_FLOAT_EQ(pixels[15].g, 3 / 255.0f);
    EXPECT_EQ(vel("ls \"kxrTempFileNode*\""), "kxrTempFileNode");
    EXPECT_EQ(vel("getAttr kxrTempFileNode.fileTextureName"), "mine.iff");
    // The test never sets filterType, so the value checks that the read did not write its own
    // sampling settings to the user's node.
    EXPECT_EQ(vel("getAttr kxrTempFileNode.filterType"), "3");
}

TEST_F(VexaTextureReaderTest, ReadIsLoggedAndSmallRegionsDoNotWarn) {
    // The region may exceed the image: samples wrap.
    const std::string path = writeImage("tiny.iff", 2, 2);
    vel("createNode file -n src; setAttr src.fileTextureName -type \"string\" \"" + path + "\"");
    std::unique_ptr<kx::ImageReader> reader = hostReader("src.outColor");
    ASSERT_NE(reader, nullptr);
    std::vector<kx::Color> pixels;
    // The region is 3 x 2 on a 2 x 2 image, and the log gives the size of the region. Pixel 2 is
    // column 2 of the bottom row, one past the image. Pixel 4 is column 1 of the upper row, texel
    // (1, 1).
    const std::string log = logOf([&] { pixels = read(*reader, {0, 0}, {2, 1}); });
    EXPECT_NE(log.find("Reading Vexa texture src (3x2)."), std::string::npos) << log;
    EXPECT_EQ(log.find("is large"), std::string::npos);
    EXPECT_NE(log.find("Finished reading Vexa texture src."), std::string::npos);
    EXPECT_FLOAT_EQ(pixels[2].r, 0.0f); // u = 1 wraps to texel 0
    EXPECT_FLOAT_EQ(pixels[4].r, 1 / 255.0f);
    EXPECT_FLOAT_EQ(pixels[4].g, 1 / 255.0f);
}

TEST_F(VexaTextureReaderTest, AFailedSampleLeavesZerosAndNoTemporaryNode) {
    const std::string path = writeImage("small.iff", 3, 2);
    vel("createNode file -n src; setAttr src.fileTextureName -type \"string\" \"" + path + "\"");
    std::unique_ptr<kx::ImageReader> reader = hostReader("src.outColor");
    ASSERT_NE(reader, nullptr);
    // Armed only after the reader exists, so the first sampling call of the read below is the one
    // that fails.
    vexahost::Session::failNthCall("sampleShadingNetwork", 1);
    std::vector<kx::Color> pixels;
    const std::string log = logOf([&] { pixels = read(*reader, {0, 0}, {2, 1}, false); });
    EXPECT_NE(log.find("sampleShadingNetwork() failed"), std::string::npos) << log;
    // read() fills the buffer with -1, so zeros here show that the reader cleared the pixels
    // itself after the failure.
    for (const kx::Color& p : pixels) EXPECT_TRUE(p.r == 0 && p.g == 0 && p.b == 0 && p.a == 0);
    // The temporary node has to be removed on the failing path too, not only after a finished
    // read.
    EXPECT_EQ(vel("ls \"kxrTempFileNode*\""), "");
}

} // namespace
