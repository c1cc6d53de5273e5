// libFuzzer entry: arbitrary bytes as an XML point-cloud file.
#include "PointCloudFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pcfuzz::readAsClouds(data, size, ".xml");
    return 0;
}
