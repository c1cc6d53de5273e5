/*
 * Moves a photon map's bytes between memory and disk, reporting progress and failures on the GI
 * channel and leaving the parsing of the content to the caller.
 */
#include "photon/PhotonFiles.h"

#include "core/Log.h"
#include "core/StagedFile.h"

#include <cstdio>

namespace kx {

bool writeFileBytes(const std::string& fileName, const std::vector<uint8_t>& bytes) {
    StagedFile staged(fileName);
    bool written = false;
    if (std::FILE* file = std::fopen(staged.path().c_str(), "wb")) {
        // An empty buffer counts as written without calling fwrite, so it still ends up as an
        // empty file.
        written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // fclose flushes buffered data, so a full disk may show up only here. It stands first in
        // the test so that the file is closed even after a short write, and the commit below works
        // on a closed file.
        written = std::fclose(file) == 0 && written;
    }
    written = written && staged.commit();
    if (!written) printMessage(ERROR, kChannelGI, "Could not write to file %s!", fileName.c_str());
    return written;
}

bool savePhotonFile(const std::string& fileName, const char* kind, const std::vector<uint8_t>& bytes) {
    if (fileName.empty()) return false;
    printMessage(PROGRESS, kChannelGI, "Saving %s to file %s", kind, fileName.c_str());
    return writeFileBytes(fileName, bytes);
}

bool loadPhotonFile(const std::string& fileName, const char* kind, const char* noNameWarning,
                    std::vector<uint8_t>& bytes) {
    if (fileName.empty()) {
        printMessage(WARNING, kChannelGI, "%s", noNameWarning);
        return false;
    }
    printMessage(PROGRESS, kChannelGI, "Loading %s from file %s", kind, fileName.c_str());
    if (!readWholeFile(fileName, bytes)) {
        printMessage(ERROR, kChannelGI, "Could not open file %s!", fileName.c_str());
        return false;
    }
    return true;
}

} // namespace kx
