// A byte store that refuses every access, as one whose views can no longer
// be mapped does, and the float layer over it.
#pragma once

#include "core/MemoryMappedFile.h"
#include "frame/LargeMemory.h"
#include "frame/LinearMemoryLayerT.h"

#include <memory>
#include <string>

namespace testsupport {

class RefusingStore : public kx::MemoryMappedFile {
public:
    explicit RefusingStore(int64_t bytes) : bytes(bytes) {}
    uint8_t* mapForRead(int64_t) override { return nullptr; }
    uint8_t* mapForWrite(int64_t) override { return nullptr; }
    bool write(const void*, int64_t, int64_t) override { return false; }
    bool read(void*, int64_t, int64_t) override { return false; }
    bool copyFrom(kx::MemoryMappedFile&) override { return false; }
    bool clear() override { return false; }
    int64_t size() const override { return bytes; }

private:
    int64_t bytes;
};

// A float layer whose every paste and read fails in its array.
inline std::unique_ptr<kx::LinearMemoryLayerT<float>> makeRefusingFloatLayer(const std::string& name, int width,
                                                                            int height) {
    auto* store = new RefusingStore(int64_t{width} * height * 4);
    return std::make_unique<kx::LinearMemoryLayerT<float>>(name, kx::Vec2<int>(width, height),
                                                           new kx::LargeMemory<float>(store));
}

} // namespace testsupport
