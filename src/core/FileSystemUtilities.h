// File-system services: temporary files, directories, listings, write
// times and access tests, plus small path helpers. Paths are 8-bit strings
// handed to the operating system as they are.
#pragma once

#include <string>
#include <vector>

namespace kx {

// Stateless service; any thread may call it. Failures show only in the
// results; nothing is printed.
class FileSystemUtilities {
public:
    // The one process-wide implementation, built on first use and alive
    // until the process ends.
    static FileSystemUtilities* instance();

    // Full paths of the regular files matching `pattern`, a directory part
    // followed by a wildcard name ("dir/*", "dir\\*.tif"): each is the
    // pattern's text before its last '/' or '\\', then '/' and the name, in
    // the system's order. Empty for no match and for a pattern without any
    // separator.
    [[nodiscard]] virtual std::vector<std::string> listFiles(const std::string& pattern) const = 0;
    // True when the file was deleted.
    [[nodiscard]] virtual bool deleteFile(const std::string& path) const = 0;
    // Creates one directory, not its parents; true also when the name exists.
    [[nodiscard]] virtual bool makeDirectory(const std::string& path) const = 0;
    // The current directory with '/' separators; false when the system
    // fails or it is longer than 1,023 characters.
    [[nodiscard]] virtual bool getCurrentDirectory(std::string& result) const = 0;
    // -1 when either path is missing or the first was written earlier than
    // the second, 0 at the same time, 1 later.
    [[nodiscard]] virtual int compareWriteTimes(const std::string& first,
                                                const std::string& second) const = 0;
    // Whether the file could be opened for writing (made, if missing);
    // neither creates nor changes it.
    [[nodiscard]] virtual bool isWritable(const std::string& path) const = 0;
    // Whether the file opens for reading.
    [[nodiscard]] virtual bool isReadable(const std::string& path) const;
    // Creates a new, empty file whose name begins with "KXR" and ends with
    // `ending` (such as ".png"; letters and digits after one dot, else
    // nothing) in the system's temporary directory and returns its full
    // path; "" when none could be made. The caller deletes the file.
    [[nodiscard]] virtual std::string makeTempFileName(const std::string& ending = {}) const = 0;

protected:
    ~FileSystemUtilities() = default;
};

// Replaces every backslash by '/'.
void toForwardSlashes(std::string& path);

// Appends to `result`, in order, every non-empty piece of `text` that holds
// none of the characters of `delimiters`.
void splitString(const std::string& text, const std::string& delimiters,
                 std::vector<std::string>& result);

// Turns backslashes into '/'; then, when the path's first component is "."
// or "..", rebuilds it on `currentDirectory`: leading "." components are
// skipped, each leading ".." drops the directory's last component, and the
// result is the remaining directory components and every path component
// other than "." and "..", each followed by '/'. A leading '/' of the
// directory is kept. True when the path was rebuilt.
bool makeAbsolutePath(std::string& path, const std::string& currentDirectory);
// The same on the process's current directory.
bool makeAbsolutePath(std::string& path);

// Makes `folder` ("nimbal/depthMaps/", each level ending in '/') inside the
// project folder `projectDir` (with or without its closing '/'), one level at
// a time, for a file the renderer writes there; a project made without the
// renderer lacks its folders. False when a level cannot be made (the write
// then reports the file).
bool makeProjectFolder(const std::string& projectDir, const std::string& folder);

} // namespace kx
