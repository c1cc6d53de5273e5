// libFuzzer entry: arbitrary text through both tokenizers (a string and a
// stream), first token by token to the end, then through the number and
// word readers the light-profile parser uses, chosen by the first byte.
#include "lights/Tokenizer.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

void readAll(Tokenizer& in) {
    Token t;
    while (in.nextToken(t)) {
    }
}

void readMixed(Tokenizer& in, uint8_t plan) {
    Token t;
    for (int step = 0; step < 64; ++step) {
        int32_t i = 0;
        float f = 0;
        bool more = false;
        switch ((plan + step) % 5) {
        case 0: more = in.readInt(i); break;
        case 1: more = in.readFloat(f); break;
        case 2: more = in.skipToNumber(t); break;
        case 3: more = in.skipToWord(t); break;
        default: more = in.findWord(t, "TILT"); break;
        }
        if (!more) return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t plan = data[0];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    {
        StringTokenizer whole(bytes.c_str());
        readAll(whole);
        StringTokenizer mixed(bytes.c_str());
        readMixed(mixed, plan);
    }
    {
        std::istringstream stream(bytes);
        FileTokenizer whole(&stream);
        readAll(whole);
        std::istringstream again(bytes);
        FileTokenizer mixed(&again);
        readMixed(mixed, plan);
    }
    return 0;
}
