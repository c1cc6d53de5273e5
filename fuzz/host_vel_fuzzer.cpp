// libFuzzer entry: arbitrary text run as VEL by the host library in this
// process, each time in the same fresh session (batch mode: no render view).
#include "HostFuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    hostfuzz::absoluteArguments(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!hostfuzz::sessionReady()) return 0;
    vexahost::VelValue result;
    (void)vexahost::Session::run(std::string(reinterpret_cast<const char*>(data), size), &result);
    (void)result.text();
    hostfuzz::undoRun();
    return 0;
}
