// Writing an output file without destroying the old one: the new file is
// written where no one sees it and takes the target's name only once it is
// complete.
#pragma once

#include "core/platform/FileMapping.h"

#include <string>

namespace kx {

// Belongs to one writer on one thread.
class StagedFile {
public:
    // Creates a new, empty file in the target's folder (a symbolic link's
    // target is replaced, not the link). Where the file system can, the file
    // has no name until commit, so a killed run leaves nothing behind, but
    // for the instant between naming it beside an existing target and the
    // rename over it; elsewhere it is named "<target>.KXR<12 hex digits>.tmp"
    // from the start. The file is held locked while its writer lives, so
    // such names in the folder that no live writer holds, left by killed
    // runs of any target, are removed first (where the file system keeps no
    // locks, once they are an hour old). When the target is a device or a
    // named pipe, or no file can be
    // made there (a folder we may not write, a name too long), path() is the
    // target itself and the writer writes in place. `probe` (tests only,
    // kept for the object's life) sees each step and may force the named
    // fallback.
    explicit StagedFile(const std::string& target, const platform::FileStepProbe* probe = nullptr);
    // Drops the new file unless it was committed.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Where the writer writes the file (opened by name, written, closed
    // before commit).
    [[nodiscard]] const std::string& path() const { return staging; }
    // Moves the written file onto the target, giving it the permissions of
    // the file it replaces. False when the move fails; the new file is then
    // dropped and the old file stays.
    [[nodiscard]] bool commit();
    // `text` with the staging path, which libraries name in their errors,
    // replaced by the target's.
    [[nodiscard]] std::string withTargetName(std::string text) const;

private:
    [[nodiscard]] bool commitUnnamed();

    std::string target;
    std::string staging;
    const platform::FileStepProbe* probe;
    platform::FileHandle unnamed = platform::kNoFile; // the new file while it has no name
    platform::FileHandle guard = platform::kNoFile;   // holds the lock of a named staging file
    bool pending = false; // a new file exists and is not yet moved
};

} // namespace kx
