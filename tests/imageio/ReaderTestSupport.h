// Helpers of the image-reader tests: a float RGBA serializer, whole-image
// and rectangle decodes, and little-endian byte builders for hand-made
// files.
#pragma once

#include "core/Color.h"
#include "imageio/ImageReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace kxtest {

// Decodes images to float colours and assembles small image files in memory for the reader tests.
// A test gets a reader from openWith and passes it to decodeRect or decodeAll, which hand
// FloatRgba to getPixels so that each pixel lands as a whole kx::Color in the returned vector.
// Bytes builds file contents through chained calls, and expectColor compares the decoded pixels
// channel by channel.
class FloatRgba final : public kx::ColorSerializer {
public:
    void store(const kx::Color& color, void* address) const override {
        std::memcpy(address, &color, sizeof color);
    }
    // Must equal sizeof(kx::Color): store copies the whole struct, and decodeRect offers a buffer
    // of exactly that many bytes per pixel.
    int getBytesPerPixel() const override { return 16; }
    bool isFloat() const override { return true; }
};

// The pixels of the rectangle, rows from lower.y; empty when getPixels fails.
inline std::vector<kx::Color> decodeRect(kx::ImageReader& reader, kx::Vec2<int> lower,
                                         kx::Vec2<int> upper) {
    // Both corners are inclusive, hence the + 1: lower (2, 1) and upper (4, 2) give 3 * 2 = 6
    // pixels.
    std::vector<kx::Color> pixels(size_t(upper.x - lower.x + 1) * size_t(upper.y - lower.y + 1));
    if (!reader.getPixels(lower, upper, pixels.data(), FloatRgba())) return {};
    return pixels;
}

inline std::vector<kx::Color> decodeAll(kx::ImageReader& reader) {
    return decodeRect(reader, kx::Vec2<int>(0, 0),
                      kx::Vec2<int>(reader.getWidth() - 1, reader.getHeight() - 1));
}

inline std::unique_ptr<kx::ImageReader> openWith(kx::IRFactory& factory, const std::string& name,
                                                 kx::ImageFormatInfo* infoOut = nullptr,
                                                 const std::string& option1 = "",
                                                 const std::string& option2 = "",
                                                 const std::string& option3 = "",
                                                 const std::string& option4 = "") {
    kx::ImageFormatInfo info;
    std::unique_ptr<kx::ImageReader> reader(
        factory.createReader(name, option1, option2, option3, option4, info));
    // Copied before the reader is looked at, so a caller gets the info even when the returned
    // pointer is null.
    if (infoOut) *infoOut = info;
    return reader;
}

// Appends little-endian values.
struct Bytes {
    std::vector<uint8_t> data;
    Bytes& u8(std::initializer_list<int> values) {
        // The cast keeps the low eight bits, so -1 is stored as 0xff and 256 as 0.
        for (int v : values) data.push_back(uint8_t(v));
        return *this;
    }
    Bytes& u16(uint32_t v) { return u8({int(v & 0xff), int((v >> 8) & 0xff)}); }
    // Low half first: 0x11223344 is appended as 44 33 22 11.
    Bytes& u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
    Bytes& text(const std::string& s) {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& zeros(size_t n) {
        data.insert(data.end(), n, 0);
        return *this;
    }
};

inline void expectColor(const kx::Color& got, const kx::Color& want, float tolerance = 1e-6f) {
    EXPECT_NEAR(got.r, want.r, tolerance);
    EXPECT_NEAR(got.g, want.g, tolerance);
    EXPECT_NEAR(got.b, want.b, tolerance);
    EXPECT_NEAR(got.a, want.a, tolerance);
}

inline float byteValue(int b) { return float(b) / 255.0f; }

} // namespace kxtest
