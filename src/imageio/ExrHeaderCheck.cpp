#include "imageio/ExrHeaderCheck.h"

#include <OpenEXR/openexr.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kx {

namespace {

constexpr uint32_t kMagic = 20000630;
constexpr uint32_t kTiledFlag = 0x200;
constexpr uint32_t kNonImage = 0x800;
constexpr uint32_t kMultiPart = 0x1000;
constexpr int kNoCompression = 0;
// The largest image the readers accept, as in ImageFileBytes.h.
constexpr uint64_t kMaxPixels = uint64_t(1) << 30;
// Bytes of a deep part's sample count table per pixel.
constexpr uint64_t kSampleCountBytes = 4;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error("damaged header: " + what); }

// Reads the header as the library does: the library reads the known
// attribute types by their own layout, whatever size they declare, and
// allocates strings, string lists, previews and unknown attributes by the
// sizes and counts inside them, so those are checked here first.
class HeaderWalk {
public:
    HeaderWalk(std::FILE* file, uint64_t size, size_t nameLimit) : file(file), size(size), nameLimit(nameLimit) {}

    [[nodiscard]] uint64_t left() const {
        const long at = std::ftell(file);
        return at < 0 || uint64_t(at) > size ? 0 : size - uint64_t(at);
    }
    void need(uint64_t bytes, const std::string& what) {
        if (bytes > left()) refuse(what + " is cut short");
    }
    uint32_t u32(const std::string& what) {
        unsigned char b[4];
        if (std::fread(b, 1, 4, file) != 4) refuse(what + " is cut short");
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    uint8_t u8(const std::string& what) {
        const int c = std::fgetc(file);
        if (c == EOF) refuse(what + " is cut short");
        return uint8_t(c);
    }
    void skip(uint64_t bytes, const std::string& what) {
        need(bytes, what);
        if (std::fseek(file, long(bytes), SEEK_CUR) != 0) refuse(what + " cannot be read");
    }
    // A name as the library reads it: up to the terminator, or the limit's
    // characters and one more, after which it stops without a terminator.
    std::string name(const std::string& what) { return name(what, nameLimit); }
    std::string name(const std::string& what, size_t limit) {
        std::string text;
        for (size_t i = 0; i <= limit; ++i) {
            const char c = char(u8(what));
            if (c == '\0') break;
            text += c;
        }
        return text;
    }

private:
    std::FILE* file;
    uint64_t size;
    size_t nameLimit;
};

// One channel's sample size and its sampling rates.
struct ChannelFacts {
    uint64_t bytes = 0;
    uint64_t xSampling = 1, ySampling = 1;
};

// What one header says about the image, as far as the checks need.
struct PartFacts {
    bool hasWindow = false;
    int64_t width = 0, height = 0;
    bool hasTiles = false;
    uint64_t tileWidth = 0, tileHeight = 0;
    int compression = 0;
    uint64_t bytesPerPixel = 0;
    std::vector<ChannelFacts> channels;
    bool deep = false; // the part's "type" names deep data
};

// The bytes every known fixed-layout type reads, 0 for the others.
uint64_t fixedBytes(const std::string& type) {
    static const struct {
        const char* name;
        uint64_t bytes;
    } kTypes[] = {{"box2i", 16},  {"box2f", 16},    {"chromaticities", 32}, {"compression", 1},
                  {"deepImageState", 1}, {"double", 8}, {"envmap", 1}, {"float", 4},
                  {"int", 4},     {"keycode", 28},  {"lineOrder", 1},  {"m33f", 36},
                  {"m33d", 72},   {"m44f", 64},     {"m44d", 128},     {"rational", 8},
                  {"tiledesc", 9}, {"timecode", 8}, {"v2i", 8},        {"v2f", 8},
                  {"v2d", 16},    {"v3i", 12},      {"v3f", 12},       {"v3d", 24}};
    for (const auto& t : kTypes)
        if (type == t.name) return t.bytes;
    return 0;
}

void readAttribute(HeaderWalk& walk, const std::string& attribute, const std::string& type, uint64_t declared,
                   PartFacts& facts) {
    const std::string what = "attribute \"" + attribute + "\"";
    if (const uint64_t fixed = fixedBytes(type)) {
        walk.need(fixed, what);
        if (type == "box2i" && attribute == "dataWindow") {
            const auto x0 = int32_t(walk.u32(what)), y0 = int32_t(walk.u32(what));
            const auto x1 = int32_t(walk.u32(what)), y1 = int32_t(walk.u32(what));
            facts.hasWindow = true;
            facts.width = int64_t(x1) - x0 + 1;
            facts.height = int64_t(y1) - y0 + 1;
        } else if (type == "compression" && attribute == "compression") {
            facts.compression = walk.u8(what);
        } else if (type == "tiledesc" && attribute == "tiles") {
            facts.hasTiles = true;
            facts.tileWidth = walk.u32(what);
            facts.tileHeight = walk.u32(what);
            walk.skip(1, what);
        } else {
            walk.skip(fixed, what);
        }
        return;
    }
    if (type == "chlist") {
        // Channels until an empty name, each followed by 16 bytes: the
        // pixel type first (0 unsigned int, 1 half, 2 float).
        for (;;) {
            const std::string channel = walk.name(what, 255); // whatever the version says
            if (channel.empty()) return;
            const uint32_t pixelType = walk.u32(what);
            walk.skip(4, what); // linear flag and reserved bytes
            ChannelFacts sampled;
            sampled.bytes = pixelType == 1 ? 2 : 4;
            sampled.xSampling = walk.u32(what);
            sampled.ySampling = walk.u32(what);
            facts.bytesPerPixel += sampled.bytes;
            facts.channels.push_back(sampled);
        }
    }
    if (type == "stringvector") {
        // Strings of declared lengths, read while the declared size lasts.
        uint64_t read = 0;
        while (read < declared) {
            const uint32_t length = walk.u32(what);
            if (int32_t(length) < 0 || length > declared - std::min<uint64_t>(declared, read + 4))
                refuse(what + " holds a string longer than itself");
            walk.skip(length, what);
            read += 4 + uint64_t(length);
        }
        return;
    }
    if (type == "preview") {
        const uint64_t width = walk.u32(what), height = walk.u32(what);
        if (width * height * 4 > walk.left()) refuse(what + " declares a preview larger than the file");
        walk.skip(width * height * 4, what);
        return;
    }
    if (type == "string" && attribute == "type" && declared <= 64) {
        walk.need(declared, what);
        std::string partType;
        for (uint64_t i = 0; i < declared; ++i) partType += char(walk.u8(what));
        facts.deep = partType.rfind("deep", 0) == 0;
        return;
    }
    // Strings, manifests and unknown types: as many bytes as declared.
    if (declared > walk.left())
        refuse(what + " declares " + std::to_string(declared) + " bytes, " + std::to_string(walk.left()) +
               " are left in the file");
    walk.skip(declared, what);
}

// Lines of one block by compression: none, run-length and one-line zip
// code single lines; the others up to 16, 32 or 256.
uint64_t linesPerBlock(int compression) {
    switch (compression) {
    case 0:
    case 1:
    case 2: return 1;
    case 3:
    case 5: return 16;
    case 9: return 256;
    default: return 32;
    }
}

// The most bytes one stored byte of a chunk decodes to, by compression:
// deflate gives at most 1032 and run-length codes 128 bytes in 2; PXR24
// deflates floats cut to 3 bytes and B44 keeps 16 halves in no less than 3;
// DWA codes an 8 x 8 block of floats as a DC value and an end-of-block
// code (256 bytes in 4), or its other channels run-length, then deflates
// either; PIZ's run-coded Huffman stays below deflate's limit.
uint64_t maxInflation(int compression) {
    switch (compression) {
    case 0: return 1;
    case 1: return 64;
    case 5: return 1032 * 4 / 3;
    case 6:
    case 7: return 11;
    case 8:
    case 9: return 64 * 1032;
    default: return 1032;
    }
}

// The largest tile side accepted over an image side.
uint64_t tileSideLimit(uint64_t imageSide) { return std::max<uint64_t>(1024, std::bit_ceil(imageSide)); }

// The bytes the library allocates for one chunk of `width` x `lines`
// pixels: each line as wide as its widest (every channel, a subsampled
// one with its samples), or a deep part's sample counts. Counting stops
// past `limit`, which it then returns plus one.
uint64_t chunkBytes(const PartFacts& facts, uint64_t width, uint64_t lines, uint64_t limit) {
    if (facts.deep) return width > limit / lines / kSampleCountBytes ? limit + 1 : width * lines * kSampleCountBytes;
    uint64_t lineBytes = 0;
    for (const ChannelFacts& channel : facts.channels) {
        if (channel.xSampling < 1) continue; // the library refuses it
        lineBytes += channel.bytes * ((width + channel.xSampling - 1) / channel.xSampling);
        if (lineBytes > limit) return limit + 1;
    }
    return lineBytes > limit / lines ? limit + 1 : lineBytes * lines;
}

// The image must fit the readers' limit, the file after the header must
// hold the offset of every chunk, and one chunk must decode from what is
// left: the library sizes its chunk buffers from the header alone.
void checkImage(const PartFacts& facts, bool tiled, uint64_t fileBytes, uint64_t bytesAfterHeader) {
    if (!facts.hasWindow) return; // the library refuses it
    if (facts.width < 1 || facts.height < 1 || uint64_t(facts.width) * uint64_t(facts.height) > kMaxPixels)
        refuse("the data window is empty or larger than 2^30 pixels");
    const auto w = uint64_t(facts.width), h = uint64_t(facts.height);
    uint64_t chunks = 0, chunkWidth = w, chunkLines = 0;
    if (tiled) {
        if (facts.tileWidth < 1 || facts.tileHeight < 1) return; // the library refuses it
        // The library allocates whole tiles, however little of one the
        // image covers: a tile millions of pixels wide over a few pixels
        // costs hundreds of megabytes for nothing. Tiles may still
        // overhang a small image as writers make them (up to 1024, or the
        // image's side rounded up to a power of two).
        if (facts.tileWidth > tileSideLimit(w) || facts.tileHeight > tileSideLimit(h))
            refuse("tiles of " + std::to_string(facts.tileWidth) + " x " + std::to_string(facts.tileHeight) +
                   " are far larger than the image");
        chunks = ((w + facts.tileWidth - 1) / facts.tileWidth) * ((h + facts.tileHeight - 1) / facts.tileHeight);
        chunkWidth = facts.tileWidth;
        chunkLines = facts.tileHeight;
    } else {
        chunkLines = linesPerBlock(facts.compression);
        chunks = (h + chunkLines - 1) / chunkLines;
    }
    if (chunks > bytesAfterHeader / 8)
        refuse("the file cannot hold the offsets of its " + std::to_string(chunks) + " chunks");
    // A chunk's stored bytes are at most what the offsets leave, and decode
    // to at most the compression's most; a tiny file declaring wide chunks
    // would otherwise have the library allocate them whole.
    const uint64_t ratio = maxInflation(facts.compression);
    const uint64_t stored = bytesAfterHeader - chunks * 8;
    const uint64_t limit = std::min(stored, UINT64_MAX / 2 / ratio) * ratio;
    if (chunkBytes(facts, chunkWidth, chunkLines, limit) > limit)
        refuse("one chunk would decode to more than the " + std::to_string(limit) + " bytes that the " +
               std::to_string(stored) + " bytes left in the file can hold");
    // Uncompressed samples are stored as they are, so the file holds every
    // one of them; the readers would otherwise allocate the whole declared
    // image for a file that has almost none of it. Deep parts store their
    // own sample counts.
    if (facts.compression != kNoCompression || facts.deep) return;
    uint64_t sampleBytes = 0;
    for (const ChannelFacts& channel : facts.channels) {
        if (channel.xSampling < 1 || channel.ySampling < 1) continue; // the library refuses it
        // At least this many samples of a subsampled channel fall on the window.
        sampleBytes += channel.bytes * (w / channel.xSampling) * (h / channel.ySampling);
        if (sampleBytes > fileBytes) break;
    }
    if (sampleBytes > fileBytes)
        refuse("the file holds " + std::to_string(fileBytes) + " bytes, not the " + std::to_string(sampleBytes) +
               " bytes of uncompressed pixels it declares");
}

// The first error text of the current strict parse on this thread.
thread_local std::string coreError;

void keepCoreError(exr_const_context_t, exr_result_t code, const char* message) {
    if (coreError.empty()) coreError = message ? message : exr_get_default_error_message(code);
}

// The library's strict header parser (the C core, which checks every size
// against the file) must accept the headers too: it refuses what the
// walk below might read differently from the C++ library, such as names
// without their terminator.
void requireStrictHeaderParse(const std::string& fileName) {
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.flags |= EXR_CONTEXT_FLAG_STRICT_HEADER | EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE;
    init.error_handler_fn = keepCoreError;
    coreError.clear();
    exr_context_t context = nullptr;
    const exr_result_t result = exr_start_read(&context, fileName.c_str(), &init);
    if (context) exr_finish(&context);
    if (result != EXR_ERR_SUCCESS)
        throw std::runtime_error("damaged header: " +
                                 (coreError.empty() ? std::string(exr_get_default_error_message(result)) : coreError));
}

} // namespace

void requireExrHeaderFitsFile(const std::string& fileName) {
    requireStrictHeaderParse(fileName);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "rb"));
    if (!file) throw std::runtime_error("cannot be opened");
    long size = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) throw std::runtime_error("cannot be read");
    HeaderWalk start(file.get(), uint64_t(size), 0);
    if (start.u32("the magic number") != kMagic) throw std::runtime_error("not an OpenEXR file");
    const uint32_t version = start.u32("the version");
    // The library reads names of up to 255 characters whatever the version's
    // long-names flag says; a shorter limit here lost step with it, so a
    // file could hide a gigabyte attribute behind a long name.
    HeaderWalk walk(file.get(), uint64_t(size), 255);
    // A multi-part file holds headers until an empty one; others hold one.
    for (int part = 0;; ++part) {
        if (part > 0) {
            if (!(version & kMultiPart)) return;
            const int next = std::fgetc(file.get());
            if (next == 0 || next == EOF) return;
            std::ungetc(next, file.get());
        }
        PartFacts facts;
        for (;;) {
            const std::string attribute = walk.name("an attribute name");
            if (attribute.empty()) break;
            const std::string type = walk.name("the type of attribute \"" + attribute + "\"");
            const uint32_t declared = walk.u32("attribute \"" + attribute + "\"");
            if (int32_t(declared) < 0) refuse("attribute \"" + attribute + "\" declares a negative size");
            readAttribute(walk, attribute, type, declared, facts);
        }
        const bool tiled = (version & kMultiPart) ? facts.hasTiles : (version & kTiledFlag) != 0;
        if (!(version & kMultiPart) && (version & kNonImage)) facts.deep = true;
        checkImage(facts, tiled, uint64_t(size), walk.left());
    }
}

} // namespace kx
