// Files mapped into memory one view at a time, at 64-bit file offsets.
#pragma once

#include <cstdint>
#include <string>

namespace kx::platform {

using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// The points in making and using a scratch or staged file at which a
// process may die; tests stop a process at each to kill it there.
enum class FileStep : uint8_t {
    Opening,  // about to create the file
    Opened,   // the file exists (a fallback file still has its name)
    Unlinked, // a fallback scratch file has lost its name
    Sized,    // a store's disk space is taken
    Mapped,   // a view of a store is mapped
    Written,  // bytes are in the file (copied into a store, or part of a staged file written)
    Moving,   // a staged file is complete and about to take the target's name
    Named,    // an unnamed staged file has a name beside the target, rename next
    Moved,    // the target holds the staged file
};

// What tests hand to the makers of those files: a function called at each
// step, and the fallback forced as on a file system without unnamed files.
// Production passes null, which costs one test per step.
struct FileStepProbe {
    void (*reached)(FileStep step, void* context) = nullptr;
    void* context = nullptr;
    bool withoutUnnamedFiles = false;
};

inline void reachStep(const FileStepProbe* probe, FileStep step) {
    if (probe && probe->reached) probe->reached(step, probe->context);
}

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

// Creates a new regular file in `directory` that has no name there, open
// for reading and writing: it takes no room in any listing and vanishes
// with its last descriptor however the process ends. `ownerOnly` gives it
// the mode 0600, otherwise 0666 less the umask. kNoFile (the reason in
// lastErrorText) where the file system cannot make such files.
[[nodiscard]] FileHandle createUnnamedFile(const std::string& directory, bool ownerOnly);
// A file for scratch data in `directory`, mode 0600, that leaves nothing
// behind however the process ends: unnamed from the start where the file
// system allows, else named "KXR<6 letters or digits>.store" and removed
// the moment it is made; such names older than an hour, left by a process
// killed in that instant, are removed first. kNoFile (the reason in
// lastErrorText) when none can be made.
[[nodiscard]] FileHandle createScratchFile(const std::string& directory,
                                           const FileStepProbe* probe = nullptr);
// A path that opens the same file as `file` (for writers that take a
// name); "" when the system offers none.
[[nodiscard]] std::string pathOfOpenFile(FileHandle file);
// Gives an unnamed file of createUnnamedFile the name `path`, which must
// not exist; false (the reason in lastErrorText) otherwise.
[[nodiscard]] bool nameUnnamedFile(FileHandle file, const std::string& path);
// Sets the permission bits of an open file; false on failure.
[[nodiscard]] bool setFilePermissions(FileHandle file, unsigned mode);

// Maps `length` bytes of the file at `offset` (a multiple of the page size)
// for reading and writing, shared with the file; null on failure.
[[nodiscard]] void* mapFileView(FileHandle file, int64_t offset, int64_t length);
void unmapFileView(void* view, int64_t length);

} // namespace kx::platform
