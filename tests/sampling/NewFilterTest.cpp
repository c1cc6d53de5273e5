/*
 * Checks the pixel filters that createPixelFilter makes from the settings: the class chosen, the
 * weights along one axis, the tables with one weight per triangle for each subdivision level, and
 * the kernels. The table of a narrow filter covers one pixel block, that of a wide one 3 x 3
 * blocks, with triangleCount(level) entries in each block. triangleOf, area and clipPolygon
 * rebuild the triangle layout by plain geometry, so the tables are held against a separate
 * calculation. WideLevelTables repeats the same rules for several filters and sizes.
 */
#include "sampling/NewFilter.h"

#include "config/AASettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// Creates a filter from settings that differ from the defaults in type and size alone. The
// unique_ptr takes over the raw pointer that the factory returns.
std::unique_ptr<kx::NewFilter> makeFilter(kx::FilterType type, float width, float height) {
    kx::AASettings settings;
    settings.filter.set(type);
    settings.filterSize.set(kx::Vec2<float>(width, height));
    return std::unique_ptr<kx::NewFilter>(kx::createPixelFilter(settings));
}

TEST(CreatePixelFilter, NarrowFiltersAreBoxesAndWideOnesFollowTheSetting) {
    struct Case {
        kx::FilterType type;
        float width, height;
        // A reference, since type_info can't be copied. The objects that typeid yields last until
        // the program ends, so it stays valid.
        const std::type_info& expected;
        bool wide;
    };
    // One side above 1 is enough to be wide: 2 x 1 and 1 x 1.5 follow the setting, 0.5 x 1 does
    // not. The unknown type 42 becomes a box but still counts as wide.
    const Case cases[] = {
        {kx::FilterGauss, 1, 1, typeid(kx::NewBoxFilterr), false},
        {kx::FilterMitchell, 0.5f, 1, typeid(kx::NewBoxFilterr), false},
        {kx::FilterBox, 2, 2, typeid(kx::NewBoxFilterr), true},
        {kx::FilterTriangle, 2, 1, typeid(kx::NewTriFilterr), true},
        {kx::FilterCubic, 1, 1.5f, typeid(kx::NewCubicFilterr), true},
        {kx::FilterGauss, 3, 3, typeid(kx::NewGaussFilterr), true},
        {kx::FilterCatmullRom, 2, 2, typeid(kx::NewCatromFilterr), true},
        {kx::FilterLanczos, 2, 2, typeid(kx::NewLanczosFilterr), true},
        {kx::FilterMitchell, 2, 2, typeid(kx::NewMitchellFilterr), true},
        {kx::FilterDovra, 2, 2, typeid(kx::NewDovraFilterr), true},
        {static_cast<kx::FilterType>(42), 2, 2, typeid(kx::NewBoxFilterr), true},
    };
    for (const Case& c : cases) {
        auto filter = makeFilter(c.type, c.width, c.height);
        // Through a reference to a polymorphic class, typeid gives the class of the object itself;
        // the pointer would only give its own static type.
        const kx::NewFilter& f = *filter;
        EXPECT_EQ(typeid(f), c.expected) << c.type << " " << c.width << "x" << c.height;
        EXPECT_EQ(filter->wide, c.wide);
        // The requested type is kept even where a box takes its place: a Gauss of size 1 x 1 is a
        // NewBoxFilterr that still reports FilterGauss.
        EXPECT_EQ(filter->filterType, static_cast<int>(c.type));
    }
}

TEST(NewFilterWeights, KnownValuesAndDomainEnds) {
    struct Case {
        kx::FilterType type;
        float x;
        float expected;
    };
    // At size 2 x 2 the weights live on -2 to 2. The box includes both ends, whereas Gauss,
    // Lanczos and Dovra still give a value at -2 but 0 at 2. Gauss follows 2 to the power of -x *
    // x, so 1 gives 0.5 and -2 gives 0.0625. Dovra is 0 at the centre and grows outwards.
    const Case cases[] = {
        {kx::FilterBox, -2, 1},          {kx::FilterBox, 2, 1},           {kx::FilterBox, 2.01f, 0},
        {kx::FilterTriangle, -2, 0},     {kx::FilterTriangle, 0, 1},      {kx::FilterTriangle, 1, 0.5f},
        {kx::FilterTriangle, -1, 0.5f},  {kx::FilterTriangle, 2, 0},      {kx::FilterCubic, 0, 0.6667f},
        {kx::FilterCubic, 1, 0.1667f},   {kx::FilterCubic, -1.5f, 0.0208f}, {kx::FilterCatmullRom, 0, 1},
        {kx::FilterCatmullRom, 1, 0},    {kx::FilterCatmullRom, 1.5f, -0.0625f},
        {kx::FilterMitchell, 0, 0.8889f}, {kx::FilterMitchell, 1, 0.0556f}, {kx::FilterMitchell, -1, 0.0556f},
        {kx::FilterMitchell, 1.5f, -0.0347f}, {kx::FilterGauss, 0, 1}, {kx::FilterGauss, 1, 0.5f},
        {kx::FilterGauss, -2, 0.0625f},  {kx::FilterGauss, 2, 0},         {kx::FilterLanczos, 0, 1},
        {kx::FilterLanczos, 1, 0.2981f}, {kx::FilterLanczos, -2, -0.0796f}, {kx::FilterLanczos, 2, 0},
        {kx::FilterDovra, 0, 0},         {kx::FilterDovra, 1, 0.5f},      {kx::FilterDovra, -2, 1},
        {kx::FilterDovra, 2, 0},
    };
    for (const Case& c : cases) {
        auto filter = makeFilter(c.type, 2, 2);
        EXPECT_NEAR(filter->weight(c.x), c.expected, 1e-4) << "filter " << c.type << " at " << c.x;
    }
}

TEST(NewFilterWeights, MitchellCoefficientsFollowBAndC) {
    kx::AASettings settings;
    const kx::NewMitchellFilterr f(settings);
    // With B = C = 1/3, p0 is (6 - 2/3) / 6 = 0.8889, the same value as the weight at 0 in the
    // table above.
    const float b = 1.0f / 3.0f;
    const float c = 1.0f / 3.0f;
    EXPECT_NEAR(f.p0, (6 - 2 * b) / 6, 1e-6);
    EXPECT_NEAR(f.p2, (12 * b - 18 + 6 * c) / 6, 1e-6);
    EXPECT_NEAR(f.p3, (12 - 9 * b - 6 * c) / 6, 1e-6);
    // The p terms hold for distances below 1 and the q terms from 1 to 2. Both sets sum to 0.0556,
    // so the two pieces meet at distance 1 without a step.
    EXPECT_NEAR(f.q0, (8 * b + 24 * c) / 6, 1e-6);
    EXPECT_NEAR(f.q1, (-12 * b - 48 * c) / 6, 1e-6);
    EXPECT_NEAR(f.q2, (6 * b + 30 * c) / 6, 1e-6);
    EXPECT_NEAR(f.q3, (-b - 6 * c) / 6, 1e-6);
}

// ---- Level tables ---------------------------------------------------------

struct Point {
    double x, y;
};
using Polygon = std::vector<Point>;

// Triangle t of level L in a unit pixel with its top-left corner at the
// origin, y down, by the numbering rules (independent of the library).
Polygon triangleOf(int level, int t) {
    // Level 0 is a special case: its four pieces are quarter squares, numbered row by row, so t =
    // 3 is the one from (0.5, 0.5) to (1, 1).
    if (level == 0) {
        const double cx = (t % 2) * 0.5;
        const double cy = (t / 2) * 0.5;
        return {{cx, cy}, {cx + 0.5, cy}, {cx + 0.5, cy + 0.5}, {cx, cy + 0.5}};
    }
    // From level 1 on the pixel has d x d squares of two triangles each. At level 2, t = 13 falls
    // in square 6, which is column 2 of row 1, and being odd is the lower triangle.
    const int d = 1 << level;
    const int square = t / 2;
    const int c = square % d;
    const int r = square / d;
    const double s = 1.0 / d;
    const Point tl{c * s, r * s}, tr{(c + 1) * s, r * s}, bl{c * s, (r + 1) * s}, br{(c + 1) * s, (r + 1) * s};
    const bool upper = t % 2 == 0;
    // The diagonals alternate like a chessboard: from top right to bottom left where c + r is
    // even, from top left to bottom right where it is odd.
    if ((c + r) % 2 == 0) return upper ? Polygon{tl, tr, bl} : Polygon{tr, br, bl};
    return upper ? Polygon{tl, tr, br} : Polygon{tl, br, bl};
}

// Shoelace formula. The absolute value makes the direction of the corners irrelevant, and an empty
// polygon, as clipping may leave, gives 0.
double area(const Polygon& p) {
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Point& u = p[i];
        const Point& v = p[(i + 1) % p.size()];
        a += u.x * v.y - v.x * u.y;
    }
    return std::fabs(a) / 2;
}

// Sutherland-Hodgman: `subject` clipped by the convex polygon `clip`.
Polygon clipPolygon(Polygon subject, const Polygon& clip) {
    // The sign of the clip polygon's area. Multiplying by it makes side() positive on the inner
    // side whichever way round the corners are listed.
    const double orientation = [&] {
        double a = 0;
        for (size_t i = 0; i < clip.size(); ++i)
            a += clip[i].x * clip[(i + 1) % clip.size()].y - clip[(i + 1) % clip.size()].x * clip[i].y;
        return a > 0 ? 1.0 : -1.0;
    }();
    // Cuts the subject along one edge of the clip polygon after another and stops early once
    // nothing is left.
    for (size_t e = 0; e < clip.size() && !subject.empty(); ++e) {
        const Point a = clip[e];
        const Point b = clip[(e + 1) % clip.size()];
        auto side = [&](const Point& p) {
            return orientation * ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x));
        };
        Polygon out;
        for (size_t i = 0; i < subject.size(); ++i) {
            const Point p = subject[i];
            const Point q = subject[(i + 1) % subject.size()];
            const double sp = side(p);
            const double sq = side(q);
            // A corner exactly on the edge counts as inside. Polygons that merely touch may
            // therefore leave a sliver without area, which adds nothing to a share.
            if (sp >= 0) out.push_back(p);
            if ((sp >= 0) != (sq >= 0)) {
                // The part of the way from p to q at which the edge is crossed: sp = 1 and sq = -3
                // give 0.25. The signs differ here, so the divisor can't be 0.
                const double t = sp / (sp - sq);
                out.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
            }
        }
        subject = out;
    }
    return subject;
}

// The start value 0.0 makes accumulate add in double. An integer 0 would cut each partial sum down
// to a whole number.
double tableSum(const std::vector<float>& table) { return std::accumulate(table.begin(), table.end(), 0.0); }

TEST(LevelTables, NarrowBoxTablesAreUniformAtEveryLevel) {
    auto filter = makeFilter(kx::FilterGauss, 1, 1); // a box: the size is 1 x 1
    std::vector<std::vector<float>> tables;
    ASSERT_TRUE(filter->buildLevelTables(tables, 1, 1, 0, 4));
    EXPECT_EQ(filter->tableBlocks, 1);
    // The tables are indexed by level, so levels 0 to 4 need five of them.
    ASSERT_EQ(tables.size(), 5u);
    for (int level = 0; level <= 4; ++level) {
        ASSERT_EQ(tables[level].size(), static_cast<size_t>(kx::triangleCount(level))) << level;
        // With a single block and equal weights, each entry is one over the number of pieces: 0.25
        // for the four of level 0.
        for (float w : tables[level]) EXPECT_FLOAT_EQ(w, 1.0f / kx::triangleCount(level)) << level;
    }
    EXPECT_FLOAT_EQ(tables[0][0], 0.25f);
}

TEST(LevelTables, LevelsBelowTheMinimumStayEmpty) {
    auto filter = makeFilter(kx::FilterTriangle, 2, 2);
    std::vector<std::vector<float>> tables;
    ASSERT_TRUE(filter->buildLevelTables(tables, 2, 2, 2, 3));
    EXPECT_EQ(filter->tableBlocks, 3);
    // The unused levels 0 and 1 keep empty slots, so that tables[level] still finds the right
    // table.
    ASSERT_EQ(tables.size(), 4u);
    EXPECT_TRUE(tables[0].empty());
    EXPECT_TRUE(tables[1].empty());
    // Nine blocks of 2 * 4 * 4 = 32 triangles; the next level has 2 * 8 * 8 = 128 per block.
    EXPECT_EQ(tables[2].size(), 9u * 32u);
    EXPECT_EQ(tables[3].size(), 9u * 128u);
}

struct TableCase {
    kx::FilterType type;
    float width, height;
};

// Builds the tables of levels 0 to 4 for one filter and size before each test. A fatal failure in
// SetUp keeps the test body from running, so the tests can index the tables freely.
class WideLevelTables : public ::testing::TestWithParam<TableCase> {
protected:
    void SetUp() override {
        filter = makeFilter(GetParam().type, GetParam().width, GetParam().height);
        ASSERT_TRUE(filter->buildLevelTables(tables, GetParam().width, GetParam().height, 0, 4));
        ASSERT_EQ(filter->tableBlocks, 3);
    }
    [[nodiscard]] float entry(int level, int bx, int by, int t) const {
        // Blocks are stored row by row, each with all its triangles together. Block (1, 1) is the
        // target pixel. At level 1, with 8 triangles per block, block (2, 1) and t = 3 give (1 * 3
        // + 2) * 8 + 3 = 43.
        return tables[level][static_cast<size_t>((by * 3 + bx) * kx::triangleCount(level) + t)];
    }
    std::unique_ptr<kx::NewFilter> filter;
    std::vector<std::vector<float>> tables;
};

TEST_P(WideLevelTables, EveryLevelSumsToOne) {
    for (int level = 0; level <= 4; ++level) {
        ASSERT_EQ(tables[level].size(), 9u * kx::triangleCount(level));
        // The sum runs over all nine blocks together; a single block has a smaller or larger
        // share. Single weights may be negative, as with Catmull-Rom.
        EXPECT_NEAR(tableSum(tables[level]), 1.0, 1e-5) << level;
    }
}

// Symmetric filters give tables that mirror left to right (block bx with
// 2 - bx, column c with d - 1 - c) and top to bottom (block by with 2 - by,
// row r with d - 1 - r, upper triangle with lower).
TEST_P(WideLevelTables, SymmetricFiltersGiveMirroredTables) {
    // Starts at 1 because the quarter squares of level 0 don't follow the numbering by square and
    // half used below.
    for (int level = 1; level <= 4; ++level) {
        const int d = 1 << level;
        for (int by = 0; by < 3; ++by)
            for (int bx = 0; bx < 3; ++bx)
                for (int t = 0; t < kx::triangleCount(level); ++t) {
                    const int c = (t / 2) % d;
                    const int r = (t / 2) / d;
                    const int k = t % 2;
                    // d is even, so mirroring a column changes whether c + r is even. The diagonal
                    // flips along with it, and an upper triangle stays an upper one. At level 1, t
                    // = 0 maps to 2.
                    const int mirroredX = 2 * (r * d + (d - 1 - c)) + k;
                    // Top to bottom, the upper triangle of a square lands on the lower one, hence
                    // 1 - k: at level 1, t = 0 maps to 2 * 2 + 1 = 5.
                    const int mirroredY = 2 * ((d - 1 - r) * d + c) + (1 - k);
                    EXPECT_NEAR(entry(level, bx, by, t), entry(level, 2 - bx, by, mirroredX), 1e-6)
                        << level << " " << bx << " " << by << " " << t;
                    EXPECT_NEAR(entry(level, bx, by, t), entry(level, bx, 2 - by, mirroredY), 1e-6)
                        << level << " " << bx << " " << by << " " << t;
                }
    }
}

// A coarser triangle holds each finer triangle by the share of its area that
// lies inside it, computed here by clipping the polygons.
TEST_P(WideLevelTables, CoarserLevelsSumTheFinerTrianglesByArea) {
    // Level 4 is the finest and has nothing below it to be summed from, so the comparison starts
    // at 3 and holds each level against the next finer table.
    for (int level = 3; level >= 0; --level) {
        const int count = kx::triangleCount(level);
        const int finerCount = kx::triangleCount(level + 1);
        for (int t = 0; t < count; ++t) {
            const Polygon coarse = triangleOf(level, t);
            std::vector<double> share(finerCount);
            for (int f = 0; f < finerCount; ++f) {
                const Polygon fine = triangleOf(level + 1, f);
                // A finer triangle fully inside gives 1, one outside 0. Where the diagonals cross
                // it is split: both level 2 triangles of square (1, 0) lie half in either triangle
                // of the level 1 square (0, 0).
                share[f] = area(clipPolygon(fine, coarse)) / area(fine);
            }
            // The shares depend on the layout within a pixel alone, so one set serves all nine
            // blocks.
            for (int b = 0; b < 9; ++b) {
                double expected = 0;
                for (int f = 0; f < finerCount; ++f) expected += share[f] * entry(level + 1, b % 3, b / 3, f);
                EXPECT_NEAR(entry(level, b % 3, b / 3, t), expected, 1e-6) << level << " " << t << " " << b;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, WideLevelTables,
                         ::testing::Values(TableCase{kx::FilterBox, 2, 2}, TableCase{kx::FilterTriangle, 3, 3},
                                           TableCase{kx::FilterGauss, 2, 3}, TableCase{kx::FilterMitchell, 3, 2},
                                           TableCase{kx::FilterCatmullRom, 2.5f, 2.5f},
                                           TableCase{kx::FilterLanczos, 3, 3}, TableCase{kx::FilterCubic, 2, 2}),
                         [](const ::testing::TestParamInfo<TableCase>& info) {
                             // GoogleTest allows just letters, digits and underscores in these
                             // names, so sizes are written times ten: 2.5 becomes 25. The names
                             // must also differ from each other.
                             return std::to_string(static_cast<int>(info.param.type)) + "Size" +
                                    std::to_string(static_cast<int>(info.param.width * 10)) + "x" +
                                    std::to_string(static_cast<int>(info.param.height * 10));
                         });

// With a box 2 pixels wide the filter covers the target pixel and the inner
// half of each neighbour: the finest table weighs exactly those triangles
// whose centroid lies within one pixel of the target centre, all alike.
TEST(LevelTables, WideBoxWeighsTheTrianglesUnderItsFootprint) {
    auto filter = makeFilter(kx::FilterBox, 2, 2);
    std::vector<std::vector<float>> tables;
    ASSERT_TRUE(filter->buildLevelTables(tables, 2, 2, 1, 2));
    const int count = kx::triangleCount(2);
    int inside = 0;
    std::vector<bool> covered(static_cast<size_t>(9 * count));
    for (int b = 0; b < 9; ++b)
        for (int t = 0; t < count; ++t) {
            const Polygon tri = triangleOf(2, t);
            // Centroid relative to the centre of the target pixel: minus 0.5 within the pixel,
            // plus -1, 0 or 1 for the column of the block.
            const double cx = (tri[0].x + tri[1].x + tri[2].x) / 3 - 0.5 + (b % 3 - 1);
            const double cy = (tri[0].y + tri[1].y + tri[2].y) / 3 - 0.5 + (b / 3 - 1);
            // Centroids lie at thirds of a square and the limit falls on a grid line, so none sits
            // exactly on the border and <= acts just like <.
            covered[b * count + t] = std::fabs(cx) <= 1 && std::fabs(cy) <= 1;
            inside += covered[b * count + t];
        }
    // The footprint is 2 x 2 pixels, so 4 * 32 = 128 triangles are covered and weigh 1/128 each;
    // the others must be exactly 0.
    for (size_t i = 0; i < covered.size(); ++i)
        EXPECT_FLOAT_EQ(tables[2][i], covered[i] ? 1.0f / inside : 0.0f) << i;
}

TEST(LevelTables, BadLevelsOrSizesAreRefusedAndLeaveTheTables) {
    auto filter = makeFilter(kx::FilterGauss, 2, 2);
    struct Case {
        float fw, fh;
        int minLevel, maxLevel;
    };
    // In order: a highest level of 0, a negative lowest level, lowest above highest, a level above
    // 4, a width of 0 and a negative height.
    const Case cases[] = {{2, 2, 0, 0}, {2, 2, -1, 2}, {2, 2, 3, 2}, {2, 2, 0, 5}, {0, 2, 0, 2}, {2, -1, 0, 2}};
    for (const Case& c : cases) {
        // One table holding a 7 shows that a refused call neither resizes nor overwrites what the
        // caller passed in.
        std::vector<std::vector<float>> tables(1, std::vector<float>{7.0f});
        testing::internal::CaptureStdout();
        EXPECT_FALSE(filter->buildLevelTables(tables, c.fw, c.fh, c.minLevel, c.maxLevel));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("[ERROR]"), std::string::npos) << out;
        ASSERT_EQ(tables.size(), 1u);
        EXPECT_EQ(tables[0][0], 7.0f);
    }
}

// ---- Kernels --------------------------------------------------------------

TEST(NewFilterKernels, KernelsAreNormalisedAndPeakAtTheCentre) {
    for (kx::FilterType type : {kx::FilterTriangle, kx::FilterGauss, kx::FilterCubic}) {
        auto filter = makeFilter(type, 2, 2);
        // The caller provides the memory: width times height floats, 25 here and 9 for the scaled
        // kernel below.
        std::vector<float> kernel(5 * 5);
        filter->buildKernel(5, 5, kernel.data());
        EXPECT_NEAR(tableSum(kernel), 1.0, 1e-5) << type;
        // Index 12 is row 2, column 2 of the 5 x 5 kernel, its centre cell.
        for (float w : kernel) EXPECT_LE(w, kernel[12]) << type;
        // Symmetric about the centre cell.
        EXPECT_FLOAT_EQ(kernel[11], kernel[13]);
        // 7 and 17 lie directly above and below the centre, one row of five away; 11 and 13 are
        // its neighbours to the left and right.
        EXPECT_FLOAT_EQ(kernel[7], kernel[17]);
        std::vector<float> scaled(3 * 3);
        filter->buildScaledKernel(2, 2, 3, 3, scaled.data(), 1);
        EXPECT_NEAR(tableSum(scaled), 1.0, 1e-5) << type;
    }
}

} // namespace
