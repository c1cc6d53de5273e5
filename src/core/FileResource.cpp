/*
 * Opens a file for one direction, fixed at construction, and moves only that direction's position;
 * the typed reads and writes in the header reverse bytes through swapBytes and learn of failures
 * from the stream's state.
 */
#include "core/FileResource.h"

#include "core/Log.h"

#include <algorithm>

namespace kx {

void swapBytes(void* buffer, int count) {
    // Also keeps a negative count from forming a backward range.
    if (count < 2) return;
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::reverse(bytes, bytes + count);
}

FileResource::FileResource(const std::string& path, int32_t mode) : mode(mode), path(path) {
    if (mode == kModeWrite)
        stream.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    else
        stream.open(path, std::ios::in | std::ios::binary);
    if (!stream.is_open())
        printMessage(DEBUG, kChannelGeneral, "FileResource: Could not open file %s", path.c_str());
}

FileResource::~FileResource() {
    if (stream.is_open()) stream.close();
}

void FileResource::seek(int64_t offset, int origin) {
    std::ios::seekdir direction;
    switch (origin) {
    case 0: direction = std::ios::beg; break;
    case 1: direction = std::ios::cur; break;
    case 2: direction = std::ios::end; break;
    // Failing the stream makes the next readValue or writeValue return false instead of working at
    // the wrong position.
    default: stream.setstate(std::ios::failbit); return;
    }
    if (mode == kModeWrite)
        stream.seekp(static_cast<std::streamoff>(offset), direction);
    else
        stream.seekg(static_cast<std::streamoff>(offset), direction);
}

} // namespace kx
