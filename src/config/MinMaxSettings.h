// The value ranges a shape-normalised texture bake used, stored with the
// frame under "MinMaxData" so that readers of the bake can map back.
#pragma once

#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCType.h"
#include "config/KXCTypeVector.h"

#include <string>

namespace kx {

// The range of one value channel.
class CompMinMaxBase : public KXCComplexType {
public:
    CompMinMaxBase() : KXCComplexType("ComponentMinMax") {}

    KXCType<float> maxVal{"maxVal", 0.0f, this};
    KXCType<float> minVal{"minVal", 1.0f, this};
};

using CompMinMax = KXCComplexTypeInstantiator<CompMinMaxBase>;

// The range of one baked shape, over all its value channels, and per
// channel when the bake normalised per shape.
class MinMaxBase : public KXCComplexType {
public:
    MinMaxBase() : KXCComplexType("ShapeMinMax") {}

    KXCType<std::string> shape{"shape", "", this};
    KXCType<float> maxVal{"maxVal", 0.0f, this};
    KXCType<float> minVal{"minVal", 1.0f, this};
    KXCTypedComplexVector<CompMinMax> ComponentMinMaxVec{"ComponentMinMaxVec", this};
};

using MinMax = KXCComplexTypeInstantiator<MinMaxBase>;

// The per-channel ranges of the whole image and the shapes' ranges.
class MinMaxRootBase : public KXCComplexType {
public:
    MinMaxRootBase() : KXCComplexType("MinMaxRoot") {}

    KXCTypedComplexVector<CompMinMax> imgMinMaxVec{"imgMinMaxVec", this};
    KXCTypedComplexVector<MinMax> minMaxVec{"minMaxVec", this};
};

using MinMaxRoot = KXCComplexTypeInstantiator<MinMaxRootBase>;

} // namespace kx
