// libFuzzer entry: arbitrary text run as VEL by the host library in this
// process, on a fresh default scene each time (batch mode: no render view).
#include "vexahost/Session.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool batch = [] {
        vexahost::Session::setEcho(false);
        vexahost::Session::setBatch(true);
        return true;
    }();
    (void)batch;
    vexahost::Session::resetScene();
    vexahost::Session::clearRecords();
    vexahost::VelValue result;
    (void)vexahost::Session::run(std::string(reinterpret_cast<const char*>(data), size), &result);
    (void)result.text();
    return 0;
}
