/*
 * Exercises a float matrix stored column by column: sizing, copying, products, inversion,
 * pseudo-inverse and text output. Operands are mostly built from row lists with fromRows, an
 * operation writes into an output matrix, and the result is compared through expectMatrixNear or
 * the raw elements vector. Products and inversion report refused operands by returning false, so
 * that result is asserted before the output is read. Each test builds its own matrices and shares
 * no state with the others.
 */
#include "core/FloatMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <vector>

namespace {

using kx::FloatMatrix;

// A matrix from its rows.
FloatMatrix fromRows(std::initializer_list<std::initializer_list<float>> rows) {
    const auto r = static_cast<uint32_t>(rows.size());
    // The first row fixes the width, so the list needs at least one row, and no later row may be
    // longer than the first.
    const auto c = static_cast<uint32_t>(rows.begin()->size());
    FloatMatrix m = FloatMatrix::FloatMatrixWithSize(r, c);
    uint32_t i = 0;
    for (const auto& row : rows) {
        uint32_t j = 0;
        for (float v : row) m.at(i, j++) = v;
        ++i;
    }
    return m;
}

// Shapes are compared first because the loop indexes b by a's element count. A failed ASSERT
// leaves only this helper, and the calling test goes on. A tolerance of 0 demands equal values.
void expectMatrixNear(const FloatMatrix& a, const FloatMatrix& b, float tolerance) {
    ASSERT_EQ(a.getRows(), b.getRows());
    ASSERT_EQ(a.getCols(), b.getCols());
    for (size_t k = 0; k < a.elements.size(); ++k) EXPECT_NEAR(a.elements[k], b.elements[k], tolerance) << k;
}

TEST(FloatMatrix, SizedMatrixIsZeroAndColumnMajor) {
    FloatMatrix m = FloatMatrix::FloatMatrixWithSize(2, 3);
    ASSERT_EQ(m.elements.size(), 6u);
    for (float v : m.elements) EXPECT_EQ(v, 0.0f);
    m.at(1, 2) = 5;
    // The index is column * rows + row, here 2 * 2 + 1 = 5.
    EXPECT_EQ(m.elements[5], 5);
    m.at(1, 0) = 2;
    EXPECT_EQ(m.elements[1], 2);
    uint32_t rows = 0, cols = 0;
    m.getSize(rows, cols);
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(cols, 3u);
    EXPECT_EQ(FloatMatrix().elements.size(), 0u);
}

TEST(FloatMatrix, ResizeKeepsArrayPositionsAndZeroesNewElements) {
    FloatMatrix m = fromRows({{1, 2}, {3, 4}}); // elements 1, 3, 2, 4
    // Growing the row count does not keep values at their row and column: the 2 stays at array
    // position 2, which was (0, 1) with two rows and is (2, 0) with three.
    m.resize(3, 2);
    EXPECT_EQ(m.getRows(), 3u);
    EXPECT_EQ(m.getCols(), 2u);
    EXPECT_EQ(m.elements, (std::vector<float>{1, 3, 2, 4, 0, 0}));
    m.resize(1, 1);
    EXPECT_EQ(m.elements, (std::vector<float>{1}));
}

TEST(FloatMatrix, CopiesAreDeep) {
    FloatMatrix source = fromRows({{1, 2, 3}, {4, 5, 6}});
    FloatMatrix target;
    target = source;
    EXPECT_EQ(target.getRows(), 2u);
    EXPECT_EQ(target.getCols(), 3u);
    EXPECT_EQ(target.elements, source.elements);
    source.at(0, 0) = 100;
    EXPECT_EQ(target.at(0, 0), 1);
    FloatMatrix copy(target);
    EXPECT_EQ(copy.elements, target.elements);
    // Through a reference, as real self-assignments come: the compiler
    // would flag the plain form.
    const FloatMatrix& self = copy;
    copy = self;
    EXPECT_EQ(copy.elements, target.elements);
}

TEST(FloatMatrix, ProductsAndTheirDimensions) {
    const FloatMatrix a = fromRows({{1, 2, 3}, {4, 5, 6}});
    const FloatMatrix b = fromRows({{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}});
    // The output starts with the wrong shape and a stale value, so the product has to resize and
    // overwrite it. The last column checks the sums: 1*1 + 2*2 + 3*3 = 14 and 4*1 + 5*2 + 6*3 =
    // 32.
    FloatMatrix d = fromRows({{9}});
    ASSERT_TRUE(a.multiply(b, d));
    expectMatrixNear(d, fromRows({{1, 2, 3, 14}, {4, 5, 6, 32}}), 0);

    // This is b with rows and columns exchanged, so multiplying by its transpose must give the
    // same product as above.
    const FloatMatrix bt = fromRows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}});
    ASSERT_TRUE(a.multiplyTransposed(bt, d));
    expectMatrixNear(d, fromRows({{1, 2, 3, 14}, {4, 5, 6, 32}}), 0);

    // The output may be an operand.
    FloatMatrix self = fromRows({{1, 1}, {0, 1}});
    ASSERT_TRUE(self.multiply(self, self));
    expectMatrixNear(self, fromRows({{1, 2}, {0, 1}}), 0);
}

TEST(FloatMatrix, MismatchedOperandsAreRefused) {
    const FloatMatrix a = fromRows({{1, 2, 3}, {4, 5, 6}});
    const FloatMatrix d0 = fromRows({{7, 8}});
    // The output holds known content beforehand, which shows that a refused call leaves both its
    // shape and its elements alone.
    FloatMatrix d = d0;
    EXPECT_FALSE(a.multiply(fromRows({{1, 2}, {3, 4}}), d));          // needs 3 rows
    EXPECT_FALSE(a.multiplyTransposed(fromRows({{1, 2}, {3, 4}}), d)); // needs 3 columns
    EXPECT_FALSE(a.invert(d));                                         // not square
    EXPECT_EQ(d.getRows(), 1u);
    EXPECT_EQ(d.elements, d0.elements);
}

TEST(FloatMatrix, InverseByEliminationWithPivoting) {
    struct Case {
        FloatMatrix m, inverse;
    };
    // The first and last matrices have a zero in the top left corner, so elimination cannot start
    // without exchanging rows.
    const Case cases[] = {
        {fromRows({{0, 1}, {1, 0}}), fromRows({{0, 1}, {1, 0}})},
        {fromRows({{2, 0}, {0, 4}}), fromRows({{0.5f, 0}, {0, 0.25f}})},
        {fromRows({{4}}), fromRows({{0.25f}})},
        {fromRows({{0, 2, 1}, {1, 0, 0}, {0, 0, 3}}), fromRows({{0, 1, 0}, {0.5f, 0, -1.0f / 6}, {0, 0, 1.0f / 3}})},
    };
    for (const Case& c : cases) {
        FloatMatrix d;
        ASSERT_TRUE(c.m.invert(d));
        expectMatrixNear(d, c.inverse, 1e-6f);
    }
    const FloatMatrix a = fromRows({{1, 2, 3, 0.5f}, {0, 1, 4, 2}, {5, 6, 0, 1}, {1, -1, 2, 3}});
    const FloatMatrix before = a;
    FloatMatrix inverse, product;
    ASSERT_TRUE(a.invert(inverse));
    EXPECT_EQ(a.elements, before.elements); // unchanged
    ASSERT_TRUE(a.multiply(inverse, product));
    expectMatrixNear(product, fromRows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}), 1e-5f);

    // A singular matrix is not detected: the result is not finite.
    FloatMatrix singular;
    // The second row is twice the first, so elimination reaches a zero pivot. The call still
    // returns true, which means callers must check the values themselves if their input can be
    // singular.
    ASSERT_TRUE(fromRows({{1, 2}, {2, 4}}).invert(singular));
    bool allFinite = true;
    for (float v : singular.elements) allFinite = allFinite && std::isfinite(v);
    EXPECT_FALSE(allFinite);
}

TEST(FloatMatrix, PseudoInverseGivesLeastSquaresCoefficients) {
    FloatMatrix d;
    // The result keeps the shape of the input, 1 x 2, where the usual pseudo-inverse of a row
    // would be a 2 x 1 column. The row times its transpose is 2, which gives 1 / 2 for each
    // element.
    fromRows({{1, 1}}).pseudoInverse(d);
    expectMatrixNear(d, fromRows({{0.5f, 0.5f}}), 1e-7f);

    // The matrix is symmetric, so its inverse equals its own transpose and the comparison holds
    // despite the transposed layout of the pseudo-inverse.
    const FloatMatrix square = fromRows({{2, 1}, {1, 3}});
    FloatMatrix inverse;
    ASSERT_TRUE(square.invert(inverse));
    square.pseudoInverse(d);
    expectMatrixNear(d, inverse, 1e-5f);

    // Basis 1 and x (one per row) at five samples of y = 2 + 3x.
    const float xs[5] = {-1, 0, 0.5f, 1, 2};
    FloatMatrix basis = FloatMatrix::FloatMatrixWithSize(2, 5);
    FloatMatrix y = FloatMatrix::FloatMatrixWithSize(5, 1);
    for (uint32_t j = 0; j < 5; ++j) {
        basis.at(0, j) = 1;
        basis.at(1, j) = xs[j];
        y.at(j, 0) = 2 + 3 * xs[j];
    }
    // The 2 x 5 result times the 5 x 1 samples gives one coefficient per basis row. The samples
    // lie exactly on the line, so the fit must return 2 and 3 up to rounding.
    basis.pseudoInverse(d);
    EXPECT_EQ(d.getRows(), 2u);
    EXPECT_EQ(d.getCols(), 5u);
    FloatMatrix coefficients;
    ASSERT_TRUE(d.multiply(y, coefficients));
    EXPECT_NEAR(coefficients.at(0, 0), 2, 1e-5f);
    EXPECT_NEAR(coefficients.at(1, 0), 3, 1e-5f);
}

TEST(FloatMatrix, TextOutputInExponentNotation) {
    std::ostringstream out;
    out << fromRows({{1, 0.5f}});
    EXPECT_EQ(out.str(), "| 1.000000e+00 5.000000e-01 |\n");
    out << 0.25f; // the exponent flag is cleared afterwards
    EXPECT_EQ(out.str(), "| 1.000000e+00 5.000000e-01 |\n0.25");

    std::ostringstream two;
    two << fromRows({{1, 2}, {-3, 4}});
    EXPECT_EQ(two.str(), "| 1.000000e+00 2.000000e+00 |\n| -3.000000e+00 4.000000e+00 |\n");

    std::ostringstream empty;
    empty << FloatMatrix();
    EXPECT_EQ(empty.str(), "");
}

} // namespace
