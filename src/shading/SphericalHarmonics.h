// Real spherical harmonics and the other per-direction bases that bakes
// project gathered light onto: spherical angles, the SH basis up to 10
// bands, rotation of 3-band sets into a frame, irradiance of a 3-band
// radiance expansion, the polynomial-texture-map row and the projection of
// gather cells through a precomputed pseudo-inverse.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kx {

class FloatMatrix;

// Coefficient index of band l, order m (-l <= m <= l): l (l + 1) + m, so
// `bands` bands hold bands * bands values. The first nine follow, in
// Cartesian terms, 1, y, z, x, xy, yz, 3z^2 - 1, xz, x^2 - y^2.
inline constexpr int shIndex(int l, int m) { return l * (l + 1) + m; }
inline constexpr int kShMaxBands = 10;
// Coefficients of a 3-band set.
inline constexpr int kSh3Count = 9;
inline constexpr int kPtmBasisCount = 6;

// All functions are pure and thread-safe.

// Azimuth phi in [0, 2 pi) and polar angle theta from +z in [0, pi] of the
// unit vector `d` (not normalised here). At the poles phi is pi when d.x is 0.
void directionToSpherical(const Vec3<float>& d, float& phi, float& theta);

// The real SH basis at (phi, theta): `out` resized to bands squared values
// in index order. With `signless` the Condon-Shortley phase is left out
// (Y(1, 1) is positive along +x), the convention of the rotations below.
// False, and `out` emptied, when `bands` is not from 1 to 10; callers check
// their band count once when they are set up.
[[nodiscard]] bool shEvalBasis(std::vector<float>& out, float phi, float theta, int bands, bool signless);
// directionToSpherical, then shEvalBasis.
[[nodiscard]] bool evalSHBasisDirection(std::vector<float>& out, const Vec3<float>& d, int bands, bool signless);
// K(l, m) = sqrt((2l + 1) / (4 pi) (l - |m|)! / (l + |m|)!) in single
// precision, for 0 <= l <= 10; 0 outside.
[[nodiscard]] float shNormalization(int l, int m);

// One right-handed rotation by `angle` (radians) about one axis of the
// function a 3-band set describes. `out` and `in` hold nine floats each and
// may be the same array.
void shRotateX(float* out, const float* in, float angle);
void shRotateY(float* out, const float* in, float angle);
void shRotateZ(float* out, const float* in, float angle);

// Rotates the red, green and blue 3-band sets into the frame U, V, W (unit,
// orthogonal, world space): the outputs describe the same functions in the
// frame's coordinates (x = U . w, y = V . w, z = W . w for a world direction
// w). Outputs may be the inputs.
void shRotateRGB(float* outR, float* outG, float* outB, const float* inR, const float* inG, const float* inB,
                 const Vec3<float>& U, const Vec3<float>& V, const Vec3<float>& W);

// Irradiance at unit normal `n` of the radiance given by three 3-band sets,
// per channel (already multiplied by pi).
_RGB<float>& shIrradianceRGB(_RGB<float>& out, const Vec3<float>& n, const float* R, const float* G, const float* B);

// The six polynomial-texture-map values (u^2, v^2, uv, u, v, 1); a direction
// d is passed as (d.x, d.y).
void ptmBasisRow(std::vector<float>& out, float u, float v);

// Coefficients of gathered cell values on a basis: out[j] = sum over cells i
// of x_i P(j, i), where P has one row per basis function and one column per
// cell, and x_i is cell i's red (`channel` 0), green (1) or blue (2), or its
// luminance (-1, and any other channel). `out` gets P's row count; cells
// beyond P's columns are not read. No cells: all zero.
void projectSamplesOnBasis(std::vector<float>& out, const FloatMatrix& P, std::span<const _RGB<float>> cells,
                           int channel);

} // namespace kx
