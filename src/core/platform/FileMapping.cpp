#include "core/platform/FileMapping.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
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
