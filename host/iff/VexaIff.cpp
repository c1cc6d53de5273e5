/*
 * Stores and loads images as one flat file: a fixed 24-byte header followed by equally long rows.
 * A handle goes one way only, chosen at open. Reading checks the whole header and the file length
 * before a handle exists, so the getters and the loader can rely on the shape. Writing collects
 * the shape in the handle, freezes it when the header goes out, then counts rows against the
 * height. A failed write is remembered in the handle until it is closed.
 */
#include "iff/VexaIff.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// The stored form: the tag "VXIF", then five little-endian 32-bit words
// (version 1, width, height, bytes per channel, type bits), then the rows,
// row 0 first: width pixels of B, G, R, A channels (16-bit channels
// little-endian), followed by width little-endian depth floats when the type
// has the depth bit. Nothing follows the last row.

namespace vexa {

// A reader has its shape filled in by readHeader. A writer starts with zeros, which validShape
// refuses for the sides and bytes per channel, so those must be set before the header; a type of 0
// passes.
struct IffFile {
    std::FILE* stream = nullptr;
    bool writing = false;
    bool failed = false; // a write failed: close reports it
    bool headerDone = false;
    int width = 0;
    int height = 0;
    int bytesPerChannel = 0;
    int type = 0;
    int linesDone = 0;
};

namespace {

constexpr char kTag[4] = {'V', 'X', 'I', 'F'};
constexpr uint32_t kVersion = 1;
// The 4-byte tag plus five 4-byte words; also the offset at which row 0 starts.
constexpr long kHeaderBytes = 24;
constexpr int kMaxSide = 65536;
constexpr int kKnownTypeBits = kIffTypeRGB | kIffTypeAlpha | kIffTypeDepth | kIffTypeGrayscale;

// Shifting out one byte at a time gives the same file on any machine: 258 is stored as the bytes
// 2, 1, 0, 0.
void putWord(unsigned char* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t getWord(const unsigned char* in) {
    // Each byte is widened to unsigned before its shift, so a top byte of 128 or more does not
    // land in the sign bit of an int.
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

bool hasDepth(const IffFile& f) { return (f.type & kIffTypeDepth) != 0; }

// Bytes of one stored row.
long rowBytes(const IffFile& f) {
    // Ten pixels of 2-byte channels with depth take 80 + 40 = 120 bytes.
    return long(f.width) * 4 * f.bytesPerChannel + (hasDepth(f) ? long(f.width) * 4 : 0);
}

bool validShape(int width, int height, int bytesPerChannel, int type) {
    return width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide &&
           (bytesPerChannel == 1 || bytesPerChannel == 2) && (type & ~kKnownTypeBits) == 0;
}

// Leaves the stream at row 0 on success. On failure the shape fields may already be filled, so the
// caller has to drop the handle.
bool readHeader(IffFile& f) {
    unsigned char header[kHeaderBytes];
    if (std::fread(header, 1, sizeof header, f.stream) != sizeof header) return false;
    if (std::memcmp(header, kTag, 4) != 0 || getWord(header + 4) != kVersion) return false;
    const uint32_t w = getWord(header + 8), h = getWord(header + 12);
    const uint32_t bpc = getWord(header + 16), type = getWord(header + 20);
    // Compared while still unsigned: a word of 0xffffffff would turn into -1 once cast to int.
    // Zero sides and unknown type bits are left to validShape.
    if (w > uint32_t(kMaxSide) || h > uint32_t(kMaxSide) || bpc > 2 || type > 0xff) return false;
    if (!validShape(int(w), int(h), int(bpc), int(type))) return false;
    f.width = int(w);
    f.height = int(h);
    f.bytesPerChannel = int(bpc);
    f.type = int(type);
    // The rows must be exactly what the header promises, so that a damaged
    // file is refused before anyone allocates for it.
    if (std::fseek(f.stream, 0, SEEK_END) != 0) return false;
    const long length = std::ftell(f.stream);
    // A 2 x 3 image with 1-byte channels and no depth must be 24 + 8 * 3 = 48 bytes long; a longer
    // file is refused just like a shorter one.
    if (length != kHeaderBytes + rowBytes(f) * f.height) return false;
    return std::fseek(f.stream, kHeaderBytes, SEEK_SET) == 0;
}

bool readable(const IffFile* f) { return f && !f->writing; }
// Turns false once the header has been put, so the shape cannot change under rows whose length
// depends on it.
bool writable(const IffFile* f) { return f && f->writing && !f->headerDone; }

} // namespace

IffFile* iffOpen(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    const bool write = std::strcmp(mode, "wb") == 0;
    // The mode has to match exactly; "r" or "rb+" gives null before any file is touched.
    if (!write && std::strcmp(mode, "rb") != 0) return nullptr;
    std::FILE* stream = std::fopen(path, write ? "wb" : "rb");
    if (!stream) return nullptr;
    auto* f = new IffFile;
    f->stream = stream;
    f->writing = write;
    // iffOpen still owns both stream and handle here, so a refused header has to release the two
    // of them.
    if (!write && !readHeader(*f)) {
        std::fclose(stream);
        delete f;
        return nullptr;
    }
    return f;
}

// The handle is gone after this call even when it returns -1, so a failed close must not be
// repeated.
int iffClose(IffFile* file) {
    if (!file) return -1;
    bool ok = !file->failed;
    // Buffered bytes may reach the disk only now, so a full disk can first show up here. The
    // stream is closed whatever the flush returns.
    if (file->writing && std::fflush(file->stream) != 0) ok = false;
    if (std::fclose(file->stream) != 0) ok = false;
    delete file;
    return ok ? 0 : -1;
}

int iffControl(IffFile* file, int request, int /*value*/) {
    if (!file) return -1;
    const bool known = request == kIffRequestRowOrder || request == kIffRequestWideChannels ||
                       request == kIffRequestAlphaMode;
    return known ? 0 : -1;
}

int iffGetSize(IffFile* file, int* width, int* height) {
    if (!readable(file) || !width || !height) return -1;
    *width = file->width;
    *height = file->height;
    return 0;
}

int iffGetBytesPerChannel(IffFile* file) { return readable(file) ? file->bytesPerChannel : -1; }

int iffGetType(IffFile* file) { return readable(file) ? file->type : -1; }

int iffLoad(IffFile* file, void* pixels, float* depth) {
    if (!readable(file) || !pixels) return -1;
    // Starting from row 0 each time lets a caller load the same handle more than once.
    if (std::fseek(file->stream, kHeaderBytes, SEEK_SET) != 0) return -1;
    const size_t pixelBytes = size_t(file->width) * 4 * size_t(file->bytesPerChannel);
    std::vector<unsigned char> row(size_t(rowBytes(*file)));
    auto* out = static_cast<unsigned char*>(pixels);
    for (int y = 0; y < file->height; ++y) {
        // A short read stops the load, leaving the rows already delivered in the caller's buffers.
        if (std::fread(row.data(), 1, row.size(), file->stream) != row.size()) return -1;
        unsigned char* dst = out + size_t(y) * pixelBytes;
        if (file->bytesPerChannel == 1) {
            std::memcpy(dst, row.data(), pixelBytes);
        } else {
            for (size_t i = 0; i < pixelBytes; i += 2) {
                // Stored bytes 0x34, 0x12 become 0x1234 in the machine's own order. The copy
                // through memcpy makes no demand on the alignment of the caller's buffer.
                const uint16_t v = uint16_t(row[i] | row[i + 1] << 8);
                std::memcpy(dst + i, &v, 2);
            }
        }
        // The stored depth was read along with the row, so skipping it here still leaves the
        // stream at the next row.
        if (!depth) continue;
        float* z = depth + size_t(y) * size_t(file->width);
        for (int x = 0; x < file->width; ++x) {
            float v = 0.0f;
            if (hasDepth(*file)) {
                const uint32_t bits = getWord(row.data() + pixelBytes + 4 * size_t(x));
                std::memcpy(&v, &bits, 4);
            }
            z[x] = v;
        }
    }
    return 0;
}

int iffSetType(IffFile* file, int type) {
    if (!writable(file) || (type & ~kKnownTypeBits) != 0) return -1;
    file->type = type;
    return 0;
}

int iffSetSize(IffFile* file, int width, int height) {
    if (!writable(file) || width < 1 || width > kMaxSide || height < 1 || height > kMaxSide)
        return -1;
    file->width = width;
    file->height = height;
    return 0;
}

int iffSetBytesPerChannel(IffFile* file, int bytes) {
    if (!writable(file) || (bytes != 1 && bytes != 2)) return -1;
    file->bytesPerChannel = bytes;
    return 0;
}

int iffPutHeader(IffFile* file) {
    if (!writable(file) ||
        !validShape(file->width, file->height, file->bytesPerChannel, file->type))
        return -1;
    unsigned char header[kHeaderBytes];
    std::memcpy(header, kTag, 4);
    putWord(header + 4, kVersion);
    putWord(header + 8, uint32_t(file->width));
    putWord(header + 12, uint32_t(file->height));
    putWord(header + 16, uint32_t(file->bytesPerChannel));
    putWord(header + 20, uint32_t(file->type));
    // Set before the write, so that a header that failed halfway cannot be followed by a second
    // one.
    file->headerDone = true;
    if (std::fwrite(header, 1, sizeof header, file->stream) != sizeof header) {
        file->failed = true;
        return -1;
    }
    return 0;
}

int iffWriteLine(IffFile* file, const void* pixels, const float* depth) {
    // Rows beyond the height are refused before anything is written, because the reader accepts
    // only the exact file length.
    if (!file || !file->writing || !file->headerDone || !pixels || file->linesDone >= file->height)
        return -1;
    const size_t pixelBytes = size_t(file->width) * 4 * size_t(file->bytesPerChannel);
    // Pixels and depth are put together in memory first and go out in a single write.
    std::vector<unsigned char> row(size_t(rowBytes(*file)));
    const auto* in = static_cast<const unsigned char*>(pixels);
    if (file->bytesPerChannel == 1) {
        std::memcpy(row.data(), in, pixelBytes);
    } else {
        for (size_t i = 0; i < pixelBytes; i += 2) {
            uint16_t v;
            std::memcpy(&v, in + i, 2);
            row[i] = static_cast<unsigned char>(v);
            row[i + 1] = static_cast<unsigned char>(v >> 8);
        }
    }
    if (hasDepth(*file)) {
        for (int x = 0; x < file->width; ++x) {
            uint32_t bits = 0;
            // The float's bits are copied, not its value converted; with no depth given the bits
            // stay 0, which reads back as 0.0.
            if (depth) std::memcpy(&bits, depth + x, 4);
            putWord(row.data() + pixelBytes + 4 * size_t(x), bits);
        }
    }
    ++file->linesDone;
    if (std::fwrite(row.data(), 1, row.size(), file->stream) != row.size()) {
        file->failed = true;
        return -1;
    }
    return 0;
}

int iffEndLines(IffFile* file) {
    // Writes nothing itself. Ending too early marks the handle as failed for good, so iffClose
    // returns -1 even if the remaining rows follow later.
    if (!file || !file->writing || !file->headerDone || file->linesDone != file->height) {
        if (file && file->writing) file->failed = true;
        return -1;
    }
    return 0;
}

} // namespace vexa
