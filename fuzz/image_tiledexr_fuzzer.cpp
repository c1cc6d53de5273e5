// Fuzz target of the tiled OpenEXR texture reader: level 0 and level 1
// readers sharing one file, requests inside and reaching past the level.
#include "image_fuzz_support.h"
#include "imageio/TiledExrReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::quietLibraries();
    const std::string name = kxfuzz::writeInput(data, size, ".exr");
    if (name.empty()) return 0;
    int bits = 8;
    bool grey = false, alpha = false, ok = false;
    auto first = std::make_unique<kx::TiledExrReader>(name, ok, bits, grey, alpha, 2, 0);
    if (ok) {
        kx::Color* const pixels = kxfuzz::pixelBuffer(64 * 64);
        const kxfuzz::FloatRgba serializer;
        (void)first->getPixels(kx::Vec2<int>(0, 0), kx::Vec2<int>(63, 63), pixels,
                               serializer);
        bool ok1 = false;
        kx::TiledExrReader second(first->getSharedFile(), ok1, bits, grey, alpha, 2, 1);
        if (ok1)
            (void)second.getPixels(kx::Vec2<int>(-8, second.getHeight() - 8),
                                   kx::Vec2<int>(55, second.getHeight() + 55), pixels,
                                   serializer);
        first.reset();
    }
    return 0;
}
