/*
 * Picks the ColorImporterT instantiation for a pixel format known only at run time:
 * createColorImporter turns byte size and float flag into a channel type, and importerOf turns the
 * channel count into the other template argument.
 */
#include "imageio/ColorImporter.h"

#include "core/Log.h"

namespace {

template <typename T>
kx::ColorImporter* importerOf(int channels) {
    switch (channels) {
    case 1: return new kx::ColorImporterT<T, 1>;
    case 2: return new kx::ColorImporterT<T, 2>;
    case 3: return new kx::ColorImporterT<T, 3>;
    case 4: return new kx::ColorImporterT<T, 4>;
    default: break;
    }
    printMessage(kx::ERROR, kx::kChannelGeneral,
                 "Invalid number of pixel channels(%d) when creating color importer)", channels);
    return nullptr;
}

} // namespace

kx::ColorImporter* createColorImporter(int channels, int bytesPerChannel, bool floatingPoint) {
    if (floatingPoint) {
        if (bytesPerChannel == 2) return importerOf<Imath::half>(channels);
        if (bytesPerChannel == 4) return importerOf<float>(channels);
    } else {
        if (bytesPerChannel == 1) return importerOf<unsigned char>(channels);
        if (bytesPerChannel == 2) return importerOf<unsigned short>(channels);
        if (bytesPerChannel == 4) return importerOf<unsigned int>(channels);
    }
    // Reached by sizes without a matching type, such as 3 bytes or a 1-byte float; a wrong channel
    // count has already returned null through importerOf.
    printMessage(kx::ERROR, kx::kChannelGeneral,
                 "Invalid bytes per channel(%d) when creating color importer)", bytesPerChannel);
    return nullptr;
}
