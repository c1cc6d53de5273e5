// Small image files for the GL texture cache tests (Targa, PNG, OpenEXR and
// Radiance written here), their modification times, the active view's GL
// context and texture read-back.
#pragma once

#include "vexa/VView.h"

#include <GL/gl.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hwtest {

// A folder of this process's own, removed with its files.
class Folder {
public:
    Folder() {
        static int serial = 0;
        path = (std::filesystem::temp_directory_path() /
                ("nimbal_hwtex_" + std::to_string(getpid()) + "_" + std::to_string(serial++)))
                   .string();
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    [[nodiscard]] std::string file(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An uncompressed 32-bit Targa, `rgba` bottom row first.
inline void writeTga(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> b(18, 0);
    b[2] = 2;
    b[12] = uint8_t(width), b[13] = uint8_t(width >> 8);
    b[14] = uint8_t(height), b[15] = uint8_t(height >> 8);
    b[16] = 32;
    b[17] = 8; // 8 alpha bits, bottom-left origin
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) b.insert(b.end(), {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]});
    writeBytes(path, b);
}

// A w x h Targa of one colour.
inline void writeSolidTga(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    writeTga(path, width, height, pixels);
}

// An 8-bit RGBA PNG, `rgba` in file row order.
inline bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

// A float OpenEXR file with the four channels `names`, `rgba` top row first.
inline void writeExr(const std::string& path, int width, int height, const std::vector<float>& rgba,
                     const std::vector<std::string>& names = {"R", "G", "B", "A"}) {
    Imf::Header header(width, height);
    for (const std::string& n : names) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
    Imf::FrameBuffer fb;
    const size_t pixel = 4 * sizeof(float);
    for (size_t k = 0; k < names.size(); ++k)
        fb.insert(names[k], Imf::Slice(Imf::FLOAT, const_cast<char*>(reinterpret_cast<const char*>(rgba.data() + k)),
                                       pixel, pixel * size_t(width)));
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(fb);
    file.writePixels(height);
}

// An RGBA TIFF of 8 or 16 bits per sample (`samples` as wide), top row first.
template <typename T>
inline bool writeTiff(const std::string& path, int width, int height, const std::vector<T>& samples) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return false;
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8 * sizeof(T)));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4));
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    bool ok = true;
    for (int y = 0; y < height && ok; ++y)
        ok = TIFFWriteScanline(tiff, const_cast<T*>(samples.data() + size_t(y) * size_t(width) * 4), uint32_t(y), 0) >= 0;
    TIFFClose(tiff);
    return ok;
}

// A flat Radiance file, `rgbe` four bytes a pixel, top line first.
inline void writeHdr(const std::string& path, int width, int height, const std::vector<uint8_t>& rgbe) {
    const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                             std::to_string(width) + "\n";
    std::vector<uint8_t> b(head.begin(), head.end());
    b.insert(b.end(), rgbe.begin(), rgbe.end());
    writeBytes(path, b);
}

inline void setModificationTime(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The active view's context for the scope, as a drawing has it.
class ViewGL {
public:
    ViewGL() : view(V3dView::active3dView()) { current = bool(view.beginGL()); }
    ~ViewGL() {
        if (current) (void)view.endGL();
    }
    ViewGL(const ViewGL&) = delete;
    ViewGL& operator=(const ViewGL&) = delete;
    [[nodiscard]] bool isCurrent() const { return current; }

private:
    V3dView view;
    bool current = false;
};

// Level `level` of a texture as floats, and its size and internal format.
struct TexLevel {
    int width = 0, height = 0, format = 0;
    std::vector<float> texels;
};

inline TexLevel readTexture(unsigned name, int level = 0) {
    TexLevel t;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &t.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &t.height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT, &t.format);
    t.texels.assign(size_t(t.width) * size_t(t.height) * 4, -1.0f);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (!t.texels.empty()) glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_FLOAT, t.texels.data());
    return t;
}

} // namespace hwtest
