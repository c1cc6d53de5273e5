#include "core/platform/FileMapping.h"

#include "core/platform/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx::platform {

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

FileHandle openFileReadWrite(const std::string& path) {
    return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

bool resizeFile(FileHandle file, int64_t length) {
    return length >= 0 && ftruncate(file, static_cast<off_t>(length)) == 0;
}

bool reserveFileSpace(FileHandle file, int64_t length) {
    if (length <= 0) return length == 0;
    // posix_fallocate answers its error instead of setting errno.
    const int result = posix_fallocate(file, 0, static_cast<off_t>(length));
    if (result != 0) errno = result;
    return result == 0;
}

void closeFile(FileHandle file) {
    if (file != kNoFile) close(file);
}

FileHandle createUnnamedFile(const std::string& directory, bool ownerOnly) {
#if defined(O_TMPFILE)
    return open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, ownerOnly ? 0600 : 0666);
#else
    (void)directory;
    (void)ownerOnly;
    errno = EOPNOTSUPP;
    return kNoFile;
#endif
}

namespace {

constexpr const char* kScratchPrefix = "KXR";
constexpr const char* kScratchEnding = ".store";
constexpr size_t kScratchLetters = 6; // what mkostemps fills in
// Far longer than the instant between making a fallback file and removing
// its name, so that no live process loses its file.
constexpr int64_t kStaleScratchNanoseconds = int64_t{3600} * 1000000000;

bool isLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

} // namespace

FileHandle createScratchFile(const std::string& directory, const FileStepProbe* probe) {
    reachStep(probe, FileStep::Opening);
    if (!(probe && probe->withoutUnnamedFiles)) {
        const FileHandle unnamed = createUnnamedFile(directory, true);
        if (unnamed != kNoFile) {
            reachStep(probe, FileStep::Opened);
            return unnamed;
        }
    }
    // The ending keeps these apart from the named temporary files that
    // callers keep (makeTempFileName), which the cleanup must not touch.
    removeStaleFiles(directory, kScratchPrefix, kScratchLetters, isLetterOrDigit, kScratchEnding,
                     kStaleScratchNanoseconds);
    std::string name = directory + '/' + kScratchPrefix + std::string(kScratchLetters, 'X') + kScratchEnding;
    const FileHandle file = mkostemps(name.data(), static_cast<int>(std::strlen(kScratchEnding)), O_CLOEXEC);
    if (file == kNoFile) return kNoFile;
    reachStep(probe, FileStep::Opened);
    if (unlink(name.c_str()) != 0) {
        const int error = errno;
        close(file);
        errno = error;
        return kNoFile;
    }
    reachStep(probe, FileStep::Unlinked);
    return file;
}

std::string pathOfOpenFile(FileHandle file) {
    if (file == kNoFile) return {};
    // The descriptor's entry in /proc reopens the file itself, also one
    // without a name; without /proc there is no such path.
    std::string path = "/proc/self/fd/" + std::to_string(file);
    struct stat viaPath {}, viaFile {};
    if (stat(path.c_str(), &viaPath) != 0 || fstat(file, &viaFile) != 0 || viaPath.st_ino != viaFile.st_ino ||
        viaPath.st_dev != viaFile.st_dev)
        return {};
    return path;
}

bool nameUnnamedFile(FileHandle file, const std::string& path) {
    const std::string self = pathOfOpenFile(file);
    if (self.empty()) {
        errno = ENOENT;
        return false;
    }
    // Linking the descriptor itself (AT_EMPTY_PATH) needs a privilege; its
    // /proc entry followed as a link does not.
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool setFilePermissions(FileHandle file, unsigned mode) {
    return file != kNoFile && fchmod(file, static_cast<mode_t>(mode)) == 0;
}

void* mapFileView(FileHandle file, int64_t offset, int64_t length) {
    if (offset < 0 || length <= 0) return nullptr;
    void* view = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED,
                      file, static_cast<off_t>(offset));
    return view == MAP_FAILED ? nullptr : view;
}

void unmapFileView(void* view, int64_t length) {
    if (view) munmap(view, static_cast<size_t>(length));
}

} // namespace kx::platform
