// Small helpers of the image-file tests: layers filled from a function,
// file bytes, folder listings and the log text of a call.
#pragma once

#include "../core/ScratchDirectory.h"
#include "config/OutputSettings.h"
#include "core/Color.h"
#include "core/Log.h"
#include "frame/LinearMemoryLayerT.h"
#include "frame/RegionOps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace kxtest {

// Standard output written while `body` runs, DEBUG messages included.
inline std::string captureOutput(const std::function<void()>& body) {
    kx::MessageLog& log = kx::MessageLog::instance();
    log.setTypeEnabled(kx::DEBUG, true);
    testing::internal::CaptureStdout();
    body();
    std::string text = testing::internal::GetCapturedStdout();
    log.setTypeEnabled(kx::DEBUG, false);
    return text;
}

template <typename T>
std::unique_ptr<kx::LinearMemoryLayerT<T>> makeLayer(const std::string& name, int width, int height,
                                                     const std::function<T(int, int)>& pixel) {
    auto layer = std::make_unique<kx::LinearMemoryLayerT<T>>(name, kx::Vec2<int>(width, height));
    // Not a vector: bool pixels need an array of bool.
    const size_t count = size_t(width > 0 ? width : 0) * size_t(height > 0 ? height : 0);
    std::unique_ptr<T[]> data(new T[count]);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) data[size_t(y) * width + x] = pixel(x, y);
    if (count > 0) layer->pasteRegion(kx::makeRegion(0, 0, width, height), data.get(), -1);
    return layer;
}

inline std::unique_ptr<kx::LinearMemoryLayerT<kx::Color>>
makeColorLayer(const std::string& name, int width, int height,
               const std::function<kx::Color(int, int)>& pixel) {
    return makeLayer<kx::Color>(name, width, height, pixel);
}

inline kx::ColorCorrectionSettings correctionOf(kx::ColorCorrection mode, float gamma = 1.0f) {
    kx::ColorCorrectionSettings settings;
    settings.colorCorrection.set(mode);
    settings.gamma.set(gamma);
    return settings;
}

} // namespace kxtest
