// Images made in memory for the texture tests: a reader whose pixels are a
// function of (x, y), its factory, chains built level by level, a scratch
// folder and the captured log.
#pragma once

#include "../core/ScratchDirectory.h"
#include "core/Log.h"
#include "imageio/ImageReader.h"
#include "texture/SimpleTexelBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace texturetest {

using kx::Color;
using kx::Vec2;
using Pattern = std::function<Color(int x, int y)>;

// Pixels of `pattern`, row 0 at the bottom.
class PatternReader final : public kx::ImageReader {
public:
    PatternReader(int width, int height, Pattern pattern, bool floatingPoint = true,
                  std::string name = "pattern", std::atomic<int>* reads = nullptr)
        : width(width), height(height), pattern(std::move(pattern)), floatingPoint(floatingPoint),
          name(std::move(name)), reads(reads) {}
    bool isFloatingPoint() const override { return floatingPoint; }
    bool getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                   const kx::ColorSerializer& serializer) override {
        if (reads) ++*reads;
        auto* out = static_cast<unsigned char*>(destination);
        const size_t step = size_t(serializer.getBytesPerPixel());
        for (int y = lower.y; y <= upper.y; ++y)
            for (int x = lower.x; x <= upper.x; ++x, out += step) serializer.store(pattern(x, y), out);
        return true;
    }
    int getWidth() const override { return width; }
    int getHeight() const override { return height; }
    std::string getFileName() const override { return name; }

private:
    int width, height;
    Pattern pattern;
    bool floatingPoint;
    std::string name;
    std::atomic<int>* reads;
};

// Makes pattern readers of one size and format for any file name; counts
// the readers made and the names asked for.
class PatternFactory final : public kx::IRFactory {
public:
    PatternFactory(int width, int height, Pattern pattern, int bits = 32, bool grey = false,
                   bool alpha = true, bool floatingPoint = true)
        : width(width), height(height), pattern(std::move(pattern)), bits(bits), grey(grey),
          alpha(alpha), floatingPoint(floatingPoint) {}
    kx::ImageReader* createReader(const std::string& fileName, const std::string&,
                                  const std::string&, const std::string&, const std::string&,
                                  kx::ImageFormatInfo& info) override {
        ++created;
        lastName = fileName;
        if (fail) return nullptr;
        info.bitsPerChannel = bits;
        info.grayscale = grey;
        info.alpha = alpha;
        return new PatternReader(width, height, pattern, floatingPoint, fileName);
    }
    int width, height;
    Pattern pattern;
    int bits;
    bool grey, alpha, floatingPoint;
    bool fail = false;
    int created = 0;
    std::string lastName;
};

// A float RGBA level of `pattern`, not yet loaded.
inline kx::SimpleTexelBufferBase* makeLevel(int w, int h, const Pattern& pattern, int bits = 32,
                                            bool grey = false, bool alpha = true) {
    return kx::createSimpleTexelBuffer(bits, grey, alpha, new PatternReader(w, h, pattern));
}

// A chain of float RGBA levels of the given sizes, level i filled with the
// constant (i, i, i, 1); level 0 returned without references.
inline kx::SimpleTexelBufferBase* makeConstantChain(const std::vector<Vec2<int>>& sizes) {
    kx::SimpleTexelBufferBase* top = nullptr;
    kx::SimpleTexelBufferBase* previous = nullptr;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const float v = float(i);
        auto* level = makeLevel(sizes[i].x, sizes[i].y, [v](int, int) { return Color(v, v, v, 1); });
        if (previous) previous->setNextLevel(level);
        else top = level;
        previous = level;
    }
    return top;
}

// The full chain of halved sizes from w x h down to 1 x 1.
inline std::vector<Vec2<int>> halvedSizes(int w, int h) {
    std::vector<Vec2<int>> sizes{{w, h}};
    while (w > 1 || h > 1) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        sizes.emplace_back(w, h);
    }
    return sizes;
}

// A scratch folder; `path` ends in '/', as cache directories do.
class ScratchDirectory {
public:
    [[nodiscard]] std::string file(const std::string& name) const { return scratch.file(name); }
    kxtest::ScratchDirectory scratch;
    std::string path = scratch.str() + "/";
};

// Standard output printed while the object lives.
class CapturedLog {
public:
    CapturedLog() { testing::internal::CaptureStdout(); }
    ~CapturedLog() {
        if (!taken) (void)testing::internal::GetCapturedStdout();
    }
    std::string text() {
        taken = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool taken = false;
};

// Shows VERBOSE and DEBUG lines of the texture channel while it lives.
class VerboseTextureLog {
public:
    VerboseTextureLog() {
        kx::MessageLog::instance().setChannelTypeEnabled(kx::kChannelShading, kx::VERBOSE | kx::DEBUG, true);
    }
    ~VerboseTextureLog() {
        kx::MessageLog::instance().setChannelTypeEnabled(kx::kChannelShading, kx::VERBOSE | kx::DEBUG, false);
    }
};

inline void expectColorNear(const Color& actual, const Color& expected, float tolerance) {
    EXPECT_NEAR(actual.r, expected.r, tolerance);
    EXPECT_NEAR(actual.g, expected.g, tolerance);
    EXPECT_NEAR(actual.b, expected.b, tolerance);
    EXPECT_NEAR(actual.a, expected.a, tolerance);
}

// Counts occurrences of `needle` in `text`.
inline int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

} // namespace texturetest

namespace texturetest {

// The in-memory chain the texture factory would build for `pattern`:
// level 0 from a pattern reader, coarser levels through mip-map readers.
kx::SimpleTexelBufferBase* makeMipChain(int w, int h, const Pattern& pattern, int bits = 32,
                                        bool grey = false, bool alpha = true);

} // namespace texturetest
