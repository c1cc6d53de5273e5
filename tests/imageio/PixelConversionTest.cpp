/*
 * Checks the arithmetic that turns stored pixels into Color values and back towards storage: byte
 * and RGBE decoding, clamping to half floats, importers for raw channel layouts, and colour
 * correction. Small hand-computed inputs go through each conversion, and the results are compared
 * exactly where the value is representable and with a tolerance elsewhere. The two factories,
 * createColorImporter and createColorCorrection, return raw pointers that the tests take over in a
 * unique_ptr. They treat bad arguments differently: the first logs and returns null, the second
 * logs and falls back to a correction that changes nothing.
 */
#include "imageio/ColorCorrection.h"
#include "imageio/ColorImporter.h"
#include "imageio/PixelConversion.h"

#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using kx::Color;
using kxtest::captureOutput;

// EXPECT_FLOAT_EQ accepts a difference of a few units in the last place, so this helper suits
// computed values. A NaN in any channel fails, since it never compares equal.
void expectColor(const Color& c, float r, float g, float b, float a) {
    EXPECT_FLOAT_EQ(c.r, r);
    EXPECT_FLOAT_EQ(c.g, g);
    EXPECT_FLOAT_EQ(c.b, b);
    EXPECT_FLOAT_EQ(c.a, a);
}

TEST(ByteTable, EndsAreExactAndBytePixelsConvert) {
    // Both ends are compared exactly, so that full black and full white survive the conversion
    // without rounding error.
    EXPECT_EQ(kx::kByteToFloat[0], 0.0f);
    EXPECT_EQ(kx::kByteToFloat[255], 1.0f);
    const uint8_t pixel[4] = {255, 0, 128, 255};
    Color c;
    const Color& result = byteRgbaToColor(pixel, c);
    // The function fills the caller's colour and returns a reference to that same object, not to a
    // copy.
    EXPECT_EQ(&result, &c);
    EXPECT_EQ(c.r, 1.0f);
    EXPECT_EQ(c.g, 0.0f);
    EXPECT_EQ(c.b, 128.0f / 255.0f);
    EXPECT_EQ(c.a, 1.0f);
}

TEST(RgbeScanline, DecodesWithHalfStepAndLuminanceAlpha) {
    // Each pixel is three mantissas and an exponent, decoded as (mantissa + 0.5) * 2^(exponent -
    // 136). For the first pixel the factor is 2^-7, so red is 128.5 / 128 = 1.00390625, and a zero
    // mantissa still gives 0.5 / 128. Alpha is not stored but computed as the luminance.
    const int32_t rgbe[] = {128, 64, 0, 129, 200, 100, 50, 0, 1, 2, 3, 136};
    Color out[3];
    rgbeScanlineToColors(out, rgbe, 3, 1.0f);
    EXPECT_EQ(out[0].r, 1.00390625f);
    EXPECT_EQ(out[0].g, 0.50390625f);
    EXPECT_EQ(out[0].b, 0.00390625f);
    EXPECT_EQ(out[0].a, 0.299f * out[0].r + 0.587f * out[0].g + 0.114f * out[0].b);
    expectColor(out[1], 0, 0, 0, 0); // exponent 0: black whatever the mantissas
    EXPECT_EQ(out[2].r, 1.5f);       // 2^(136 - 136) = 1
    EXPECT_EQ(out[2].b, 3.5f);
}

TEST(RgbeScanline, GammaBelowOneTenthCountsAsOne) {
    const int32_t rgbe[] = {128, 64, 0, 129};
    Color one, low, nan, two;
    rgbeScanlineToColors(&one, rgbe, 1, 1.0f);
    rgbeScanlineToColors(&low, rgbe, 1, 0.05f);
    // NaN fails every ordered comparison, so it has to be led to gamma 1 just like the value that
    // is too small.
    rgbeScanlineToColors(&nan, rgbe, 1, std::numeric_limits<float>::quiet_NaN());
    rgbeScanlineToColors(&two, rgbe, 1, 2.0f);
    expectColor(low, one.r, one.g, one.b, one.a);
    expectColor(nan, one.r, one.g, one.b, one.a);
    // Gamma is applied as the power 1 / gamma, which makes 2 a square root. Alpha is the luminance
    // of the corrected channels, not the corrected luminance.
    EXPECT_FLOAT_EQ(two.r, std::sqrt(one.r));
    EXPECT_FLOAT_EQ(two.g, std::sqrt(one.g));
    EXPECT_FLOAT_EQ(two.a, two.luminance());
}

TEST(RgbeScanline, NonPositiveCountWritesNothing) {
    const int32_t rgbe[] = {128, 64, 0, 129};
    // The sevens act as a marker: a zero or negative count must leave the output untouched.
    Color out(7, 7, 7, 7);
    rgbeScanlineToColors(&out, rgbe, 0, 1.0f);
    rgbeScanlineToColors(&out, rgbe, -3, 1.0f);
    expectColor(out, 7, 7, 7, 7);
}

TEST(FloatToHalfClamped, ClampsBelowInfinityAndLogs) {
    struct Case {
        float value;
        float stored;
        bool logged;
    };
    // Halves near the top of the range are 32 apart, so the limit 65503 is stored as its nearest
    // neighbour 65504, the largest finite half. The limit itself passes without a log entry. NaN
    // ends up at the negative limit, while positive infinity goes to the positive one.
    const Case cases[] = {
        {70000.0f, 65504.0f, true}, // 65503 rounds to the half 65504
        {-70000.0f, -65504.0f, true},
        {std::numeric_limits<float>::quiet_NaN(), -65504.0f, true},
        {std::numeric_limits<float>::infinity(), 65504.0f, true},
        {65503.0f, 65504.0f, false},
        {1.5f, 1.5f, false},
    };
    for (const Case& c : cases) {
        Imath::half h;
        Imath::half* returned = nullptr;
        const std::string text = captureOutput([&] { returned = &floatToHalfClamped(h, c.value); });
        EXPECT_EQ(returned, &h);
        EXPECT_EQ(static_cast<float>(h), c.stored) << c.value;
        EXPECT_EQ(text.find("Clamping value of") != std::string::npos, c.logged) << c.value;
    }
    const std::string text = captureOutput([] {
        Imath::half h;
        floatToHalfClamped(h, 70000.0f);
    });
    EXPECT_NE(text.find("[DEBUG]    Clamping value of 70000.000000 to 65503.000000 to avoid -inf "
                        "in half float framebuffer"),
              std::string::npos);
}

// A stored pixel of channel type T.
template <typename T>
std::vector<unsigned char> pixelBytes(std::initializer_list<T> channels) {
    // Copies the channels in the machine's own byte order, the form in which the importers read
    // them.
    std::vector<unsigned char> bytes(channels.size() * sizeof(T));
    std::memcpy(bytes.data(), channels.begin(), bytes.size());
    return bytes;
}

TEST(ColorImporter, ScalesEveryChannelTypeAndLayout) {
    const Imath::half one = Imath::half(1.0f), quarter = Imath::half(0.25f);
    struct Case {
        int channels;
        int bytes;
        bool floatingPoint;
        std::vector<unsigned char> pixel;
        Color expected;
    };
    // The channel count decides the layout: one value fills all four components, two are grey and
    // alpha, three get their luminance as alpha, and four are taken as they are. Integers are
    // divided by their full scale, so byte 51 gives 51 / 255 = 0.2. Floating-point values are
    // neither scaled nor clamped, which is why -2 and 3 come through.
    const Case cases[] = {
        {4, 1, false, pixelBytes<unsigned char>({255, 0, 51, 255}), Color(1, 0, 0.2f, 1)},
        {1, 1, false, pixelBytes<unsigned char>({51}), Color(0.2f, 0.2f, 0.2f, 0.2f)},
        {2, 2, false, pixelBytes<unsigned short>({65535, 0}), Color(1, 1, 1, 0)},
        {4, 4, false, pixelBytes<unsigned int>({4294967295u, 0, 2147483648u, 1}),
         Color(1, 0, 0.5f, 0x1p-32f)},
        {3, 2, true, pixelBytes<Imath::half>({one, quarter, Imath::half(0.0f)}),
         Color(1, 0.25f, 0, 0.299f + 0.587f * 0.25f)},
        {3, 4, false, pixelBytes<unsigned int>({4294967295u, 0, 0}), Color(1, 0, 0, 0.299f)},
        {1, 4, true, pixelBytes<float>({0.5f}), Color(0.5f, 0.5f, 0.5f, 0.5f)},
        {2, 4, true, pixelBytes<float>({-2.0f, 3.0f}), Color(-2, -2, -2, 3)},
        {4, 2, true, pixelBytes<Imath::half>({quarter, one, one, quarter}),
         Color(0.25f, 1, 1, 0.25f)},
    };
    for (const Case& c : cases) {
        std::unique_ptr<kx::ColorImporter> importer(
            createColorImporter(c.channels, c.bytes, c.floatingPoint));
        ASSERT_TRUE(importer) << c.channels << " x " << c.bytes;
        EXPECT_EQ(importer->getBytesPerPixel(), c.channels * c.bytes);
        // The pixel needs no alignment.
        std::vector<unsigned char> shifted(c.pixel.size() + 1);
        // Starting one byte into the buffer puts multi-byte channels at an odd address, so an
        // importer that relied on aligned reads could not be used here.
        std::memcpy(shifted.data() + 1, c.pixel.data(), c.pixel.size());
        const Color got = importer->importColor(shifted.data() + 1);
        // A failure inside expectColor is reported at the helper's own lines, so the trace is
        // needed to tell which case it belongs to.
        SCOPED_TRACE(testing::Message() << c.channels << " channels of " << c.bytes << " bytes");
        expectColor(got, c.expected.r, c.expected.g, c.expected.b, c.expected.a);
    }
}

TEST(ColorImporter, HalfPatternsAndFullScaleValuesGiveOne) {
    const uint16_t halfOne = 0x3c00;
    Imath::half h;
    // The pattern has sign 0, the exponent field at its bias of 15 and an empty mantissa, which is
    // exactly 1.
    h.setBits(halfOne);
    EXPECT_EQ((kx::ColorImporterT<Imath::half, 1>::toColor(&h).r), 1.0f);
    const unsigned char byte = 255;
    EXPECT_EQ((kx::ColorImporterT<unsigned char, 1>::toColor(&byte).r), 1.0f);
    const unsigned short full = 65535;
    EXPECT_NEAR((kx::ColorImporterT<unsigned short, 1>::toColor(&full).r), 1.0f, 1e-6f);
}

TEST(ColorImporter, RefusesOtherSizesWithTheByteSizeFirst) {
    struct Case {
        int channels;
        int bytes;
        bool floatingPoint;
        const char* message;
    };
    // The last entry is wrong in both respects and must complain about the byte size, which fixes
    // the order of the checks. One byte per channel is valid for integers but refused for floating
    // point.
    const Case cases[] = {
        {4, 3, false, "Invalid bytes per channel(3) when creating color importer)"},
        {4, 1, true, "Invalid bytes per channel(1) when creating color importer)"},
        {5, 2, true, "Invalid number of pixel channels(5) when creating color importer)"},
        {0, 1, false, "Invalid number of pixel channels(0) when creating color importer)"},
        {7, 8, false, "Invalid bytes per channel(8) when creating color importer)"},
    };
    for (const Case& c : cases) {
        kx::ColorImporter* importer = nullptr;
        const std::string text = captureOutput(
            [&] { importer = createColorImporter(c.channels, c.bytes, c.floatingPoint); });
        EXPECT_EQ(importer, nullptr);
        EXPECT_NE(text.find(std::string("[ERROR]    ") + c.message), std::string::npos) << text;
    }
}

TEST(ColorCorrection, FactoryChoosesBySettingAndKeepsAlpha) {
    // The green value sits exactly on the sRGB threshold and blue is negative, so both exercise
    // the linear branch: -0.5 * 12.92 = -6.46. Red takes the power branch, 1.055 * 0.5^(1/2.4) -
    // 0.055, about 0.7354.
    const Color in(0.5f, 0.0031308f, -0.5f, 0.3f);
    std::unique_ptr<kx::ColorCorrectionInterface> none(
        createColorCorrection(kxtest::correctionOf(kx::ColorCorrectionNone)));
    expectColor(none->correctColor(in), 0.5f, 0.0031308f, -0.5f, 0.3f);

    std::unique_ptr<kx::ColorCorrectionInterface> gamma(
        createColorCorrection(kxtest::correctionOf(kx::ColorCorrectionGamma, 2.2f)));
    const Color g = gamma->correctColor(Color(0.5f, 1.0f, 0.0f, 0.3f));
    EXPECT_NEAR(g.r, 0.7297f, 1e-4f);
    EXPECT_EQ(g.g, 1.0f);
    EXPECT_EQ(g.a, 0.3f);

    std::unique_ptr<kx::ColorCorrectionInterface> srgb(
        createColorCorrection(kxtest::correctionOf(kx::ColorCorrectionSRGB)));
    const Color s = srgb->correctColor(in);
    EXPECT_NEAR(s.r, 0.7354f, 1e-4f);
    EXPECT_EQ(s.g, 12.92f * 0.0031308f); // the threshold takes the linear branch
    EXPECT_FLOAT_EQ(s.b, -6.46f);
    EXPECT_EQ(s.a, 0.3f);
    // White lands a hair below 1 in single precision, because 1.055 - 0.055 is not exact there, so
    // a tolerance is used.
    EXPECT_NEAR(srgb->correctColor(Color(1, 1, 1, 1)).r, 0.99999994f, 1e-7f);
}

TEST(ColorCorrection, InvalidSettingFallsBackToNone) {
    kx::ColorCorrectionSettings settings;
    settings.colorCorrection.set(7);
    kx::ColorCorrectionInterface* correction = nullptr;
    const std::string text = captureOutput([&] { correction = createColorCorrection(settings); });
    ASSERT_NE(correction, nullptr);
    std::unique_ptr<kx::ColorCorrectionInterface> owned(correction);
    EXPECT_NE(
        text.find("[ERROR]    Invalid enum when creating color correction, defaulting to nil"),
        std::string::npos);
    // Values above 1 and below 0 pass through unchanged, so the fallback does not clamp either.
    expectColor(correction->correctColor(Color(0.5f, 2, -1, 0.25f)), 0.5f, 2, -1, 0.25f);
}

TEST(ColorCorrection, VectorFormsMatchTheSingleColourForm) {
    std::unique_ptr<kx::ColorCorrectionInterface> srgb(
        createColorCorrection(kxtest::correctionOf(kx::ColorCorrectionSRGB)));
    const std::vector<Color> in = {Color(0.2f, 0.4f, 0.6f, 0.3f), Color(0.01f, 0.5f, 1, 1),
                                   Color(0, 0, 0, 0)};
    // The output starts longer than the input and filled with nines, so correctInto has to shrink
    // it to three entries and overwrite what was there. The empty vector further down covers the
    // opposite case, where it must grow.
    std::vector<Color> out(10, Color(9, 9, 9, 9));
    srgb->correctInto(in, out);
    ASSERT_EQ(out.size(), 3u);
    // A copy is corrected because correctInPlace overwrites its argument, and the original input
    // is still needed to compute the expected colours.
    std::vector<Color> inPlace = in;
    srgb->correctInPlace(inPlace);
    for (size_t i = 0; i < in.size(); ++i) {
        const Color expected = srgb->correctColor(in[i]);
        expectColor(out[i], expected.r, expected.g, expected.b, expected.a);
        expectColor(inPlace[i], expected.r, expected.g, expected.b, expected.a);
    }
    kx::NilColorCorrection nil;
    std::vector<Color> copy;
    nil.correctInto(in, copy);
    ASSERT_EQ(copy.size(), in.size());
    EXPECT_EQ(copy[1].r, 0.01f);
}

} // namespace
