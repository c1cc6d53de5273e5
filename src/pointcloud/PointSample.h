// The kinds of point sample a point cloud stores, their type ids and names,
// and the data types of the variables that point-cloud files carry for them.
#pragma once

#include "core/Vec.h"
#include "pointcloud/PointCloudVisitor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// Type ids as files store them. Ids 3 and 5 have a name and nothing else.
enum PointSampleType : int32_t {
    PointSampleTypePoint = 0,
    PointSampleTypeMotionVectorPoint = 1,
    PointSampleTypeIrradiancePoint = 2,
    PointSampleTypeOcclusionPoint = 3,
    PointSampleTypePhotonPoint = 4,
    PointSampleTypeSSSPoint = 5,
    PointSampleTypeDoughPoint = 6,
    PointSampleTypeFloatArrayPoint = 7,
    PointSampleTypeRGBArrayPoint = 8,
    PointSampleTypePathTracerPoint = 9,
    PointSampleTypeRadiancePoint = 10,
};

// The type name of `typeId` ("point", "irradiancePoint", ...); the empty
// string for ids outside 0..10.
[[nodiscard]] std::string pointSampleTypeName(int32_t typeId);

// Element type of a variable. Only three codes carry variables; the others
// have a size and nothing else.
enum PointDataType : int32_t {
    PointDataTypeInt8 = 1,
    PointDataTypeInt32 = 4,
    PointDataTypeFloat = 7,
};
inline constexpr int kPointDataTypeCount = 9;
// Bytes of one element, indexed by the data-type code.
inline constexpr uint64_t pointDataTypeSize[kPointDataTypeCount] = {1, 1, 2, 4, 4, 4, 4, 4, 8};

// One variable of a sample type, in the order files carry them.
struct PointVariable {
    std::string name;
    int32_t dataType = PointDataTypeFloat;
    uint64_t count = 0;
};

// Bytes of one element of `dataType`; 0 for codes outside the table.
[[nodiscard]] inline uint64_t pointDataTypeSizeOf(int32_t dataType) {
    return dataType >= 0 && dataType < kPointDataTypeCount ? pointDataTypeSize[dataType] : 0;
}

// The base sample: a position in the cloud's object space. Samples made by
// a factory live in its pool and are never destroyed one by one, so no
// class below owns memory (the motion-vector sample, which no factory
// makes, is the exception).
struct PointSample {
    virtual ~PointSample() = default;
    virtual void accept(PointCloudVisitor& visitor) { visitor.visit(*this); }

    Vec3<float> position;
};

struct IrradianceSample : PointSample {
    void accept(PointCloudVisitor& visitor) override { visitor.visit(*this); }

    Vec3<float> normal;
    Vec3<float> facenormal; // of the face that holds the point
    Vec3<float> irradiance; // r, g, b
    Vec3<float> rgrad;
    Vec3<float> tgrad;
    float radius;
    int8_t depth;
    float occlusion;
    int32_t groupid;
};

struct RadianceSample : PointSample {
    void accept(PointCloudVisitor& visitor) override { visitor.visit(*this); }

    Vec3<float> normal;
    Vec3<float> facenormal;
    float radius;
    Vec3<float> ugrad;
    Vec3<float> vgrad;
    float rvalues[9]; // nine coefficients per colour channel
    float gvalues[9];
    float bvalues[9];
    float ugradvalues[9];
    float vgradvalues[9];
    float occlusion;
    int32_t groupid;
};

struct PhotonPointSample : PointSample {
    void accept(PointCloudVisitor& visitor) override { visitor.visit(*this); }

    Vec3<float> normal;
    Vec3<float> incident; // incoming direction
    Vec3<float> flux;     // r, g, b
};

struct PathTracerSample : PointSample {
    void accept(PointCloudVisitor& visitor) override { visitor.visit(*this); }

    Vec3<float> normal;
    Vec3<float> irradiance;
    int32_t numSamples;
};

// A vertex or point of a shape: its number and normal.
struct DoughPointSample : PointSample {
    void accept(PointCloudVisitor& visitor) override { visitor.visit(*this); }

    int32_t index;
    Vec3<float> normal;
};

// `values` points into the factory's pool and holds `size` floats.
struct FloatArrayPointSample : PointSample {
    FloatArrayPointSample() = default;
    FloatArrayPointSample(const FloatArrayPointSample&) = delete;
    // Copies the fields and the source's values into this sample's own
    // array, at most as many as it holds (its `size`); `size` becomes the
    // number copied. Nothing is allocated.
    FloatArrayPointSample& operator=(const FloatArrayPointSample& other);
    void accept(PointCloudVisitor& visitor) override { visitor.visit(*this); }

    int32_t index; // number of the vertex or point the sample stands for
    Vec3<float> normal;
    int32_t size;
    float* values;
};

// Three arrays of `size` floats each, in the factory's pool.
struct RGBArrayPointSample : PointSample {
    RGBArrayPointSample() = default;
    RGBArrayPointSample(const RGBArrayPointSample&) = delete;
    // As for the float-array sample, for each of the three arrays.
    RGBArrayPointSample& operator=(const RGBArrayPointSample& other);
    void accept(PointCloudVisitor& visitor) override { visitor.visit(*this); }

    int32_t index;
    Vec3<float> normal;
    int32_t size;
    float* rvalues;
    float* gvalues;
    float* bvalues;
};

// A sample of a motion cloud: one motion vector per motion step. No
// factory makes it: whoever inserts it into a cloud owns it.
struct MotionVectorPointSample : PointSample {
    void accept(PointCloudVisitor& visitor) override { visitor.visit(*this); }

    std::vector<Vec3<float>> vector;
};

} // namespace kx
