// What every harness shares: a quiet message log and the input as a file
// for readers that take file names, kept in memory so that no run touches
// the disk.
#pragma once

#include "core/Log.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kxfuzz {

// Turns every message type off, once per process.
inline void quietLog() {
    static const bool done = [] {
        kx::MessageLog::instance().setTypeEnabled(0x7f, false);
        return true;
    }();
    (void)done;
}

// The input as a file in memory, named "/proc/self/fd/N": each call
// replaces the last input. "" when no such file can be made.
inline std::string memoryFile(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("nimbal-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0) return "";
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0) return "";
        done += size_t(n);
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

// The input in a file under $TMPDIR whose name ends in `suffix`, for
// readers that choose their format by the name. Each call replaces the
// last input; the caller removes the file when done.
inline std::string namedFile(const uint8_t* data, size_t size, const char* suffix) {
    const char* dir = std::getenv("TMPDIR");
    const std::string name =
        std::string(dir && *dir ? dir : "/tmp") + "/nimbal-fuzz-" + std::to_string(getpid()) + suffix;
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return "";
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok ? name : "";
}

} // namespace kxfuzz
