/*
 * Allocates the correction object that matches the colorCorrection setting, reading the gamma
 * value only for the gamma case; a setting outside the three known cases falls through to the log
 * message and the pass-through object.
 */
#include "imageio/ColorCorrection.h"

#include "config/OutputSettings.h"
#include "core/Log.h"

kx::ColorCorrectionInterface*
createColorCorrection(const kx::ColorCorrectionSettingsBase& settings) {
    switch (settings.colorCorrection.get()) {
    case kx::ColorCorrectionNone: return new kx::NilColorCorrection;
    case kx::ColorCorrectionGamma:
        return new kx::ColorCorrectionT<CCGammaFunctor>(CCGammaFunctor{settings.gamma.get()});
    case kx::ColorCorrectionSRGB: return new kx::ColorCorrectionT<CCToSRGBFunctor>;
    default: break;
    }
    printMessage(kx::ERROR, kx::kChannelGeneral,
                 "Invalid enum when creating color correction, defaulting to nil");
    return new kx::NilColorCorrection;
}
