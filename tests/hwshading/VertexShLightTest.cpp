// Per-vertex spherical-harmonic light: coefficient layouts from point-cloud
// files written here, the light against a CPU evaluation, and samples that
// must not write out of place.
#include "hwshading/VertexShLight.h"

#include "HwTextureTestFiles.h"

#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"
#include "pointcloud/PointSample.h"
#include "shading/SphericalHarmonics.h"
#include "support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using kx::ShLayout;
using kx::ShLight;

struct Sample {
    int index;
    std::vector<float> values;
};

// A float-array file of `length` floats per sample.
void writeFloatCloud(const std::string& path, uint32_t length, const std::vector<Sample>& samples) {
    kx::FloatArrayPointCloud cloud(length);
    for (const Sample& s : samples) {
        std::vector<float> v = s.values;
        v.resize(length, 0.0f);
        ASSERT_TRUE(cloud.addPoint(kx::Vec3<float>(0, 0, 0), s.index, kx::Vec3<float>(0, 0, 1), v.data()));
    }
    ASSERT_TRUE(kx::writePointCloudFile(path, cloud));
}

// An RGB-array file: the red, green and blue arrays of each sample are its
// values times 1, 2 and 3.
void writeRgbCloud(const std::string& path, uint32_t length, const std::vector<Sample>& samples) {
    kx::RGBArrayPointCloud cloud(length);
    for (const Sample& s : samples) {
        auto* p = static_cast<kx::RGBArrayPointSample*>(cloud.getSampleFactory().createSample());
        ASSERT_NE(p, nullptr);
        p->position = kx::Vec3<float>(0, 0, 0);
        p->normal = kx::Vec3<float>(0, 0, 1);
        p->index = s.index;
        p->size = int32_t(length);
        for (uint32_t k = 0; k < length; ++k) {
            const float v = k < s.values.size() ? s.values[k] : 0.0f;
            p->rvalues[k] = v, p->gvalues[k] = 2 * v, p->bvalues[k] = 3 * v;
        }
        cloud.insert(p);
    }
    ASSERT_TRUE(kx::writePointCloudFile(path, cloud));
}

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The offset of the 32-byte variable name field holding exactly `name`.
size_t nameField(const std::vector<uint8_t>& bytes, const char* name) {
    const size_t n = std::strlen(name);
    for (size_t i = 0; i + 32 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], name, n + 1) == 0) return i;
    return std::string::npos;
}

std::vector<float> ramp(size_t n, float start = 0.1f) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = start + 0.05f * float(i);
    return v;
}

// Value counts to blocks and bands, and the cloud each file gives.
TEST(VertexShLightTest, LayoutsFromPointCloudFiles) {
    hwtest::Folder folder;
    struct Case {
        const char* what;
        bool rgb;
        uint32_t length;
        ShLayout layout;
    };
    const Case cases[] = {
        {"16 floats: one block of 4 bands", false, 16, {4, 16, 1}},
        {"48 floats: three blocks of 4 bands", false, 48, {4, 16, 3}},
        {"64 floats: one block of 8 bands before four of 4", false, 64, {8, 64, 1}},
        {"12 floats: three blocks of 2 bands", false, 12, {2, 4, 3}},
        {"27 floats: three blocks of 3 bands", false, 27, {3, 9, 3}},
        {"20 floats: no layout", false, 20, {0, 0, 0}},
        {"RGB 9 floats: 3 bands", true, 9, {3, 9, 3}},
        {"RGB 10 floats: 3 bands, the tenth unused", true, 10, {3, 9, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.file("cloud.pc");
        if (c.rgb)
            writeRgbCloud(path, c.length, {{0, ramp(c.length)}, {1, ramp(c.length)}});
        else
            writeFloatCloud(path, c.length, {{0, ramp(c.length)}, {1, ramp(c.length)}});
        ShLayout layout;
        const std::unique_ptr<kx::PointCloud> cloud = kx::loadShCloud(path, layout);
        ASSERT_NE(cloud, nullptr);
        EXPECT_EQ(cloud->getSampleCount(), 2u);
        EXPECT_EQ(cloud->getSampleFactory().getTypeId(), c.rgb ? 8 : 7);
        EXPECT_EQ(layout.bands, c.layout.bands);
        EXPECT_EQ(layout.coefficients, c.layout.coefficients);
        EXPECT_EQ(layout.channels, c.layout.channels);
        std::vector<float> light;
        EXPECT_EQ(kx::evaluateVertexLight(*cloud, layout, {}, light), c.layout.coefficients > 0);
    }
}

// A header without "values" reads 4 floats (one block of 2 bands); a name
// filling all 32 bytes is not "values"; a count of 0 or below gives no
// cloud; a missing file or another sample type none either.
TEST(VertexShLightTest, HeaderVariablesAndRefusedFiles) {
    hwtest::Folder folder;
    const std::string path = folder.file("sh.pc");
    writeFloatCloud(path, 16, {{0, ramp(16)}});
    const std::vector<uint8_t> original = readAll(path);
    const size_t at = nameField(original, "values");
    ASSERT_NE(at, std::string::npos);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool cloud;
        int bands;
    };
    std::vector<Case> cases;
    cases.push_back({"as written", original, true, 4});
    std::vector<uint8_t> renamed = original;
    renamed[at + 5] = 'x'; // "valuex"
    cases.push_back({"no values variable", renamed, true, 2});
    std::vector<uint8_t> full = original;
    std::memset(&full[at + 6], 'z', 26); // "values" and 26 more, no terminator
    cases.push_back({"32-byte name", full, true, 2});
    for (const int32_t count : {0, -16}) {
        std::vector<uint8_t> counted = original;
        std::memcpy(&counted[at + 36], &count, 4);
        cases.push_back({"count not positive", counted, false, 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hwtest::writeBytes(path, c.bytes);
        ShLayout layout;
        const std::unique_ptr<kx::PointCloud> cloud = kx::loadShCloud(path, layout);
        EXPECT_EQ(cloud != nullptr, c.cloud);
        EXPECT_EQ(layout.bands, c.bands);
    }

    ShLayout layout;
    const std::string printed =
        testsupport::captureOutput([&] { EXPECT_EQ(kx::loadShCloud(folder.file("none.pc"), layout), nullptr); });
    EXPECT_NE(printed.find("Could not open file"), std::string::npos) << printed;
    kx::DoughPointCloud dough;
    ASSERT_TRUE(kx::writePointCloudFile(folder.file("dough.pc"), dough));
    EXPECT_EQ(kx::loadShCloud(folder.file("dough.pc"), layout), nullptr);
}

// The basis of each light times its colour against each sample's blocks,
// in the coefficients' own order, for one block, three blocks and RGB.
TEST(VertexShLightTest, LightEqualsTheBasisTimesTheCoefficients) {
    hwtest::Folder folder;
    const std::vector<ShLight> lights = {
        {kx::Vec3<float>(0, 0, 1), {1.0f, 0.5f, 0.25f}},
        {kx::Vec3<float>(0.6f, 0.0f, 0.8f), {0.2f, 0.3f, 0.4f}},
    };
    struct Case {
        const char* what;
        bool rgb;
        uint32_t length;
    };
    for (const Case& c : {Case{"one block", false, 9}, Case{"three blocks", false, 27}, Case{"RGB", true, 9}}) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.file("sh.pc");
        const std::vector<Sample> samples = {{1, ramp(c.length, 0.3f)}, {0, ramp(c.length, -0.2f)}};
        if (c.rgb)
            writeRgbCloud(path, c.length, samples);
        else
            writeFloatCloud(path, c.length, samples);
        ShLayout layout;
        const std::unique_ptr<kx::PointCloud> cloud = kx::loadShCloud(path, layout);
        ASSERT_NE(cloud, nullptr);
        std::vector<float> light;
        ASSERT_TRUE(kx::evaluateVertexLight(*cloud, layout, lights, light));
        ASSERT_EQ(light.size(), 6u);
        for (const Sample& s : samples) {
            for (int channel = 0; channel < 3; ++channel) {
                double expected = 0;
                for (const ShLight& l : lights) {
                    std::vector<float> basis;
                    ASSERT_TRUE(kx::evalSHBasisDirection(basis, l.direction, 3, true));
                    for (size_t k = 0; k < 9; ++k) {
                        const size_t block = c.rgb || layout.channels == 1 ? 0 : size_t(channel);
                        const double coefficient =
                            double(s.values[block * 9 + k]) * (c.rgb ? double(channel + 1) : 1.0);
                        expected += double(basis[k]) * l.color[channel] * coefficient;
                    }
                }
                EXPECT_NEAR(light[size_t(3 * s.index + channel)], expected, 1e-5) << s.index << " " << channel;
            }
        }
    }
}

// Samples whose index lies outside the cloud, or that are shorter than the
// three blocks they are read as, write nothing; what no sample names keeps
// its earlier value.
TEST(VertexShLightTest, OutOfRangeIndicesAndShortSamplesAreSkipped) {
    hwtest::Folder folder;
    const std::string path = folder.file("sh.pc");
    // Three samples of 27 floats; then the file's second record claims 9.
    writeFloatCloud(path, 27, {{0, ramp(27)}, {-1, ramp(27)}, {7, ramp(27)}});
    ShLayout layout;
    std::unique_ptr<kx::PointCloud> cloud = kx::loadShCloud(path, layout);
    ASSERT_NE(cloud, nullptr);
    const std::vector<ShLight> lights = {{kx::Vec3<float>(0, 0, 1), {1, 1, 1}}};
    std::vector<float> light(9, 42.0f);
    ASSERT_TRUE(kx::evaluateVertexLight(*cloud, layout, lights, light));
    ASSERT_EQ(light.size(), 9u);
    EXPECT_NE(light[0], 42.0f);
    for (size_t i = 3; i < 9; ++i) EXPECT_EQ(light[i], 42.0f) << i;

    // A short sample, as a reader gives one whose record held only 9 of
    // the 27 floats.
    cloud = std::make_unique<kx::FloatArrayPointCloud>(27);
    const std::vector<float> values = ramp(27);
    for (int index : {0, 1})
        ASSERT_TRUE(static_cast<kx::FloatArrayPointCloud&>(*cloud).addPoint(kx::Vec3<float>(0, 0, 0), index,
                                                                             kx::Vec3<float>(0, 0, 1), values.data()));
    static_cast<kx::FloatArrayPointSample*>(cloud->getSamples()[1])->size = 9;
    light.assign(6, 42.0f);
    ASSERT_TRUE(kx::evaluateVertexLight(*cloud, layout, lights, light));
    EXPECT_NE(light[0], 42.0f);
    EXPECT_EQ(light[3], 42.0f);
    EXPECT_EQ(light[4], 42.0f);
    EXPECT_EQ(light[5], 42.0f);
}

} // namespace
