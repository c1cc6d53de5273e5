/*
 * Answers file queries through one stateless object and offers free helpers that rework path text.
 * The object leaves most work to the platform layer and shapes the results: listed names get their
 * directory back, and failures become an empty list, false or -1. The one-argument
 * makeAbsolutePath asks that object for the current directory, and makeProjectFolder creates its
 * levels through it.
 */
#include "core/FileSystemUtilities.h"

#include "core/platform/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kx {

namespace {

constexpr size_t kCurrentDirectoryBuffer = 1024;

class FileSystemUtilitiesWin32 final : public FileSystemUtilities {
public:
    std::vector<std::string> listFiles(const std::string& pattern) const override {
        std::vector<std::string> result;
        const size_t separator = pattern.find_last_of("/\\");
        if (separator == std::string::npos) return result;
        const std::string directoryPart = pattern.substr(0, separator);
        // The system takes either separator in the directory part; results
        // keep the caller's spelling of it.
        std::string directory = directoryPart;
        toForwardSlashes(directory);
        std::vector<std::string> names;
        // A failed listing and a pattern without matches look the same to the caller: both give an
        // empty list.
        if (!platform::listDirectory(directory, pattern.substr(separator + 1), names))
            return result;
        result.reserve(names.size());
        for (const std::string& name : names) result.push_back(directoryPart + '/' + name);
        return result;
    }

    bool deleteFile(const std::string& path) const override { return platform::removeFile(path); }

    bool makeDirectory(const std::string& path) const override {
        return platform::createDirectory(path);
    }

    bool getCurrentDirectory(std::string& result) const override {
        char buffer[kCurrentDirectoryBuffer];
        if (!platform::currentDirectory(buffer, sizeof buffer)) return false;
        result = buffer;
        toForwardSlashes(result);
        return true;
    }

    int compareWriteTimes(const std::string& first, const std::string& second) const override {
        int64_t a = 0, b = 0;
        // A missing file on either side gives -1, so swapping the arguments does not flip the sign
        // in that case.
        if (!platform::lastWriteTime(first, a) || !platform::lastWriteTime(second, b)) return -1;
        return a < b ? -1 : (a == b ? 0 : 1);
    }

    // Opening for output would empty an existing file, so the test asks
    // for permission instead.
    bool isWritable(const std::string& path) const override { return platform::canWrite(path); }

    // No shared fallback file: stores that shared one would overwrite and
    // delete each other's data.
    std::string makeTempFileName(const std::string& ending) const override {
        // Only a plain extension: the ending becomes part of a path.
        bool plain = ending.size() >= 2 && ending.size() <= 16 && ending[0] == '.';
        // The cast is needed because isalnum is undefined for negative char values. ".png" passes;
        // ".tar.gz" stops at its second dot, and the file is then made without an ending.
        for (size_t i = 1; plain && i < ending.size(); ++i)
            plain = std::isalnum(static_cast<unsigned char>(ending[i])) != 0;
        return platform::createTempFile(platform::temporaryDirectory(), "KXR", plain ? ending : std::string());
    }
};

} // namespace

FileSystemUtilities* FileSystemUtilities::instance() {
    static FileSystemUtilitiesWin32 utilities;
    return &utilities;
}

bool FileSystemUtilities::isReadable(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

void toForwardSlashes(std::string& path) { std::replace(path.begin(), path.end(), '\\', '/'); }

void splitString(const std::string& text, const std::string& delimiters,
                 std::vector<std::string>& result) {
    // Starting each piece at a non-delimiter skips runs of delimiters: "/a//b/" split at "/"
    // appends "a" and "b". Earlier contents of the result stay.
    size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const size_t end = text.find_first_of(delimiters, start);
        result.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
}

bool makeAbsolutePath(std::string& path, const std::string& currentDirectory) {
    toForwardSlashes(path);
    // Without a '/' the whole path is the first component. A name such as "..data" does not count
    // as "..", and a path turned down here keeps its converted separators.
    const std::string first = path.substr(0, path.find('/'));
    if (first != "." && first != "..") return false;

    std::vector<std::string> directory;
    std::vector<std::string> components;
    splitString(currentDirectory, "/", directory);
    splitString(path, "/", components);

    // Only the leading dots move the directory: "../maps/a" on "C:/work/proj" drops "proj" and
    // ends as "C:/work/maps/a/".
    for (const std::string& component : components) {
        if (component == ".") continue;
        if (component != "..") break;
        // Surplus ".." components have no effect once the directory is used up.
        if (!directory.empty()) directory.pop_back();
    }

    // A POSIX current directory starts at the root, which its components
    // alone would lose.
    std::string result = !currentDirectory.empty() && currentDirectory[0] == '/' ? "/" : "";
    for (const std::string& component : directory) result += component + '/';
    for (const std::string& component : components)
        if (component != "." && component != "..") result += component + '/';
    path = result;
    return true;
}

bool makeAbsolutePath(std::string& path) {
    std::string currentDirectory;
    // With no current directory the path is rebuilt on nothing: "./a/b" becomes "a/b/", still
    // relative, and the result is still true.
    if (!FileSystemUtilities::instance()->getCurrentDirectory(currentDirectory))
        currentDirectory.clear();
    return makeAbsolutePath(path, currentDirectory);
}

bool makeProjectFolder(const std::string& projectDir, const std::string& folder) {
    if (projectDir.empty()) return false;
    const std::string base = projectDir + (projectDir.back() == '/' ? "" : "/");
    const FileSystemUtilities* files = FileSystemUtilities::instance();
    // Each '/' closes one level, parents first because makeDirectory creates a single level:
    // "nimbal/depthMaps/" makes "nimbal", then "nimbal/depthMaps". Text after the last '/' is not
    // created, and levels already made stay when a later one fails.
    for (size_t slash = folder.find('/'); slash != std::string::npos; slash = folder.find('/', slash + 1))
        if (!files->makeDirectory(base + folder.substr(0, slash))) return false;
    return true;
}

} // namespace kx
