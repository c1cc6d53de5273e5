// Session controls of the test and command-line side: progress
// cancelling, the render view's image and the VEL record's dump.
#include "Scene.h"

#include <png.h>

#include <cstdio>
#include <cstring>

using namespace vexahost;

// A negative count is stored as 0. The poll counter restarts as well, so progressPolls() counts
// from this call on.
void Session::setProgressCancelAfter(int polls) {
    Scene& scene = Scene::current();
    scene.progressCancelAfter = polls < 0 ? 0 : polls;
    scene.progressPolls = 0;
}

int Session::progressPolls() { return Scene::current().progressPolls; }

RenderViewImage& Session::renderView() { return Scene::current().renderView; }

bool Session::writeVelLog(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        error = "cannot write the VEL log " + path;
        return false;
    }
    bool ok = true;
    for (const std::string& text : Scene::current().velLog) {
        // One text per line: line breaks inside a text are written as "\n".
        std::string line;
        for (char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
        ok = ok && std::fprintf(file, "%s\n", line.c_str()) >= 0;
    }
    // fclose comes first in the expression so that the file is closed even after a failed write.
    // Its result counts too, because buffered text may reach the disk only here.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) error = "writing the VEL log " + path + " failed";
    return ok;
}

bool Session::writeRenderViewPng(const std::string& path, std::string& error) {
    const RenderViewImage& image = Scene::current().renderView;
    if (image.width <= 0 || image.height <= 0) {
        error = "the render view holds no image";
        return false;
    }
    // Four bytes per pixel: a 2 by 3 image needs 24. libpng gets only a pointer and the sizes, so
    // it would read past the end of a shorter buffer. The casts keep the product from being
    // computed in int.
    if (image.rgba.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4) {
        error = "the render view's pixels do not match its size";
        return false;
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    // A row stride of 0 lets libpng derive it from the width and the format.
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr)) {
        error = "cannot write " + path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}
