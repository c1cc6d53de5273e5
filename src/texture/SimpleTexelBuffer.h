// Mip levels held whole in memory, filled from an image reader on their
// first texel read.
#pragma once

#include "core/Mutex.h"
#include "imageio/ImageReader.h"
#include "texture/TexelBuffer.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kx {

// The part of an in-memory level that does not depend on the texel type.
// Loading runs once under `loadMutex`; a loaded level is only read, so
// lockLevel and unlockLevel do nothing.
class SimpleTexelBufferBase : public TexelBuffer {
public:
    // Takes ownership of `reader`; nothing is read yet.
    explicit SimpleTexelBufferBase(ImageReader* reader);
    ~SimpleTexelBufferBase() override;

    // Links the next coarser level and retains it; once per level, while
    // the chain is built.
    void setNextLevel(TexelBuffer* next);

    [[nodiscard]] Vec2<int> getSize() const override { return Vec2<int>(width, height); }
    int retain() override { return refCount.fetch_add(1) + 1; }
    void release() override {
        if (refCount.fetch_sub(1) == 1) delete this;
    }
    [[nodiscard]] TexelBuffer* getNextLevel() const override { return nextLevel; }
    [[nodiscard]] uint32_t getMaxAge() const override;
    void addAge(int32_t n) override;
    void lockLevel(const Vec2<int>&, const Vec2<int>&) override {}
    void unlockLevel() override {}

    // Loads the level when it is not loaded; false when it holds no whole
    // image: its reader failed to decode it (and said why) or memory was
    // short. Such a level must not outlive this render in a cache.
    [[nodiscard]] virtual bool loadWhole() = 0;

    [[nodiscard]] ImageReader* getReader() const { return reader.get(); }
    [[nodiscard]] int getReferenceCount() const { return refCount.load(); }

protected:
    std::unique_ptr<ImageReader> reader;
    std::atomic<int> refCount{0};
    KXMutexHolder loadMutex{KXMutex::create(true, true)};
    int width = 0;
    int height = 0;
    TexelBuffer* nextLevel = nullptr;
    std::atomic<uint32_t> age{0};
};

// A new in-memory level owning `reader`, of the texel type for the image:
// N from the layout; 8 bits unsigned char, 16 bits half (when the reader's
// samples are floating point) or unsigned short, 32 bits float or unsigned
// int. Other bit counts give 8-bit RGBA with an ERROR.
[[nodiscard]] SimpleTexelBufferBase* createSimpleTexelBuffer(int bitsPerChannel, bool greyscale,
                                                             bool hasAlpha, ImageReader* reader);

} // namespace kx
