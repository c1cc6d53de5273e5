#include "core/Log.h"

#include <cstdarg>
#include <cstdio>

// Channel use across the system: 0 geometry and acceleration structures,
// 3 shading, lights, images and textures, 4 HDR reading, 5 global
// illumination, 6 everything else. 1, 2 and 7 are unused.

namespace kx {

namespace {

bool validChannel(int channel) { return channel >= 0 && channel < kChannelCount; }

} // namespace

MessageLog::MessageLog() {
    for (auto& m : masks) m.store(kDefaultMask, std::memory_order_relaxed);
}

MessageLog& MessageLog::instance() {
    static MessageLog log;
    return log;
}

const char* MessageLog::prefixOf(unsigned type) {
    switch (type) {
    case DEBUG: return "[DEBUG]    ";
    case VERBOSE: return "[VERBOSE]  ";
    case PROGRESS: return "[PROGRESS] ";
    case WARNING: return "[WARNING]  ";
    case INFO: return "[INFO]     ";
    case BENCH: return "[BENCH]    ";
    case ERROR: return "[ERROR]    ";
    default: return "[UNKNOWN]  ";
    }
}

void MessageLog::write(unsigned type, int channel, const char* text) {
    if (!validChannel(channel)) return;
    if ((masks[channel].load(std::memory_order_relaxed) & type) == 0) return;

    const char* prefix = prefixOf(type);
    // One formatted write per line keeps lines of different threads whole.
    std::fprintf(stdout, "%s%s\n", prefix, text);
    std::fflush(stdout);

    if (!debugFilePath.empty()) {
        // Reopened per line so that the file is complete even after a crash.
        if (std::FILE* f = std::fopen(debugFilePath.c_str(), "a")) {
            std::fprintf(f, "%s%s\n", prefix, text);
            std::fclose(f);
        }
    }
}

void MessageLog::setTypeEnabled(int typeBits, bool enabled) {
    for (int c = 0; c < kChannelCount; ++c) setChannelTypeEnabled(c, typeBits, enabled);
}

void MessageLog::setChannelTypeEnabled(int channel, int typeBits, bool enabled) {
    if (!validChannel(channel)) return;
    const auto bits = static_cast<uint32_t>(typeBits);
    if (enabled)
        masks[channel].fetch_or(bits, std::memory_order_relaxed);
    else
        masks[channel].fetch_and(~bits, std::memory_order_relaxed);
}

uint32_t MessageLog::channelMask(int channel) const {
    return validChannel(channel) ? masks[channel].load(std::memory_order_relaxed) : 0;
}

void MessageLog::setDebugFile(const std::string& path) {
    debugFilePath = path;
    if (std::FILE* f = std::fopen(debugFilePath.c_str(), "a")) {
        std::fputs(" +++++++++++++++ NIMBAL RENDERER DEBUG MESSAGES +++++++++++ \n", f);
        std::fclose(f);
    }
}

void MessageLog::clearDebugFile() { debugFilePath.clear(); }

} // namespace kx

void printMessage(int type, int channel, const char* format, ...) {
    char buffer[kMessageBufferSize];
    va_list args;
    va_start(args, format);
    // Bounded: long file or node names are cut rather than overrunning.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    kx::MessageLog::instance().write(static_cast<unsigned>(type), channel, buffer);
}
