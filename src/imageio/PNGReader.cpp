#include "imageio/PNGReader.h"

#include "core/Log.h"
#include "imageio/ImageFileBytes.h"
#include "imageio/PixelConversion.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace kx {

namespace {

constexpr int kChannel = kChannelShading;

// Everything one read holds. libpng leaves through longjmp on an error,
// so the frame that sets the recovery point holds no C++ object; this
// record lives in the caller's frame and releases the library's structures,
// the rows and the file whichever way the read ends.
struct PngRead {
    const char* fileName = nullptr;
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep row = nullptr; // the row being decoded
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    bool interlaced = false;
    size_t rowBytes = 0;
    int channels = 0;

    PngRead() = default;
    PngRead(const PngRead&) = delete;
    PngRead& operator=(const PngRead&) = delete;
    ~PngRead() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        std::free(row);
        if (file) std::fclose(file);
    }
};

void pngError(png_structp png, png_const_charp message) {
    const auto* read = static_cast<const PngRead*>(png_get_error_ptr(png));
    printMessage(ERROR, kChannel, "Error reading PNG file %s: %s", read->fileName, message);
    png_longjmp(png, 1);
}

// Damaged files warn about chunks the decode does not need.
void pngWarning(png_structp, png_const_charp) {}

constexpr png_alloc_size_t kMaxChunkBytes = 8000000;

// Deflate expands its input at most 1032 times, so no file holds more row
// data (filter bytes included) than this many times its own size.
constexpr uint64_t kMaxInflation = 1032;

// The bytes of the image's rows as stored, one filter byte a row.
uint64_t storedImageBytes(png_uint_32 width, png_uint_32 height, int bitDepth, int colorType) {
    const int samples = colorType == PNG_COLOR_TYPE_RGB         ? 3
                        : colorType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                        : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                 : 1;
    const uint64_t bits = uint64_t(width) * uint64_t(samples) * uint64_t(bitDepth);
    return ((bits + 7) / 8 + 1) * uint64_t(height);
}

// Opens the file and reads the chunks before the image data; with
// `decode`, also sets the transformations. No C++ object with a destructor
// lives in this frame.
bool runRead(PngRead& r, bool decode) {
    r.file = std::fopen(r.fileName, "rb");
    if (!r.file) return false;
    long fileBytes = -1;
    if (std::fseek(r.file, 0, SEEK_END) == 0) fileBytes = std::ftell(r.file);
    if (fileBytes < 0 || std::fseek(r.file, 0, SEEK_SET) != 0) return false;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, pngError, pngWarning);
    if (!r.png) return false;
    r.info = png_create_info_struct(r.png);
    if (!r.info) return false;
    if (setjmp(png_jmpbuf(r.png))) return false;
    // The library would allocate whatever length an ancillary chunk
    // declares: the text chunks are never used, and no other chunk may take
    // more than libpng's suggested 8 MB.
    static constexpr png_byte kIgnored[] = {'t', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0',
                                           'i', 'T', 'X', 't', '\0', 's', 'P', 'L', 'T', '\0'};
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, kIgnored, 4);
    png_set_chunk_malloc_max(r.png, kMaxChunkBytes);

    png_init_io(r.png, r.file);
    png_read_info(r.png, r.info);
    int interlace = 0;
    png_get_IHDR(r.png, r.info, &r.width, &r.height, &r.bitDepth, &r.colorType, &interlace,
                 nullptr, nullptr);
    if (!imageSizeAcceptable(r.width, r.height)) {
        printMessage(ERROR, kChannel, "Invalid image size in PNG file %s", r.fileName);
        return false;
    }
    if (storedImageBytes(r.width, r.height, r.bitDepth, r.colorType) > kMaxInflation * uint64_t(fileBytes)) {
        printMessage(ERROR, kChannel, "Invalid image size in PNG file %s: %u x %u pixels cannot come from %ld bytes",
                     r.fileName, unsigned(r.width), unsigned(r.height), fileBytes);
        return false;
    }
    r.interlaced = interlace != PNG_INTERLACE_NONE;
    if (!decode) return true;

    if (r.colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
    if (r.colorType == PNG_COLOR_TYPE_GRAY && r.bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(r.png);
    if (png_get_valid(r.png, r.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(r.png);
    if (r.colorType == PNG_COLOR_TYPE_GRAY || r.colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(r.png);
    png_read_update_info(r.png, r.info);
    r.channels = png_get_channels(r.png, r.info);
    r.rowBytes = png_get_rowbytes(r.png, r.info);
    const size_t sampleBytes = png_get_bit_depth(r.png, r.info) == 16 ? 2 : 1;
    if ((r.channels != 3 && r.channels != 4) ||
        r.rowBytes != size_t(r.width) * size_t(r.channels) * sampleBytes) {
        printMessage(ERROR, kChannel, "Unsupported pixel layout in PNG file %s", r.fileName);
        return false;
    }
    return true;
}

// Where getPixels stores the rows of its rectangle.
struct RectangleSink {
    const ColorSerializer* serializer;
    unsigned char* destination;
    int height, lowerX, upperX, lowerY, upperY, channels;
    bool wide;

    // Stores the pixels of one decoded row that fall in the rectangle:
    // pixel i of `row` is column firstColumn + i * columnStep of file row
    // `fileRow`.
    void take(png_uint_32 fileRow, png_const_bytep row, int firstColumn, int columnStep) const {
        // PNG stores the top row first.
        const int y = height - 1 - int(fileRow);
        if (y < lowerY || y > upperY) return;
        const size_t pixelBytes = size_t(serializer->getBytesPerPixel());
        unsigned char* rowOut = destination + size_t(y - lowerY) * size_t(upperX - lowerX + 1) * pixelBytes;
        int i = lowerX > firstColumn ? (lowerX - firstColumn + columnStep - 1) / columnStep : 0;
        for (int x = firstColumn + i * columnStep; x <= upperX; ++i, x += columnStep) {
            float v[4] = {0, 0, 0, 0};
            for (int c = 0; c < channels; ++c) {
                const size_t k = size_t(i) * size_t(channels) + size_t(c);
                v[c] = wide ? float((unsigned(row[2 * k]) << 8) | row[2 * k + 1]) / 65535.0f : kByteToFloat[row[k]];
            }
            Color color(v[0], v[1], v[2], v[3]);
            if (channels != 4) color.a = 0.299f * v[0] + 0.587f * v[1] + 0.114f * v[2];
            serializer->store(color, rowOut + size_t(x - lowerX) * pixelBytes);
        }
    }
};

// Decodes every row, hands each to `sink` and reads the file's end (a
// damaged end fails the read), through one row buffer. A plain image comes
// row by row from the top; an interlaced one in its seven passes, each row
// of a pass holding every few pixels of one image row. Every pixel belongs
// to exactly one pass, so it is stored once, where it belongs, and the
// image is never held whole. No C++ object with a destructor lives in this
// frame.
bool readRows(PngRead& r, const RectangleSink& sink) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    r.row = static_cast<png_bytep>(std::malloc(r.rowBytes));
    if (!r.row) {
        printMessage(ERROR, kChannel, "Not enough memory for PNG file %s", r.fileName);
        return false;
    }
    const int passes = r.interlaced ? 7 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        png_uint_32 rows = r.height, firstRow = 0, rowStep = 1;
        int firstColumn = 0, columnStep = 1;
        if (r.interlaced) {
            // The library skips passes without pixels, as the writer does.
            rows = PNG_PASS_ROWS(r.height, pass);
            if (rows == 0 || PNG_PASS_COLS(r.width, pass) == 0) continue;
            firstRow = PNG_PASS_START_ROW(pass);
            rowStep = png_uint_32(1) << PNG_PASS_ROW_SHIFT(pass);
            firstColumn = int(PNG_PASS_START_COL(pass));
            columnStep = 1 << PNG_PASS_COL_SHIFT(pass);
        }
        for (png_uint_32 i = 0; i < rows; ++i) {
            png_read_row(r.png, r.row, nullptr);
            sink.take(firstRow + i * rowStep, r.row, firstColumn, columnStep);
        }
    }
    png_read_end(r.png, nullptr);
    return true;
}

} // namespace

PNGReader::PNGReader(const std::string& fileName, bool& ok, int& bitsPerChannel, bool& grayscale,
                     bool& alpha)
    : fileName(fileName) {
    PngRead read;
    read.fileName = this->fileName.c_str();
    ok = runRead(read, false);
    if (!ok) return;
    width = int(read.width);
    height = int(read.height);
    bitDepth = read.bitDepth;
    colorType = read.colorType;
    bitsPerChannel = bitDepth;
    grayscale = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
    alpha = colorType == PNG_COLOR_TYPE_GRAY_ALPHA || colorType == PNG_COLOR_TYPE_RGB_ALPHA;
}

bool PNGReader::getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                          const ColorSerializer& serializer) {
    if (!rectangleInsideImage(lower, upper, width, height)) {
        printMessage(ERROR, kChannel, "Pixel rectangle outside the image of PNG file %s",
                     fileName.c_str());
        return false;
    }
    PngRead read;
    read.fileName = fileName.c_str();
    if (!runRead(read, true)) return false;
    // The file may have changed since the constructor.
    if (int(read.width) != width || int(read.height) != height) {
        printMessage(ERROR, kChannel, "Error reading PNG file %s: the size changed",
                     fileName.c_str());
        return false;
    }
    RectangleSink sink{&serializer, static_cast<unsigned char*>(destination), height, lower.x, upper.x,
                       lower.y,     upper.y, read.channels, read.rowBytes == size_t(width) * size_t(read.channels) * 2};
    return readRows(read, sink);
}

ImageReader* PNGFactory::createReader(const std::string& fileName, const std::string&,
                                      const std::string&, const std::string&, const std::string&,
                                      ImageFormatInfo& info) {
    return createCheckedReader<PNGReader>(fileName, info);
}

} // namespace kx
