// Fuzz target of the layered OpenEXR reader: the four channels into
// pixels, and every channel into a frame.
#include "frame/Frame.h"
#include "image_fuzz_support.h"
#include "imageio/SimpleExrReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::quietLibraries();
    const std::string name = kxfuzz::writeInput(data, size, ".exr");
    if (name.empty()) return 0;
    kx::SimpleExrFactory factory;
    kx::ImageFormatInfo info;
    std::unique_ptr<kx::ImageReader> reader(factory.createReader(name, "", "", "", "", info));
    if (reader && kxfuzz::smallEnough(*reader)) {
        kxfuzz::decode(*reader);
        std::unique_ptr<kx::Frame> frame(reader->getFrame({}));
    }
    return 0;
}
