// The cloud class that holds the samples of a point-cloud file's type, for
// the point-cloud command and the point-cloud shape.
#pragma once

#include <cstdint>
#include <memory>

namespace kx {

class PointCloud;
struct PointCloudFileHeader;

// An empty cloud for the header's sample type: 0 plain points, 2
// irradiance (the legacy cache's class when `legacyIrradiance`), 4
// photons, 6 dough, 7 float arrays and 8 RGB arrays (as long as the
// element count of the header's variable "values", respectively
// "rvalues"; 4 without one), 9 path tracer, 10 radiance. Null for any
// other type (1, 3 and 5 have no class). `arrayLength`, when given, gets
// the array length of types 7 and 8 and 0 otherwise.
[[nodiscard]] std::unique_ptr<PointCloud> makeCloudForHeader(const PointCloudFileHeader& header,
                                                             bool legacyIrradiance, uint32_t* arrayLength = nullptr);

} // namespace kx
