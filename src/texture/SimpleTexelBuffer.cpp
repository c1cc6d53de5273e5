/*
 * Keeps one mip level as a single array of typed texels, read through its image reader on first
 * use. Reads go through `ensureLoaded`, which takes the mutex only until the level is marked
 * loaded. Purging an aged level frees the array and clears that mark, so the next read loads it
 * again. Levels are chained from fine to coarse by `nextLevel`, and the memory, age and purge
 * calls walk that chain. The factory at the end picks the texel type and channel count.
 */
#include "texture/SimpleTexelBuffer.h"

#include "core/Log.h"
#include "imageio/ColorImporter.h"
#include "texture/TexelKernels.h"
#include "texture/TexelTypes.h"

#include <algorithm>
#include <cfloat>
#include <new>

namespace kx {

namespace {

constexpr int kChannel = kChannelShading;
// Levels smaller than this keep their texels when purged, and so do all
// coarser ones.
constexpr uint64_t kPurgeFloorBytes = 2048;

template <typename T, int N>
class SimpleTexelBufferT final : public SimpleTexelBufferBase {
public:
    using Texel = ColorT<T, N>;
    using SimpleTexelBufferBase::SimpleTexelBufferBase;
    ~SimpleTexelBufferT() override { delete[] texels.load(); }

    Color readTexel(Color& out, const Vec2<int>& xy) override {
        const Texel* data = ensureLoaded();
        if (!data) return out = Color(0, 0, 0, 0);
        int x = xy.x, y = xy.y;
        // Only coordinates outside the level pay for wrapping. Texels lie row by row: in a level 4
        // wide, (1, 2) is index 1 + 4 * 2 = 9.
        if (x < 0 || x >= width) x = wrapCoordinate(x, width);
        if (y < 0 || y >= height) y = wrapCoordinate(y, height);
        return out = ColorImporterT<T, N>::toColor(data[size_t(x) + size_t(width) * size_t(y)].channel);
    }

    void readBilinearTexels(const Vec2<int>& base, Color* out) override {
        const Texel* data = ensureLoaded();
        if (!data) {
            std::fill(out, out + 4, Color(0, 0, 0, 0));
            return;
        }
        readBilinearQuad(base, Vec2<int>(width, height), TexelFetch{data, width}, out);
    }

    void accumulateEllipseTexels(const EllipseFootprint& footprint, Color& acc, float& sum) override {
        TexelRows rows{ensureLoaded(), width};
        accumulateEllipse(footprint, Vec2<int>(width, height), rows, acc, sum);
    }

    // Both corners are included: (0, 0) to (1, 1) writes 4 colours, row by row. Nothing is wrapped
    // here, so the rectangle must lie inside the level.
    void readTexels(const Vec2<int>& lower, const Vec2<int>& upper, Color* out) override {
        const Texel* data = ensureLoaded();
        for (int y = lower.y; y <= upper.y; ++y)
            for (int x = lower.x; x <= upper.x; ++x)
                *out++ = data ? ColorImporterT<T, N>::toColor(
                                    data[size_t(x) + size_t(width) * size_t(y)].channel)
                              : Color(0, 0, 0, 0);
    }

    bool getValueRange(const Vec2<int>& lower, const Vec2<int>& upper, float& minimum, float& maximum,
                       bool alpha) override {
        const Texel* data = ensureLoaded();
        // An empty rectangle leaves these start values, so the caller gets a minimum above the
        // maximum.
        float lo = FLT_MAX, hi = -FLT_MAX;
        for (int y = lower.y; y <= upper.y; ++y)
            for (int x = lower.x; x <= upper.x; ++x) {
                const Color c = data ? ColorImporterT<T, N>::toColor(
                                           data[size_t(x) + size_t(width) * size_t(y)].channel)
                                     : Color(0, 0, 0, 0);
                const float v = texelRangeValue(c, alpha);
                if (!(v >= lo)) lo = v;
                if (v > hi) hi = v;
            }
        minimum = lo;
        maximum = hi;
        return true;
    }

    // Counts the texels held now, so a level not loaded or purged adds 0, plus those of the
    // coarser levels.
    [[nodiscard]] uint64_t getMemoryUsage() const override {
        const uint64_t own = texels.load(std::memory_order_acquire) ? levelBytes() : 0;
        return own + (nextLevel ? nextLevel->getMemoryUsage() : 0);
    }

    void purgeOlderThan(uint32_t limit) override {
        // Returning here also skips the coarser levels. With 4-byte texels, a 32 x 32 level (4,096
        // bytes) can be purged, while 16 x 16 (1,024 bytes) ends the walk.
        if (levelBytes() < kPurgeFloorBytes) return;
        {
            // The mutex is let go before the coarser level is purged. Loading nests the other way:
            // a coarser level holds its mutex while its MipMapReader may load the finer one.
            // Readers use the texel pointer outside the mutex, so a purge relies on no read being
            // in progress.
            KXMutexLock hold(loadMutex.get());
            Texel* data = texels.load();
            if (data && age.load() > limit) {
                // The level loads again through its reader on its next read.
                loaded.store(false, std::memory_order_release);
                texels.store(nullptr);
                delete[] data;
            }
        }
        if (nextLevel) nextLevel->purgeOlderThan(limit);
    }

    [[nodiscard]] Vec2<int> getFormat() const override { return Vec2<int>(kTexelBits<T>, N); }

    bool loadWhole() override {
        // Must come before the test of `decodeFailed`, which is set during the load. A level
        // without size counts as whole, while one whose allocation failed doesn't.
        const Texel* data = ensureLoaded();
        return (data || width == 0 || height == 0) && !decodeFailed.load(std::memory_order_acquire);
    }

private:
    // One texel inside the level, converted.
    struct TexelFetch {
        const Texel* data;
        int width;
        Color operator()(int x, int y) const {
            return ColorImporterT<T, N>::toColor(data[size_t(x) + size_t(width) * size_t(y)].channel);
        }
    };

    // The ellipse's runs: the rest of a row, or none without texels.
    struct TexelRows {
        using Texel = SimpleTexelBufferT::Texel;
        const Texel* data;
        int width;
        // Cuts a run at the row's end: with width 8, x = 6 and count 5 give 2.
        [[nodiscard]] int run(int x, int count) const { return std::min(count, width - x); }
        [[nodiscard]] const Texel* texels(int x, int y) const {
            return data ? data + (size_t(x) + size_t(width) * size_t(y)) : nullptr;
        }
        static Color toColor(const Texel& texel) { return ColorImporterT<T, N>::toColor(texel.channel); }
    };

    [[nodiscard]] uint64_t levelBytes() const {
        // Widened before multiplying, so that large levels don't overflow int.
        return uint64_t(width) * uint64_t(height) * sizeof(Texel);
    }

    // The texels, loading them on the first call; null when the level has
    // none (no size, no memory).
    const Texel* ensureLoaded() {
        if (loaded.load(std::memory_order_acquire)) return texels.load(std::memory_order_acquire);
        // Threads that arrive during a load wait here, then find the level loaded in the second
        // test and don't load it again.
        KXMutexLock hold(loadMutex.get());
        if (!loaded.load(std::memory_order_relaxed)) {
            age.store(0);
            if (!texels.load() && width > 0 && height > 0) load();
            // Set even when there are no texels, so a failed allocation isn't tried again on every
            // read. It comes after `load` has stored the pointer, so a thread that sees true
            // without the mutex also sees the texels.
            loaded.store(true, std::memory_order_release);
        }
        return texels.load(std::memory_order_acquire);
    }

    void load() {
        const size_t count = size_t(width) * size_t(height);
        // The trailing parentheses zero the array, which gives texels the reader never writes a
        // defined value.
        Texel* data = new (std::nothrow) Texel[count]();
        if (!data) {
            printMessage(ERROR, kChannel, "Failed to allocate memory for texture %s",
                         reader->getFileName().c_str());
            return;
        }
        const ColorSerializerT<T, N> serializer;
        // A failing reader reports itself; what it wrote (zeros elsewhere)
        // stays in use for this render.
        const bool whole =
            reader->getPixels(Vec2<int>(0, 0), Vec2<int>(width - 1, height - 1), data, serializer);
        decodeFailed.store(!whole, std::memory_order_release);
        texels.store(data, std::memory_order_release);
    }

    std::atomic<Texel*> texels{nullptr};
    // Means that loading was tried, not that texels exist.
    std::atomic<bool> loaded{false};
    std::atomic<bool> decodeFailed{false};
};

} // namespace

SimpleTexelBufferBase::SimpleTexelBufferBase(ImageReader* reader) : reader(reader) {
    // The size is taken once, here, and a negative one becomes 0, which makes a level that never
    // loads.
    width = std::max(0, this->reader->getWidth());
    height = std::max(0, this->reader->getHeight());
}

SimpleTexelBufferBase::~SimpleTexelBufferBase() {
    if (nextLevel) nextLevel->release();
}

// Takes one reference on the coarser level, matched by the one release in the destructor, so it is
// to be set once per level.
void SimpleTexelBufferBase::setNextLevel(TexelBuffer* next) {
    nextLevel = next;
    if (next) next->retain();
}

// The highest age along the chain: ages 2, 5 and 1 give 5.
uint32_t SimpleTexelBufferBase::getMaxAge() const {
    const uint32_t own = age.load();
    return nextLevel ? std::max(own, nextLevel->getMaxAge()) : own;
}

void SimpleTexelBufferBase::addAge(int32_t n) {
    // A negative `n` wraps in unsigned arithmetic and so subtracts: age 5 with -2 becomes 3. The
    // result must not fall below 0, or the age becomes huge.
    age.fetch_add(uint32_t(n));
    if (nextLevel) nextLevel->addAge(n);
}

SimpleTexelBufferBase* createSimpleTexelBuffer(int bitsPerChannel, bool greyscale, bool hasAlpha,
                                               ImageReader* reader) {
    const int n = channelCount(greyscale, hasAlpha);
    const bool wide = bitsPerChannel == 16 || bitsPerChannel == 32;
    // The reader is asked only for 16 and 32 bits. A MipMapReader always answers true, so a 16-bit
    // integer image can have an integer first level and floating-point coarser ones.
    const bool hdr = wide && reader->isFloatingPoint();
    SimpleTexelBufferBase* level = nullptr;
    // Turns the run-time format into template arguments: the lambda builds the buffer for the `T`
    // and `N` it is called with.
    const bool known = dispatchTexelType(bitsPerChannel, hdr, n, [&]<typename T, int N>() {
        level = new SimpleTexelBufferT<T, N>(reader);
    });
    if (!known)
        printMessage(ERROR, kChannel,
                     "Could not create appropriate texelbuffer for %d, %d. Defaulting to 8, 4",
                     bitsPerChannel, n);
    return level;
}

} // namespace kx
