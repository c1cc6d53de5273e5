// VImage: PNG and IFF files read as 8-bit RGBA, and the files it refuses.
#include "HostTestSupport.h"

#include "iff/VexaIff.h"
#include "vexa/VImage.h"
#include "vexahost/RenderRecord.h"

#include <cstdio>
#include <fstream>

namespace {

using hosttest::HostTest;

// The same two pixels go to disk as a PNG and as an IFF, and both files must read back into the
// one byte list, so the loop needs no case for the format.
TEST_F(HostTest, ImageReadsPngAndIffAsRgba) {
    std::string png = ::testing::TempDir() + "image.png", iff = ::testing::TempDir() + "image.iff";
    // 2 x 1: red, then half-transparent blue.
    std::vector<unsigned char> rgba = {255, 0, 0, 255, 0, 0, 255, 128};
    std::string error;
    ASSERT_TRUE(vexahost::RenderRecord::writePng(png, 2, 1, rgba, error)) << error;
    vexa::IffFile* out = vexa::iffOpen(iff.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // The IFF line holds blue, green, red, alpha, so the red pixel 255 0 0 255 is written here as
    // 0 0 255 255. Reading must swap the channels back to match rgba.
    const unsigned char bgra[8] = {0, 0, 255, 255, 255, 0, 0, 128};
    ASSERT_EQ(vexa::iffSetType(out, vexa::kIffTypeRGB | vexa::kIffTypeAlpha), 0);
    ASSERT_EQ(vexa::iffSetSize(out, 2, 1), 0);
    ASSERT_EQ(vexa::iffSetBytesPerChannel(out, 1), 0);
    ASSERT_EQ(vexa::iffPutHeader(out), 0);
    ASSERT_EQ(vexa::iffWriteLine(out, bgra, nullptr), 0);
    ASSERT_EQ(vexa::iffEndLines(out), 0);
    ASSERT_EQ(vexa::iffClose(out), 0);
    for (const std::string& path : {png, iff}) {
        VImage image;
        ASSERT_TRUE(image.readFromFile(path.c_str())) << path;
        unsigned w = 0, h = 0;
        ASSERT_TRUE(image.getSize(w, h));
        EXPECT_EQ(w, 2u);
        EXPECT_EQ(h, 1u);
        // Two pixels of four one-byte channels make the 8 bytes compared.
        EXPECT_EQ(std::vector<unsigned char>(image.pixels(), image.pixels() + 8), rgba) << path;
    }
}

TEST_F(HostTest, ImageRefusesMissingDamagedAndFloatReads) {
    std::string damaged = ::testing::TempDir() + "damaged.png";
    // The unnamed stream closes at the end of this statement, so the bytes are on disk before any
    // read. Binary mode keeps the signature's line ends as written. The signature is whole, but
    // the five bytes after it are too few for a chunk's length and type.
    std::ofstream(damaged, std::ios::binary) << "\x89PNG\r\n\x1a\n" << "short";
    VImage image;
    EXPECT_FALSE(image.readFromFile((::testing::TempDir() + "missing.png").c_str()));
    EXPECT_FALSE(image.readFromFile(damaged.c_str()));
    EXPECT_FALSE(image.readFromFile(damaged.c_str(), VImage::kFloat));
    // After nothing but failed reads, the image must report neither a size nor pixels.
    unsigned w = 1, h = 1;
    EXPECT_FALSE(image.getSize(w, h));
    EXPECT_EQ(image.pixels(), nullptr);
}

} // namespace
