/*
 * Reads textures by letting the host evaluate them: the pixels of a rectangle become UV samples
 * that go to the host's shading-network sampler in batches. The constructor settles the node, the
 * image size and the file name; getPixels then makes a short-lived node, puts that file name on it
 * and samples its outColor. Each batch runs through sampleToColors and is then serialised, and the
 * output pointer moves on by the full batch even when the host answered only part of it. The
 * factory hands out a reader only when the size is known.
 */
#include "translate/VexaTextureReader.h"

#include "core/Log.h"
#include "translate/TemporaryNode.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VGlobal.h>
#include <vexa/VRender.h>

#include <algorithm>
#include <cstdint>

namespace kx {

namespace {

constexpr int kLayeredFileTextureType = 932;
constexpr long long kLargeTexturePixels = 1000000;
constexpr char kTempNodeName[] = "kxrTempFileNode";

// The temporary copy of the source node, made under the name the host
// gives it: a user node called kxrTempFileNode is left alone.
VObject createTemporaryNode(const VObject& source, bool movie) {
    const char* type = "file";
    // The layered type is tested before `movie`, so a layered source flagged as a movie still gets
    // a psdFileTex node.
    if (VFnDependencyNode(source).type() == kLayeredFileTextureType) {
        type = "psdFileTex";
    } else if (movie) {
        type = "movie";
    }
    VString created;
    const VStatus status =
        VGlobal::executeCommand(VString(std::string("createNode ") + type + " -n " + kTempNodeName), created, false, false);
    // An empty answer counts as a failure too, as it leaves no name to look up. getPixels tests
    // for the null object.
    if (!checkStatus(status, "createNode", kChannelShading) || created.length() == 0) return VObject();
    return findNodeByName(created.str());
}

} // namespace

VexaReader::VexaReader(const std::string& name, int width, int height, bool& ok, bool movie)
    : width(width), height(height), name(name), nodeName(name.substr(0, name.find('.'))), movie(movie) {
    node = findNodeByName(nodeName);
    const VFnDependencyNode fn(node);
    // One missing side replaces both: a call with 512 and 0 drops the 512 and takes both sizes
    // from the node.
    if (this->width == 0 || this->height == 0) {
        this->width = getIntPlugValue(fn, "outSizeX", 0);
        this->height = getIntPlugValue(fn, "outSizeY", 0);
    }
    ok = this->width > 0 && this->height > 0;
    if (!ok) {
        printMessage(ERROR, kChannelShading, "VexaReader texture outSize = (%d, %d)", this->width, this->height);
        return;
    }
    fileName = getStringPlugValue(fn, "fileTextureName", "").str();
}

bool VexaReader::sampleToColors(const std::string& plug, const VFloatArray& u, const VFloatArray& v,
                                std::vector<Color>& colors) const {
    const unsigned count = u.length();
    const VFloatArray filterSizes(count, 0.0f);
    VFloatVectorArray outColors, outTransparencies;
    const VStatus status = VRenderUtil::sampleShadingNetwork(
        VString(plug), static_cast<int>(count), false, false, VFloatMatrix(), nullptr, &u, &v, nullptr, nullptr,
        nullptr, nullptr, &filterSizes, outColors, outTransparencies);
    if (!status) {
        printMessage(ERROR, kChannelShading, "sampleShadingNetwork() failed");
        printMessage(DEBUG, kChannelShading, "%s", status.errorString().c_str());
        return false;
    }
    // Colours beyond the batch are never stored, so the destination is not
    // written past the region.
    const unsigned stored = std::min(count, outColors.length());
    for (unsigned i = 0; i < stored; ++i) {
        const VVector& c = outColors[i];
        // Alpha comes from the x component of the transparency alone: 0.25 there gives 0.75. A
        // sample without a transparency entry is opaque.
        const float alpha = i < outTransparencies.length() ? 1.0f - static_cast<float>(outTransparencies[i].x) : 1.0f;
        colors.emplace_back(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z), alpha);
    }
    // Tested after the copy, so a short batch fails but keeps the colours it did deliver.
    if (outColors.length() != count) {
        printMessage(ERROR, kChannelShading, "sampleShadingNetwork(%s) failed (outColors.length() = %d)", name.c_str(),
                     static_cast<int>(outColors.length()));
        return false;
    }
    return true;
}

// Both corners are inclusive: lower (0, 0) and upper (3, 1) give dx = 3 and dy = 1, hence 4 * 2 =
// 8 pixels. `destination` must hold that many times bytesPerPixel, packed row after row without
// gaps.
bool VexaReader::getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                           const ColorSerializer& serializer) {
    const int dx = upper.x - lower.x, dy = upper.y - lower.y;
    printMessage(VERBOSE, kChannelShading, "Reading Vexa texture %s (%dx%d).", nodeName.c_str(), dx + 1, dy + 1);
    if (static_cast<long long>(dx) * dy > kLargeTexturePixels) {
        printMessage(WARNING, kChannelShading, "Texture %s is large and nimbal can't read it natively", nodeName.c_str());
        printMessage(WARNING, kChannelShading, "Convert it into a nimbal compatible format to gain performance");
    }
    const int bytesPerPixel = serializer.getBytesPerPixel();
    auto* out = static_cast<uint8_t*>(destination);
    const long long pixels = dx < 0 || dy < 0 ? 0 : static_cast<long long>(dx + 1) * (dy + 1);
    const Color zero(0, 0, 0, 0);
    // Pixels of a batch the sampler did not answer are zero, so every later
    // batch still lands on its own pixels.
    auto storeBatch = [&](const std::vector<Color>& colors, size_t count) {
        // `out` is shared by all calls, so each batch continues where the one before it stopped.
        for (size_t i = 0; i < count; ++i, out += bytesPerPixel) serializer.store(i < colors.size() ? colors[i] : zero, out);
    };

    const VObject source = findNodeByName(name);
    const TemporaryNode temporary(createTemporaryNode(source, movie));
    if (temporary.get().isNull()) {
        printMessage(ERROR, kChannelShading, "Cannot make a temporary file node to read %s", nodeName.c_str());
        // Zeroes the whole rectangle, so a failed read leaves no pixel unwritten. 70000 pixels go
        // out as 65536 and then 4464.
        for (long long i = 0; i < pixels; i += kBatchSize)
            storeBatch({}, static_cast<size_t>(std::min<long long>(kBatchSize, pixels - i)));
        return false;
    }
    const VFnDependencyNode temp(temporary.get());
    // The new node knows nothing of the source's image until this is set, so it has to come before
    // the first sample.
    setStringPlugValue(temp, "fileTextureName", fileName);
    if (temp.type() == kLayeredFileTextureType) {
        const VFnDependencyNode from(source);
        setStringPlugValue(temp, "layerSetName", getStringPlugValue(from, "layerSetName", "").str());
        setStringPlugValue(temp, "alpha", getStringPlugValue(from, "alpha", "").str());
    }
    // The host samples without filtering.
    if (hasPlug(temp, "filterType")) setIntPlugValue(temp, "filterType", 0);

    const std::string plug = temp.name().str() + ".outColor";
    // Reserves one batch at most, however large the image is.
    const size_t batch = static_cast<size_t>(std::min<long long>(kBatchSize, std::max(1LL, pixels)));
    VFloatArray u, v;
    u.items().reserve(batch);
    v.items().reserve(batch);
    std::vector<Color> colors;
    colors.reserve(batch);
    bool ok = true;
    auto flush = [&] {
        // The sampler stands left of the &&, so later batches are still read after one has failed,
        // while `ok` stays false.
        ok = sampleToColors(plug, u, v, colors) && ok;
        // Counts by u.length(), not colors.size(), so a short batch is padded with zeros. The
        // arrays may be cleared only after this.
        storeBatch(colors, u.length());
        u.clear();
        v.clear();
        colors.clear();
    };
    // The divisor is the size of the whole image, not of the rectangle, so a pixel gets the same
    // coordinates in a partial read: x = 256 of 1024 gives u = 0.25.
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    for (int y = lower.y; y <= upper.y; ++y) {
        for (int x = lower.x; x <= upper.x; ++x) {
            u.append(static_cast<float>(x) / w);
            v.append(static_cast<float>(y) / h);
            if (u.length() == kBatchSize) flush();
        }
    }
    // Sends the remainder; a pixel count that is an exact multiple of the batch leaves none, and
    // no empty call is made.
    if (u.length() > 0) flush();
    printMessage(VERBOSE, kChannelShading, "Finished reading Vexa texture %s.", nodeName.c_str());
    return ok;
}

// `fileName` is a texture name whose node the reader looks up, and the zero sizes make it ask that
// node. The reader is not kept here, so the caller has to delete it. `info` is filled in even when
// null is returned.
ImageReader* VexaFactory::createReader(const std::string& fileName, const std::string&, const std::string&,
                                       const std::string&, const std::string&, ImageFormatInfo& info) {
    bool ok = false;
    auto* reader = new VexaReader(fileName, 0, 0, ok, info.isMovie);
    info.bitsPerChannel = 8;
    info.grayscale = false;
    info.alpha = true;
    if (ok) return reader;
    delete reader;
    return nullptr;
}

} // namespace kx
