/*
 * Loads an image file into one buffer of 8-bit RGBA pixels. The first eight bytes of the file
 * choose the reader: a PNG signature leads to libpng, anything else to the IFF library. Both
 * readers hand back the same layout, four bytes per pixel, so the accessors need not know the
 * source format. A read drops the previous image first and stores the new one only after full
 * success, so a failed read leaves no pixels and a size of zero.
 */
#include "iff/VexaIff.h"
#include "vexa/VImage.h"

#include <png.h>

#include <cstring>
#include <memory>

namespace {

VStatus readPng(const std::string& path, unsigned& width, unsigned& height, std::vector<unsigned char>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return VStatus(VStatus::kFailure, "cannot read " + path + " as PNG");
    // The format has to be set before PNG_IMAGE_SIZE, which computes the buffer size from it. It
    // also makes libpng convert grey, palette or 16-bit files to four bytes per pixel.
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return VStatus(VStatus::kFailure, "cannot read " + path + " as PNG");
    }
    width = image.width;
    height = image.height;
    return VStatus::kSuccess;
}

VStatus readIff(const std::string& path, unsigned& width, unsigned& height, std::vector<unsigned char>& rgba) {
    auto close = [](vexa::IffFile* f) { vexa::iffClose(f); };
    // The unique_ptr closes the file on each of the returns below; its deleter is not run when the
    // open gave null.
    std::unique_ptr<vexa::IffFile, decltype(close)> file(vexa::iffOpen(path.c_str(), "rb"), close);
    int w = 0, h = 0;
    if (!file || vexa::iffGetSize(file.get(), &w, &h) != 0 || w <= 0 || h <= 0)
        return VStatus(VStatus::kFailure, "cannot read " + path + " as an image");
    int bytes = vexa::iffGetBytesPerChannel(file.get());
    if (bytes != 1 && bytes != 2) return VStatus(VStatus::kFailure, "cannot read " + path + " as an image");
    size_t count = size_t(w) * size_t(h);
    std::vector<unsigned char> raw(count * 4 * size_t(bytes));
    if (vexa::iffLoad(file.get(), raw.data(), nullptr) != 0)
        return VStatus(VStatus::kFailure, "cannot load the pixels of " + path);
    rgba.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        unsigned char bgra[4];
        for (int c = 0; c < 4; ++c) {
            if (bytes == 1) {
                bgra[c] = raw[i * 4 + size_t(c)];
            } else {
                uint16_t v;
                std::memcpy(&v, raw.data() + (i * 4 + size_t(c)) * 2, 2);
                // Keeps the high byte of a 16-bit channel, so 0xABCD becomes 0xAB. The value is
                // copied out with memcpy because raw is a byte buffer.
                bgra[c] = static_cast<unsigned char>(v >> 8);
            }
        }
        // The pixels arrive as blue, green, red, alpha; swapping the first and third bytes gives
        // the RGBA order that readPng delivers.
        rgba[i * 4] = bgra[2], rgba[i * 4 + 1] = bgra[1], rgba[i * 4 + 2] = bgra[0], rgba[i * 4 + 3] = bgra[3];
    }
    width = unsigned(w);
    height = unsigned(h);
    return VStatus::kSuccess;
}

} // namespace

VStatus VImage::readFromFile(const VString& path, PixelType type) {
    m_width = m_height = 0;
    m_rgba.clear();
    if (type != kByte) return VStatus(VStatus::kInvalidParameter, "only 8-bit images are read");
    std::string name = path.str();
    unsigned char signature[8] = {};
    if (FILE* f = std::fopen(name.c_str(), "rb")) {
        size_t got = std::fread(signature, 1, sizeof signature, f);
        std::fclose(f);
        // A file shorter than eight bytes must not pass as PNG on a partial match, so the
        // signature is wiped and the file goes to readIff.
        if (got != sizeof signature) std::memset(signature, 0, sizeof signature);
    } else {
        return VStatus(VStatus::kNotFound, "cannot open " + name);
    }
    unsigned w = 0, h = 0;
    std::vector<unsigned char> rgba;
    VStatus s = png_sig_cmp(signature, 0, sizeof signature) == 0 ? readPng(name, w, h, rgba) : readIff(name, w, h, rgba);
    if (!s) return s;
    m_width = w;
    m_height = h;
    m_rgba = std::move(rgba);
    return VStatus::kSuccess;
}

VStatus VImage::getSize(unsigned& width, unsigned& height) const {
    width = m_width;
    height = m_height;
    return m_rgba.empty() ? VStatus(VStatus::kFailure, "no image was read") : VStatus(VStatus::kSuccess);
}

unsigned char* VImage::pixels() { return m_rgba.empty() ? nullptr : m_rgba.data(); }
const unsigned char* VImage::pixels() const { return m_rgba.empty() ? nullptr : m_rgba.data(); }
