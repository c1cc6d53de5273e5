// Settings of the ray-tracing acceleration structure: its algorithm, the
// grid's depth, cell threshold and density, SSE intersection, and when
// shapes are instanced rather than copied.
#pragma once

#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"

namespace kx {

enum AdsType : int { AdsCompleteGrid = 0 };

template <>
struct EnumNames<AdsType> {
    static constexpr const char* typeName = "AdsType";
    static constexpr EnumEntry entries[] = {{"CompleteGrid", 0}};
};

enum InstancingType : int { InstancingNever = 0, InstancingAutoDetect = 1, InstancingAlways = 2 };

// Flags and options nodes know this table as "UseInstancing".
template <>
struct EnumNames<InstancingType> {
    static constexpr const char* typeName = "UseInstancing";
    static constexpr EnumEntry entries[] = {{"Never", 0}, {"AutoDetect", 1}, {"Always", 2}};
};

class ADSSettingsBase : public KXCComplexType {
public:
    ADSSettingsBase() : KXCComplexType("ADSSettings") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCEnum<AdsType> adsAlgorithm{"adsAlgorithm", AdsCompleteGrid, this};
    KXCType<bool> memLimitEnabled{"memLimitEnabled", false, this};
    KXCType<unsigned> memLimit{"memLimit", 400u, this};
    KXCType<unsigned> gridMaxDepth{"gridMaxDepth", 4u, this};
    KXCType<unsigned> gridThreshold{"gridThreshold", 25u, this};
    KXCType<float> gridDensity{"gridDensity", 1.0f, this};
    KXCType<bool> useSSE{"useSSE", true, this};
    KXCEnum<InstancingType> useInstancing{"useInstancing", InstancingAutoDetect, this};
    // Triangles.
    KXCType<unsigned> instancingThreshold{"instancingThreshold", 500u, this};
};

using ADSSettings = KXCComplexTypeInstantiator<ADSSettingsBase>;

} // namespace kx
