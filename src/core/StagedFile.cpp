#include "core/StagedFile.h"

#include "core/platform/FileSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace kx {

namespace {

constexpr const char* kMarker = ".KXR";
constexpr const char* kEnding = ".tmp";
constexpr size_t kSuffixDigits = 12;
// Where the file system keeps no locks: a staging file this long untouched
// belongs to no live writer, as writers write theirs without pause.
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

bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Removes the staging files that killed runs left in the folder of
// `target`, for any target: a live writer holds its own locked.
void removeAbandonedStagingFiles(const std::string& target) {
    const std::filesystem::path path(target);
    platform::removeAbandonedFiles(path.has_parent_path() ? path.parent_path().string() : ".", kMarker,
                                   kSuffixDigits, isLowerHexDigit, kEnding, kStaleNanoseconds);
}

} // namespace

StagedFile::StagedFile(const std::string& targetName, const platform::FileStepProbe* stepProbe)
    : target(targetName), staging(targetName), probe(stepProbe) {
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
    removeAbandonedStagingFiles(target);
    const fs::path folder = fs::path(target).parent_path();
    platform::reachStep(probe, platform::FileStep::Opening);
    const platform::FileHandle file = probe && probe->withoutUnnamedFiles
                                          ? platform::kNoFile
                                          : platform::createUnnamedFile(folder.empty() ? "." : folder.string(), false);
    if (file != platform::kNoFile) {
        std::string reopen = platform::pathOfOpenFile(file);
        // Locked before it has any name, so the name it may take beside the
        // target is never taken for a dead writer's.
        (void)platform::lockOpenFile(file);
        if (!reopen.empty()) {
            unnamed = file;
            staging = std::move(reopen);
            pending = true;
            platform::reachStep(probe, platform::FileStep::Opened);
            return;
        }
        platform::closeFile(file);
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = stagingName(target);
        // Fails rather than opening a file that already exists.
        const platform::FileHandle made = platform::createExclusiveFile(candidate);
        if (made == platform::kNoFile) continue;
        // Held locked while it lives; another writer's sweep may have
        // removed it in the instant before the lock, then a new name is made.
        (void)platform::lockOpenFile(made);
        if (!platform::namesOpenFile(candidate, made)) {
            platform::closeFile(made);
            continue;
        }
        guard = made;
        staging = candidate;
        pending = true;
        platform::reachStep(probe, platform::FileStep::Opened);
        return;
    }
    staging = target;
}

StagedFile::~StagedFile() {
    if (unnamed != platform::kNoFile) {
        platform::closeFile(unnamed); // an unnamed file goes with its descriptor
        return;
    }
    if (pending) {
        std::error_code ec;
        std::filesystem::remove(staging, ec);
    }
    if (guard != platform::kNoFile) platform::closeFile(guard);
}

std::string StagedFile::withTargetName(std::string text) const {
    if (staging == target) return text;
    for (size_t at = text.find(staging); at != std::string::npos; at = text.find(staging, at + target.size()))
        text.replace(at, staging.size(), target);
    return text;
}

bool StagedFile::commit() {
    namespace fs = std::filesystem;
    if (!pending) return true;
    std::error_code ec;
    const fs::file_status old = fs::status(target, ec);
    const bool replacing = !ec && fs::is_regular_file(old);
    if (unnamed != platform::kNoFile) {
        if (replacing) (void)platform::setFilePermissions(unnamed, static_cast<unsigned>(old.permissions()));
        platform::reachStep(probe, platform::FileStep::Moving);
        const bool moved = commitUnnamed();
        if (moved) platform::reachStep(probe, platform::FileStep::Moved);
        platform::closeFile(unnamed);
        unnamed = platform::kNoFile;
        pending = false;
        return moved;
    }
    if (replacing) fs::permissions(staging, old.permissions(), fs::perm_options::replace, ec);
    platform::reachStep(probe, platform::FileStep::Moving);
    fs::rename(staging, target, ec);
    if (ec) return false; // the destructor removes the temporary file
    platform::reachStep(probe, platform::FileStep::Moved);
    pending = false;
    platform::closeFile(guard);
    guard = platform::kNoFile;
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
        platform::reachStep(probe, platform::FileStep::Named);
        std::error_code ec;
        std::filesystem::rename(candidate, target, ec);
        if (!ec) return true;
        std::filesystem::remove(candidate, ec);
        return false;
    }
    return false;
}

} // namespace kx
