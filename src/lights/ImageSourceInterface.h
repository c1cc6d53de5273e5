// What the image-based light asks of image loading: a reader for a probe
// file, chosen by the file's type. The texture subsystem implements it (its
// texture factory); whoever builds the light hands one to its constructor.
#pragma once

#include "imageio/ImageReader.h"

#include <string>

namespace kx {

class ImageSourceInterface {
public:
    virtual ~ImageSourceInterface() = default;

    // A new reader owned by the caller over `fileName`, reading the channels
    // (or layers) named s1 to s4; null when no reader can open the file (the
    // implementation reports why). `info` is filled for a reader returned.
    // The caller's thread; not locked.
    [[nodiscard]] virtual ImageReader* createReader(const std::string& fileName, const std::string& s1,
                                                    const std::string& s2, const std::string& s3,
                                                    const std::string& s4, ImageFormatInfo& info) = 0;
};

} // namespace kx
