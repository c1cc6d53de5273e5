// The one interface through which every image decoder hands its pixels to
// the rest of the system, the factory made per file extension, and the
// pixel writer that decoders store through.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"

#include <set>
#include <string>

namespace kx {

class Frame;

// Writes one colour into a destination pixel format (texel stores, float
// RGBA buffers). Stateless for callers; any thread may use one.
class ColorSerializer {
public:
    // Converts `color` into the destination format at `address`.
    virtual void store(const Color& color, void* address) const = 0;
    [[nodiscard]] virtual int getBytesPerPixel() const = 0;
    [[nodiscard]] virtual bool isFloat() const = 0;
    virtual ~ColorSerializer() = default;
};

// Float RGBA, the colour unchanged: for callers that want the decoded
// pixels as Color records. Stateless, shared by every thread.
[[nodiscard]] const ColorSerializer& floatRgbaSerializer();

// What a factory reports of an image; the caller sets the defaults.
struct ImageFormatInfo {
    int bitsPerChannel = 8; // 8, 16 or 32; other values mean 8-bit RGBA to the caller
    bool grayscale = false; // one colour channel
    bool alpha = false;     // an alpha channel is present
    bool isMovie = false;   // input: the request comes from a movie texture (host readers only)
};

// One image file. Row 0 is the bottom row and x grows to the right; readers
// of files that store the top row first turn the rows over. Readers keep no
// file open between calls unless they say so. One thread uses a reader at a
// time.
class ImageReader {
public:
    // True when the decoded samples are floating point.
    [[nodiscard]] virtual bool isFloatingPoint() const = 0;
    // Decodes the inclusive rectangle lower..upper into `destination`: rows
    // from lower.y up, each from lower.x, one pixel of
    // serializer.getBytesPerPixel() bytes after the other. False (with an
    // ERROR) when the file cannot be decoded or the rectangle leaves the
    // image; the destination may then be partly written.
    virtual bool getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                           const ColorSerializer& serializer) = 0;
    [[nodiscard]] virtual int getWidth() const = 0;
    [[nodiscard]] virtual int getHeight() const = 0;
    // The whole image as a new frame owned by the caller, with one linear
    // colour layer named "". Null when `layerNames` is not empty (this
    // reader reads no named layers), when memory is short or when decoding
    // fails.
    [[nodiscard]] virtual Frame* getFrame(const std::set<std::string>& layerNames);
    [[nodiscard]] virtual std::string getFileName() const = 0;
    virtual ~ImageReader() = default;
};

// Makes readers for the files of one extension.
class IRFactory {
public:
    virtual ~IRFactory() = default;
    // A new reader owned by the caller, null when the file cannot be read.
    // The option strings are those of the texture request (channel names
    // for layered files); `info` is filled for a reader that is returned.
    [[nodiscard]] virtual ImageReader*
    createReader(const std::string& fileName, const std::string& option1,
                 const std::string& option2, const std::string& option3, const std::string& option4,
                 ImageFormatInfo& info) = 0;
};

} // namespace kx
