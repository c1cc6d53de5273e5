// Fuzz target of the tga reader: any input must give a reader or null
// and decode or fail, never crash.
#include "image_fuzz_support.h"
#include "imageio/TGAReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::TGAFactory factory;
    return kxfuzz::fuzzFactory(factory, data, size, ".tga");
}
