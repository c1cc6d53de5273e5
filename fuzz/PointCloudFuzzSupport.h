// Shared by the point-cloud reader harnesses: the input goes to a file of
// its own (the readers take paths), the message log is kept quiet, and the
// file is read into clouds of a fixed-size and of an array sample type.
#pragma once

#include "core/Log.h"
#include "pointcloud/PointCloudFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace pcfuzz {

inline void readAsClouds(const uint8_t* data, size_t size, const char* suffix) {
    static const bool quiet = [] {
        kx::MessageLog::instance().setTypeEnabled(0x7f, false);
        return true;
    }();
    (void)quiet;
    static const std::string path = "/tmp/nimbal-fuzz-" + std::to_string(getpid()) + suffix;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return;
    }
    {
        kx::TypedPointCloud<kx::IrradianceSampleFactory> cloud;
        (void)kx::readPointCloudFile(path, cloud);
        cloud.buildOctree();
    }
    {
        kx::FloatArrayPointCloud cloud(4);
        (void)kx::readPointCloudFile(path, cloud);
    }
    {
        kx::RGBArrayPointCloud cloud(2);
        (void)kx::readPointCloudFile(path, cloud);
    }
    kx::PointCloudFileHeader header;
    (void)kx::readPointCloudHeader(path, header);
    std::remove(path.c_str());
}

} // namespace pcfuzz
