// Per-shape replacements for groups of the GI settings. Each group has a
// switch; a group switched on replaces all of its GI settings for the shape.
// Stored in a shape's meta data under "ShapeGIOverrides" and read by the GI
// handler. The class has no help texts.
#pragma once

#include "config/GISettings.h"
#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"

namespace kx {

class ShapeGIOverridesBase : public KXCComplexType {
public:
    ShapeGIOverridesBase() : KXCComplexType("ShapeGIOverrides") {}

    KXCType<bool> causticsPhotonMapOverride{"causticsPhotonMapOverride", false, this};
    // Hundreds of photons.
    KXCType<float> causticsPhotonMapAccuracy{"causticsPhotonMapAccuracy", 1.0f, this};
    KXCType<float> causticsPhotonMapRadius{"causticsPhotonMapRadius", 0.0f, this};
    KXCType<bool> globalPhotonMapOverride{"globalPhotonMapOverride", false, this};
    // Units of 300 photons.
    KXCType<float> globalPhotonMapAccuracy{"globalPhotonMapAccuracy", 1.0f, this};
    KXCType<float> globalPhotonMapRadius{"globalPhotonMapRadius", 0.0f, this};
    KXCType<bool> fgOverride{"fgOverride", false, this};
    // Kinds and defaults differ from the GI settings' counterparts on purpose.
    KXCType<int> fgRays{"fgRays", 1000, this};
    KXCType<float> fgInterpolationPoints{"fgInterpolationPoints", 15.0f, this};
    KXCType<float> fgEstimatePoints{"fgEstimatePoints", 15.0f, this};
    KXCType<float> fgContrastThreshold{"fgContrastThreshold", 0.3f, this};
    KXCType<float> fgAccuracy{"fgAccuracy", 1.0f, this};
    KXCType<float> fgSmooth{"fgSmooth", 1.0f, this};
    KXCType<bool> pathTracerOverride{"pathTracerOverride", false, this};
    KXCEnum<PathTracerFilterType> pathTracerFilterType{"pathTracerFilterType", PathTracerFilterBox, this};
    KXCType<float> pathTracerFilterSize{"pathTracerFilterSize", 3.0f, this};
    KXCType<bool> monteCarloOverride{"monteCarloOverride", false, this};
    KXCType<int> monteCarloRays{"monteCarloRays", 32, this};
};

using ShapeGIOverrides = KXCComplexTypeInstantiator<ShapeGIOverridesBase>;

} // namespace kx
