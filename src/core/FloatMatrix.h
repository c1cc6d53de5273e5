// A general rows x columns matrix of floats for least-squares basis fits:
// fill it with basis values at sample directions, take its pseudo-inverse
// once, then turn gathered samples into coefficients through the open
// storage.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace kx {

class FloatMatrix {
public:
    // 0 x 0.
    FloatMatrix() = default;
    // rows x cols, all elements 0.
    static FloatMatrix FloatMatrixWithSize(uint32_t rows, uint32_t cols);

    // Sets both dimensions; elements keep their array positions, new ones are 0.
    void resize(uint32_t rows, uint32_t cols);

    [[nodiscard]] uint32_t getRows() const { return rows; }
    [[nodiscard]] uint32_t getCols() const { return cols; }
    void getSize(uint32_t& outRows, uint32_t& outCols) const {
        outRows = rows;
        outCols = cols;
    }

    // Element (i, j) by row and column.
    [[nodiscard]] float& at(uint32_t i, uint32_t j) { return elements[i + j * rows]; }
    [[nodiscard]] float at(uint32_t i, uint32_t j) const { return elements[i + j * rows]; }

    // out = this * b, out resized to rows x b.cols. False (out unchanged, an
    // ERROR printed) unless b has cols rows.
    [[nodiscard]] bool multiply(const FloatMatrix& b, FloatMatrix& out) const;
    // out = this * b^T, out resized to rows x b.rows. False (out unchanged, an
    // ERROR printed) unless b has cols columns.
    [[nodiscard]] bool multiplyTransposed(const FloatMatrix& b, FloatMatrix& out) const;
    // out = this^-1 by Gaussian elimination with partial pivoting; this is
    // unchanged. False (out unchanged, an ERROR printed) for a non-square
    // matrix. A singular matrix is not detected: it gives infinities or NaNs.
    [[nodiscard]] bool invert(FloatMatrix& out) const;
    // out = (this * this^T)^-1 * this, of this matrix's dimensions: for one
    // basis function per row and one sample per column, out * y gives the
    // least-squares coefficients of the samples y.
    void pseudoInverse(FloatMatrix& out) const;

    // Column by column: element (i, j) is elements[i + j * rows]. Callers read
    // and write it directly but keep its size rows * cols.
    std::vector<float> elements;

private:
    uint32_t rows = 0;
    uint32_t cols = 0;
};

// One line "| e(i,0) e(i,1) ... |" per row in exponent notation at the
// stream's precision, each line flushed; an empty matrix writes nothing.
std::ostream& operator<<(std::ostream& out, const FloatMatrix& matrix);

} // namespace kx
