#include "core/platform/FileSystem.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx::platform {

namespace {

// The directory part of a path, "." for a bare name.
std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// `text` as a wildcard pattern that matches only itself.
std::string literalPattern(const std::string& text) {
    std::string pattern;
    for (const char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern;
}

} // namespace

bool listDirectory(const std::string& directory, const std::string& namePattern,
                   std::vector<std::string>& names) {
    DIR* dir = opendir(directory.empty() ? "/" : directory.c_str());
    if (!dir) return false;
    const std::string prefix = directory + '/';
    while (const dirent* entry = readdir(dir)) {
        if (fnmatch(namePattern.c_str(), entry->d_name, 0) != 0) continue;
        // d_type is not filled on every file system; stat decides then.
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat info;
            regular = stat((prefix + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
        }
        if (regular) names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return true;
}

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

void removeStaleFiles(const std::string& directory, const std::string& prefix, size_t middleLength,
                      bool (*isMiddleCharacter)(char), const std::string& ending,
                      int64_t ageNanoseconds) {
    std::vector<std::string> names;
    if (!listDirectory(directory, literalPattern(prefix) + "*" + literalPattern(ending), names)) return;
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    for (const std::string& name : names) {
        // Exactly the names our makers give, nothing a user may have named alike.
        if (name.size() != prefix.size() + middleLength + ending.size()) continue;
        bool ours = true;
        for (size_t i = prefix.size(); i < prefix.size() + middleLength; ++i) ours = ours && isMiddleCharacter(name[i]);
        const std::string path = directory + '/' + name;
        int64_t written = 0;
        if (ours && lastWriteTime(path, written) && now - written > ageNanoseconds) (void)removeFile(path);
    }
}

void removeAbandonedFiles(const std::string& directory, const std::string& marker, size_t middleLength,
                          bool (*isMiddleCharacter)(char), const std::string& ending, int64_t ageNanoseconds) {
    std::vector<std::string> names;
    if (!listDirectory(directory, "?*" + literalPattern(marker) + "*" + literalPattern(ending), names)) return;
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const size_t tail = marker.size() + middleLength + ending.size();
    for (const std::string& name : names) {
        // Exactly the names our makers give, nothing a user may have named alike.
        if (name.size() <= tail || name.compare(name.size() - tail, marker.size(), marker) != 0 ||
            name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
            continue;
        bool ours = true;
        for (size_t i = name.size() - tail + marker.size(); i < name.size() - ending.size(); ++i)
            ours = ours && isMiddleCharacter(name[i]);
        if (!ours) continue;
        const std::string path = directory + '/' + name;
        const int file = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file < 0) continue;
        bool abandoned = false;
        if (flock(file, LOCK_EX | LOCK_NB) == 0) {
            abandoned = true; // no live writer holds it
        } else if (errno != EWOULDBLOCK) {
            int64_t written = 0;
            abandoned = lastWriteTime(path, written) && now - written > ageNanoseconds;
        }
        // The name may have gone to a new file since it was opened.
        if (abandoned && namesOpenFile(path, file)) (void)removeFile(path);
        close(file);
    }
}

bool createDirectory(const std::string& path) {
    return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

bool currentDirectory(char* buffer, size_t size) { return getcwd(buffer, size) != nullptr; }

bool lastWriteTime(const std::string& path, int64_t& nanoseconds) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    nanoseconds = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

bool canWrite(const std::string& path) {
    struct stat info;
    // A directory cannot be opened for output, whatever its permissions.
    if (stat(path.c_str(), &info) == 0)
        return !S_ISDIR(info.st_mode) && access(path.c_str(), W_OK) == 0;
    // A missing file can be made when its directory takes new entries.
    return access(directoryOf(path).c_str(), W_OK | X_OK) == 0;
}

std::string temporaryDirectory() {
    // Longer names than the system's path limit for temporary directories
    // are not used, as if none were given.
    constexpr size_t kMaxLength = 260;
    const char* dir = std::getenv("TMPDIR");
    std::string result = dir && *dir && std::strlen(dir) <= kMaxLength ? dir : "/tmp";
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

bool lockOpenFile(int file) { return flock(file, LOCK_EX) == 0; }

int createExclusiveFile(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

bool namesOpenFile(const std::string& path, int file) {
    struct stat named {}, opened {};
    return lstat(path.c_str(), &named) == 0 && fstat(file, &opened) == 0 && named.st_ino == opened.st_ino &&
           named.st_dev == opened.st_dev;
}

std::string createTempFile(const std::string& directory, const char* prefix, const std::string& ending) {
    std::string name = directory + '/' + prefix + "XXXXXX" + ending;
    const int fd = mkstemps(name.data(), static_cast<int>(ending.size()));
    if (fd < 0) return {};
    close(fd);
    return name;
}

std::string lastErrorText() {
    char buffer[256];
    // The GNU strerror_r returns its text, which may not be the buffer.
    const char* text = strerror_r(errno, buffer, sizeof buffer);
    return text ? text : "Unknown error";
}

} // namespace kx::platform
