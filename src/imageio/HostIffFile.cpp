/*
 * Ties one handle of the host's IFF library to the buffers its image is loaded into. A file is
 * opened, queried and then loaded, since size, type and channel width come from the library
 * through the open handle. Closing releases handle and buffers together, so pointers handed out
 * earlier end there.
 */
#include "imageio/HostIffFile.h"

#include "iff/VexaIff.h"

#include <new>

namespace kx {

HostIffFile::~HostIffFile() {
    if (handle) close();
}

bool HostIffFile::open(const std::string& fileName) {
    if (handle) close();
    handle = vexa::iffOpen(fileName.c_str(), "rb");
    if (!handle) return false;
    // The library's reading requests: rows as stored, 16-bit channels kept
    // for 16-bit files, alpha as stored.
    vexa::iffControl(handle, vexa::kIffRequestRowOrder, 0);
    vexa::iffControl(handle, vexa::kIffRequestWideChannels, getBytesPerChannel() == 2 ? 1 : 0);
    vexa::iffControl(handle, vexa::kIffRequestAlphaMode, 0);
    return true;
}

bool HostIffFile::close() {
    pixels.reset();
    depth.reset();
    if (!handle) return false;
    const int result = vexa::iffClose(handle);
    // Cleared even when the library reports a failure, so the destructor does not close it a
    // second time.
    handle = nullptr;
    return result == 0;
}

bool HostIffFile::getSize(int& width, int& height) const {
    return handle && vexa::iffGetSize(handle, &width, &height) == 0;
}

int HostIffFile::getBytesPerChannel() const {
    const int bytes = handle ? vexa::iffGetBytesPerChannel(handle) : 0;
    return bytes < 0 ? 0 : bytes;
}

int HostIffFile::typeBits() const { return handle ? vexa::iffGetType(handle) : -1; }

bool HostIffFile::isRGB() const {
    const int type = typeBits();
    // -1 has every bit set, so without the first test an unopened file would seem to have each
    // type flag.
    return type != -1 && (type & vexa::kIffTypeRGB) != 0;
}

bool HostIffFile::isGrayscale() const {
    const int type = typeBits();
    return type != -1 && (type & vexa::kIffTypeGrayscale) != 0;
}

bool HostIffFile::hasAlpha() const {
    const int type = typeBits();
    return type != -1 && (type & vexa::kIffTypeAlpha) != 0;
}

// Loads into local buffers and moves them into the members only after success, so a failed load
// leaves `pixels` null.
bool HostIffFile::readImage() {
    if (!handle || pixels) return false;
    int width = 0, height = 0;
    const int bytes = getBytesPerChannel();
    const int type = typeBits();
    if (!getSize(width, height) || width <= 0 || height <= 0 || bytes <= 0 || type == -1)
        return false;
    const size_t count = size_t(width) * size_t(height);
    // Four channels whatever the type: 1920 x 1080 at 2 bytes a channel takes 16,588,800 bytes.
    std::unique_ptr<uint8_t[]> newPixels(new (std::nothrow) uint8_t[count * 4 * size_t(bytes)]);
    if (!newPixels) return false;
    std::unique_ptr<float[]> newDepth;
    if (type & vexa::kIffTypeDepth) {
        newDepth.reset(new (std::nothrow) float[count]);
        if (!newDepth) return false;
    }
    if (vexa::iffLoad(handle, newPixels.get(), newDepth.get()) != 0) return false;
    pixels = std::move(newPixels);
    depth = std::move(newDepth);
    return true;
}

} // namespace kx
