// The image-based light: sublight counts, regions, colours and directions on
// small probes, the probe read through an image source, shading through the
// light loop (a white environment on a diffuse plane), shadows, and the
// specular sublights.
#include "LightsTestSupport.h"

#include "config/EnvironmentSettings.h"
#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "frame/RegionOps.h"
#include "imageio/ImageReader.h"
#include "lights/IBLPhotonEmitterFactoryInterface.h"
#include "lights/ImageSourceInterface.h"
#include "lights/KDHDRLight.h"
#include "lights/LightLoop.h"
#include "lights/PhotonEmitter.h"
#include "support/CapturedOutput.h"
#include "support/ShaderContextFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using kx::Color;
using kx::KDHDRLight;
using kx::Region;
using lightstest::V3;
using testsupport::captureOutput;
using testsupport::countOf;

constexpr float kPi = 3.14159265f;

// Pixels are stored row by row from row 0, so pixel (x, y) is at y * w + x, the index the other
// helpers use. In the light's directions row 0 is the bottom of the sky.
std::vector<Color> probePixels(int w, int h, const std::function<Color(int, int)>& pixel) {
    std::vector<Color> pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels.push_back(pixel(x, y));
    return pixels;
}

std::vector<Color> uniformProbe(int w, int h, const Color& c = Color(1, 1, 1, 1)) {
    return probePixels(w, h, [c](int, int) { return c; });
}

// Everything except the sample count keeps its default, so tests that depend on shadows or jitter
// being off set that themselves.
kx::EnvironmentSettings samples(int n) {
    kx::EnvironmentSettings settings;
    settings.iblSamples.set(n);
    return settings;
}

// This constructor takes the pixels directly, without an image source. Its sublights stay in
// kd-tree order, whereas those of a probe read from a file are sorted by area.
std::unique_ptr<KDHDRLight> pixelLight(const kx::EnvironmentSettings& settings, std::vector<Color> pixels, int w,
                                       int h) {
    return std::make_unique<KDHDRLight>(1, settings, std::move(pixels), kx::Vec2<int>(w, h));
}

// Regions are half open: x1 and y1 are the first column and row outside, so a 6 x 4 probe is
// covered by 0, 0, 6, 4.
void expectRegion(const Region& r, int x0, int y0, int x1, int y1, const std::string& what) {
    EXPECT_EQ(r.x0, x0) << what;
    EXPECT_EQ(r.y0, y0) << what;
    EXPECT_EQ(r.x1, x1) << what;
    EXPECT_EQ(r.y1, y1) << what;
    EXPECT_TRUE(r.valid) << what;
}

// The sine-weighted sum of every probe pixel over the pixel count: what the
// sublights' colours add up to when each pixel counts exactly once.
Color weightedTotal(const std::vector<Color>& pixels, int w, int h) {
    Color sum = colorBlack;
    for (int y = 0; y < h; ++y) {
        const float s = static_cast<float>(std::sin(double(y) * 3.14159265358979323846 / double(h)));
        for (int x = 0; x < w; ++x) colorAddInPlace(sum, colorScale(pixels[size_t(y * w + x)], s));
    }
    return colorScale(sum, 1.0f / float(w * h));
}

// A probe held in memory, read through the image-source interface as the
// texture factory would hand it out.
class MemoryReader final : public kx::ImageReader {
public:
    MemoryReader(std::vector<Color> pixels, int w, int h) : pixels(std::move(pixels)), w(w), h(h) {}
    bool isFloatingPoint() const override { return true; }
    // Both corners are inclusive here, unlike the light's regions. The serializer sets the size
    // and layout of a pixel, so the destination must have room for that many bytes per pixel over
    // the whole rectangle.
    bool getPixels(const kx::Vec2<int>& lower, const kx::Vec2<int>& upper, void* destination,
                   const kx::ColorSerializer& serializer) override {
        auto* out = static_cast<unsigned char*>(destination);
        for (int y = lower.y; y <= upper.y; ++y)
            for (int x = lower.x; x <= upper.x; ++x, out += serializer.getBytesPerPixel())
                serializer.store(pixels[size_t(y * w + x)], out);
        return true;
    }
    int getWidth() const override { return w; }
    int getHeight() const override { return h; }
    std::string getFileName() const override { return "memory"; }

private:
    std::vector<Color> pixels;
    int w, h;
};

class MemoryImages final : public kx::ImageSourceInterface {
public:
    // A uniform white probe of w x h pixels under the name "probe.hdr".
    MemoryImages(int w, int h) : pixels(uniformProbe(w, h)), w(w), h(h) {}
    // The request is recorded before the name is checked, so refused names can be inspected too.
    // Null stands for a file no reader can open. The reader is created with new and not kept here,
    // so whoever receives it has to free it.
    kx::ImageReader* createReader(const std::string& fileName, const std::string& s1, const std::string& s2,
                                  const std::string& s3, const std::string& s4, kx::ImageFormatInfo&) override {
        askedFor = fileName;
        channels = s1 + s2 + s3 + s4;
        if (fileName != "probe.hdr") return nullptr;
        return new MemoryReader(pixels, w, h);
    }
    std::vector<Color> pixels;
    int w, h;
    std::string askedFor;
    std::string channels;
};

// It emits nothing and reports no photons; the tests need an object the light can hold, to tell an
// emitter from none.
class CountingEmitter final : public kx::PhotonEmitter {
public:
    void prepare(const kx::Scene&) override {}
    void emitPhoton(TracedPhoton&, int) override {}
    uint32_t photonCount(int) const override { return 0; }
};

class RecordingFactory final : public kx::IBLPhotonEmitterFactoryInterface {
public:
    // The sublight count is taken at the moment of the call, so a light that asked for its emitter
    // before building its sublights would be recorded with 0.
    kx::PhotonEmitter* createEmitter(const KDHDRLight& light, int32_t g, int32_t c, float e) const override {
        sublights = light.getSublights().size();
        global = g;
        caustics = c;
        energy = e;
        return new CountingEmitter;
    }
    // createEmitter() is const in the interface, so the record has to be mutable.
    mutable size_t sublights = 0;
    mutable int32_t global = 0, caustics = 0;
    mutable float energy = 0.0f;
};

TEST(ImageBasedLight, DepthFollowsTheSampleCountWithinItsLimits) {
    struct Case {
        int32_t samples;
        int64_t pixels;
        int32_t depth;
        bool warns;
    };
    // The depth is the smallest whose power of two reaches the sample count: 300 needs 2^9 = 512.
    // It stops at 16 and, when a pixel count is given, at the largest power of two within it: 32
    // pixels allow depth 5. A pixel count of 0 sets no limit. A warning is due exactly when a
    // limit lowers the depth, so 300 samples over 600 pixels pass silently.
    const Case cases[] = {
        {1, 0, 0, false},          {0, 0, 0, false},           {-7, 0, 0, false},
        {2, 0, 1, false},          {300, 0, 9, false},         {512, 0, 9, false},
        {513, 0, 10, false},       {65536, 0, 16, false},      {65537, 0, 16, true},
        {1 << 30, 0, 16, true},    {2147483647, 0, 16, true},  {300, 32, 5, true},
        {300, 600, 9, false},      {4, 4, 2, false},           {5, 4, 2, true},
        {2147483647, 3, 1, true},
    };
    for (const Case& c : cases) {
        int32_t depth = -1;
        const std::string log = captureOutput([&] { depth = KDHDRLight::depthForSamples(c.samples, c.pixels); });
        const std::string what = std::to_string(c.samples) + " samples, " + std::to_string(c.pixels) + " pixels";
        EXPECT_EQ(depth, c.depth) << what;
        EXPECT_EQ(log.find("[WARNING]") != std::string::npos, c.warns) << what << "\n" << log;
    }
}

TEST(ImageBasedLight, OneSublightCoversTheProbeAndPointsAtItsCentre) {
    struct Case {
        bool swapYZ;
        float turnDome;
        V3 direction;
    };
    // The centre of the probe is at phi = pi, and a direction on the horizon is (cos phi, 0, -sin
    // phi), which gives (-1, 0, 0). Swapping turns (x, y, z) into (x, -z, y), so the turned centre
    // (0, 0, 1) becomes (0, -1, 0).
    const Case cases[] = {
        {false, 0.0f, V3(-1, 0, 0)},
        {true, 0.0f, V3(-1, 0, 0)},
        // Column 0 turns with the dome: the centre moves to phi = 3 pi / 2.
        {false, 90.0f, V3(0, 0, 1)},
        {true, 90.0f, V3(0, -1, 0)},
    };
    for (const Case& c : cases) {
        kx::EnvironmentSettings settings = samples(1);
        settings.iblSwapYZ.set(c.swapYZ);
        settings.iblTurnDome.set(c.turnDome);
        const auto pixels = uniformProbe(6, 4, Color(0.5f, 0.25f, 1.0f, 1.0f));
        auto light = pixelLight(settings, pixels, 6, 4);
        ASSERT_EQ(light->getSublights().size(), 1u);
        const kx::IBLSublight& s = light->getSublights()[0];
        expectRegion(s.region, 0, 0, 6, 4, "whole probe");
        lightstest::expectVec(s.direction, c.direction, 1e-5f, "centre");
        // With a single sublight nothing is divided, so it has to carry the full weighted sum of
        // the probe, alpha included.
        const Color total = weightedTotal(pixels, 6, 4);
        EXPECT_NEAR(s.colour.r, total.r, 1e-6f);
        EXPECT_NEAR(s.colour.b, total.b, 1e-6f);
        EXPECT_NEAR(s.colour.a, total.a, 1e-6f);
        V3 main;
        lightstest::expectVec(light->getMainDirection(main, V3()), c.direction, 1e-5f, "main direction");
    }
}

TEST(ImageBasedLight, UniformProbesSplitAtTheMiddleOfTheirColumns) {
    // 8 x 4: columns are at least as wide as the rows are weighted, so both
    // levels cut columns, each at its middle.
    auto light = pixelLight(samples(4), uniformProbe(8, 4, Color(0.5f, 0.5f, 0.5f, 1.0f)), 8, 4);
    const auto& sublights = light->getSublights();
    ASSERT_EQ(sublights.size(), 4u);
    // The rows together weigh about 2.414, less than the 8 columns and the 4 left after the first
    // cut, so both cuts go through columns. Each sublight then has red 0.5 * 2 * 2.414 / 32, about
    // 0.075.
    const float rowWeights = 0.0f + std::sin(kPi / 4) + 1.0f + std::sin(3 * kPi / 4);
    for (int i = 0; i < 4; ++i) {
        const std::string what = "sublight " + std::to_string(i);
        expectRegion(sublights[size_t(i)].region, 2 * i, 0, 2 * i + 2, 4, what);
        // The kd-tree order; each centre at the horizon, a quarter turn apart.
        const float phi = (0.125f + 0.25f * float(i)) * 2.0f * kPi;
        lightstest::expectVec(sublights[size_t(i)].direction, V3(std::cos(phi), 0, -std::sin(phi)), 1e-5f, what);
        EXPECT_NEAR(sublights[size_t(i)].colour.r, 0.5f * 2.0f * rowWeights / 32.0f, 1e-6f) << what;
    }
    V3 main;
    // Four equal sublights a quarter turn apart cancel when their directions are added, so this
    // checks that the main direction has unit length even when the sum has almost none.
    EXPECT_NEAR(light->getMainDirection(main, V3()).length(), 1.0f, 1e-5f);

    // 4 x 8: rows, weighted by sin(y pi / 8), so the bisection ends at row 5.
    auto tall = pixelLight(samples(2), uniformProbe(4, 8), 4, 8);
    ASSERT_EQ(tall->getSublights().size(), 2u);
    // The row weights add up to about 5.03, more than the 4 columns. Rows 0 to 3 reach 2.01 and
    // row 4 brings the sum to 3.01, past the half of 2.51, so row 4 goes to the lower region.
    expectRegion(tall->getSublights()[0].region, 0, 0, 4, 5, "lower rows");
    expectRegion(tall->getSublights()[1].region, 0, 5, 4, 8, "upper rows");
    // The last rows point up: +y, or +z with y and z swapped.
    EXPECT_GT(tall->getSublights()[1].direction.y, 0.7f);
    kx::EnvironmentSettings swapped = samples(2);
    swapped.iblSwapYZ.set(true);
    auto zUp = pixelLight(swapped, uniformProbe(4, 8), 4, 8);
    // Rows 5 to 7 have their centre at v = 6.5 / 8, where -cos(v pi) is about 0.83. The lower
    // region's centre at 2.5 / 8 gives about -0.56.
    EXPECT_GT(zUp->getSublights()[1].direction.z, 0.7f);
    EXPECT_LT(zUp->getSublights()[0].direction.z, 0.0f);
}

TEST(ImageBasedLight, EveryPixelBelongsToExactlyOneSublight) {
    struct Case {
        const char* name;
        int w, h, samples;
        std::function<Color(int, int)> pixel;
    };
    // A bright pixel right on a cut makes double counting or loss obvious in the sum, where a
    // uniform probe would hide it in the tolerance. The small probes ask for as many sublights as
    // there are pixels, or more.
    const Case cases[] = {
        // The first column cut falls on column 4, where the sun is.
        {"sun on the split column", 8, 4, 2,
         [](int x, int y) { return (x == 4 && y == 2) ? Color(100, 100, 100, 1) : Color(0.1f, 0.1f, 0.1f, 1); }},
        {"sun on the split row", 4, 8, 2,
         [](int x, int y) { return (x == 1 && y == 5) ? Color(100, 90, 80, 1) : Color(0.1f, 0.1f, 0.1f, 1); }},
        {"gradient", 16, 8, 64,
         [](int x, int y) { return Color(float(x + 1), float(y * y), float((x * 7 + y * 3) % 5), 1); }},
        // As many sublights as pixels: the tree makes empty regions, and
        // those are split again.
        {"one column", 1, 4, 4, [](int, int y) { return Color(float(y), 1, 1, 1); }},
        {"bright top row", 2, 2, 4, [](int x, int y) { return y == 1 && x == 1 ? Color(9, 9, 9, 1) : Color(); }},
        {"single pixel", 1, 1, 300, [](int, int) { return Color(2, 2, 2, 1); }},
        {"black", 4, 2, 8, [](int, int) { return Color(0, 0, 0, 0); }},
    };
    for (const Case& c : cases) {
        const auto pixels = probePixels(c.w, c.h, c.pixel);
        std::unique_ptr<KDHDRLight> light;
        // Some cases ask for more samples than the probe has pixels and log a warning; the capture
        // keeps that out of the test output.
        captureOutput([&] { light = pixelLight(samples(c.samples), pixels, c.w, c.h); });
        const auto& sublights = light->getSublights();
        // The list always has the full 2^depth entries, with empty regions kept as sublights.
        // Those must still be valid and have to be black, or they would add light that no pixel
        // supplied.
        EXPECT_EQ(sublights.size(), size_t(1) << light->getDepth()) << c.name;
        EXPECT_LE(sublights.size(), size_t(c.w * c.h)) << c.name;
        std::vector<int> owners(size_t(c.w * c.h), 0);
        Color sum = colorBlack;
        for (const kx::IBLSublight& s : sublights) {
            EXPECT_TRUE(s.region.valid) << c.name;
            for (int y = s.region.y0; y < s.region.y1; ++y)
                for (int x = s.region.x0; x < s.region.x1; ++x) ++owners[size_t(y * c.w + x)];
            if (kx::regionIsEmpty(s.region)) lightstest::expectColor(s.colour, colorBlack, c.name);
            colorAddInPlace(sum, s.colour);
        }
        // A count of 0 would be a hole between regions and 2 an overlap. The colour sum below
        // can't replace this check, since black pixels, and those in row 0 with weight zero, leave
        // no trace in it.
        for (size_t p = 0; p < owners.size(); ++p) EXPECT_EQ(owners[p], 1) << c.name << ", pixel " << p;
        const Color total = weightedTotal(pixels, c.w, c.h);
        // The tolerance grows with the total, because rounding in a sum of large pixel values
        // grows too.
        EXPECT_NEAR(sum.r, total.r, 1e-4f * (1.0f + total.r)) << c.name;
        EXPECT_NEAR(sum.g, total.g, 1e-4f * (1.0f + total.g)) << c.name;
    }
}

TEST(ImageBasedLight, EnormousSampleCountsAreCappedWithAWarning) {
    std::unique_ptr<KDHDRLight> light;
    const std::string log =
        captureOutput([&] { light = pixelLight(samples(1 << 30), uniformProbe(4, 2), 4, 2); });
    // The request is first held at depth 16, then lowered to 3, as the 4 x 2 probe has 2^3 = 8
    // pixels.
    EXPECT_EQ(light->getDepth(), 3);
    EXPECT_EQ(light->getSublights().size(), 8u);
    EXPECT_EQ(countOf(log, "[WARNING]"), 2) << log; // the cap, then the probe's pixel count
}

TEST(ImageBasedLight, ProbeComesThroughTheImageSourceSortedByArea) {
    MemoryImages images(4, 8);
    kx::EnvironmentSettings settings = samples(2);
    settings.iblImageFile.set("probe.hdr");
    settings.iblShadows.set(false);
    const KDHDRLight light(3, settings, &images, nullptr);
    EXPECT_EQ(images.askedFor, "probe.hdr");
    // The four channel arguments are joined in order, so this checks both which channels are asked
    // for and their sequence.
    EXPECT_EQ(images.channels, "RGBA");
    EXPECT_EQ(light.getWidth(), 4);
    EXPECT_EQ(light.name, "KDHDRLight");
    // With shadows switched off the diffuse bit stands alone; the test compares the whole mask, so
    // an extra shadow bit would fail it.
    EXPECT_EQ(light.passBits, kx::kPassDiffuse);
    ASSERT_EQ(light.getSublights().size(), 2u);
    // The 4 x 3 upper region now comes before the 4 x 5 lower one.
    expectRegion(light.getSublights()[0].region, 0, 5, 4, 8, "smaller first");
    expectRegion(light.getSublights()[1].region, 0, 0, 4, 5, "larger second");
    // Without shadows there is no jitter either.
    for (size_t i = 0; i < 2; ++i)
        lightstest::expectVec(light.sublightDirection(i, true), light.getSublights()[i].direction, 0.0f, "jitter");
    EXPECT_EQ(light.photonEmitter, nullptr);
}

TEST(ImageBasedLight, UnreadableProbesGiveABlackLightWithAnError) {
    struct Case {
        const char* name;
        std::string file;
        bool withSource;
    };
    // The first case gets a null reader for an unknown name. The second names the probe that would
    // load but has nothing to load it through. Both must end in the same empty light.
    const Case cases[] = {{"no reader", "missing.hdr", true}, {"no image source", "probe.hdr", false}};
    for (const Case& c : cases) {
        MemoryImages images(2, 2);
        kx::EnvironmentSettings settings = samples(4);
        settings.iblImageFile.set(c.file);
        // Photons are requested and a working factory is supplied, so a null emitter below can
        // only mean that a light without sublights does not ask for one.
        settings.iblEmitPhotons.set(true);
        RecordingFactory factory;
        std::unique_ptr<KDHDRLight> light;
        const std::string log = captureOutput([&] {
            light = std::make_unique<KDHDRLight>(1, settings, c.withSource ? &images : nullptr, &factory);
        });
        EXPECT_NE(log.find("[ERROR]    Error reading IBL lightprobe"), std::string::npos) << c.name << log;
        EXPECT_EQ(light->getWidth(), 0) << c.name;
        EXPECT_TRUE(light->getSublights().empty()) << c.name;
        EXPECT_EQ(light->photonEmitter, nullptr) << c.name;
        lightstest::ShadingFixture f;
        Color out;
        // An empty light can still be shaded: the sum over no sublights has to write black into
        // the output colour.
        lightstest::expectColor(light->getColor(out, V3(), V3(0, 1, 0), f.ctx, true), colorBlack, c.name);
    }
    // A pixel array that does not match its resolution is refused the same way.
    std::unique_ptr<KDHDRLight> light;
    // Four pixels are passed for a 3 x 2 probe, which needs six. Using them would read past the
    // end of the array.
    const std::string log = captureOutput([&] { light = pixelLight(samples(4), uniformProbe(2, 2), 3, 2); });
    EXPECT_NE(log.find("Error reading IBL lightprobe"), std::string::npos);
    EXPECT_EQ(light->getWidth(), 0);
}

TEST(ImageBasedLight, PhotonEmitterComesFromTheFactoryWhenAskedFor) {
    MemoryImages images(4, 2);
    kx::EnvironmentSettings settings = samples(4);
    settings.iblImageFile.set("probe.hdr");
    settings.iblEmitPhotons.set(true);
    settings.iblGlobalPhotons.set(700);
    settings.iblCausticsPhotons.set(30);
    settings.iblPhotonEnergy.set(500);
    settings.iblIntensity.set(2.0f);
    RecordingFactory factory;
    const KDHDRLight light(1, settings, &images, &factory);
    EXPECT_NE(light.photonEmitter, nullptr);
    EXPECT_EQ(factory.sublights, 4u);
    EXPECT_EQ(factory.global, 700);
    EXPECT_EQ(factory.caustics, 30);
    // The emitter receives the photon energy already multiplied by the intensity: 500 * 2 = 1000.
    EXPECT_FLOAT_EQ(factory.energy, 1000.0f);

    std::unique_ptr<KDHDRLight> orphan;
    // Asking for photons without a factory is an error for the emitter alone. The light still
    // reads its probe and builds all four sublights.
    const std::string log =
        captureOutput([&] { orphan = std::make_unique<KDHDRLight>(1, settings, &images, nullptr); });
    EXPECT_NE(log.find("[ERROR]"), std::string::npos);
    EXPECT_EQ(orphan->photonEmitter, nullptr);
    EXPECT_EQ(orphan->getSublights().size(), 4u);
}

TEST(ImageBasedLight, ColourSumsTheSublightsFacingTheNormal) {
    kx::EnvironmentSettings settings = samples(4);
    settings.iblShadows.set(false);
    settings.iblIntensity.set(0.5f);
    // Four column sublights around the horizon, at phi = pi/4, 3pi/4, 5pi/4, 7pi/4.
    auto light = pixelLight(settings, uniformProbe(8, 4, Color(1, 0.5f, 0.25f, 1)), 8, 4);
    lightstest::ShadingFixture f;
    const auto& s = light->getSublights();
    struct Case {
        V3 normal;
        std::vector<int> facing;
    };
    // The sublight directions are (cos phi, 0, -sin phi), so +x faces the first and last, and -z
    // the first two. All four lie on the horizon, so a vertical normal meets them at a cosine of
    // zero and collects nothing.
    const Case cases[] = {
        {V3(1, 0, 0), {0, 3}}, {V3(-1, 0, 0), {1, 2}}, {V3(0, 0, -1), {0, 1}}, {V3(0, 1, 0), {}}, {V3(0, -1, 0), {}},
    };
    for (const Case& c : cases) {
        Color expected = colorBlack;
        for (int i : c.facing)
            colorAddInPlace(expected, colorScale(s[size_t(i)].colour, s[size_t(i)].direction.dot(c.normal)));
        // The factor is the intensity of 0.5 times 2 pi. For the normal +x, red is 2 * 0.151 *
        // 0.707 * pi, about 0.67.
        colorScaleInPlace(expected, 0.5f * 2.0f * kPi);
        Color out;
        light->getColor(out, V3(), c.normal, f.ctx, false);
        EXPECT_NEAR(out.r, expected.r, 1e-5f);
        EXPECT_NEAR(out.b, expected.b, 1e-5f);
        EXPECT_NEAR(out.a, expected.a, 1e-5f);
    }
    // The operations that make it a light from everywhere.
    EXPECT_FLOAT_EQ(light->getCosine(V3(), V3(0, -1, 0)), 1.0f);
    V3 d;
    lightstest::expectVec(light->getDirection(d, V3(), V3(0.6f, 0.8f, 0)), V3(0.6f, 0.8f, 0), 0.0f, "hint");
    // Both colours start white so that black afterwards proves getColors() wrote to them.
    Color shadowed(1, 1, 1, 1), unshadowed(1, 1, 1, 1), out;
    light->getColors(V3(), V3(1, 0, 0), f.ctx, shadowed, unshadowed);
    lightstest::expectColor(shadowed, colorBlack, "shadowed");
    lightstest::expectColor(unshadowed, colorBlack, "unshadowed");
    lightstest::expectColor(light->getShadowColor(out, f.ctx), colorBlack, "shadow colour");

    settings.iblEmitDiffuse.set(false);
    // Without diffuse emission the light keeps its sublights but takes part in no pass, and a
    // direct call for its colour must give black as well.
    auto dark = pixelLight(settings, uniformProbe(8, 4), 8, 4);
    EXPECT_EQ(dark->passBits, kx::kPassNone);
    lightstest::expectColor(dark->getColor(out, V3(), V3(1, 0, 0), f.ctx, true), colorBlack, "no diffuse");
}

TEST(ImageBasedLight, JitteredDirectionsStayInsideTheirRegion) {
    kx::EnvironmentSettings settings = samples(16);
    settings.iblBandingVsNoise.set(1.0f);
    auto light = pixelLight(settings, uniformProbe(16, 8), 16, 8);
    // The jitter draws from the global generator, so a fixed seed makes the same directions come
    // up on every run.
    reseedGlobalRandom(77);
    for (size_t i = 0; i < light->getSublights().size(); ++i) {
        const Region& r = light->getSublights()[i].region;
        for (int k = 0; k < 20; ++k) {
            const V3 d = light->sublightDirection(i, true);
            EXPECT_NEAR(d.length(), 1.0f, 1e-5f);
            // Height: theta = pi - v pi, so y = cos(theta) = -cos(v pi).
            const float v = std::acos(std::clamp(-d.y, -1.0f, 1.0f)) / kPi;
            // Only the height is compared. With 8 rows, a region from row y0 to y1 spans v from y0
            // / 8 to y1 / 8, and the small margin absorbs the rounding of the arc cosine.
            EXPECT_GE(v, float(r.y0) / 8.0f - 1e-4f);
            EXPECT_LE(v, float(r.y1) / 8.0f + 1e-4f);
        }
    }
    // A zero jitter scale keeps the centre.
    settings.iblBandingVsNoise.set(0.0f);
    auto banded = pixelLight(settings, uniformProbe(16, 8), 16, 8);
    // A tolerance of zero asks for the stored centre itself, not a direction close to it.
    lightstest::expectVec(banded->sublightDirection(3, true), banded->getSublights()[3].direction, 0.0f, "banded");
}

// A render of a diffuse plane lit only by the image-based light, through the
// shader context's light loop and the lights' LightLoop.
class ImageBasedLightScene : public sctest::ShadingScene {
protected:
    // The base class sets up the services first; the light loop is then put in, so it has to
    // happen before a test builds the scene.
    void SetUp() override {
        ShadingScene::SetUp();
        services.lights = &lights;
    }

    // The scene takes ownership, so the returned pointer is for looking at the light and is valid
    // only while the scene holds it. The "*" pattern in including mode links the light to every
    // object. All tests add their probes before build().
    KDHDRLight* addProbe(const kx::EnvironmentSettings& settings, std::vector<Color> pixels, int w, int h) {
        auto light = std::make_unique<KDHDRLight>(scene.newLightId(), settings, std::move(pixels), kx::Vec2<int>(w, h));
        KDHDRLight* raw = light.get();
        scene.addLight(std::move(light), {"*"}, kx::LightManager::kLinkIncluding);
        return raw;
    }

    // A white plane at z = 0 under a wide opaque black roof at z = 1; the
    // plane's instance.
    const kx::Instance* addPlaneUnderRoof() {
        const kx::Instance* floor = addQuad("plane", 0.0f, 10.0f, &white.material, sctest::kNoSelfOcclusion);
        // With a half width of 1000 at height 1, the roof leaves open only directions less than
        // about 0.06 degrees above the horizon, as seen from the middle of the plane. No sublight
        // centre used here is that low.
        addQuad("roof", 1.0f, 1000.0f, &black.material, sctest::kNoSelfOcclusion);
        return floor;
    }

    // The services keep a pointer to this loop, and the quads pointers to the materials, so all of
    // them are members that last for the whole test.
    kx::LightLoop lights;
    sctest::TestMaterial white{Color(1, 1, 1, 1)};
    sctest::TestMaterial black{Color(0, 0, 0, 1)};
};

TEST_F(ImageBasedLightScene, WhiteEnvironmentGivesTheAlbedoOnADiffusePlane) {
    // Radiance 1 from every direction gives irradiance pi, so a Lambertian
    // plane of albedo rho shows rho; the light's colour is irradiance / pi.
    const float albedo = 0.5f;
    sctest::TestMaterial plane(Color(albedo, albedo, albedo, 1.0f));
    addQuad("plane", 0.0f, 10.0f, &plane.material, sctest::kNoSelfOcclusion);
    kx::EnvironmentSettings settings = samples(512);
    settings.iblSwapYZ.set(true); // the plane faces +z
    addProbe(settings, uniformProbe(256, 128), 256, 128);
    build();
    // Shading may jitter the sublight directions, and a fixed seed keeps the measured colours the
    // same from run to run.
    reseedGlobalRandom(5);
    // Within 3%: the rows weigh sin(y pi / H) at their lower edges, which
    // adds about 2.5 / H (2% here), and each sublight's cosine is its
    // centre's.
    for (const float x : {0.0f, 3.0f}) {
        kx::Ray ray = downRay(x, -2.0f);
        const Color c = shade(ray);
        // For white the sublight colours times their cosines add up to about 1 / (2 pi), and the
        // light's factor of 2 pi turns that into 1. The plane therefore shows its albedo of 0.5,
        // give or take 0.015.
        EXPECT_NEAR(c.r, albedo, 0.03f * albedo) << x;
        EXPECT_NEAR(c.g, albedo, 0.03f * albedo) << x;
        EXPECT_NEAR(c.b, albedo, 0.03f * albedo) << x;
    }
    // Every sublight above the plane sent one shadow ray, and all escaped.
    EXPECT_GT(raysOf(kx::RayShadow), 0u);
}

TEST_F(ImageBasedLightScene, AnOpaqueRoofShadowsTheSky) {
    const kx::Instance* floor = addPlaneUnderRoof();
    kx::EnvironmentSettings settings = samples(64);
    settings.iblSwapYZ.set(true);
    // Jitter is off so that every sublight is tested along its centre and none can slip out near
    // the horizon.
    settings.iblBandingVsNoise.set(0.0f);
    addProbe(settings, uniformProbe(32, 16), 32, 16);
    build();
    // A hit on the plane made by hand: a camera ray would meet the roof.
    sctest::HandContext at(renderContext.get(), floor, V3(0, 0, 0));
    // With shadows disabled in the context the sky would light the plane and the next check would
    // fail for an unrelated reason.
    ASSERT_TRUE(at.context.shadowsEnabled());
    EXPECT_LT(at.context.sumDirectLight(V3(0, 0, 0), V3(0, 0, 1)).luminance(), 1e-4f);
    // Darkness alone could also come from a light that is never evaluated; the rays show that the
    // sublights were tested against the roof.
    EXPECT_GT(raysOf(kx::RayShadow), 0u);
}

TEST(ImageBasedLight, SpecularSublightsCarryEachSublightIntoHighlights) {
    struct Case {
        bool emitSpecular;
        float boost;
        bool shadows;
        size_t added;
    };
    // Sublights are added only when specular emission is on and the boost is above zero. A NaN
    // boost has to count as zero, which a plain test for equality with zero would miss.
    const Case cases[] = {
        {true, 2.0f, true, 4}, {true, 0.5f, false, 4}, {false, 2.0f, true, 0}, {true, 0.0f, true, 0},
        {true, std::nanf(""), true, 0},
    };
    for (const Case& c : cases) {
        lightstest::SceneBuilder world;
        kx::EnvironmentSettings settings = samples(4);
        settings.iblEmitSpecular.set(c.emitSpecular);
        settings.iblSpecularBoost.set(c.boost);
        settings.iblShadows.set(c.shadows);
        auto owned = pixelLight(settings, uniformProbe(8, 4, Color(0.2f, 0.4f, 0.6f, 1)), 8, 4);
        KDHDRLight* parent = owned.get();
        world.scene.addLight(std::move(owned), {"*"}, kx::LightManager::kLinkIncluding);
        // The parent is in the scene first, so it is light 0 and sublight j becomes light 1 + j.
        // The loop below relies on that order, and its static_cast on no other lights being there.
        parent->addSpecularSubLights(world.scene);
        const auto& lights = world.manager().getLights();
        ASSERT_EQ(lights.size(), 1 + c.added);
        lightstest::ShadingFixture f;
        for (size_t j = 0; j < c.added; ++j) {
            const auto& sub = static_cast<const kx::KDSpecularSubLight&>(kx::asLightSource(*lights[1 + j]));
            const kx::IBLSublight& s = parent->getSublights()[j];
            EXPECT_EQ(sub.name, "SpecularSublight");
            EXPECT_EQ(sub.sublightIndex, int32_t(j));
            // The sublights take their shadow bit from the parent's setting, and carry no diffuse
            // bit because the parent handles that pass itself.
            EXPECT_EQ(sub.passBits, c.shadows ? (kx::kPassSpecular | kx::kPassShadow) : kx::kPassSpecular);
            Color out;
            // The colour is the stored one times the boost, without the factor of 2 pi or the
            // cosine that the parent applies. With a boost of 0.5, each channel is half the
            // sublight's.
            lightstest::expectColor(sub.getColor(out, V3(), V3(0, 1, 0), f.ctx, true), colorScale(s.colour, c.boost));
            // The cosine is 0 even for a normal pointing straight at the sublight, so nothing
            // weighted by it gets any light from here; highlights have to use the colour and
            // direction.
            EXPECT_FLOAT_EQ(sub.getCosine(V3(), s.direction), 0.0f);
            V3 d;
            lightstest::expectVec(sub.getDirection(d, V3(), V3(0, 1, 0)), s.direction, 0.0f, "direction");
            lightstest::expectVec(sub.getMainDirection(d, V3()), s.direction, 0.0f, "main direction");
            lightstest::expectColor(sub.getShadowColor(out, f.ctx), colorBlack);
        }
    }
}

// Two probes hang over the same roof, one with shadows and one without, so the result can differ
// only through the pass bits of their sublights.
TEST_F(ImageBasedLightScene, SpecularSublightsAreShadowedOnlyWithTheirShadowBit) {
    const kx::Instance* floor = addPlaneUnderRoof();
    kx::EnvironmentSettings settings = samples(2);
    settings.iblSwapYZ.set(true);
    settings.iblEmitSpecular.set(true);
    settings.iblBandingVsNoise.set(0.0f);
    KDHDRLight* shadowing = addProbe(settings, uniformProbe(4, 8), 4, 8);
    shadowing->addSpecularSubLights(scene);
    // The first light was built before this change and must keep its shadow bit; the counts at the
    // end would show it if the light followed later edits.
    settings.iblShadows.set(false);
    KDHDRLight* open = addProbe(settings, uniformProbe(4, 8), 4, 8);
    open->addSpecularSubLights(scene);
    build();
    const auto& lights = scene.getLightManager()->getLights();
    ASSERT_EQ(lights.size(), 6u); // two probes, each with two sublights
    // The sublight of the upper rows lies above the plane, behind the roof.
    int shadowed = 0, unshadowed = 0;
    sctest::HandContext at(renderContext.get(), floor, V3(0, 0, 0));
    ASSERT_TRUE(at.context.shadowsEnabled());
    for (const kx::LightSourceBase* base : lights) {
        const kx::LightSource& light = kx::asLightSource(*base);
        V3 d;
        // The upper sublight of each probe has z of about 0.83 and the lower about -0.56, so 0.5
        // picks exactly one per probe. The parents are skipped by name.
        if (light.name != "SpecularSublight" || light.getMainDirection(d, V3()).z < 0.5f) continue;
        Color shadow;
        // Shadow here means the light that gets through: black when the roof blocks it, white when
        // nothing does or when no shadow is looked up.
        light.getShadow(shadow, V3(0, 0, 0), at.context, 1.0f);
        if (kx::passMaskTest(light.passBits, kx::kPassShadow)) {
            ++shadowed;
            EXPECT_LT(shadow.luminance(), 1e-6f);
        } else {
            ++unshadowed;
            lightstest::expectColor(shadow, colorWhite, "no shadow bit");
        }
    }
    // Without these counts the test would pass even if the filter above skipped every light.
    EXPECT_EQ(shadowed, 1);
    EXPECT_EQ(unshadowed, 1);
}

} // namespace
