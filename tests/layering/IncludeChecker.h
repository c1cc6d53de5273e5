#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// One static library: its target name, the folder it owns (relative to the
// project root, '/'-separated) and the libraries it links directly.
struct LayeredLibrary {
    std::string name;
    std::string folder;
    std::vector<std::string> links;
};

// The libraries of a project and the folders includes are resolved
// against, as the build writes them.
struct LibraryGraph {
    std::vector<LayeredLibrary> libraries;
    std::vector<std::string> includeRoots;
};

// Parses a graph text of lines "library <name> <folder>", "depends <name>
// <linked library>" and "include-root <folder>"; blank lines and lines starting
// with '#' are skipped. Returns false with a message naming the line on an
// unknown keyword, a wrong field count, a library entered twice or a link to a
// library that is not entered.
[[nodiscard]] bool parseLibraryGraph(std::string_view text, LibraryGraph& graph, std::string& error);
[[nodiscard]] bool readLibraryGraph(const std::filesystem::path& file, LibraryGraph& graph,
                                    std::string& error);

// An include (quoted or angled) of a header owned by a library the including
// file's library does not link, directly or through its links.
struct IncludeViolation {
    std::string file;    // relative to the project root
    int line = 0;
    std::string include; // as written between the quotes or brackets
    bool angled = false; // written with angle brackets
    std::string library;
    std::string includedLibrary;

    // "<file>:<line>: includes \"<include>\" of <includedLibrary>, which <library> does not link",
    // the include in angle brackets instead of quotes when it is angled
    std::string text() const;
};

struct IncludeCheck {
    int filesChecked = 0;
    std::vector<IncludeViolation> violations; // sorted by file, then line
};

// Reads every .h, .hpp, .inl and .cpp file under the libraries' folders below
// `root`. A file belongs to the library whose folder is the longest prefix of
// its path, so a sub-folder that is a library of its own is not its parent's.
// A quoted include is resolved against the including file's folder, then
// against each include root, an angled one against the include roots only, as
// the compiler does; includes that resolve to no file or
// to a file no library owns are not checked. Returns false with a message when
// a library folder or a file cannot be read.
[[nodiscard]] bool checkIncludes(const std::filesystem::path& root, const LibraryGraph& graph,
                                 IncludeCheck& result, std::string& error);

} // namespace kx
