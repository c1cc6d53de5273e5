/*
 * Finds includes that cross library borders without a matching link. The graph text is parsed into
 * libraries, links and include roots; checkIncludes then expands the links into closures, walks
 * each library's folder, and takes every source file line by line. An include is extracted from
 * the line, resolved to a file under the project root, and mapped to its owning library by longest
 * folder prefix. If that owner is neither the file's own library nor in its closure, a violation
 * is recorded. Paths are compared as '/'-separated text relative to the root, so all of them have
 * to be normalised the same way first.
 */
#include "IncludeChecker.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

namespace kx {

namespace {

// Splits at runs of spaces and tabs, so repeated or trailing blanks give no empty fields. The
// fields are views into the caller's text and last no longer than it does.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// The name a `#include "..."` or `#include <...>` line names, and whether it
// is written with angle brackets; empty for any other line.
std::string_view includedName(std::string_view line, bool& angled) {
    // The first non-blank character has to be '#', which is why an include behind // is passed
    // over. Blanks around the '#' and after the keyword are allowed, as in `  #  include "a.h"`.
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string_view::npos || line[i] != '#') return {};
    i = line.find_first_not_of(" \t", i + 1);
    constexpr std::string_view keyword = "include";
    if (i == std::string_view::npos || line.substr(i, keyword.size()) != keyword) return {};
    i = line.find_first_not_of(" \t", i + keyword.size());
    if (i == std::string_view::npos || (line[i] != '"' && line[i] != '<')) return {};
    angled = line[i] == '<';
    size_t end = line.find(angled ? '>' : '"', i + 1);
    if (end == std::string_view::npos) return {};
    // For `#include <a.h>` the bracket is at i = 9 and its partner at end = 13, so 13 - 9 - 1 = 3
    // characters from index 10 give a.h. The result is a view into the line.
    return line.substr(i + 1, end - i - 1);
}

bool isSourceFile(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".inl" || ext == ".cpp";
}

// Index of the library owning `file` (project-relative, '/'-separated), or -1.
int owningLibrary(const LibraryGraph& graph, const std::string& file) {
    int owner = -1;
    size_t longest = 0;
    for (size_t i = 0; i < graph.libraries.size(); ++i) {
        const std::string& folder = graph.libraries[i].folder;
        // The '/' test keeps src/mid from owning src/middle/A.h. For src/mid/sub/Sub.h both
        // src/mid (7 characters) and src/mid/sub (11) match, and the longer one wins whatever
        // their order in the graph. Of two equal folders the first entered stays owner.
        if (folder.size() > longest && file.size() > folder.size() &&
            file.compare(0, folder.size(), folder) == 0 && file[folder.size()] == '/') {
            owner = static_cast<int>(i);
            longest = folder.size();
        }
    }
    return owner;
}

// For each library, the names of every library it reaches through its links.
std::vector<std::set<std::string>> linkClosures(const LibraryGraph& graph) {
    std::map<std::string, const LayeredLibrary*> byName;
    for (const LayeredLibrary& lib : graph.libraries) byName[lib.name] = &lib;
    std::vector<std::set<std::string>> closures;
    for (const LayeredLibrary& lib : graph.libraries) {
        // A library is queued only when its name is first inserted, so links that form a cycle
        // still end. If a links b and b links c, the set for a is {b, c}; a library's own name
        // appears only when it lies on a cycle.
        std::set<std::string> reached;
        std::vector<const LayeredLibrary*> pending{&lib};
        while (!pending.empty()) {
            const LayeredLibrary* current = pending.back();
            pending.pop_back();
            for (const std::string& link : current->links) {
                auto found = byName.find(link);
                if (reached.insert(link).second && found != byName.end())
                    pending.push_back(found->second);
            }
        }
        // One set per library in the order of graph.libraries, because checkIncludes indexes both
        // with the same number.
        closures.push_back(std::move(reached));
    }
    return closures;
}

// Project-relative path of the file an include names, or empty when none
// exists. As the compiler does, a quoted include is looked for beside the
// including file first; an angled one only in the include roots, so that
// system headers resolve to nothing here.
std::string resolveInclude(const std::filesystem::path& root, const LibraryGraph& graph,
                           const std::filesystem::path& includingFile, std::string_view include, bool angled) {
    std::vector<std::filesystem::path> candidates;
    if (!angled) candidates.push_back(includingFile.parent_path() / include);
    for (const std::string& includeRoot : graph.includeRoots)
        candidates.push_back(root / includeRoot / include);
    // With an error code the file test does not throw; a candidate that cannot be examined counts
    // as not found and the next one is tried.
    std::error_code ec;
    for (const std::filesystem::path& candidate : candidates) {
        // Normalising comes before relativising: src/base/../mid/Mid.h has to become
        // src/mid/Mid.h, or the prefix match in owningLibrary would give it to src/base. The first
        // candidate that exists wins, so the order of the include roots matters.
        if (std::filesystem::is_regular_file(candidate, ec))
            return candidate.lexically_normal().lexically_relative(root).generic_string();
    }
    return {};
}

} // namespace

std::string IncludeViolation::text() const {
    const std::string written = angled ? "<" + include + ">" : "\"" + include + "\"";
    return file + ":" + std::to_string(line) + ": includes " + written + " of " + includedLibrary + ", which " +
           library + " does not link";
}

bool parseLibraryGraph(std::string_view text, LibraryGraph& graph, std::string& error) {
    // Whatever the graph held before is dropped at once. After a failure it may hold the entries
    // read up to the bad line, so callers should use it only when true is returned.
    graph = {};
    std::vector<std::pair<int, std::pair<std::string, std::string>>> depends;
    std::set<std::string> names;
    int lineNumber = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline takes all the remaining text and ends the loop. Text that
        // ends in a newline gives no extra empty line.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::vector<std::string_view> fields = splitFields(line);
        if (fields.empty() || fields[0].front() == '#') continue;
        const std::string where = "library graph line " + std::to_string(lineNumber) + ": ";
        const std::string_view keyword = fields[0];
        // Counts the keyword itself, so the message below subtracts one on both sides: "library a"
        // has 2 fields where 3 are wanted and is reported as taking 2 fields, not 1.
        const size_t wanted = keyword == "include-root" ? 2 : 3;
        if (keyword != "library" && keyword != "depends" && keyword != "include-root") {
            error = where + "unknown entry '" + std::string(keyword) + "'";
            return false;
        }
        if (fields.size() != wanted) {
            error = where + "'" + std::string(keyword) + "' takes " + std::to_string(wanted - 1) +
                    " fields, not " + std::to_string(fields.size() - 1);
            return false;
        }
        if (keyword == "include-root") {
            graph.includeRoots.emplace_back(fields[1]);
        } else if (keyword == "library") {
            if (!names.insert(std::string(fields[1])).second) {
                error = where + "library " + std::string(fields[1]) + " is entered twice";
                return false;
            }
            // owningLibrary expects the '/' right after the folder name, so src/a/ is stored as
            // src/a; with the slash kept, no file would match it.
            std::string folder(fields[2]);
            while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            graph.libraries.push_back({std::string(fields[1]), folder, {}});
        } else {
            // The line number travels with the link, so that an unknown library found after the
            // whole text is read can still be reported at its own line.
            depends.push_back({lineNumber, {std::string(fields[1]), std::string(fields[2])}});
        }
    }
    // Links may name libraries entered further down, so they are attached last.
    for (const auto& [number, link] : depends) {
        const std::string where = "library graph line " + std::to_string(number) + ": ";
        const std::string& from = link.first;
        // May be end() here. The check below returns before it is dereferenced, since names holds
        // exactly the names in graph.libraries.
        auto lib = std::find_if(graph.libraries.begin(), graph.libraries.end(),
                                [&](const LayeredLibrary& l) { return l.name == from; });
        for (const std::string& name : {link.first, link.second}) {
            if (!names.count(name)) {
                error = where + "library " + name + " is not entered";
                return false;
            }
        }
        lib->links.push_back(link.second);
    }
    return true;
}

bool readLibraryGraph(const std::filesystem::path& file, LibraryGraph& graph, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read library graph " + file.string();
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (!parseLibraryGraph(text.str(), graph, error)) {
        // The parser knows only line numbers; the file name is put in front here.
        error = file.string() + ": " + error;
        return false;
    }
    return true;
}

bool checkIncludes(const std::filesystem::path& projectRoot, const LibraryGraph& graph,
                   IncludeCheck& result, std::string& error) {
    result = {};
    // One spelling of the root, so that every path found below it relativises.
    std::error_code rootError;
    std::filesystem::path root = std::filesystem::absolute(projectRoot, rootError).lexically_normal();
    // A root given with a trailing slash keeps an empty last component after normalising; taking
    // the parent turns /p/ into /p.
    if (!root.has_filename()) root = root.parent_path();
    const std::vector<std::set<std::string>> closures = linkClosures(graph);
    for (size_t libIndex = 0; libIndex < graph.libraries.size(); ++libIndex) {
        const LayeredLibrary& lib = graph.libraries[libIndex];
        std::error_code ec;
        // A folder that is missing is reported through ec and ends the check, so a mistyped folder
        // in the graph cannot pass as a library without violations.
        std::filesystem::recursive_directory_iterator it(root / lib.folder, ec), end;
        if (ec) {
            error = "cannot read folder " + lib.folder + " of library " + lib.name + ": " + ec.message();
            return false;
        }
        for (; it != end; it.increment(ec)) {
            if (ec) {
                error = "cannot read folder " + lib.folder + " of library " + lib.name + ": " + ec.message();
                return false;
            }
            if (!it->is_regular_file(ec) || !isSourceFile(it->path())) continue;
            const std::string file = it->path().lexically_relative(root).generic_string();
            // Files of a sub-folder library are checked as that library's.
            if (owningLibrary(graph, file) != static_cast<int>(libIndex)) continue;
            std::ifstream in(it->path());
            if (!in) {
                error = "cannot read " + file;
                return false;
            }
            // Counted after the ownership test, so a file in a nested library's folder is counted
            // for that library and not again for the parent.
            ++result.filesChecked;
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                bool angled = false;
                // A view into line, which the next getline overwrites; the violation therefore
                // stores its own string copy.
                const std::string_view include = includedName(line, angled);
                if (include.empty()) continue;
                const std::string target = resolveInclude(root, graph, it->path(), include, angled);
                const int owner = target.empty() ? -1 : owningLibrary(graph, target);
                // An owner of -1 covers system headers, missing files and files outside every
                // library folder. Includes within the same library need no link.
                if (owner < 0 || owner == static_cast<int>(libIndex)) continue;
                const std::string& ownerName = graph.libraries[owner].name;
                if (closures[libIndex].count(ownerName)) continue;
                result.violations.push_back({file, number, std::string(include), angled, lib.name, ownerName});
            }
        }
    }
    // Directory iteration has no specified order, so sorting is what makes two runs give the same
    // list.
    std::sort(result.violations.begin(), result.violations.end(),
              [](const IncludeViolation& a, const IncludeViolation& b) {
                  return a.file != b.file ? a.file < b.file : a.line < b.line;
              });
    return true;
}

} // namespace kx
