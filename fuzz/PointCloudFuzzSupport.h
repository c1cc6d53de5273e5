// Shared by the point-cloud reader harnesses: the input becomes an
// in-memory file named with the format's ending (the readers take paths
// and choose by the name), the message log is kept quiet, and the file is
// read into clouds of a fixed-size and of an array sample type.
#pragma once

#include "FuzzSupport.h"
#include "pointcloud/PointCloudFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace pcfuzz {

inline void readAsClouds(const uint8_t* data, size_t size, const char* suffix) {
    kxfuzz::quietLog();
    const std::string path = kxfuzz::namedMemoryFile(data, size, suffix);
    if (path.empty()) return;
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
}

} // namespace pcfuzz
