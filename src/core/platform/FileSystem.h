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
// Removes the files of writers that died from `directory`: the regular
// files named anything (at least one character), then `marker`, then
// exactly `middleLength` characters that `isMiddleCharacter` accepts, then
// `ending`, that no open file holds locked (see lockOpenFile), whatever
// their target. Where the file system keeps no such locks, only those last
// written more than `ageNanoseconds` ago go. Files that cannot be opened or
// removed are left.
void removeAbandonedFiles(const std::string& directory, const std::string& marker, size_t middleLength,
                          bool (*isMiddleCharacter)(char), const std::string& ending, int64_t ageNanoseconds);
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

// Marks the open file as in use by a live writer for as long as this
// descriptor stays open (the system drops the mark when the process ends,
// however it ends); false where the file system keeps no such marks.
[[nodiscard]] bool lockOpenFile(int file);
// Opens `path` for writing as a new file (fails when the name exists),
// mode 0666 less the umask; -1 on failure.
[[nodiscard]] int createExclusiveFile(const std::string& path);
// Whether `path` names the very file open as `file`.
[[nodiscard]] bool namesOpenFile(const std::string& path, int file);

// The system's directory for temporary files, without a trailing '/'.
[[nodiscard]] std::string temporaryDirectory();
// Creates a new, empty file with a unique name beginning with `prefix` and
// ending with `ending` in `directory`, readable and writable by the owner
// only, and returns its path; "" (the reason in lastErrorText) when none
// could be created.
[[nodiscard]] std::string createTempFile(const std::string& directory, const char* prefix,
                                         const std::string& ending = {});

// One line of text for the last failed system call of this thread.
[[nodiscard]] std::string lastErrorText();

} // namespace kx::platform
