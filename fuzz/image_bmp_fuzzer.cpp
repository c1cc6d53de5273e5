// Fuzz target of the bmp reader: any input must give a reader or null
// and decode or fail, never crash.
#include "image_fuzz_support.h"
#include "imageio/BMPReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::BMPFactory factory;
    return kxfuzz::fuzzFactory(factory, data, size, ".bmp");
}
