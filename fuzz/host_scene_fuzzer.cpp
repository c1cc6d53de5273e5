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
        vexahost::Session::resetScene();
        // Scripts make, rename and delete files by relative names: they do
        // so in the scratch folder, not where the fuzzer was started.
        return !kxfuzz::scratchFolder().empty() && chdir(kxfuzz::scratchFolder().c_str()) == 0;
    }();
    if (!batch) return 0;
    const std::string path = kxfuzz::memoryFile(data, size);
    if (path.empty()) return 0;
    (void)vexahost::Session::runFile(path);
    vexahost::VelValue listed;
    (void)vexahost::Session::run("ls -dag;", &listed);
    (void)vexahost::Session::run("ls -type mesh;", &listed);
    // Reset after the run, not before the next: what a run builds is freed
    // within it, so its allocations balance and libFuzzer's leak check (a
    // rerun and a heap scan) is kept for inputs that really leak.
    vexahost::Session::resetScene();
    vexahost::Session::clearRecords();
    return 0;
}
