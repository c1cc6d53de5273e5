// Fuzz target of the tiff reader: any input must give a reader or null
// and decode or fail, never crash.
#include "image_fuzz_support.h"
#include "imageio/TiffReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::TiffFactory factory;
    return kxfuzz::fuzzFactory(factory, data, size, ".tiff");
}
