// Stores above the heap limit take their whole size on the temporary
// folder's disk when they are made. On a machine whose disk is nearly full
// (a build folder of several gigabytes, tests running side by side) such a
// test cannot run; it is skipped with the reason rather than failed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

// Whether `folder` has `bytes` free and as much again for a test running
// beside this one.
inline bool hasTemporaryRoom(const std::string& folder, uint64_t bytes) {
    std::error_code failed;
    const std::filesystem::space_info space = std::filesystem::space(folder, failed);
    return !failed && space.available / 2 >= bytes;
}

} // namespace testsupport

// Skips the calling test when `folder` has no room for `bytes` of stores.
#define NIMBAL_SKIP_WITHOUT_TEMPORARY_ROOM(folder, bytes)                                                  \
    do {                                                                                                \
        if (!testsupport::hasTemporaryRoom((folder), (bytes)))                                          \
            GTEST_SKIP() << "needs " << 2 * static_cast<uint64_t>(bytes) << " bytes free in " << (folder); \
    } while (0)
