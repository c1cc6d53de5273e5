#include "core/FloatMatrix.h"

#include "core/Log.h"

#include <cmath>
#include <ostream>
#include <utility>

namespace kx {

namespace {

// Prints why an operation is refused; always false.
bool refuse(const char* operation, const char* problem, const FloatMatrix& a, const FloatMatrix& b) {
    printMessage(ERROR, kChannelGeneral, "FloatMatrix::%s: %s (%ux%u, %ux%u)", operation, problem, a.getRows(),
                 a.getCols(), b.getRows(), b.getCols());
    return false;
}

// D(i, j) = sum over k of A(i, k) * B(k, j), or * B(j, k) when `transposeB`.
// Built apart and moved in, so that out may be one of the operands.
void product(const FloatMatrix& a, const FloatMatrix& b, bool transposeB, FloatMatrix& out) {
    const uint32_t outCols = transposeB ? b.getRows() : b.getCols();
    FloatMatrix d = FloatMatrix::FloatMatrixWithSize(a.getRows(), outCols);
    for (uint32_t j = 0; j < outCols; ++j)
        for (uint32_t i = 0; i < a.getRows(); ++i) {
            float sum = 0.0f;
            for (uint32_t k = 0; k < a.getCols(); ++k) sum += a.at(i, k) * (transposeB ? b.at(j, k) : b.at(k, j));
            d.at(i, j) = sum;
        }
    out = std::move(d);
}

} // namespace

FloatMatrix FloatMatrix::FloatMatrixWithSize(uint32_t rows, uint32_t cols) {
    FloatMatrix m;
    m.resize(rows, cols);
    return m;
}

void FloatMatrix::resize(uint32_t newRows, uint32_t newCols) {
    rows = newRows;
    cols = newCols;
    elements.resize(static_cast<size_t>(rows) * cols, 0.0f);
}

bool FloatMatrix::multiply(const FloatMatrix& b, FloatMatrix& out) const {
    if (b.rows != cols) return refuse("multiply", "operand dimensions do not match", *this, b);
    product(*this, b, false, out);
    return true;
}

bool FloatMatrix::multiplyTransposed(const FloatMatrix& b, FloatMatrix& out) const {
    if (b.cols != cols) return refuse("multiplyTransposed", "operand dimensions do not match", *this, b);
    product(*this, b, true, out);
    return true;
}

bool FloatMatrix::invert(FloatMatrix& out) const {
    if (rows != cols) return refuse("invert", "matrix is not square", *this, *this);
    const uint32_t n = rows;
    FloatMatrix w = *this;
    FloatMatrix d = FloatMatrixWithSize(n, n);
    for (uint32_t i = 0; i < n; ++i) d.at(i, i) = 1.0f;

    // Forward elimination with partial pivoting; the first of equal maxima
    // wins. W(r, i) below the pivot is never read again, so it is not cleared.
    for (uint32_t i = 0; i + 1 < n; ++i) {
        uint32_t p = i;
        for (uint32_t r = i + 1; r < n; ++r)
            if (std::fabs(w.at(r, i)) > std::fabs(w.at(p, i))) p = r;
        if (p != i) {
            for (uint32_t c = i; c < n; ++c) std::swap(w.at(i, c), w.at(p, c));
            for (uint32_t c = 0; c < n; ++c) std::swap(d.at(i, c), d.at(p, c));
        }
        for (uint32_t r = i + 1; r < n; ++r) {
            const float factor = w.at(r, i) / w.at(i, i);
            for (uint32_t c = i + 1; c < n; ++c) w.at(r, c) -= factor * w.at(i, c);
            for (uint32_t c = 0; c < n; ++c) d.at(r, c) -= factor * d.at(i, c);
        }
    }

    // Back substitution.
    for (uint32_t i = n; i-- > 0;) {
        const float pivot = w.at(i, i);
        for (uint32_t c = 0; c < n; ++c) d.at(i, c) /= pivot;
        for (uint32_t r = i; r-- > 0;) {
            const float factor = w.at(r, i);
            for (uint32_t c = 0; c < n; ++c) d.at(r, c) -= d.at(i, c) * factor;
        }
    }
    out = std::move(d);
    return true;
}

void FloatMatrix::pseudoInverse(FloatMatrix& out) const {
    // The inner dimensions match by construction: this * this^T is square.
    FloatMatrix product;
    FloatMatrix inverse;
    (void)multiplyTransposed(*this, product);
    (void)product.invert(inverse);
    (void)inverse.multiply(*this, out);
}

std::ostream& operator<<(std::ostream& out, const FloatMatrix& matrix) {
    out.setf(std::ios::scientific, std::ios::floatfield);
    for (uint32_t i = 0; i < matrix.getRows(); ++i) {
        out << "| ";
        for (uint32_t j = 0; j < matrix.getCols(); ++j) out << matrix.at(i, j) << ' ';
        out << '|' << std::endl;
    }
    out.unsetf(std::ios::scientific);
    return out;
}

} // namespace kx
