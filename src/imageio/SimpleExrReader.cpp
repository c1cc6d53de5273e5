/*
 * Reads OpenEXR textures and layered images through the OpenEXR library. The constructor only
 * inspects the header: it fixes the data window, the tiled flag and the four channel names that
 * later calls rely on. getPixels and getFrame each open the file again and refuse it if the data
 * window no longer matches. Both have the library decode into small buffers, then turn the file's
 * top-first lines into bottom-first rows. getPixels uses blocks of interleaved Color values, while
 * getFrame uses one float buffer per channel, holding a block of lines or a tile.
 */
#include "imageio/SimpleExrReader.h"

#include "core/Log.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerT.h"
#include "frame/RegionOps.h"
#include "imageio/ExrFrameWriter.h"
#include "imageio/ExrHeaderCheck.h"
#include "imageio/ImageFileBytes.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfTestFile.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTiledInputFile.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <vector>

namespace kx {

namespace {

constexpr int kChannel = kChannelShading;
// Scan lines decoded per library call, which bounds the buffers by the width and not by the image
// height. A read of 25 lines takes blocks of 10, 10 and 5.
constexpr int kBlockLines = 10;

// A slice base such that element (x, y) lies at data + (x - originX) *
// xStride + (y - originY) * yStride. The base itself lies outside the
// buffer; only the library's offsets from it land inside, so it is formed
// as an integer.
char* sliceBase(void* data, int originX, int originY, size_t xStride, size_t yStride) {
    // Signed integers let a negative window origin work too. With origin (100, 20) and strides 4
    // and 400 the base is data - 8400; the library adds 8804 for pixel (101, 21) and lands at data
    // + 404, one row and one pixel in.
    return reinterpret_cast<char*>(reinterpret_cast<intptr_t>(data) -
                                   intptr_t(originX) * intptr_t(xStride) -
                                   intptr_t(originY) * intptr_t(yStride));
}

// The selected channels of a file, each with its buffer and layer.
struct ChannelBuffer {
    std::string name;
    // Holds one block of lines or one tile at a time and is reused for the next.
    std::vector<float> data;
    // Not owned here; it points at the layer handed to the frame.
    LayerT<float>* layer = nullptr;
};

} // namespace

SimpleExrReader::SimpleExrReader(const std::string& fileName, bool& ok, int& bitsPerChannel,
                                 bool& grayscale, bool& alpha, const std::string& option1,
                                 const std::string& option2, const std::string& option3,
                                 const std::string& option4)
    : fileName(fileName) {
    // Set first, so that each early return below reports failure without further work.
    ok = false;
    try {
        // Comes before the library opens the file, and inside the try so that an exception ends in
        // the catch below.
        requireExrHeaderFitsFile(fileName);
        tiled = Imf::isTiledOpenExrFile(fileName.c_str());
        Imf::InputFile file(fileName.c_str(), Imf::globalThreadCount());
        const Imath::Box2i window = file.header().dataWindow();
        // The window bounds are inclusive, so 0 to 1919 is 1920 pixels. The sum is done in 64 bits
        // because extreme int bounds would overflow before the size could be judged.
        const int64_t w = int64_t(window.max.x) - window.min.x + 1;
        const int64_t h = int64_t(window.max.y) - window.min.y + 1;
        if (!imageSizeAcceptable(w, h)) {
            printMessage(ERROR, kChannel, "Invalid image size in OpenEXR file %s",
                         fileName.c_str());
            return;
        }
        width = int(w);
        height = int(h);
        x0 = window.min.x;
        y0 = window.min.y;
    } catch (const std::exception& e) {
        printMessage(ERROR, kChannel, "Error opening texture %s (%s)", fileName.c_str(), e.what());
        // getFrame returns null for sizes that are not positive.
        width = height = -1;
        return;
    }
    if (option1.empty() || option1 == "DEFAULT") {
        channels[0] = "R", channels[1] = "G", channels[2] = "B", channels[3] = "A";
    } else if (option2.empty()) {
        for (int i = 0; i < 4; ++i) channels[i] = makeColorChannelName(option1, "RGBA"[i]);
    } else {
        // An empty fourth name is accepted: getPixels then leaves alpha at 1.
        channels[0] = option1, channels[1] = option2, channels[2] = option3, channels[3] = option4;
    }
    printMessage(DEBUG, kChannel, "Using non tiled interface for texture %s", fileName.c_str());
    // The format outputs are written only on success; the early returns leave the caller's values
    // alone.
    bitsPerChannel = 32;
    grayscale = false;
    alpha = true;
    ok = true;
}

bool SimpleExrReader::getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                                const ColorSerializer& serializer) {
    // Both corners are inclusive, as the + 1 in rowPixels below shows.
    if (!rectangleInsideImage(lower, upper, width, height)) {
        printMessage(ERROR, kChannel, "Pixel rectangle outside the image of OpenEXR file %s",
                     fileName.c_str());
        return false;
    }
    try {
        requireExrHeaderFitsFile(fileName);
        Imf::InputFile file(fileName.c_str(), Imf::globalThreadCount());
        const Imath::Box2i window = file.header().dataWindow();
        // The file is reopened by name and may have been replaced since construction. The
        // rectangle was checked against the stored size, and the block and line numbers below are
        // computed from it, so another window cannot be read with them.
        if (window.min.x != x0 || window.min.y != y0 || window.max.x - x0 + 1 != width ||
            window.max.y - y0 + 1 != height) {
            printMessage(ERROR, kChannel, "OpenEXR file %s changed its size", fileName.c_str());
            return false;
        }
        const Imf::ChannelList& list = file.header().channels();
        for (int c = 0; c < 3; ++c)
            if (!list.findChannel(channels[c])) {
                // Only a message: reading goes on, and the channel keeps the 0 that the block is
                // filled with.
                printMessage(ERROR, kChannel, "Missing channel %s in OpenEXR file: %s",
                             channels[c].c_str(), fileName.c_str());
                break;
            }

        // File lines of the rectangle, top first.
        const int firstLine = y0 + (height - 1 - upper.y);
        // The flip swaps the bounds: with height 100, y0 = 0 and rows 10 to 19, firstLine is 80
        // and lastLine is 89.
        const int lastLine = y0 + (height - 1 - lower.y);
        const size_t rowPixels = size_t(upper.x - lower.x + 1);
        // As wide as the image, not the rectangle, because the library delivers whole scan lines;
        // the columns are picked out when storing.
        auto block = allocateZeroed<Color>(size_t(width) * kBlockLines);
        if (!block) {
            printMessage(ERROR, kChannel, "Not enough memory for OpenEXR file %s",
                         fileName.c_str());
            return false;
        }
        auto* out = static_cast<unsigned char*>(destination);
        // Destination rows are packed, rowPixels * step bytes apart, with the lower row first.
        const size_t step = size_t(serializer.getBytesPerPixel());
        const size_t xStride = sizeof(Color), yStride = sizeof(Color) * size_t(width);
        for (int start = firstLine; start <= lastLine; start += kBlockLines) {
            const int end = std::min(lastLine, start + kBlockLines - 1);
            // Missing colour channels read 0; a missing alpha reads 1, as
            // the library's RGBA interface gives files without alpha.
            std::fill(block.get(), block.get() + size_t(width) * kBlockLines, Color(0, 0, 0, 1));
            Imf::FrameBuffer frameBuffer;
            // Rebuilt for each block, because the origin line moves: line `start` must land in the
            // first row of the buffer.
            char* base = sliceBase(block.get(), x0, start, xStride, yStride);
            // Relies on Color being four consecutive floats in the order R, G, B, A, so that
            // channel c starts c floats into the pixel. Names absent from the file get no slice,
            // which leaves their fill value in place. The FLOAT slice type makes the library
            // convert other sample types.
            for (int c = 0; c < 4; ++c)
                if (!channels[c].empty() && list.findChannel(channels[c]))
                    frameBuffer.insert(channels[c],
                                       Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride,
                                                  yStride, 1, 1, c == 3 ? 1.0 : 0.0));
            file.setFrameBuffer(frameBuffer);
            file.readPixels(start, end);
            for (int line = start; line <= end; ++line) {
                const int row = height - 1 - (line - y0);
                const Color* source = block.get() + size_t(line - start) * size_t(width);
                unsigned char* rowOut = out + size_t(row - lower.y) * rowPixels * step;
                // Column 0 of the block is file column x0, so image x indexes it directly.
                for (int x = lower.x; x <= upper.x; ++x, rowOut += step)
                    serializer.store(source[x], rowOut);
            }
        }
    } catch (const std::exception& e) {
        // The library's text names the file.
        printMessage(ERROR, kChannel, "Error reading EXRFile: %s", e.what());
        // Rows of blocks finished before the failure stay in the destination.
        return false;
    }
    return true;
}

Frame* SimpleExrReader::getFrame(const std::set<std::string>& layerNames) {
    if (width <= 0 || height <= 0) return nullptr;
    const Vec2<int> resolution(width, height);
    auto frame = std::make_unique<Frame>(resolution);
    const Region whole = makeRegion(0, 0, width, height);
    try {
        // Just one of the two is opened. It owns the header referenced below, so it has to live as
        // long as that reference is used.
        std::unique_ptr<Imf::InputFile> scanFile;
        std::unique_ptr<Imf::TiledInputFile> tileFile;
        requireExrHeaderFitsFile(fileName);
        if (tiled)
            tileFile = std::make_unique<Imf::TiledInputFile>(fileName.c_str(),
                                                             Imf::globalThreadCount());
        else
            scanFile =
                std::make_unique<Imf::InputFile>(fileName.c_str(), Imf::globalThreadCount());
        const Imf::Header& header = tiled ? tileFile->header() : scanFile->header();
        const Imath::Box2i window = header.dataWindow();
        if (window.min.x != x0 || window.min.y != y0 || window.max.x - x0 + 1 != width ||
            window.max.y - y0 + 1 != height) {
            printMessage(ERROR, kChannel, "OpenEXR file %s changed its size", fileName.c_str());
            return nullptr;
        }
        // Buffers of one block of lines, or of one tile cut to the data
        // window (a hostile header may announce huge tiles).
        int tileWidth = width, tileHeight = kBlockLines;
        int bufferWidth = width, bufferHeight = kBlockLines;
        if (tiled) {
            tileWidth = int(header.tileDescription().xSize);
            tileHeight = int(header.tileDescription().ySize);
            // The sizes are unsigned in the file, so one too large for int turns negative in the
            // cast and is caught here as well.
            if (tileWidth < 1 || tileHeight < 1) {
                printMessage(ERROR, kChannel, "Invalid tile size in OpenEXR file %s",
                             fileName.c_str());
                return nullptr;
            }
            // Only the buffer is cut down. tileWidth and tileHeight keep the file's values because
            // tile positions are multiples of them: a 64-wide tile in a 40-wide image needs a
            // buffer of just 40.
            bufferWidth = std::min(tileWidth, width);
            bufferHeight = std::min(tileHeight, height);
        }

        std::vector<ChannelBuffer> buffers;
        for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
            const std::string name = it.name();
            // Names are compared whole, so a layer prefix alone selects nothing.
            if (!layerNames.empty() && !layerNames.count(name)) continue;
            auto layer = std::make_unique<LinearMemoryLayerT<float>>(name, resolution);
            if (!layer->hasStorage()) return nullptr;
            // Pixels no tile reaches keep the background depth in "Z" and 0
            // elsewhere.
            if (!fillFloatLayerRegion(*layer, whole, name == "Z" ? -1.0f : 0.0f)) return nullptr;
            ChannelBuffer buffer;
            buffer.name = name;
            buffer.data.assign(size_t(bufferWidth) * size_t(bufferHeight), 0.0f);
            buffer.layer = layer.get();
            // Ownership is given up only after the frame has accepted the layer; on failure the
            // unique_ptr still deletes it.
            if (!frame->addLayer(layer.get())) return nullptr;
            layer.release();
            buffers.push_back(std::move(buffer));
        }

        // Pastes buffer rows 0..lines-1, file lines from `line` on and
        // columns from `column`, into the layers.
        auto paste = [&](int line, int lines, int column, int columns) {
            for (ChannelBuffer& b : buffers)
                for (int r = 0; r < lines; ++r) {
                    // Consecutive buffer rows go to descending image rows, so each is pasted
                    // separately. With height 100, the line y0 + 20 goes to row 79.
                    const int row = height - 1 - (line - y0 + r);
                    b.layer->pasteRegion(makeRegion(column, row, column + columns, row + 1),
                                         b.data.data() + size_t(r) * size_t(bufferWidth), -1);
                }
        };
        const size_t xStride = sizeof(float), yStride = sizeof(float) * size_t(bufferWidth);

        if (!tiled) {
            // `start` and `end` are absolute file lines, while the paste column 0 is relative to
            // the window.
            for (int start = window.min.y; start <= window.max.y; start += kBlockLines) {
                const int end = std::min(window.max.y, start + kBlockLines - 1);
                Imf::FrameBuffer frameBuffer;
                for (ChannelBuffer& b : buffers)
                    frameBuffer.insert(b.name, Imf::Slice(Imf::FLOAT,
                                                          sliceBase(b.data.data(), x0, start,
                                                                    xStride, yStride),
                                                          xStride, yStride, 1, 1, 0.0));
                scanFile->setFrameBuffer(frameBuffer);
                scanFile->readPixels(start, end);
                paste(start, end - start + 1, 0, width);
            }
            return frame.release();
        }

        // Only level 0, the full resolution, is read from files with several levels.
        const int nX = tileFile->numXTiles(0), nY = tileFile->numYTiles(0);
        // All tiles start active, so a missing or wrongly sized attribute logs an error but still
        // has every tile read.
        std::vector<bool> active(size_t(nX) * size_t(nY), true);
        const auto* attribute = header.findTypedAttribute<Imf::StringAttribute>(kActiveTilesAttribute);
        if (!attribute) {
            printMessage(ERROR, kChannel,
                         "No OpenEXR meta-data in file %s, required for optimized reading",
                         fileName.c_str());
        } else if (attribute->value().size() != active.size()) {
            printMessage(ERROR, kChannel,
                         "Error reading OpenEXR meta-data required for optimized reading : %s",
                         fileName.c_str());
        } else {
            // One character per tile, row by row: with nX = 4, tile (1, 2) is character 9.
            // Anything but '1' means inactive.
            for (size_t i = 0; i < active.size(); ++i) active[i] = attribute->value()[i] == '1';
        }
        for (int ty = 0; ty < nY; ++ty)
            for (int tx = 0; tx < nX; ++tx) {
                if (!active[size_t(ty) * size_t(nX) + size_t(tx)]) continue;
                // `column` is relative to the data window but `line` is an absolute file line,
                // which is why only the slice base adds x0. The products are formed in 64 bits,
                // since a large tile size times an index can exceed int.
                const int column = int(std::min<int64_t>(int64_t(tileWidth) * tx, width));
                const int line = int(std::min<int64_t>(int64_t(y0) + int64_t(tileHeight) * ty,
                                                       window.max.y));
                Imf::FrameBuffer frameBuffer;
                for (ChannelBuffer& b : buffers)
                    frameBuffer.insert(b.name,
                                       Imf::Slice(Imf::FLOAT,
                                                  sliceBase(b.data.data(), x0 + column, line,
                                                            xStride, yStride),
                                                  xStride, yStride, 1, 1, 0.0));
                tileFile->setFrameBuffer(frameBuffer);
                tileFile->readTile(tx, ty, 0);
                // Tiles at the right and bottom edges are cut to the image: with width 100 and
                // 64-wide tiles, the second tile starts at column 64 and pastes 36 columns.
                paste(line, std::min(bufferHeight, window.max.y - line + 1), column,
                      std::min(bufferWidth, width - column));
            }
    } catch (const std::exception& e) {
        // The library's text names the file.
        printMessage(ERROR, kChannel, "Error reading EXRFile: %s", e.what());
        return nullptr;
    }
    // The caller takes ownership of the frame.
    return frame.release();
}

bool SimpleExrReader::fillFloatLayerRegion(LayerT<float>& layer, const Region& region,
                                           float value) {
    const Vec2<int> size = layer.getResolution();
    const Region inside = intersectRegions(region, makeRegion(0, 0, size.x, size.y));
    // Clipping to the layer changes a region exactly when part of it lies outside, and then
    // nothing is written at all.
    if (inside.x0 != region.x0 || inside.y0 != region.y0 || inside.x1 != region.x1 ||
        inside.y1 != region.y1) {
        printMessage(ERROR, kChannelGeneral, "Region outside layer!");
        return false;
    }
    if (regionIsEmpty(region)) return true;
    // One row of values is enough, as it is pasted once for each y; the region's upper bounds are
    // exclusive.
    const std::vector<float> row(size_t(regionWidth(region)), value);
    for (int y = region.y0; y < region.y1; ++y)
        layer.pasteRegion(makeRegion(region.x0, y, region.x1, y + 1), row.data(), -1);
    return true;
}

ImageReader* SimpleExrFactory::createReader(const std::string& fileName,
                                            const std::string& option1, const std::string& option2,
                                            const std::string& option3, const std::string& option4,
                                            ImageFormatInfo& info) {
    bool ok = false;
    // Deletes the reader when the constructor reported failure through `ok`.
    std::unique_ptr<SimpleExrReader> reader(
        new SimpleExrReader(fileName, ok, info.bitsPerChannel, info.grayscale, info.alpha, option1,
                            option2, option3, option4));
    return ok ? reader.release() : nullptr;
}

} // namespace kx
