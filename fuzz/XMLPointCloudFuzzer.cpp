// libFuzzer entry: arbitrary bytes as an XML point-cloud file.
#include "PointCloudFuzzSupport.h"

#include <libxml/xmlerror.h>

namespace {
void ignoreXmlError(void*, const char*, ...) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // libxml2 writes every parse error of a damaged file to stderr (closed
    // under fuzzing, yet each message is still formatted and written); the
    // reader reports its own failure.
    static const bool quiet = [] {
        xmlSetGenericErrorFunc(nullptr, ignoreXmlError);
        return true;
    }();
    (void)quiet;
    pcfuzz::readAsClouds(data, size, ".xml");
    return 0;
}
