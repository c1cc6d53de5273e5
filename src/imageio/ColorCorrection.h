// The output colour correction chosen by the "outputCorrection" settings.
#pragma once

#include "frame/ColorCorrection.h"

namespace kx {
class ColorCorrectionSettingsBase;
}

// A new correction owned by the caller, never null: "None" passes colours
// through, "Gamma" uses the settings' gamma, "SRGB" the sRGB curve; any other
// value is logged as an ERROR and gives no correction.
[[nodiscard]] kx::ColorCorrectionInterface*
createColorCorrection(const kx::ColorCorrectionSettingsBase& settings);
