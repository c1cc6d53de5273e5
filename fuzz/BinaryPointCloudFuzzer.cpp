// libFuzzer entry: arbitrary bytes as a binary point-cloud file.
#include "PointCloudFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pcfuzz::readAsClouds(data, size, ".pc");
    return 0;
}
