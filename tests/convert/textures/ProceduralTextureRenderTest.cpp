// Procedural textures rendered by vexa-host through the plug-in's batch
// render command under one white light from straight above: the host's room
// from topCam with the floor's lambert coloured by a ramp, a fractal, a noise
// or a solid texture, and a checkered ground seen at a grazing angle.
#include "RoomRender.h"

#include "convert/textures/RandomTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

// The value noise over the current random table, written out from its
// definition: per axis the fraction times 32 in single precision, lattice
// samples i - 1, i, i + 1 (mod 32) combined by the unnormalised quadratic
// B-spline along x, then y, then z, times 0.125.
float latticeNoise(double x, double y, double z) {
    const float* table = kx::currentRandomTable();
    const double c[3] = {x, y, z};
    int cell[3];
    float t[3];
    for (int a = 0; a < 3; ++a) {
        const float e = static_cast<float>((c[a] - std::floor(c[a])) * 32.0);
        cell[a] = static_cast<int>(e);
        t[a] = e - static_cast<float>(cell[a]);
    }
    const auto spline = [](float p0, float p1, float p2, float f) {
        return ((p0 - 2 * p1 + p2) * f - 2 * (p0 - p1)) * f + p0 + p1;
    };
    const auto at = [&](int i, int j, int k) {
        const auto wrap = [](int n) { return ((n % 32) + 32) % 32; };
        return table[wrap(k) * 1024 + wrap(j) * 32 + wrap(i)];
    };
    float layers[3];
    for (int dz = -1; dz <= 1; ++dz) {
        float rows[3];
        for (int dy = -1; dy <= 1; ++dy) {
            const int j = cell[1] + dy, k = cell[2] + dz;
            rows[dy + 1] = spline(at(cell[0] - 1, j, k), at(cell[0], j, k), at(cell[0] + 1, j, k), t[0]);
        }
        layers[dz + 1] = spline(rows[0], rows[1], rows[2], t[1]);
    }
    return spline(layers[0], layers[1], layers[2], t[2]) * 0.125f;
}

class FloorTexture : public roomrender::RoomRenderTest {
protected:
    // The beauty pass with the floor's colour from `texture`.outColor, made
    // by `vel`, on `threads` threads.
    testsupport::ExrImage render(const std::string& name, const std::string& vel, const std::string& texture,
                                 int threads) {
        return RoomRenderTest::render(name,
                                      std::string(roomrender::kFloorUnderTheSun) +
                                          "setAttr floorMat.transparency 0 0 0;\n" + vel + "\nconnectAttr " +
                                          texture + ".outColor floorMat.color;\n",
                                      hosttest::topCameraFrame(view.size), threads);
    }
    const roomrender::TopView view{120};
};

TEST_F(FloorTexture, AVRampColoursTheLitFloorByV) {
    // Red at v = 0 to blue at v = 1, linear; the lambert's diffuse is 0.8.
    const auto image = render("ramp",
                              "createNode ramp -n floorRamp;\nsetAttr floorRamp.type 0;\n"
                              "setAttr floorRamp.interpolation 1;\n"
                              "setAttr floorRamp.colorEntryList[0].position 0;\n"
                              "setAttr floorRamp.colorEntryList[0].color 1 0 0;\n"
                              "setAttr floorRamp.colorEntryList[1].position 1;\n"
                              "setAttr floorRamp.colorEntryList[1].color 0 0 1;",
                              "floorRamp", 1);
    ASSERT_FALSE(image.pixels.empty());
    for (const float z : {4.0f, 0.5f, -3.0f}) {
        const int j = view.row(z);
        const float v = (5.0f - view.worldZ(j)) / 10.0f;
        const kx::Color& floor = image.at(view.column(4.0f), j);
        EXPECT_NEAR(floor.r, (1.0f - v) * 0.8f, 2e-3f) << z;
        EXPECT_NEAR(floor.g, 0.0f, 2e-3f) << z;
        EXPECT_NEAR(floor.b, v * 0.8f, 2e-3f) << z;
    }
}

TEST_F(FloorTexture, AFractalFloorRendersTheSamePixelsOnOneAndFourThreads) {
    const std::string fractal = "createNode fractal -n floorFractal;\nsetAttr floorFractal.amplitude 0.8;";
    const auto one = render("one", fractal, "floorFractal", 1);
    const auto four = render("four", fractal, "floorFractal", 4);
    ASSERT_FALSE(one.pixels.empty());
    ASSERT_EQ(one.pixels.size(), four.pixels.size());
    bool varies = false;
    for (size_t i = 0; i < one.pixels.size(); ++i) {
        const kx::Color& a = one.pixels[i];
        const kx::Color& b = four.pixels[i];
        ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << "pixel " << i;
    }
    for (const float z : {3.0f, -2.0f})
        varies |= one.at(view.column(4.0f), view.row(z)).r != one.at(view.column(4.0f), view.row(0.0f)).r;
    EXPECT_TRUE(varies);
}

// The two-number inputs reach the textures: each texture's value at floor
// points (x, 0, z), worked out from its formula with the settings that
// leave no noise in it, or none that the test cannot compute.
TEST_F(FloorTexture, TwoNumberInputsShapeTheTexturesTheyFeed) {
    // Solid fractal, depth (1, 1): one whole octave and a second of weight
    // 1 - 1 = 0; bias 1 bends every octave to +-1 and inflection makes that
    // 2 |+-1| - 1 = 1, so S = amplitude 0.5 and u = (0.5 + 1) * 0.5 = 0.75
    // everywhere (with depth (0, 0) the one octave has weight 0: u = 0.5).
    const auto fractal = render("solidFractal",
                                "createNode solidFractal -n sf;\nsetAttr sf.depth 1 1;\nsetAttr sf.bias 1;\n"
                                "setAttr sf.inflection 1;\nsetAttr sf.amplitude 0.5;",
                                "sf", 1);
    ASSERT_FALSE(fractal.pixels.empty()) << lastRun.output;
    for (const float x : {-3.0f, 0.3f, 2.5f})
        for (const float z : {-4.0f, 1.1f})
            EXPECT_NEAR(fractal.at(view.column(x), view.row(z)).r, 0.8f * 0.75f, 2e-3f) << x << ", " << z;

    // Marble, depth (1, 1): S = noise(x/32 + 0.5, 0.5, z/32 + 0.5) (ripples
    // 1, offsets 0.5, one whole octave); Y = 0 + (1 - 0.707^2) * 1.5 * S;
    // t = the triangle wave of Y; the vein colour below veinWidth 0.1, else
    // vein * y + filler * (1 - y) with y = exp(-(t - 0.1) / 0.5) * (1 - 0.5).
    const auto marble = render("marble", "createNode marble -n mb;\nsetAttr mb.depth 1 1;", "mb", 1);
    ASSERT_FALSE(marble.pixels.empty()) << lastRun.output;
    const float vein[3] = {0.298f, 0.392f, 0.306f}, filler[3] = {0.8f, 0.8f, 0.8f};
    for (const float x : {-4.1f, -1.3f, 0.9f, 3.7f}) {
        for (const float z : {-2.9f, 0.5f, 4.3f}) {
            const int i = view.column(x), j = view.row(z);
            const float px = view.worldX(i), pz = view.worldZ(j);
            const float s = latticeNoise(px / 32.0 + 0.5, 0.5, pz / 32.0 + 0.5);
            const float y = (1.0f - 0.707f * 0.707f) * 1.5f * s;
            float t = y - std::floor(y);
            if (t >= 0.5f) t = 1.0f - t;
            t *= 2.0f;
            const double w = t < 0.1f ? 1.0 : std::exp(-(t - 0.1) / 0.5) * 0.5;
            const kx::Color& c = marble.at(i, j);
            const float got[3] = {c.r, c.g, c.b};
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(got[k], 0.8 * (vein[k] * w + filler[k] * (1.0 - w)), 3e-3) << x << ", " << z << " t " << t;
        }
    }

    // Wood, centre (0.25, 0.75), no ripple, no grain, no footprint (filter
    // 0), randomness 0 and the youngest age: every ring is 512 * 0.05 = 25.6
    // positions wide, ring j ends at 0.001 + 25.6 j. At a floor point the
    // ring position is r = 512 |(frac x, 0) - centre|; position i = trunc r
    // lies in the first ring j with i <= trunc(end j), at
    // t = (i - end j-1) / 25.6, and shows filler + (vein - filler) exp(-t / 0.25)
    // with vein black and filler white.
    const auto wood = render("wood",
                             "createNode wood -n wd;\nsetAttr wd.center 0.25 0.75;\nsetAttr wd.amplitudeX 0;\n"
                             "setAttr wd.amplitudeY 0;\nsetAttr wd.grainContrast 0;\nsetAttr wd.randomness 0;\n"
                             "setAttr wd.age 0;\nsetAttr wd.filter 0;\nsetAttr wd.veinColor 0 0 0;\n"
                             "setAttr wd.fillerColor 1 1 1;",
                             "wd", 1);
    ASSERT_FALSE(wood.pixels.empty()) << lastRun.output;
    std::set<float> woodValues;
    for (const float x : {-4.5f, -2.2f, 0.1f, 1.7f, 3.3f}) {
        const int i = view.column(x), j = view.row(0.3f);
        const double fx = view.worldX(i) - std::floor(view.worldX(i));
        const double r = 512.0 * std::sqrt((fx - 0.25) * (fx - 0.25) + 0.75 * 0.75);
        const int position = static_cast<int>(r);
        double end = 0.001;
        int ring = 0;
        while (position > static_cast<int>(end)) end += 25.6, ++ring;
        const double t = (position - (end - 25.6)) / 25.6;
        const double expected = 0.8 * (1.0 - std::exp(-t / 0.25));
        EXPECT_NEAR(wood.at(i, j).r, expected, 2e-3) << x << " ring " << ring << " r " << r;
        woodValues.insert(wood.at(i, j).r);
    }
    EXPECT_GT(woodValues.size(), 1u);

    // Noise, implode 1 around implodeCenter (0.25, 0.75), the floor point
    // (x, z) = (-2.5, -2.5): every (u, v) moves to the centre plus the unit
    // vector towards it, so points on one ray from the centre show one
    // value, and points on other rays others.
    const auto noise = render("noise",
                              "createNode noise -n nz;\nsetAttr nz.implode 1;\nsetAttr nz.implodeCenter 0.25 0.75;",
                              "nz", 1);
    ASSERT_FALSE(noise.pixels.empty()) << lastRun.output;
    // Pixels k steps from the centre's pixel along +u (growing x), -v
    // (growing z, lower rows) and the diagonal between them.
    const int ic = view.column(-2.5f), jc = view.row(-2.5f);
    ASSERT_NEAR(view.worldX(ic), -2.5f, 1e-5f);
    ASSERT_NEAR(view.worldZ(jc), -2.5f, 1e-5f);
    const auto at = [&](int di, int dj) { return noise.at(ic + di, jc - dj).r; };
    const float east = at(3, 0), south = at(0, 3), diagonal = at(3, 3);
    for (const int k : {7, 15, 26}) {
        EXPECT_NEAR(at(k, 0), east, 1e-4f) << k;
        EXPECT_NEAR(at(0, k), south, 1e-4f) << k;
        EXPECT_NEAR(at(k, k), diagonal, 1e-4f) << k;
    }
    EXPECT_GT(std::fabs(east - south) + std::fabs(east - diagonal), 0.01f);
}

// Left at their defaults, the solid textures follow the footprint's octaves
// of noise: their floors are not one colour.
TEST_F(FloorTexture, DefaultSolidTexturesAreNotFlat) {
    for (const char* type : {"solidFractal", "marble", "cloud"}) {
        const auto image = render(type, std::string("createNode ") + type + " -n solid;", "solid", 1);
        ASSERT_FALSE(image.pixels.empty()) << lastRun.output;
        std::set<float> values;
        for (const float x : {-4.1f, -1.3f, 0.9f, 3.7f})
            for (const float z : {-2.9f, 0.5f, 4.3f}) values.insert(image.at(view.column(x), view.row(z)).g);
        EXPECT_GT(values.size(), 1u) << type;
    }
}

using GrazingChecker = roomrender::RoomRenderTest;

TEST_F(GrazingChecker, NearRowsAreCrispAndFarRowsSettleOnTheMean) {
    // A ground 400 units square of unit squares, white and black, seen from
    // one unit above it, looking 5 degrees down; the ground ends at 200
    // units, where a pixel's footprint spans many squares.
    constexpr int kWidth = 160, kHeight = 120;
    const testsupport::ExrImage image =
        render("graze",
               std::string(roomrender::kFloorUnderTheSun) +
                   "createNode transform -n low;\nsetAttr low.translate 0 1 0;\nsetAttr low.rotate -5 0 0;\n"
                   "createNode camera -n lowShape -p low;\n"
                   "delete floor;\npolyPlane -w 400 -h 400 -n ground;\n"
                   "createNode place2dTexture -n groundPlace;\nsetAttr groundPlace.repeatUV 200 200;\n"
                   "createNode checker -n squares;\nsetAttr squares.color1 1 1 1;\nsetAttr squares.color2 0 0 0;\n"
                   "connectAttr groundPlace.outUV squares.uvCoord;\n"
                   "connectAttr groundPlace.outUvFilterSize squares.uvFilterSize;\n"
                   "createNode lambert -n groundMat;\nconnectAttr squares.outColor groundMat.color;\n"
                   "sets -renderable true -noSurfaceShader true -empty -name groundSG;\n"
                   "connectAttr groundMat.outColor groundSG.surfaceShader;\nsets -fe groundSG groundShape;\n",
               hosttest::cameraFrame(kWidth, kHeight, "lowShape"));
    ASSERT_EQ(image.width, kWidth) << lastRun.output;
    // The lambert's diffuse of 0.8 under the light of intensity 1.
    constexpr float kLit = 0.8f;

    // The near rows, at the image's bottom, show both colours, crisp but
    // for the few pixels over an edge.
    int lit = 0, dark = 0;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < kWidth; ++i) {
            const float r = image.at(i, j).r;
            lit += std::fabs(r - kLit) < 0.01f;
            dark += std::fabs(r) < 0.01f;
        }
    }
    EXPECT_GT(lit + dark, 4 * kWidth * 3 / 4);
    EXPECT_GT(lit, kWidth);
    EXPECT_GT(dark, kWidth);

    // The far rows: the last four rows of ground, beyond some 40 units, where
    // a pixel spans two or more checker tiles along the view (the rows
    // above show nothing, alpha 0).
    int edge = kHeight - 1;
    while (edge > 0 && image.at(kWidth / 2, edge).a < 0.5f) --edge;
    ASSERT_GT(edge, 20) << "no horizon found";
    std::vector<float> far;
    for (int j = edge - 3; j <= edge; ++j) {
        for (int i = 0; i < kWidth; ++i) {
            far.push_back(image.at(i, j).r);
            EXPECT_NEAR(far.back(), 0.5f * kLit, 0.05f) << i << ", " << j;
        }
    }
    double mean = 0;
    for (const float r : far) mean += r;
    mean /= static_cast<double>(far.size());
    double variance = 0;
    for (const float r : far) variance += (r - mean) * (r - mean);
    variance /= static_cast<double>(far.size());
    EXPECT_NEAR(mean, 0.5 * kLit, 0.01);
    // Point-sampled squares would vary by about 0.16 (0 or 0.8 each).
    EXPECT_LT(variance, 1e-3);
}

} // namespace
