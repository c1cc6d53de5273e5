/*
 * Reads Targa images, raw or run-length encoded, in true colour or grey. The constructor parses
 * the header and optional footer, rejects what it cannot handle and keeps only the layout.
 * getPixels reads the file again, has decode expand the whole image into RGBA bytes with the
 * bottom row first, and then stores the requested rectangle through the serializer. `alphaBits`
 * decides whether stored alpha is used or, for true colour, luminance takes its place; getPixels
 * can reset it, so one call may affect later ones.
 */
#include "imageio/TGAReader.h"

#include "core/Log.h"
#include "imageio/ImageFileBytes.h"
#include "imageio/PixelConversion.h"

#include <cstring>
#include <vector>

namespace kx {

namespace {

constexpr int kChannel = kChannelShading;
constexpr size_t kHeaderSize = 18;
constexpr size_t kFooterSize = 26;
constexpr size_t kAttributesTypeOffset = 494;

// The weights add up to 1, and the final cast drops the fraction instead of rounding.
uint8_t luminanceByte(uint8_t r, uint8_t g, uint8_t b) {
    const float l =
        0.299f * kByteToFloat[r] + 0.587f * kByteToFloat[g] + 0.114f * kByteToFloat[b];
    return uint8_t(l * 255.0f);
}

} // namespace

TGAReader::TGAReader(const std::string& fileName, bool& ok, int& bitsPerChannel, bool& grayscale,
                     bool& alpha)
    : fileName(fileName) {
    ok = false;
    std::vector<uint8_t> bytes;
    if (!readWholeFile(fileName, bytes)) {
        printMessage(ERROR, kChannel, "Cannot open tga file %s", fileName.c_str());
        return;
    }
    ByteReader in(bytes.data(), bytes.size());
    const uint8_t idLength = in.u8();
    const uint8_t colorMapType = in.u8();
    imageType = in.u8();
    // Skips the colour map specification (5 bytes) and the image origin (4 bytes), which puts the
    // reader at offset 12, where the width is.
    in.skip(9);
    width = in.u16le();
    height = in.u16le();
    bitsPerPixel = in.u8();
    const uint8_t descriptor = in.u8();
    if (!in.ok()) {
        printMessage(ERROR, kChannel, "Error when reading tga file %s", fileName.c_str());
        return;
    }
    alphaBits = descriptor & 0x0f;
    rightToLeft = (descriptor & 0x10) != 0;
    topFirst = (descriptor & 0x20) != 0;
    // The pixels follow the optional ID text; files with a colour map are refused below, so none
    // has to be skipped.
    dataOffset = kHeaderSize + idLength;

    // A Targa 2.0 footer points at the extension area, whose attributes type
    // says whether the alpha bytes mean anything.
    if (bytes.size() >= kHeaderSize + kFooterSize) {
        const uint8_t* footer = bytes.data() + bytes.size() - kFooterSize;
        if (std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0) {
            // The first four bytes of the footer hold the offset of the extension area, with 0
            // meaning that there is none.
            ByteReader f(footer, 4);
            const size_t extension = f.u32le();
            // The offset is compared with the size first, so the subtraction cannot wrap around,
            // and the attributes byte is then known to lie inside the file.
            if (extension != 0 && extension < bytes.size() &&
                bytes.size() - extension > kAttributesTypeOffset) {
                const uint8_t attributes = bytes[extension + kAttributesTypeOffset];
                // Overrides the alpha count from the descriptor; values above 4 leave it as it
                // was.
                if (attributes < 3)
                    alphaBits = 0;
                else if (attributes == 3 || attributes == 4)
                    alphaBits = 8;
            }
        }
    }

    if (colorMapType == 1) {
        printMessage(ERROR, kChannel, "Cannot read tga file %s since it has a colormap",
                     fileName.c_str());
        return;
    }
    if (imageType != 2 && imageType != 3 && imageType != 10 && imageType != 11) {
        printMessage(ERROR, kChannel, "Unsupported image format in tga file %s (imageType = %d)",
                     fileName.c_str(), imageType);
        return;
    }
    if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) {
        printMessage(ERROR, kChannel, "Unsupported pixel format (%d bits per pixel) in tga file %s",
                     bitsPerPixel, fileName.c_str());
        return;
    }
    if (!imageSizeAcceptable(width, height)) {
        printMessage(ERROR, kChannel, "Invalid image size %d x %d in tga file %s", width, height,
                     fileName.c_str());
        return;
    }
    const bool grey = imageType == 3 || imageType == 11;
    // A single grey byte has no room for alpha, whatever the descriptor says.
    if (grey && bitsPerPixel == 8) alphaBits = 0;
    // Needs the checks above: it divides by the bytes per pixel, which would be 0 for depths below
    // 8.
    if (!dataCanHoldImage(bytes.size())) return;
    bitsPerChannel = 8;
    grayscale = grey;
    alpha = alphaBits > 0;
    ok = true;
}

bool TGAReader::dataCanHoldImage(size_t fileBytes) const {
    // Refused before anything is allocated, here or by the caller: the data
    // cannot hold the image (raw pixels, or runs of at most 128 pixels).
    const size_t pixels = size_t(width) * size_t(height);
    const size_t available = fileBytes < dataOffset ? 0 : fileBytes - dataOffset;
    const size_t bytesPerPixel = size_t(bitsPerPixel / 8);
    const bool rle = imageType == 10 || imageType == 11;
    // Dividing avoids overflow in a product. A packet of 1 + bytesPerPixel bytes yields at most
    // 128 pixels, so a 1000 x 1000 image at 24 bits needs 7812 packets, or 31248 bytes. For
    // encoded data this is only a lower bound; decode detects data that really ends early.
    if (rle ? pixels / 128 <= available / (1 + bytesPerPixel) : pixels <= available / bytesPerPixel) return true;
    printMessage(ERROR, kChannel, "Invalid image size %d x %d in tga file %s: more than its %zu bytes of data hold",
                 width, height, fileName.c_str(), available);
    return false;
}

bool TGAReader::getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                          const ColorSerializer& serializer) {
    if (!rectangleInsideImage(lower, upper, width, height)) {
        printMessage(ERROR, kChannel, "Pixel rectangle outside the image of tga file %s",
                     fileName.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!readWholeFile(fileName, bytes)) {
        printMessage(ERROR, kChannel, "Cannot open tga file %s", fileName.c_str());
        return false;
    }
    if (bytes.size() < dataOffset) {
        printMessage(ERROR, kChannel, "Error when reading (fseek) tga file %s", fileName.c_str());
        return false;
    }
    if (!dataCanHoldImage(bytes.size())) return false; // the file may have changed
    const size_t pixels = size_t(width) * size_t(height);
    // Zeroed because convert does not write every byte for each format.
    auto image = allocateZeroed<uint8_t>(4 * pixels);
    if (!image) {
        printMessage(ERROR, kChannel, "Not enough memory for tga file %s", fileName.c_str());
        return false;
    }
    if (!decode(bytes, image.get())) return false;

    if (alphaBits > 0) {
        bool allOpaque = true;
        for (size_t i = 0; i < pixels && allOpaque; ++i) allOpaque = image[4 * i + 3] == 255;
        // Such files carry no real alpha: deliver the luminance instead, as
        // for files without alpha bits.
        if (allOpaque) {
            for (size_t i = 0; i < pixels; ++i) {
                uint8_t* p = &image[4 * i];
                p[3] = luminanceByte(p[0], p[1], p[2]);
            }
            // Remembered for later calls: for true colour, convert then writes the luminance
            // itself.
            alphaBits = 0;
        }
    }
    storeRgba8Rectangle(image.get(), width, lower, upper, destination, serializer);
    return true;
}

bool TGAReader::decode(const std::vector<uint8_t>& bytes, uint8_t* image) {
    ByteReader in(bytes.data(), bytes.size());
    in.seek(dataOffset);
    const bool grey = imageType == 3 || imageType == 11;
    const bool rle = imageType == 10 || imageType == 11;
    const size_t bytesPerPixel = size_t(bitsPerPixel / 8);
    const size_t pixels = size_t(width) * size_t(height);

    // One file pixel into R, G, B, A.
    auto convert = [&](const uint8_t* p, uint8_t* out) {
        if (!grey) {
            if (bitsPerPixel == 32) {
                // The file stores blue first, so the bytes are swapped into R, G, B.
                out[0] = p[2], out[1] = p[1], out[2] = p[0];
                out[3] = alphaBits > 0 ? p[3] : luminanceByte(out[0], out[1], out[2]);
            } else if (bitsPerPixel == 24) {
                out[0] = p[2], out[1] = p[1], out[2] = p[0];
                out[3] = luminanceByte(out[0], out[1], out[2]);
            } else if (bitsPerPixel == 16) {
                // Five bits per colour, red highest, with the top bit as alpha. Shifting left by 3
                // makes the largest value 248: the bytes 00 7C give w = 0x7C00 and red 248.
                const unsigned w = unsigned(p[0]) | (unsigned(p[1]) << 8);
                out[0] = uint8_t(((w >> 10) & 0x1f) << 3);
                out[1] = uint8_t(((w >> 5) & 0x1f) << 3);
                out[2] = uint8_t((w & 0x1f) << 3);
                out[3] = alphaBits > 0 ? ((w & 0x8000) ? 255 : 0)
                                       : luminanceByte(out[0], out[1], out[2]);
            }
            // 8-bit true colour decodes nothing.
        } else if (bitsPerPixel == 8 || bitsPerPixel == 16) {
            out[0] = p[0];
            if (bitsPerPixel == 16 && alphaBits > 0)
                out[3] = p[1];
            else if (rle)
                out[3] = p[0];
        }
    };
    // Maps the n-th pixel in file order to its place in the buffer. With width 10, height 4 and
    // topFirst, n = 12 is row 1, column 2, and goes to y = 2, x = 2, byte offset 88; rightToLeft
    // would make x = 7.
    auto target = [&](size_t n) {
        const size_t row = n / size_t(width), column = n % size_t(width);
        const size_t y = topFirst ? size_t(height) - 1 - row : row;
        const size_t x = rightToLeft ? size_t(width) - 1 - column : column;
        return image + 4 * (y * size_t(width) + x);
    };

    if (!rle) {
        // `take` is not tested here because dataCanHoldImage has already established that the raw
        // pixels are all present.
        for (size_t n = 0; n < pixels; ++n) convert(in.take(bytesPerPixel), target(n));
        return true;
    }

    size_t n = 0;
    while (n < pixels) {
        const uint8_t* header = in.take(1);
        if (!header) break;
        // The low seven bits hold the count minus one, and the high bit marks a run: 0x83 repeats
        // one pixel 4 times, while 0x03 is followed by 4 separate pixels.
        const size_t count = size_t(*header & 0x7f) + 1;
        if (*header & 0x80) {
            const uint8_t* p = in.take(bytesPerPixel);
            if (!p) break;
            // Packets may cross row ends, since target works from n alone; one that goes past the
            // last pixel is cut off.
            for (size_t k = 0; k < count && n < pixels; ++k, ++n) convert(p, target(n));
        } else {
            const uint8_t* p = in.take(bytesPerPixel * count);
            if (!p) {
                if (bitsPerPixel == 16) {
                    printMessage(ERROR, kChannel, "Unexpected end of tga file %s",
                                 fileName.c_str());
                    return false;
                }
                break;
            }
            for (size_t k = 0; k < count && n < pixels; ++k, ++n)
                convert(p + k * bytesPerPixel, target(n));
        }
    }
    // Reached with pixels missing when a break above found the data used up.
    if (n < pixels) {
        printMessage(ERROR, kChannel, "Error when reading tga file %s", fileName.c_str());
        return false;
    }
    return true;
}

ImageReader* TGAFactory::createReader(const std::string& fileName, const std::string&,
                                      const std::string&, const std::string&, const std::string&,
                                      ImageFormatInfo& info) {
    return createCheckedReader<TGAReader>(fileName, info);
}

} // namespace kx
