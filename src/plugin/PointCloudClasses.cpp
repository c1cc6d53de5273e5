/*
 * Maps a point-cloud file's sample type to a newly made, empty cloud of the matching class. Only
 * the array types read more from the header than the type id: their element count sizes the cloud
 * and is reported back through arrayLength.
 */
#include "plugin/PointCloudClasses.h"

#include "gi/IrradianceCache.h"
#include "gi/IrradianceCacheOld.h"
#include "gi/RadianceCache.h"
#include "photon/PathTracerPointCloud.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"
#include "pointcloud/PointSample.h"

namespace kx {

std::unique_ptr<PointCloud> makeCloudForHeader(const PointCloudFileHeader& header, bool legacyIrradiance,
                                               uint32_t* arrayLength) {
    // Set before the switch because the default case returns early; the caller then reads 0 beside
    // the null cloud.
    if (arrayLength) *arrayLength = 0;
    uint32_t length = 0;
    std::unique_ptr<PointCloud> cloud;
    switch (header.typeId) {
    case PointSampleTypePoint: cloud = std::make_unique<PointCloud>(); break;
    case PointSampleTypeIrradiancePoint:
        // The legacy flag has no effect on the other types.
        if (legacyIrradiance)
            cloud = std::make_unique<IrradianceCacheOld>();
        else
            cloud = std::make_unique<IrradianceCache>();
        break;
    case PointSampleTypePhotonPoint: cloud = std::make_unique<PhotonPointCloud>(); break;
    case PointSampleTypeDoughPoint: cloud = std::make_unique<DoughPointCloud>(); break;
    case PointSampleTypeFloatArrayPoint:
        length = headerArrayLength(header, "values");
        cloud = std::make_unique<FloatArrayPointCloud>(length);
        break;
    case PointSampleTypeRGBArrayPoint:
        length = headerArrayLength(header, "rvalues");
        cloud = std::make_unique<RGBArrayPointCloud>(length);
        break;
    case PointSampleTypePathTracerPoint: cloud = std::make_unique<PathTracerPointCloud>(nullptr); break;
    case PointSampleTypeRadiancePoint: cloud = std::make_unique<RadianceCache>(); break;
    default: return nullptr;
    }
    // Types without an array leave length at 0, so for them this writes the same 0 again.
    if (arrayLength) *arrayLength = length;
    return cloud;
}

} // namespace kx
