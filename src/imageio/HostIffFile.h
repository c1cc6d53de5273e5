// One IFF image opened through the host's image library, with the pixel
// and depth buffers it was loaded into.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vexa {
struct IffFile;
}

namespace kx {

// Owns the library handle and both buffers; closes the file when destroyed.
// One thread at a time.
class HostIffFile {
public:
    HostIffFile() = default;
    ~HostIffFile();
    HostIffFile(const HostIffFile&) = delete;
    HostIffFile& operator=(const HostIffFile&) = delete;

    // Closes any open file, then opens `fileName` for reading and sends the
    // library its three reading requests. False when the library refuses it.
    [[nodiscard]] bool open(const std::string& fileName);
    // False when nothing is open or the library's close fails; the handle
    // and both buffers are released either way.
    bool close();

    // False when nothing is open or the library fails.
    [[nodiscard]] bool getSize(int& width, int& height) const;
    // 1 or 2; 0 when nothing is open.
    [[nodiscard]] int getBytesPerChannel() const;
    // From the type bits; false when nothing is open or the type is unknown.
    [[nodiscard]] bool isRGB() const;
    [[nodiscard]] bool isGrayscale() const;
    [[nodiscard]] bool hasAlpha() const;

    // Loads the whole image (four channels B, G, R, A per pixel, row 0
    // first) and, when the file has depth, one float per pixel. False when
    // nothing is open, the image was loaded already, memory is short or the
    // load fails.
    [[nodiscard]] bool readImage();
    // The loaded pixels, null before readImage succeeded.
    [[nodiscard]] const uint8_t* getPixelMap() const { return pixels.get(); }
    // The loaded depth, null without depth or before loading.
    [[nodiscard]] const float* getDepthMap() const { return depth.get(); }

private:
    [[nodiscard]] int typeBits() const;

    vexa::IffFile* handle = nullptr;
    std::unique_ptr<uint8_t[]> pixels;
    std::unique_ptr<float[]> depth;
};

} // namespace kx
