// Fuzz target of the IFF reader: any input must give a reader or null and
// decode or fail, never crash.
#include "image_fuzz_support.h"
#include "imageio/KXIffReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KXIffFactory factory;
    return kxfuzz::fuzzFactory(factory, data, size, ".iff");
}
