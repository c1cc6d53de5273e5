/*
 * Creates a uniquely named temporary file beside the target and later renames it over the target.
 * The writer fills path() and then calls commit; without a successful commit the destructor
 * deletes the temporary file. `pending` carries that state.
 */
#include "imageio/StagedFile.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace kx {

namespace {

// The hexadecimal name part of the next candidate: unpredictable across
// processes, distinct within one.
std::string uniqueSuffix() {
    static std::atomic<uint32_t> counter{0};
    thread_local std::mt19937 generator{std::random_device{}()};
    char text[24];
    // Eight random digits and four from a counter shared by all threads.
    std::snprintf(text, sizeof text, "%08x%04x", static_cast<unsigned>(generator()),
                  static_cast<unsigned>(counter.fetch_add(1) & 0xffff));
    return text;
}

} // namespace

StagedFile::StagedFile(const std::string& targetName) : target(targetName), staging(targetName) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::canonical(target, ec);
        if (!ec) target = resolved.string();
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = target + ".KXR" + uniqueSuffix() + ".tmp";
        // "x": fails rather than opening a file that already exists.
        if (std::FILE* f = std::fopen(candidate.c_str(), "wbx")) {
            std::fclose(f);
            staging = candidate;
            pending = true;
            return;
        }
    }
    // `pending` stays false, so commit has nothing to move and the destructor removes nothing.
    staging = target;
}

StagedFile::~StagedFile() {
    if (!pending) return;
    std::error_code ec;
    std::filesystem::remove(staging, ec);
}

bool StagedFile::commit() {
    namespace fs = std::filesystem;
    if (!pending) return true;
    std::error_code ec;
    const fs::file_status old = fs::status(target, ec);
    // A failure to copy permissions does not stop the commit, because the rename overwrites `ec`.
    if (!ec && fs::is_regular_file(old))
        fs::permissions(staging, old.permissions(), fs::perm_options::replace, ec);
    fs::rename(staging, target, ec);
    if (ec) return false; // the destructor removes the temporary file
    // Cleared only after the rename, so a failed commit leaves the cleanup to the destructor.
    pending = false;
    return true;
}

} // namespace kx
