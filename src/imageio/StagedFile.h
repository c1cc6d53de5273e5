// Writing an output file without destroying the old one: the new file is
// written under a unique temporary name beside it and moved into place only
// once it is complete.
#pragma once

#include <string>

namespace kx {

// Belongs to one writer on one thread.
class StagedFile {
public:
    // Creates a new, empty file with a unique name in the target's folder
    // (a symbolic link's target is replaced, not the link). When none can be
    // made there (a folder we may not write, a name too long), path() is the
    // target itself and the writer writes in place.
    explicit StagedFile(const std::string& target);
    // Removes the temporary file unless it was committed.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Where the writer writes the file.
    [[nodiscard]] const std::string& path() const { return staging; }
    // Moves the written file onto the target, giving it the permissions of
    // the file it replaces. False when the move fails; the temporary file is
    // then removed and the old file stays.
    [[nodiscard]] bool commit();

private:
    std::string target;
    std::string staging;
    bool pending = false; // a temporary file exists and is not yet moved
};

} // namespace kx
