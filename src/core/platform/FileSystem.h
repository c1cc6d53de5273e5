// File and directory services of the operating system, behind names that
// do not expose the system headers to the rest of the renderer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx::platform {

// Appends to `names`, in the order the system gives them, the names of the
// regular files in `directory` that match the wildcard `namePattern`
// ('*' and '?'). False when the directory cannot be read.
bool listDirectory(const std::string& directory, const std::string& namePattern,
                   std::vector<std::string>& names);

// Removes one file; false when it was not removed.
[[nodiscard]] bool removeFile(const std::string& path);
// Removes the leftovers of killed runs from `directory`: the regular files
// named `prefix`, then exactly `middleLength` characters that
// `isMiddleCharacter` accepts, then `ending`, last written more than
// `ageNanoseconds` ago. Files that cannot be removed are left.
void removeStaleFiles(const std::string& directory, const std::string& prefix, size_t middleLength,
                      bool (*isMiddleCharacter)(char), const std::string& ending,
                      int64_t ageNanoseconds);
// Creates one directory (not its parents); true also when the name exists.
[[nodiscard]] bool createDirectory(const std::string& path);
// Writes the current directory, 0-terminated, into `buffer`; false when
// the system fails or it does not fit `size` characters.
[[nodiscard]] bool currentDirectory(char* buffer, size_t size);
// Last write time of a file or directory in nanoseconds since the epoch;
// false when the path does not exist.
[[nodiscard]] bool lastWriteTime(const std::string& path, int64_t& nanoseconds);
// Whether the calling process may open `path` for writing: the file itself
// when it exists (never a directory), else its directory. Creates and
// changes nothing.
[[nodiscard]] bool canWrite(const std::string& path);

// The system's directory for temporary files, without a trailing '/'.
[[nodiscard]] std::string temporaryDirectory();
// Creates a new, empty file with a unique name beginning with `prefix` in
// `directory`, readable and writable by the owner only, and returns its
// path; "" (the reason in lastErrorText) when none could be created.
[[nodiscard]] std::string createTempFile(const std::string& directory, const char* prefix);

// One line of text for the last failed system call of this thread.
[[nodiscard]] std::string lastErrorText();

} // namespace kx::platform
