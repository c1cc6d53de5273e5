// What every harness shares: a quiet message log, the input as a file for
// readers that take file names, kept in memory so that no run touches the
// disk, and a private folder for what a run must write.
#pragma once

#include "core/Log.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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

// A private empty folder under $TMPDIR (/tmp without it) for this process,
// made on first use and removed with everything in it at exit; "" when
// none can be made. Files a run must name or write go here, so that runs
// never meet each other's files nor litter the folder they started in.
inline const std::string& scratchFolder() {
    // Never freed: the removal at exit still needs the name.
    static const std::string* const folder = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/nimbal-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) return new std::string();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchFolder(), ec);
        });
        return new std::string(pattern);
    }();
    return *folder;
}

// The input as a file in memory under a name ending in `suffix`, for
// readers that choose their format by the name: a link in the scratch
// folder to the in-memory file. Each call replaces the last input; ""
// when no such file can be made.
inline std::string namedMemoryFile(const uint8_t* data, size_t size, const char* suffix) {
    const std::string target = memoryFile(data, size);
    if (target.empty() || scratchFolder().empty()) return "";
    const std::string name = scratchFolder() + "/input" + suffix;
    if (symlink(target.c_str(), name.c_str()) != 0 && errno != EEXIST) return "";
    return name;
}

} // namespace kxfuzz
