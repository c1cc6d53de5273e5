#include "core/StagedFile.h"

#include "core/platform/FileSystem.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

namespace kx {

namespace {

constexpr const char* kMarker = ".KXR";
constexpr const char* kEnding = ".tmp";
constexpr size_t kSuffixDigits = 12;
// A staging file this long untouched belongs to no live writer: writers
// write theirs from start to end without pause.
constexpr int64_t kStaleNanoseconds = int64_t{3600} * 1000000000;

// The hexadecimal name part of the next candidate: unpredictable across
// processes, distinct within one.
std::string uniqueSuffix() {
    static std::atomic<uint32_t> counter{0};
    thread_local std::mt19937 generator{std::random_device{}()};
    char text[24];
    std::snprintf(text, sizeof text, "%08x%04x", static_cast<unsigned>(generator()),
                  static_cast<unsigned>(counter.fetch_add(1) & 0xffff));
    return text;
}

std::string stagingName(const std::string& target) { return target + kMarker + uniqueSuffix() + kEnding; }

// `text` as a wildcard pattern that matches only itself.
std::string literalPattern(const std::string& text) {
    std::string pattern;
    for (const char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Removes the staging files of `target` that killed runs left behind.
void removeStaleStagingFiles(const std::string& target) {
    const std::filesystem::path path(target);
    const std::string leaf = path.filename().string();
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    std::vector<std::string> names;
    if (leaf.empty() || !platform::listDirectory(folder, literalPattern(leaf) + kMarker + "*" + kEnding, names))
        return;
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const size_t prefix = leaf.size() + std::char_traits<char>::length(kMarker);
    for (const std::string& name : names) {
        // Exactly the names this class makes, nothing a user may have named alike.
        if (name.size() != prefix + kSuffixDigits + std::char_traits<char>::length(kEnding)) continue;
        bool hex = true;
        for (size_t i = prefix; i < prefix + kSuffixDigits; ++i)
            hex = hex && ((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'));
        const std::string full = folder + '/' + name;
        int64_t written = 0;
        if (hex && platform::lastWriteTime(full, written) && now - written > kStaleNanoseconds)
            (void)platform::removeFile(full);
    }
}

} // namespace

StagedFile::StagedFile(const std::string& targetName) : target(targetName), staging(targetName) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::canonical(target, ec);
        if (!ec) target = resolved.string();
    }
    // A device or a named pipe (/dev/null, a pipe a reader waits on) is
    // written in place: a file renamed over it would replace the node itself.
    const fs::file_status existing = fs::status(target, ec);
    if (!ec && fs::exists(existing) && !fs::is_regular_file(existing) && !fs::is_directory(existing)) return;
    removeStaleStagingFiles(target);
    const fs::path folder = fs::path(target).parent_path();
    const platform::FileHandle file = platform::createUnnamedFile(folder.empty() ? "." : folder.string(), false);
    if (file != platform::kNoFile) {
        std::string reopen = platform::pathOfOpenFile(file);
        if (!reopen.empty()) {
            unnamed = file;
            staging = std::move(reopen);
            pending = true;
            return;
        }
        platform::closeFile(file);
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = stagingName(target);
        // "x": fails rather than opening a file that already exists.
        if (std::FILE* f = std::fopen(candidate.c_str(), "wbx")) {
            std::fclose(f);
            staging = candidate;
            pending = true;
            return;
        }
    }
    staging = target;
}

StagedFile::~StagedFile() {
    if (unnamed != platform::kNoFile) {
        platform::closeFile(unnamed); // an unnamed file goes with its descriptor
        return;
    }
    if (!pending) return;
    std::error_code ec;
    std::filesystem::remove(staging, ec);
}

bool StagedFile::commit() {
    namespace fs = std::filesystem;
    if (!pending) return true;
    std::error_code ec;
    const fs::file_status old = fs::status(target, ec);
    const bool replacing = !ec && fs::is_regular_file(old);
    if (unnamed != platform::kNoFile) {
        if (replacing) (void)platform::setFilePermissions(unnamed, static_cast<unsigned>(old.permissions()));
        const bool moved = commitUnnamed();
        platform::closeFile(unnamed);
        unnamed = platform::kNoFile;
        pending = false;
        return moved;
    }
    if (replacing) fs::permissions(staging, old.permissions(), fs::perm_options::replace, ec);
    fs::rename(staging, target, ec);
    if (ec) return false; // the destructor removes the temporary file
    pending = false;
    return true;
}

bool StagedFile::commitUnnamed() {
    // A new target takes its name at once. An existing one cannot be
    // replaced by a link, so the file is named beside it and renamed over
    // it: the old file stays whole until the rename.
    if (platform::nameUnnamedFile(unnamed, target)) return true;
    if (errno != EEXIST) return false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = stagingName(target);
        if (!platform::nameUnnamedFile(unnamed, candidate)) {
            if (errno == EEXIST) continue;
            return false;
        }
        std::error_code ec;
        std::filesystem::rename(candidate, target, ec);
        if (!ec) return true;
        std::filesystem::remove(candidate, ec);
        return false;
    }
    return false;
}

} // namespace kx
