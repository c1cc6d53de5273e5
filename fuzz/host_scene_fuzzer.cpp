// libFuzzer entry: arbitrary bytes sourced as a scene script by the host
// library in this process, then the scene they built listed and queried as
// the plug-in's scene translation would begin.
#include "FuzzSupport.h"
#include "vexahost/Session.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool batch = [] {
        vexahost::Session::setEcho(false);
        vexahost::Session::setBatch(true);
        return true;
    }();
    (void)batch;
    const std::string path = kxfuzz::memoryFile(data, size);
    if (path.empty()) return 0;
    vexahost::Session::resetScene();
    vexahost::Session::clearRecords();
    (void)vexahost::Session::runFile(path);
    vexahost::VelValue listed;
    (void)vexahost::Session::run("ls -dag;", &listed);
    (void)vexahost::Session::run("ls -type mesh;", &listed);
    return 0;
}
