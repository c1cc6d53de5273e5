#include "photon/PhotonFiles.h"

#include "core/Log.h"

#include <cstdio>

namespace kx {

std::string temporaryFileName(const std::string& fileName) {
    std::string name = fileName + ".tmp";
    const std::string xml = ".xml";
    if (fileName.size() >= xml.size() && fileName.compare(fileName.size() - xml.size(), xml.size(), xml) == 0)
        name += xml;
    return name;
}

bool replaceFile(const std::string& fileName, const std::function<bool(const std::string&)>& write) {
    const std::string temporary = temporaryFileName(fileName);
    if (!write(temporary)) {
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), fileName.c_str()) != 0) {
        printMessage(ERROR, kChannelGI, "Could not replace file %s!", fileName.c_str());
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool writeFileBytes(const std::string& fileName, const std::vector<uint8_t>& bytes) {
    const bool written = replaceFile(fileName, [&bytes](const std::string& temporary) {
        std::FILE* file = std::fopen(temporary.c_str(), "wb");
        if (!file) return false;
        bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        ok = std::fclose(file) == 0 && ok;
        return ok;
    });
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
