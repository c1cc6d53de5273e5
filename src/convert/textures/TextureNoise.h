// The value, gradient and fractal noises of the procedural textures. All are
// pure functions of their arguments over constant tables, safe on any thread.
// Value and gradient noises sample a coordinate above 1e9, NaN or infinite
// as 0 on that axis.
#pragma once

#include "core/Vec.h"

namespace kx {

// B-spline value noise along one axis over random-table entries 0 to 33;
// below the first cell it extrapolates that cell, and it jumps where x
// crosses an integer.
float noise1(double x);

// Value noise over the plane k = 0 of the 32-cell lattice, in [-1, 1],
// period 1 on both axes.
float noise2(double x, double y);

// Twice the slopes of the noise2-shaped value along x and y, in lattice
// units (32 per unit of the coordinate).
void noise2Slopes(double x, double y, float out[2]);

// Value noise over the 32 x 32 x 32 lattice, in [-1, 1], period 1 per axis.
float noise3(double x, double y, double z);
inline float noise3f(double x, double y, double z) { return noise3(x, y, z); }

// noise3's lattice animated along t with n time cells per unit (n above
// 60,000 uses 60,000, n of 0 or less uses 1); period 1 in t.
float noise4(double x, double y, double z, double t, int n);

// Builds the 65,535 random unit directions if not built yet; any number of
// threads may race to it, one builds and the others wait. Returns the table.
const Vec3<float>* initRandomDirections();

// Gradient noise over the directions hashed by noisePermutation; 0 on the
// integer lattice, period 256 per axis.
float gradientNoise3(float x, float y, float z);

// The trilinear value of the fractal noise's hashed lattice at p.
float fractalLatticeValue(const Vec3<float>& p);

// Octaves of the hashed lattice for footprint width w, the last one faded by
// w; scaled by amp. A non-finite w counts as 1 (one octave).
float fractalNoise(float w, const Vec3<float>& p, float amp);

// fractalNoise with w raised to 2 wMin, and 1 when still below 0.0001.
float fractalNoiseClamped(float w, const Vec3<float>& p, float amp, float wMin);

// The gradient of the same octave sum (w raised to 2 wMin; a width still 0
// or less weighs the last octave fully, as at w = 1/512), written to out.
void fractalNoiseGradient(float w, const Vec3<float>& p, float amp, float wMin, Vec3<float>& out);

} // namespace kx
