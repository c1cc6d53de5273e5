#include "imageio/ExrFrameWriter.h"

#include "core/Log.h"
#include "frame/CustomFloatLayer.h"
#include "frame/Frame.h"
#include "frame/Layer.h"
#include "frame/RegionOps.h"
#include "core/StagedFile.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kColorTileSize = 64;
constexpr int kFrameTileSize = 32;

// One layer's tile buffer and its channels, reused for every tile. Pixels
// of the clipped tile region lie row after row, T pixels per row, the row of
// lowest y first.
struct TileBuffer {
    kx::Layer* layer = nullptr;
    std::vector<std::string> channels; // one per component written, in component order
    int components = 1;                // floats per pixel in the buffer
    std::vector<kx::Color> colors;     // colour layers
    std::vector<float> floats;         // bool, float and custom-float layers
    std::unique_ptr<bool[]> bools;     // what a bool layer reads before it becomes 0/1

    void allocate(int tileSize) {
        const size_t pixels = size_t(tileSize) * size_t(tileSize);
        if (layer->getType() == kx::LayerType::Color) {
            colors.assign(pixels, kx::Color());
        } else {
            floats.assign(pixels * size_t(components), 0.0f);
            if (layer->getType() == kx::LayerType::Bool) bools = std::make_unique<bool[]>(pixels);
        }
    }

    void read(const kx::Region& region, int tileSize) {
        switch (layer->getType()) {
        case kx::LayerType::Bool: {
            static_cast<kx::LayerT<bool>*>(layer)->readRegion(region, bools.get(), tileSize);
            for (size_t i = 0; i < floats.size(); ++i) floats[i] = bools[i] ? 1.0f : 0.0f;
            break;
        }
        case kx::LayerType::Float:
            static_cast<kx::LayerT<float>*>(layer)->readRegion(region, floats.data(), tileSize);
            break;
        case kx::LayerType::Color:
            static_cast<kx::LayerT<kx::Color>*>(layer)->readRegion(region, colors.data(), tileSize);
            break;
        case kx::LayerType::CustomFloat:
            static_cast<kx::CustomFloatLayer*>(layer)->readRegion(region, floats.data(), tileSize);
            break;
        }
    }

    // Slices through which file pixel (x, y) of the tile reads buffer row
    // H - 1 - y - region.y0 and column x - region.x0.
    void insertSlices(Imf::FrameBuffer& frameBuffer, const kx::Region& region, int imageHeight,
                      int tileSize) const {
        const char* data = colors.empty() ? reinterpret_cast<const char*>(floats.data())
                                          : reinterpret_cast<const char*>(colors.data());
        const ptrdiff_t pixelBytes = ptrdiff_t(components) * ptrdiff_t(sizeof(float));
        const ptrdiff_t rowBytes = pixelBytes * tileSize;
        const ptrdiff_t origin =
            ptrdiff_t(imageHeight - 1 - region.y0) * rowBytes - ptrdiff_t(region.x0) * pixelBytes;
        for (size_t k = 0; k < channels.size(); ++k) {
            // The base lies outside the buffer; only the library's offsets
            // from it land inside, so it is formed as an integer.
            const intptr_t base =
                reinterpret_cast<intptr_t>(data) + origin + ptrdiff_t(k) * ptrdiff_t(sizeof(float));
            frameBuffer.insert(channels[k], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(base),
                                                       size_t(pixelBytes), size_t(-rowBytes)));
        }
    }
};

Imf::Header makeHeader(int width, int height, int tileSize) {
    Imf::Header header(width, height, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y,
                       Imf::ZIP_COMPRESSION);
    header.setTileDescription(
        Imf::TileDescription(tileSize, tileSize, Imf::ONE_LEVEL, Imf::ROUND_DOWN));
    return header;
}

void declareChannels(Imf::Header& header, std::vector<TileBuffer>& buffers, int tileSize) {
    for (TileBuffer& b : buffers) {
        for (const std::string& name : b.channels)
            header.channels().insert(name, Imf::Channel(Imf::FLOAT, 1, 1, false));
        b.allocate(tileSize);
    }
}

// The image region of tile (tx, ty); file tile row 0 is the top band.
kx::Region tileRegion(int tx, int ty, int tileSize, int width, int height) {
    return kx::intersectRegions(kx::makeRegion(tileSize * tx, height - tileSize * (ty + 1),
                                               tileSize * (tx + 1), height - tileSize * ty),
                                kx::makeRegion(0, 0, width, height));
}

// Writes every tile of every buffer into a file beside `fileName` and moves
// it into place. Throws what the library throws, and a runtime error when the
// move fails.
void writeTiles(const std::string& fileName, const Imf::Header& header,
                std::vector<TileBuffer>& buffers, int tileSize) {
    const Imath::Box2i window = header.dataWindow();
    const int width = window.max.x + 1, height = window.max.y + 1;
    kx::StagedFile staged(fileName);
    try {
        Imf::TiledOutputFile file(staged.path().c_str(), header, Imf::globalThreadCount());
        for (int ty = 0; ty < file.numYTiles(); ++ty) {
            for (int tx = 0; tx < file.numXTiles(); ++tx) {
                const kx::Region region = tileRegion(tx, ty, tileSize, width, height);
                Imf::FrameBuffer frameBuffer;
                for (TileBuffer& b : buffers) {
                    b.read(region, tileSize);
                    b.insertSlices(frameBuffer, region, height, tileSize);
                }
                file.setFrameBuffer(frameBuffer);
                file.writeTile(tx, ty);
            }
        }
    } catch (const std::exception& e) { // closed at the end of the try: the offset table is written
        // The library names the file it was given: the staging file.
        throw std::runtime_error(staged.withTargetName(e.what()));
    }
    // A layer that lost pixels, also to a read just now, would make an
    // image with holes: the old file stays instead.
    for (const TileBuffer& b : buffers)
        if (b.layer->hasLostPixels())
            throw std::runtime_error("layer " + b.layer->getName() + " lost pixels, not written to " + fileName);
    if (!staged.commit()) throw std::runtime_error("cannot replace " + fileName);
}

// One character per tile: '0' where the float layer "Z" averages -1 or
// less over the tile's pixels inside it, else '1'.
std::string activeTiles(kx::Frame& frame, int width, int height) {
    const int nX = (width - 1) / kFrameTileSize + 1, nY = (height - 1) / kFrameTileSize + 1;
    std::string flags(size_t(nX) * size_t(nY), '1');
    kx::Layer* layer = frame.getLayer("Z");
    auto* z = layer && layer->getType() == kx::LayerType::Float
                  ? dynamic_cast<kx::LayerT<float>*>(layer)
                  : nullptr;
    if (!z) return flags;
    const kx::Vec2<int> zSize = z->getResolution();
    std::vector<float> values(size_t(kFrameTileSize) * kFrameTileSize);
    for (int ty = 0; ty < nY; ++ty) {
        for (int tx = 0; tx < nX; ++tx) {
            const kx::Region region =
                kx::intersectRegions(tileRegion(tx, ty, kFrameTileSize, width, height),
                                     kx::makeRegion(0, 0, zSize.x, zSize.y));
            if (kx::regionIsEmpty(region)) continue;
            z->readRegion(region, values.data(), kFrameTileSize);
            double sum = 0.0;
            for (int y = 0; y < kx::regionHeight(region); ++y)
                for (int x = 0; x < kx::regionWidth(region); ++x)
                    sum += values[size_t(y) * kFrameTileSize + size_t(x)];
            const double mean =
                sum / (double(kx::regionWidth(region)) * double(kx::regionHeight(region)));
            if (mean <= -1.0) flags[size_t(ty) * size_t(nX) + size_t(tx)] = '0';
        }
    }
    return flags;
}

// The tile buffer of one frame layer; false for a layer of unknown kind.
bool describeLayer(kx::Layer* layer, bool alpha, TileBuffer& b) {
    b.layer = layer;
    const std::string& name = layer->getName();
    switch (layer->getType()) {
    case kx::LayerType::Bool:
        if (!dynamic_cast<kx::LayerT<bool>*>(layer)) return false;
        b.channels = {name};
        return true;
    case kx::LayerType::Float:
        if (!dynamic_cast<kx::LayerT<float>*>(layer)) return false;
        b.channels = {name};
        return true;
    case kx::LayerType::Color:
        if (!dynamic_cast<kx::LayerT<kx::Color>*>(layer)) return false;
        b.components = 4;
        b.channels = {makeColorChannelName(name, 'R'), makeColorChannelName(name, 'G'),
                      makeColorChannelName(name, 'B')};
        if (alpha) b.channels.push_back(makeColorChannelName(name, 'A'));
        return true;
    case kx::LayerType::CustomFloat: {
        auto* cf = dynamic_cast<kx::CustomFloatLayer*>(layer);
        if (!cf || cf->getNumChannels() < 1) return false;
        b.components = cf->getNumChannels();
        for (int c = 0; c < b.components; ++c)
            b.channels.push_back(makeComponentChannelName(name, c));
        return true;
    }
    }
    return false;
}

} // namespace

std::string makeColorChannelName(const std::string& layerName, char letter) {
    return layerName + "." + letter;
}

std::string makeComponentChannelName(const std::string& layerName, int index) {
    return layerName + std::to_string(index);
}

bool writeColorLayerExr(const std::string& fileName, kx::LayerT<kx::Color>& layer, bool alpha) {
    // The library's exceptions derive from std::exception, as do those of
    // failed allocations: all of them end the write.
    try {
        const kx::Vec2<int> size = layer.getResolution();
        Imf::Header header = makeHeader(size.x, size.y, kColorTileSize);
        std::vector<TileBuffer> buffers(1);
        buffers[0].layer = &layer;
        buffers[0].components = 4;
        buffers[0].channels = {"R", "G", "B"};
        if (alpha) buffers[0].channels.push_back("A");
        declareChannels(header, buffers, kColorTileSize);
        writeTiles(fileName, header, buffers, kColorTileSize);
        return true;
    } catch (const std::exception& e) {
        printMessage(kx::ERROR, kx::kChannelGeneral, "Exr error: %s", e.what());
        return false;
    }
}

bool writeFrameTiledExr(const std::string& fileName, kx::Frame& frame, bool alpha) {
    try {
        std::vector<TileBuffer> buffers;
        for (auto& [name, layer] : frame.getLayers()) {
            if (layer->isExcludedFromFile()) continue;
            buffers.emplace_back();
            if (!describeLayer(layer, alpha, buffers.back())) return false;
        }
        if (buffers.empty()) return false;
        const kx::Vec2<int> size = frame.getResolution();
        Imf::Header header = makeHeader(size.x, size.y, kFrameTileSize);
        declareChannels(header, buffers, kFrameTileSize);
        header.insert(kActiveTilesAttribute,
                      Imf::StringAttribute(activeTiles(frame, size.x, size.y)));
        writeTiles(fileName, header, buffers, kFrameTileSize);
        return true;
    } catch (const std::exception& e) {
        printMessage(kx::ERROR, kx::kChannelGeneral, "Error writing exr file: %s", e.what());
        return false;
    }
}
