#include "imageio/JPEGReader.h"

#include "core/Log.h"
#include "imageio/ImageFileBytes.h"
#include "imageio/PixelConversion.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace kx {

namespace {

constexpr int kChannel = kChannelGeneral;

// The library's error manager with the recovery point of the read it
// belongs to; `pub` comes first so that the library's pointer is ours.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf recovery;
    bool truncated = false;
    int warnings = 0;
};

// A damaged file can make the library warn about every byte or start scan
// after scan, seconds of work for a few hundred bytes: past these counts it
// is refused as damaged. Sound files warn rarely and have a dozen scans.
constexpr int kMaxWarnings = 100;
constexpr int kMaxScans = 500;

// Huffman-coded data take at least one bit for each block of the coarsest
// component in some scan, and a block covers at most 32 x 32 pixels (the
// largest sampling factors), so no file codes more than 8192 pixels a
// byte. The library pads missing data, so the image is refused before the
// caller allocates for it; small images pass freely (arithmetic coding may
// go below a bit a block).
constexpr uint64_t kMaxPixelsPerByte = 8192;
constexpr uint64_t kFreePixels = uint64_t(1) << 20;

void errorExit(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    printMessage(ERROR, kChannel, "%s", text);
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->recovery, 1);
}

void outputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    printMessage(WARNING, kChannel, "%s", text);
}

void emitMessage(j_common_ptr cinfo, int level) {
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    // Data that end early are padded by the library; a texture cut short
    // is a damaged file.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) manager->truncated = true;
    if (level < 0) (*cinfo->err->output_message)(cinfo);
    if (level < 0 && ++manager->warnings > kMaxWarnings) {
        printMessage(ERROR, kChannel, "Damaged JPEG data: more than %d warnings", kMaxWarnings);
        std::longjmp(manager->recovery, 1);
    }
}

void watchScans(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor || reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxScans) return;
    printMessage(ERROR, kChannel, "Damaged JPEG data: more than %d scans", kMaxScans);
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->recovery, 1);
}

// Everything one read holds. The library leaves through longjmp on an
// error, so the frame that sets the recovery point holds no C++ object;
// this record lives in the caller's frame and releases the decompressor
// (with every buffer allocated from its pools) and closes the file
// whichever way the read ends.
struct JpegRead {
    std::FILE* file = nullptr;
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    jpeg_progress_mgr progress{};
    bool created = false;

    JpegRead() = default;
    JpegRead(const JpegRead&) = delete;
    JpegRead& operator=(const JpegRead&) = delete;
    ~JpegRead() {
        if (created) jpeg_destroy_decompress(&cinfo);
        if (file) std::fclose(file);
    }
};

// What the decode stores: the rectangle and its destination.
struct JpegTarget {
    Vec2<int> lower, upper;
    int width = 0, height = 0; // the size the reader was made with
    unsigned char* destination = nullptr;
    const ColorSerializer* serializer = nullptr;
};

// Opens the file and reads the header; with a target, also decodes the
// scan lines into it. No C++ object with a destructor lives in this frame.
bool runRead(JpegRead& r, const char* fileName, const JpegTarget* target) {
    r.file = std::fopen(fileName, "rb");
    if (!r.file) return false;
    long fileBytes = -1;
    if (std::fseek(r.file, 0, SEEK_END) == 0) fileBytes = std::ftell(r.file);
    if (fileBytes < 0 || std::fseek(r.file, 0, SEEK_SET) != 0) return false;
    r.cinfo.err = jpeg_std_error(&r.errors.pub);
    r.errors.pub.error_exit = errorExit;
    r.errors.pub.output_message = outputMessage;
    r.errors.pub.emit_message = emitMessage;
    if (setjmp(r.errors.recovery)) return false;
    jpeg_create_decompress(&r.cinfo);
    r.created = true;
    r.progress.progress_monitor = watchScans;
    r.cinfo.progress = &r.progress;
    jpeg_stdio_src(&r.cinfo, r.file);
    jpeg_read_header(&r.cinfo, TRUE);
    if (!imageSizeAcceptable(r.cinfo.image_width, r.cinfo.image_height)) {
        printMessage(ERROR, kChannel, "Invalid image size %u x %u in JPEG file %s", unsigned(r.cinfo.image_width),
                     unsigned(r.cinfo.image_height), fileName);
        return false;
    }
    const uint64_t pixels = uint64_t(r.cinfo.image_width) * r.cinfo.image_height;
    if (pixels > std::max(kFreePixels, kMaxPixelsPerByte * uint64_t(fileBytes))) {
        printMessage(ERROR, kChannel, "Invalid image size %u x %u in JPEG file %s: more pixels than %ld bytes code",
                     unsigned(r.cinfo.image_width), unsigned(r.cinfo.image_height), fileName, fileBytes);
        return false;
    }
    if (!target) return true;
    // The file may have changed since the reader was made.
    if (int(r.cinfo.image_width) != target->width || int(r.cinfo.image_height) != target->height)
        return false;

    jpeg_start_decompress(&r.cinfo);
    const int height = int(r.cinfo.output_height);
    const int components = r.cinfo.output_components;
    JSAMPARRAY line = (*r.cinfo.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&r.cinfo), JPOOL_IMAGE,
        r.cinfo.output_width * JDIMENSION(components), 1);
    const size_t step = size_t(target->serializer->getBytesPerPixel());
    const size_t rowPixels = size_t(target->upper.x - target->lower.x + 1);
    // Scan lines come top first; the rows below the rectangle are not decoded.
    while (r.cinfo.output_scanline < r.cinfo.output_height) {
        const int row = height - 1 - int(r.cinfo.output_scanline);
        if (row < target->lower.y) break;
        if (jpeg_read_scanlines(&r.cinfo, line, 1) != 1) return false;
        if (r.errors.truncated) return false;
        if (row > target->upper.y) continue;
        unsigned char* out = target->destination + size_t(row - target->lower.y) * rowPixels * step;
        for (int x = target->lower.x; x <= target->upper.x; ++x, out += step) {
            const JSAMPLE* p = line[0] + size_t(x) * size_t(components);
            const uint8_t rgba[4] = {p[0], components == 3 ? p[1] : p[0],
                                     components == 3 ? p[2] : p[0], 255};
            Color color;
            byteRgbaToColor(rgba, color);
            color.a = 0.299f * color.r + 0.587f * color.g + 0.114f * color.b;
            target->serializer->store(color, out);
        }
    }
    return !r.errors.truncated;
}

} // namespace

JPEGReader::JPEGReader(const std::string& fileName, bool& ok) : fileName(fileName) {
    JpegRead read;
    ok = runRead(read, fileName.c_str(), nullptr);
    if (!ok) return;
    width = int(read.cinfo.image_width);
    height = int(read.cinfo.image_height);
}

bool JPEGReader::getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                           const ColorSerializer& serializer) {
    if (!rectangleInsideImage(lower, upper, width, height)) {
        printMessage(ERROR, kChannel, "Pixel rectangle outside the image of JPEG file %s",
                     fileName.c_str());
        return false;
    }
    JpegRead read;
    const JpegTarget target{lower, upper, width, height, static_cast<unsigned char*>(destination), &serializer};
    if (runRead(read, fileName.c_str(), &target)) return true;
    if (read.errors.truncated)
        printMessage(ERROR, kChannel, "JPEG file %s is truncated", fileName.c_str());
    else if (read.created && (int(read.cinfo.image_width) != width ||
                              int(read.cinfo.image_height) != height))
        printMessage(ERROR, kChannel, "JPEG file %s changed its size", fileName.c_str());
    return false;
}

ImageReader* JPEGFactory::createReader(const std::string& fileName, const std::string&,
                                       const std::string&, const std::string&, const std::string&,
                                       ImageFormatInfo& info) {
    bool ok = false;
    std::unique_ptr<JPEGReader> reader(new JPEGReader(fileName, ok));
    if (!ok) return nullptr;
    info.bitsPerChannel = 8;
    info.grayscale = false;
    info.alpha = false;
    return reader.release();
}

} // namespace kx
