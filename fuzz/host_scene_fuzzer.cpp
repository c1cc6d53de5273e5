// libFuzzer entry: arbitrary bytes sourced as a scene script by the host
// library in this process, then the scene they built listed and queried as
// the plug-in's scene translation would begin; each time in the same fresh
// session.
#include "HostFuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    hostfuzz::absoluteArguments(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!hostfuzz::sessionReady()) return 0;
    const std::string path = kxfuzz::memoryFile(data, size);
    if (path.empty()) return 0;
    (void)vexahost::Session::runFile(path);
    vexahost::VelValue listed;
    (void)vexahost::Session::run("ls -dag;", &listed);
    (void)vexahost::Session::run("ls -type mesh;", &listed);
    hostfuzz::undoRun();
    return 0;
}
