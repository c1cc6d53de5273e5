// Settings of image sampling: sampling strategy, sample-rate range, the
// contrast and clamping that drive adaptive refinement, the pixel filter and
// the time and lens sample counts.
#pragma once

#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"

namespace kx {

// 0 has no name. The last two values have no name either: code puts them
// in place of SamplingSuperSampling for texture bakes and for renders with
// 3D motion blur or depth of field.
enum SamplingType : int {
    SamplingAdaptive = 1,
    SamplingSuperSampling = 2,
    SamplingTextureBakeEdge = 4,
    SamplingTemporalEdge = 5,
};

template <>
struct EnumNames<SamplingType> {
    static constexpr const char* typeName = "SamplingType";
    static constexpr EnumEntry entries[] = {{"Adaptive", 1}, {"SuperSampling", 2}};
};

enum FilterType : int {
    FilterBox = 0,
    FilterTriangle = 1,
    FilterCubic = 2,
    FilterGauss = 3,
    FilterCatmullRom = 4,
    FilterLanczos = 5,
    FilterMitchell = 6,
    FilterDovra = 7,
};

template <>
struct EnumNames<FilterType> {
    static constexpr const char* typeName = "FilterType";
    static constexpr EnumEntry entries[] = {{"Box", 0},        {"Triangle", 1}, {"Cubic", 2},
                                            {"Gauss", 3},      {"CatmullRom", 4}, {"Lanczos", 5},
                                            {"Mitchell", 6},   {"Dovra", 7}};
};

// Sample rates are powers of two per image axis: r > 0 gives 2^r by 2^r
// samples in a pixel, 0 one sample per pixel, r < 0 one sample per 2^-r by
// 2^-r pixels.
class AASettingsBase : public KXCComplexType {
public:
    AASettingsBase() : KXCComplexType("AASettings") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCEnum<SamplingType> samplingMode{"samplingMode", SamplingAdaptive, this};
    KXCType<int> minSampleRate{"minSampleRate", -2, this};
    KXCType<int> maxSampleRate{"maxSampleRate", 0, this};
    KXCType<float> contrast{"contrast", 0.1f, this};
    KXCType<bool> edgeTracing{"edgeTracing", true, this};
    KXCType<bool> diagnose{"diagnose", false, this};
    KXCType<bool> hardEdges{"hardEdges", false, this};
    KXCType<bool> clamp{"clamp", false, this};
    KXCType<float> minValue{"minValue", 0.0f, this};
    KXCType<float> maxValue{"maxValue", 1.0f, this};
    KXCEnum<FilterType> filter{"filter", FilterBox, this};
    KXCType<Vec2<float>> filterSize{"filterSize", Vec2<float>(1.0f, 1.0f), this};
    KXCType<bool> motionBlur{"motionBlur", false, this};
    // 0 counts as 1 for both sample counts.
    KXCType<unsigned> timeSamples{"timeSamples", 0u, this};
    KXCType<unsigned> dofSamples{"dofSamples", 0u, this};
};

using AASettings = KXCComplexTypeInstantiator<AASettingsBase>;

} // namespace kx
