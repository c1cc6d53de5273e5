// Fuzz target of the hdr reader: any input must give a reader or null
// and decode or fail, never crash.
#include "image_fuzz_support.h"
#include "imageio/HDRReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::HDRFactory factory;
    return kxfuzz::fuzzFactory(factory, data, size, ".hdr");
}
