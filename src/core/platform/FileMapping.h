// Files mapped into memory one view at a time, at 64-bit file offsets.
#pragma once

#include <cstdint>
#include <string>

namespace kx::platform {

using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// Opens an existing file for reading and writing; kNoFile on failure (the
// reason in lastErrorText).
[[nodiscard]] FileHandle openFileReadWrite(const std::string& path);
// Sets the file's length; new bytes read as zero and take no disk space
// until written. False on failure.
[[nodiscard]] bool resizeFile(FileHandle file, int64_t length);
// Makes the file at least `length` bytes long with disk space taken for
// every byte, so that writing through a mapping cannot find the disk full.
// False (the reason in lastErrorText) when the space is not there.
[[nodiscard]] bool reserveFileSpace(FileHandle file, int64_t length);
void closeFile(FileHandle file);

// Maps `length` bytes of the file at `offset` (a multiple of the page size)
// for reading and writing, shared with the file; null on failure.
[[nodiscard]] void* mapFileView(FileHandle file, int64_t offset, int64_t length);
void unmapFileView(void* view, int64_t length);

} // namespace kx::platform
