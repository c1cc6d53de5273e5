// Images made in memory for the texture tests: a reader whose pixels are a
// function of (x, y), its factory, chains built level by level, a scratch
// folder and the captured log.
#pragma once

#include "../core/ScratchDirectory.h"
#include "core/Log.h"
#include "imageio/ImageReader.h"
#include "core/MersenneTwister.h"
#include "texture/SimpleTexelBuffer.h"
#include "texture/TexelKernels.h"
#include "texture/TextureLookups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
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

// The elliptical sum of TexelKernels.h as its definition gives it, one
// texel at a time through readTexel (coordinates repeating; a level without
// texels reads (0, 0, 0, 0)) and the weight index from the double division:
// what every level's accumulateEllipseTexels must give, bit for bit.
inline void referenceEllipseSum(kx::TexelBuffer* level, const kx::EllipseFootprint& f, Color& acc, float& sum) {
    const Vec2<int> size = level->getSize();
    const float twoA = float(2.0 * f.A);
    kx::TexelLevelLock hold(level);
    for (int v = f.vMin; v <= f.vMax; ++v) {
        const double ddv = double(v) - f.centre.y, ddu = double(f.uMin) - f.centre.x;
        float Q = float(f.A * ddu * ddu + f.B * ddu * ddv + f.C * ddv * ddv);
        float dQ = float(f.A * (2.0 * ddu + 1.0) + f.B * ddv);
        for (int u = f.uMin; u <= f.uMax; ++u) {
            if (double(Q) < f.limit) {
                const float scaled = Q * 4095.0f;
                const int index = std::clamp(kx::truncateToTexel(float(double(scaled) / f.F)), 0, f.tableSize - 1);
                const float weight = f.table[index];
                Color texel(0, 0, 0, 0);
                if (size.x > 0 && size.y > 0) level->readTexel(texel, Vec2<int>(u, v));
                acc = colorAdd(acc, colorScale(texel, weight));
                sum += weight;
            }
            Q += dQ;
            dQ += twoA;
        }
    }
}

// Random footprints for a level of `size` (which may be empty): forms from
// random derivatives as the elliptical lookup makes them, or random
// positive definite ones, centres anywhere (so that boxes cross both seams
// or lie inside), boxes of about the ellipse's extent, narrower or wider,
// limits of F or 3F; now and then extreme F. `inside` as the lookup sets it.
inline kx::EllipseFootprint randomFootprint(kx::MersenneTwister& random, const Vec2<int>& size) {
    kx::EllipseFootprint f;
    const auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * double(random.nextFloat()); };
    if (random.nextFloat() < 0.5f) {
        const double ux = uniform(-12, 12), vx = uniform(-12, 12), uy = uniform(-12, 12), vy = uniform(-12, 12);
        f.A = vx * vx + vy * vy + 1.0;
        f.B = -2.0 * (ux * vx + uy * vy);
        f.C = ux * ux + uy * uy + 1.0;
        f.F = f.A * f.C - f.B * f.B * 0.25;
    } else {
        f.A = uniform(0.01, 3);
        f.C = uniform(0.01, 3);
        f.B = uniform(-1.9, 1.9) * std::sqrt(f.A * f.C);
        f.F = (f.A * f.C - f.B * f.B * 0.25) * uniform(0.5, 400);
    }
    const float pick = random.nextFloat();
    if (pick < 0.02f) f.F *= 1e-38; // 1/F out of float range: the double path
    else if (pick < 0.04f) f.F *= 1e36;
    f.limit = (random.nextFloat() < 0.5f ? 1.0 : 3.0) * f.F;
    if (pick < 0.01f) f.limit = 20.0; // texels inside, indices past the table
    const double extent = std::max(size.x, size.y) + 4;
    f.centre = Vec2<float>(float(uniform(-1.5, 2.5) * extent), float(uniform(-1.5, 2.5) * extent));
    const double det = 4.0 * f.A * f.C - f.B * f.B;
    const double scale = uniform(0.6, 1.4) * std::sqrt(std::min(f.limit / f.F, 3.0));
    const double ex = std::min(std::sqrt(4.0 * f.F * f.C / det) * scale, 90.0);
    const double ey = std::min(std::sqrt(4.0 * f.F * f.A / det) * scale, 90.0);
    f.uMin = int(std::floor(f.centre.x - ex));
    f.uMax = int(std::ceil(f.centre.x + ex));
    f.vMin = int(std::floor(f.centre.y - ey));
    f.vMax = int(std::ceil(f.centre.y + ey));
    if (random.nextFloat() < 0.3f && size.x > 0 && size.y > 0) {
        // A box inside the level, as most lookups' are.
        const int w = std::min(f.uMax - f.uMin, size.x - 1), h = std::min(f.vMax - f.vMin, size.y - 1);
        f.uMin = int(random.nextFloat() * float(size.x - w));
        f.uMax = f.uMin + w;
        f.vMin = int(random.nextFloat() * float(size.y - h));
        f.vMax = f.vMin + h;
        f.centre = Vec2<float>(float(f.uMin + w * 0.5 + uniform(-0.5, 0.5)), float(f.vMin + h * 0.5 + uniform(-0.5, 0.5)));
    }
    f.inside = f.uMin >= 0 && f.uMax < size.x && f.vMin >= 0 && f.vMax < size.y;
    f.table = kx::ewaWeightTable();
    f.tableSize = kx::kEwaTableSize;
    return f;
}

// accumulateEllipseTexels of `level` against referenceEllipseSum over
// `count` random footprints, from a start that is not zero: equal bits.
inline void expectEllipseSumsOfTheReference(kx::TexelBuffer* level, uint32_t seed, int count) {
    kx::MersenneTwister random(seed);
    const Vec2<int> size = level->getSize();
    for (int i = 0; i < count; ++i) {
        const kx::EllipseFootprint f = randomFootprint(random, size);
        Color acc(0.25f, 0, 0, 0), expected(0.25f, 0, 0, 0);
        float sum = 0.5f, expectedSum = 0.5f;
        level->accumulateEllipseTexels(f, acc, sum);
        referenceEllipseSum(level, f, expected, expectedSum);
        const uint32_t got[5] = {std::bit_cast<uint32_t>(acc.r), std::bit_cast<uint32_t>(acc.g),
                                 std::bit_cast<uint32_t>(acc.b), std::bit_cast<uint32_t>(acc.a),
                                 std::bit_cast<uint32_t>(sum)};
        const uint32_t want[5] = {std::bit_cast<uint32_t>(expected.r), std::bit_cast<uint32_t>(expected.g),
                                  std::bit_cast<uint32_t>(expected.b), std::bit_cast<uint32_t>(expected.a),
                                  std::bit_cast<uint32_t>(expectedSum)};
        for (int k = 0; k < 5; ++k)
            ASSERT_EQ(got[k], want[k]) << "footprint " << i << ", value " << k << ": A " << f.A << " B " << f.B
                                       << " C " << f.C << " F " << f.F << " limit " << f.limit << " box "
                                       << f.uMin << ".." << f.uMax << " x " << f.vMin << ".." << f.vMax
                                       << " of " << size.x << " x " << size.y;
    }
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
