#include "plugin/PointCloudClasses.h"

#include "gi/IrradianceCache.h"
#include "gi/IrradianceCacheOld.h"
#include "gi/RadianceCache.h"
#include "photon/PathTracerPointCloud.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"
#include "pointcloud/PointSample.h"


namespace kx {

namespace {

// The element count of the header variable named exactly `name`; 4 without
// one. A count below 0 cannot be a length: 0, which the reader then refuses.
uint32_t arrayLengthOf(const PointCloudFileHeader& header, const char* name) {
    for (const PointCloudFileHeader::VariableDefinition& variable : header.variables)
        if (pointCloudText(variable.variableName) == name)
            return variable.dataTypeCount > 0 ? static_cast<uint32_t>(variable.dataTypeCount) : 0u;
    return 4;
}

} // namespace

std::unique_ptr<PointCloud> makeCloudForHeader(const PointCloudFileHeader& header, bool legacyIrradiance,
                                               uint32_t* arrayLength) {
    if (arrayLength) *arrayLength = 0;
    uint32_t length = 0;
    std::unique_ptr<PointCloud> cloud;
    switch (header.typeId) {
    case PointSampleTypePoint: cloud = std::make_unique<PointCloud>(); break;
    case PointSampleTypeIrradiancePoint:
        if (legacyIrradiance)
            cloud = std::make_unique<IrradianceCacheOld>();
        else
            cloud = std::make_unique<IrradianceCache>();
        break;
    case PointSampleTypePhotonPoint: cloud = std::make_unique<PhotonPointCloud>(); break;
    case PointSampleTypeDoughPoint: cloud = std::make_unique<DoughPointCloud>(); break;
    case PointSampleTypeFloatArrayPoint:
        length = arrayLengthOf(header, "values");
        cloud = std::make_unique<FloatArrayPointCloud>(length);
        break;
    case PointSampleTypeRGBArrayPoint:
        length = arrayLengthOf(header, "rvalues");
        cloud = std::make_unique<RGBArrayPointCloud>(length);
        break;
    case PointSampleTypePathTracerPoint: cloud = std::make_unique<PathTracerPointCloud>(nullptr); break;
    case PointSampleTypeRadiancePoint: cloud = std::make_unique<RadianceCache>(); break;
    default: return nullptr;
    }
    if (arrayLength) *arrayLength = length;
    return cloud;
}

} // namespace kx
