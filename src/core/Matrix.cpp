/*
 * Inverts 4x4 and 3x3 matrices in place and writes a 4x4 matrix out as text. Both inversions
 * divide the adjugate by the determinant, without pivoting, and differ in precision and in their
 * singularity limit. Each tests the determinant before it writes to its argument, so a false
 * return leaves the caller's matrix as it was.
 */
#include "core/Matrix.h"

#include "core/TextForms.h"

namespace {

// The 4x4 limit is 1e-7 rounded to float and compared in double precision.
constexpr double kMtx4SingularLimit = static_cast<double>(1e-7f);
// The limits are absolute, so uniform scale counts: scaling by 0.005 gives a determinant of
// 1.25e-7, which the 3x3 inversion refuses and the 4x4 one still accepts.
constexpr float kMtx3SingularLimit = 1e-6f;

} // namespace

bool mtx4Invert(kx::Mtx4<float>& matrix) {
    // m points into the matrix being inverted, so the cofactors are gathered in inv and nothing is
    // stored back until all 16 are done.
    const float* m = matrix.m;
    float inv[16];
    // Cofactors of the transposed positions (the adjugate), single precision.
    // The same expressions serve either storage order, since the inverse of
    // the transpose is the transpose of the inverse.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    // For a pure translation with m[12] = 3 only the term -m[12] * m[5] * m[10] remains, giving
    // -3, the opposite shift.
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    // Each term of inv[3], inv[7] and inv[11] has a factor m[3], m[7] or m[11], so a bottom row of
    // (0, 0, 0, 1) keeps its zeros.
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];

    // Expansion along the first column.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // Written as a negated >= because a NaN determinant fails every comparison and must be refused
    // too.
    if (!(std::fabs(static_cast<double>(det)) >= kMtx4SingularLimit)) return false;
    // The reciprocal and the products are formed in double, so each element is rounded to float
    // only once here.
    const double r = 1.0 / static_cast<double>(det);
    for (int i = 0; i < 16; ++i) matrix.m[i] = static_cast<float>(static_cast<double>(inv[i]) * r);
    return true;
}

bool mtx3Invert(kx::Mtx3& matrix) {
    const float det = matrix.determinant();
    // Same negated test for NaN, but in single precision throughout.
    if (!(std::fabs(det) >= kMtx3SingularLimit)) return false;
    const float r = 1.0f / det;
    const kx::Mtx3 a = matrix;
    // Adjugate in row order, scaled.
    matrix = kx::Mtx3((a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) * r, (a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2)) * r,
                      (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) * r, //
                      (a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2)) * r, (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) * r,
                      (a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2)) * r, //
                      (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0)) * r, (a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)) * r,
                      (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) * r);
    return true;
}

std::string mtx4ToString(const kx::Mtx4<float>& m) {
    std::string text;
    for (int r = 0; r < 4; ++r) {
        // Storage is by column, so a row is gathered from elements r, r + 4, r + 8 and r + 12; the
        // translation therefore ends the first three lines.
        const float row[4] = {m(r, 0), m(r, 1), m(r, 2), m(r, 3)};
        text += kx::formatTuple(row, 4);
        text += '\n';
    }
    return text;
}
