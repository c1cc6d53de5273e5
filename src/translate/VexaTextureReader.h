// Textures only the host can decode: the pixels come from the host's own
// evaluation of a temporary copy of the texture node, one sample per pixel.
#pragma once

#include "imageio/ImageReader.h"

#include <vexa/VNodes.h>
#include <vexa/VTypes.h>

#include <string>
#include <vector>

namespace kx {

// Reads the texture node named before the first '.' of its name (texture
// names are node + ".outColor"). Drives the host, so it runs on the host's
// main thread; reads must not overlap.
class VexaReader final : public ImageReader {
public:
    // A width or height of 0 is taken from the node's "outSizeX" and
    // "outSizeY"; `ok` is false, with an ERROR, when either stays 0.
    VexaReader(const std::string& name, int width, int height, bool& ok, bool movie);

    [[nodiscard]] bool isFloatingPoint() const override { return true; }
    // Samples every pixel of the rectangle at its corner (x / width,
    // y / height) through a temporary node that is deleted before it
    // returns. Pixels no sample reached are zero. False when the temporary
    // node cannot be made or a batch came back short.
    bool getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                   const ColorSerializer& serializer) override;
    [[nodiscard]] int getWidth() const override { return width; }
    [[nodiscard]] int getHeight() const override { return height; }
    [[nodiscard]] std::string getFileName() const override { return fileName; }

    // Most samples handed to the host in one call.
    static constexpr unsigned kBatchSize = 65536;

private:
    // One sampler call over the temporary node `plug`; false (with an
    // ERROR) when it fails or answers a different number of colours.
    bool sampleToColors(const std::string& plug, const VFloatArray& u, const VFloatArray& v,
                        std::vector<Color>& colors) const;

    int width = 0;
    int height = 0;
    std::string name;
    std::string nodeName;
    std::string fileName;
    VObject node;
    bool movie = false;
};

// Makes VexaReader objects; ignores the option strings.
class VexaFactory final : public IRFactory {
public:
    [[nodiscard]] ImageReader* createReader(const std::string& fileName, const std::string& option1,
                                            const std::string& option2, const std::string& option3,
                                            const std::string& option4, ImageFormatInfo& info) override;
};

} // namespace kx
