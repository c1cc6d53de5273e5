// The shared body of the image-reader fuzz targets: the input becomes an
// in-memory file (the readers take file names), a reader is made through its
// factory and, when the image is small, decoded whole.
#pragma once

#include "FuzzSupport.h"
#include "core/Color.h"
#include "core/Log.h"
#include "imageio/ImageReader.h"

#include <sanitizer/asan_interface.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace kxfuzz {

// Larger images are only opened. A whole decode costs time in proportion to
// the pixels, and most of it would go to clearing buffers: at 2^20 pixels a
// run took milliseconds and the harness managed a few hundred runs a second.
// The readers' limits on large images are tested apart from fuzzing.
inline constexpr int64_t kMaxDecodedPixels = int64_t(1) << 16;

class FloatRgba final : public kx::ColorSerializer {
public:
    void store(const kx::Color& color, void* address) const override {
        *static_cast<kx::Color*>(address) = color;
    }
    int getBytesPerPixel() const override { return 16; }
    bool isFloat() const override { return true; }
};

// Silences the message log and libtiff's handlers once per process.
inline void quietLibraries() {
    static const bool done = [] {
        kx::MessageLog::instance().setTypeEnabled(kx::DEBUG | kx::VERBOSE | kx::PROGRESS |
                                                      kx::WARNING | kx::INFO | kx::ERROR,
                                                  false);
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)done;
}

// The input as an in-memory file (the readers take file names; none needs
// an extension).
inline std::string writeInput(const uint8_t* data, size_t size, const char*) {
    return memoryFile(data, size);
}

inline bool smallEnough(const kx::ImageReader& reader) {
    const int64_t w = reader.getWidth(), h = reader.getHeight();
    return w > 0 && h > 0 && w * h <= kMaxDecodedPixels;
}

// Room for `pixels` pixels (at most kMaxDecodedPixels) in one buffer that
// every run reuses: a fresh one was cleared and faulted in at each run. The
// part past the pixels is poisoned, so that a write past them is still
// reported.
inline kx::Color* pixelBuffer(size_t pixels) {
    static kx::Color* const buffer = new kx::Color[size_t(kMaxDecodedPixels)];
    constexpr size_t kBytes = sizeof(kx::Color) * size_t(kMaxDecodedPixels);
    ASAN_UNPOISON_MEMORY_REGION(buffer, kBytes);
    ASAN_POISON_MEMORY_REGION(buffer + pixels, kBytes - sizeof(kx::Color) * pixels);
    return buffer;
}

// Decodes the whole image and one inner rectangle.
inline void decode(kx::ImageReader& reader) {
    if (!smallEnough(reader)) return;
    const int w = reader.getWidth(), h = reader.getHeight();
    kx::Color* const pixels = pixelBuffer(size_t(w) * size_t(h));
    (void)reader.getPixels(kx::Vec2<int>(0, 0), kx::Vec2<int>(w - 1, h - 1), pixels, FloatRgba());
    (void)reader.getPixels(kx::Vec2<int>(w / 2, h / 2), kx::Vec2<int>(w - 1, h - 1), pixels,
                           FloatRgba());
}

inline int fuzzFactory(kx::IRFactory& factory, const uint8_t* data, size_t size,
                       const char* extension) {
    quietLibraries();
    const std::string name = writeInput(data, size, extension);
    if (name.empty()) return 0;
    kx::ImageFormatInfo info;
    std::unique_ptr<kx::ImageReader> reader(factory.createReader(name, "", "", "", "", info));
    if (reader) decode(*reader);
    return 0;
}

} // namespace kxfuzz
