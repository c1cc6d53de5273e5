// The writers of the host's IFF images, through the host's image library.
#pragma once

#include "core/Color.h"

#include <string>

namespace kx {
template <typename T>
class LayerT;
}

// Seed of the IFF writer's dither generator (the other writers use 5489).
inline constexpr uint32_t kIffDitherSeed = 2810;

// Writes `color` (and `depth` when given, of the same resolution) with 1
// byte per channel, row 0 first: every pixel quantised with dithering when
// asked and no colour correction, B, G, R, A; a depth z above 0.0001 stored
// as -1 / z, any other as 0. The type is colour, plus alpha with `alpha`,
// plus depth with a depth layer. The file is written under a temporary name
// beside the target and moved into place when complete. False, with an
// ERROR naming the file, when the file does not open or any later library
// call or the move fails.
bool writeIff(const std::string& fileName, kx::LayerT<kx::Color>& color, kx::LayerT<float>* depth,
              bool alpha, bool dither);
// writeIff without a depth layer.
bool writeIffColor(const std::string& fileName, kx::LayerT<kx::Color>& color, bool alpha,
                   bool dither);
