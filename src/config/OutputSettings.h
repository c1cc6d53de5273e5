// Output settings nested in the frame settings: the colour correction of
// output images and which message types the log shows.
#pragma once

#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"

#include <string>

namespace kx {

enum ColorCorrection : int { ColorCorrectionNone = 0, ColorCorrectionGamma = 1, ColorCorrectionSRGB = 2 };

template <>
struct EnumNames<ColorCorrection> {
    static constexpr const char* typeName = "ColorCorrection";
    static constexpr EnumEntry entries[] = {{"None", 0}, {"Gamma", 1}, {"SRGB", 2}};
};

// The type name doubles as the attribute name under which the frame
// settings hold it.
class ColorCorrectionSettingsBase : public KXCComplexType {
public:
    ColorCorrectionSettingsBase() : KXCComplexType("outputCorrection") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCEnum<ColorCorrection> colorCorrection{"colorCorrection", ColorCorrectionNone, this};
    // Stored whatever the kind; only "Gamma" uses it.
    KXCType<float> gamma{"gamma", 1.0f, this};
};

using ColorCorrectionSettings = KXCComplexTypeInstantiator<ColorCorrectionSettingsBase>;

class OutputVerbosityBase : public KXCComplexType {
public:
    OutputVerbosityBase() : KXCComplexType("outputVerbosity") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    // Switches each message type of the process's message log on all
    // channels, then sets its debug file to `projectDir` followed by
    // "/nimbal/temp/debug.out" when `debugFile` is on, or clears it. Called on
    // the host thread before a render or bake starts; the directory is not
    // created.
    void apply(const std::string& projectDir) const;

    KXCType<bool> errorPrint{"errorPrint", true, this};
    KXCType<bool> warningPrint{"warningPrint", true, this};
    KXCType<bool> benchmarkPrint{"benchmarkPrint", false, this};
    KXCType<bool> progressPrint{"progressPrint", true, this};
    KXCType<bool> infoPrint{"infoPrint", false, this};
    KXCType<bool> verbosePrint{"verbosePrint", false, this};
    KXCType<bool> debugPrint{"debugPrint", false, this};
    KXCType<bool> debugFile{"debugFile", false, this};
};

using OutputVerbosity = KXCComplexTypeInstantiator<OutputVerbosityBase>;

} // namespace kx
