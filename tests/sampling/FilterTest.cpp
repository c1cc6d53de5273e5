/*
 * Checks the sample filters that createSampleFilter builds from AASettings: which of three shapes
 * a filter setting leads to, what each shape weighs at chosen offsets, how unusable sizes are
 * replaced and how visitFilter passes on the concrete class. makeSampleFilter fills a fresh
 * settings object per call, so one case can't leak its setting into the next. The weight test
 * builds the classes directly and so does not depend on that choice.
 */
#include "sampling/Filter.h"

#include "config/AASettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <type_traits>

namespace {

// The type is a plain int so that a value outside the filter constants, such as 99, can be passed
// too. The unique_ptr takes over the raw pointer that createSampleFilter returns.
std::unique_ptr<kx::Filter> makeSampleFilter(int type, float width, float height) {
    kx::AASettings settings;
    settings.filter.set(type);
    settings.filterSize.set(kx::Vec2<float>(width, height));
    return std::unique_ptr<kx::Filter>(kx::createSampleFilter(settings));
}

TEST(SampleFilter, FilterSettingChoosesBoxTriangleOrGauss) {
    struct Case {
        int type;
        const char* name;
        kx::FilterShape shape;
    };
    const Case cases[] = {
        {kx::FilterBox, "Box", kx::FilterShape::Box},
        {kx::FilterTriangle, "Triangle", kx::FilterShape::Triangle},
        {kx::FilterCubic, "Gauss", kx::FilterShape::Gauss},
        {kx::FilterGauss, "Gauss", kx::FilterShape::Gauss},
        {kx::FilterCatmullRom, "Gauss", kx::FilterShape::Gauss},
        {kx::FilterLanczos, "Gauss", kx::FilterShape::Gauss},
        {kx::FilterMitchell, "Gauss", kx::FilterShape::Gauss},
        {kx::FilterDovra, "Gauss", kx::FilterShape::Gauss},
        {99, "Gauss", kx::FilterShape::Gauss},
    };
    for (const Case& c : cases) {
        auto f = makeSampleFilter(c.type, 1.5f, 2.5f);
        EXPECT_EQ(f->name, c.name) << c.type;
        EXPECT_EQ(f->shape, c.shape) << c.type;
        // Width and height differ, so a swap of the two would show.
        EXPECT_FLOAT_EQ(f->width, 1.5f);
        EXPECT_FLOAT_EQ(f->height, 2.5f);
    }
}

TEST(SampleFilter, WeightsOfTheThreeShapes) {
    const kx::BoxFilter box(1, 1);
    EXPECT_FLOAT_EQ(box.weight(0, 0), 1);
    // The box has no cut-off: (7, -3) lies far outside its 1 x 1 size and still weighs 1.
    EXPECT_FLOAT_EQ(box.weight(7, -3), 1);

    const kx::TriangleFilter triangle(2, 4);
    EXPECT_FLOAT_EQ(triangle.weight(0, 0), 1);
    EXPECT_FLOAT_EQ(triangle.weight(0.5f, 0), 0.5f);
    // The half sizes are 1 and 2, and the falls along x and y multiply: (1 - 0.5 / 1) * (1 - 1 /
    // 2) = 0.25.
    EXPECT_FLOAT_EQ(triangle.weight(0.5f, -1), 0.25f);
    EXPECT_FLOAT_EQ(triangle.weight(1, 0), 0);
    EXPECT_FLOAT_EQ(triangle.weight(-1, 0), 0);
    EXPECT_LT(triangle.weight(1.5f, 0), 0); // not clamped beyond the half width

    const kx::GaussFilter gauss(2, 1);
    EXPECT_FLOAT_EQ(gauss.weight(0, 0), 1);
    // The exponent is -2 times the squared offset in half sizes. Here x = 1 is one half width,
    // below y = 0.5 is one half height, and both together add up to -4.
    EXPECT_NEAR(gauss.weight(1, 0), std::exp(-2.0f), 1e-7);
    EXPECT_NEAR(gauss.weight(0, 0.5f), std::exp(-2.0f), 1e-7);
    EXPECT_NEAR(gauss.weight(-1, 0.5f), std::exp(-4.0f), 1e-7);
}

// A size of 0 would make the triangle and Gauss weights 0 / 0.
TEST(SampleFilter, NonPositiveSizesAreReportedAndTakenAsOne) {
    // NaN fails every ordered comparison and infinity is positive, so a test for size <= 0 alone
    // would let both through.
    for (float bad : {0.0f, -2.0f, NAN, INFINITY}) {
        testing::internal::CaptureStdout();
        auto f = makeSampleFilter(kx::FilterGauss, bad, 3);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("[WARNING]  filterSize x"), std::string::npos) << out;
        EXPECT_FLOAT_EQ(f->width, 1);
        // The sizes are judged one by one: the good height stays 3 although the width was
        // replaced.
        EXPECT_FLOAT_EQ(f->height, 3);
        EXPECT_TRUE(std::isfinite(f->weight(0, 0)));
        EXPECT_FLOAT_EQ(f->weight(0, 0), 1);
    }
}

TEST(SampleFilter, VisitFilterHandsOutTheConcreteClass) {
    auto triangle = makeSampleFilter(kx::FilterTriangle, 2, 2);
    const float w = kx::visitFilter(*triangle, [](const auto& f) { return f.weight(0.5f, 0.0f); });
    EXPECT_FLOAT_EQ(w, 0.5f);
    const bool sawTriangle = kx::visitFilter(*triangle, [](const auto& f) {
        // decltype(f) is a const reference here; without decay_t the comparison would be false for
        // every class.
        return std::is_same_v<std::decay_t<decltype(f)>, kx::TriangleFilter>;
    });
    EXPECT_TRUE(sawTriangle);
}

} // namespace
