// libFuzzer entry: arbitrary text run as VEL by the host library in this
// process, on a fresh default scene each time (batch mode: no render view).
#include "FuzzSupport.h"
#include "vexahost/Session.h"

#include <cstddef>
#include <cstdint>
#include <string>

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
    vexahost::VelValue result;
    (void)vexahost::Session::run(std::string(reinterpret_cast<const char*>(data), size), &result);
    (void)result.text();
    // Reset after the run, not before the next: what a run builds is freed
    // within it, so its allocations balance and libFuzzer's leak check (a
    // rerun and a heap scan) is kept for inputs that really leak.
    vexahost::Session::resetScene();
    vexahost::Session::clearRecords();
    return 0;
}
