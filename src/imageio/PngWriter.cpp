#include "imageio/ImageWriters.h"

#include "config/OutputSettings.h"
#include "core/Log.h"
#include "frame/Layer.h"
#include "imageio/EightBitRows.h"
#include "core/StagedFile.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>

namespace {

// Everything the rows need, made before the library is entered, so that a
// jump out of the library skips no C++ object's destructor.
struct PngJob {
    const std::string* fileName;
    kx::Vec2<int> size;
    bool alpha;
    int correctionMode;
    float gamma;
    kx::EightBitRows* rows;
};

// libpng's handlers must not return: the error handler reports and jumps
// back to the recovery point in pngWriteRows.
[[noreturn]] void pngError(png_structp png, png_const_charp message) {
    const auto* job = static_cast<const PngJob*>(png_get_error_ptr(png));
    printMessage(kx::ERROR, kx::kChannelGeneral, "Error writing PNG file %s: %s",
                 job->fileName->c_str(), message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Writes the whole image to `file`; false when libpng failed. Holds only
// plain data across the recovery point.
bool pngWriteRows(std::FILE* file, const PngJob& job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, const_cast<PngJob*>(&job),
                                              pngError, pngWarning);
    if (!png) {
        printMessage(kx::ERROR, kx::kChannelGeneral, "Error creating PNG write struct");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        printMessage(kx::ERROR, kx::kChannelGeneral, "Error creating PNG info struct");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(job.size.x), png_uint_32(job.size.y), 8,
                 job.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (job.correctionMode == kx::ColorCorrectionSRGB) {
        png_set_sRGB(png, info, PNG_sRGB_INTENT_ABSOLUTE);
    } else if (job.correctionMode == kx::ColorCorrectionGamma) {
        // A gamma the correction cannot use either (0, negative, NaN) gets
        // no chunk rather than a refused file.
        const double fileGamma = 1.0 / double(job.gamma);
        if (std::isfinite(fileGamma) && fileGamma > 0.0) png_set_gAMA(png, info, fileGamma);
    }
    png_write_info(png, info);
    for (int y = job.size.y - 1; y >= 0; --y) png_write_row(png, job.rows->pack(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

bool writePNG(const std::string& fileName, kx::LayerT<kx::Color>& layer, bool alpha,
              const kx::ColorCorrectionSettingsBase& correction, bool dither) {
    kx::StagedFile staged(fileName);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(staged.path().c_str(), "wb"));
    if (!file) {
        printMessage(kx::ERROR, kx::kChannelGeneral, "Error creating PNG file");
        return false;
    }
    kx::EightBitRows rows(layer, alpha, kx::ByteOrder::RGB, correction, dither, 1, 0);
    const PngJob job{&fileName,
                     layer.getResolution(),
                     alpha,
                     correction.colorCorrection.get(),
                     correction.gamma.get(),
                     &rows};
    if (!pngWriteRows(file.get(), job)) return false;
    const bool closed = std::fclose(file.release()) == 0;
    if (!closed || !staged.commit()) {
        printMessage(kx::ERROR, kx::kChannelShading, "Could not write output file: %s",
                     fileName.c_str());
        return false;
    }
    return true;
}
