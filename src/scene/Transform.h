// A named object-to-world matrix with its derived matrices, motion matrices
// and flags: the base of instances and cameras.
#pragma once

#include "core/Matrix.h"
#include "core/Vec.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kx {

// Built on the host's main thread during translation, then read by every
// render thread without locks. The derived matrices are computed once here
// so that the per-hit operations cost at most one matrix product, and none
// for an identity transform.
class Transform {
public:
    // transformFlags bits.
    static constexpr uint8_t kIsIdentity = 0x1; // within 1e-5 of the identity
    static constexpr uint8_t kIsDynamic = 0x2;  // tested by final-gather traces

    // Keeps `objectToWorld` as given and derives the other three matrices. A
    // matrix within 1e-5 of the identity is treated as exactly the identity.
    // A singular matrix (|det| < 1e-7) is reported as a WARNING on channel 0
    // and stands in for its own inverse.
    Transform(std::string name, const Mtx4<float>& objectToWorld);
    virtual ~Transform() = default;

    // The point unchanged for an identity transform, else objectToWorld * p.
    [[nodiscard]] Vec3<float> transformPoint(const Vec3<float>& point) const {
        return isIdentity() ? point : mtx4TransformPoint(objectToWorld, point);
    }
    // The upper 3x3 of objectToWorld applied to the vector (or nothing).
    [[nodiscard]] Vec3<float> transformVector(const Vec3<float>& vector) const {
        return isIdentity() ? vector : mtx4TransformVector(objectToWorld, vector);
    }
    // The normal matrix applied to the normal (or nothing); not renormalised.
    [[nodiscard]] Vec3<float> transformNormal(const Vec3<float>& normal) const {
        return isIdentity() ? normal : mtx4TransformVector(normalMatrix, normal);
    }

    [[nodiscard]] const std::string& getName() const { return name; }
    [[nodiscard]] const Mtx4<float>& getObjectToWorld() const { return objectToWorld; }
    // Transpose of the inverse of objectToWorld.
    [[nodiscard]] const Mtx4<float>& getNormalMatrix() const { return normalMatrix; }
    [[nodiscard]] const Mtx4<float>& getWorldToObject() const { return worldToObject; }
    // Inverse of the normal matrix: the transpose of objectToWorld.
    [[nodiscard]] const Mtx4<float>& getInverseNormalMatrix() const { return inverseNormalMatrix; }
    [[nodiscard]] uint8_t getTransformFlags() const { return transformFlags; }
    [[nodiscard]] bool isIdentity() const { return (transformFlags & kIsIdentity) != 0; }
    [[nodiscard]] bool isDynamic() const { return (transformFlags & kIsDynamic) != 0; }

    // Object-to-world matrices of motion steps 1, 2, ... (for a camera its
    // world-to-camera matrices); empty without transform motion.
    [[nodiscard]] const std::vector<Mtx4<float>>& getMotionMatrices() const { return motionMatrices; }
    [[nodiscard]] bool hasMotion() const { return !motionMatrices.empty(); }
    // Matrix of motion step i + 1.
    [[nodiscard]] const Mtx4<float>& getMotionMatrix(uint64_t i) const { return motionMatrices[i]; }
    // For the producer of motion data, before rendering starts.
    void setMotionMatrices(std::vector<Mtx4<float>> matrices) { motionMatrices = std::move(matrices); }
    // Empties the motion matrices when each equals objectToWorld bit for bit.
    void dropStaticMotion();

protected:
    std::string name;
    Mtx4<float> objectToWorld;
    Mtx4<float> normalMatrix;
    Mtx4<float> worldToObject;
    Mtx4<float> inverseNormalMatrix;
    std::vector<Mtx4<float>> motionMatrices;
    uint8_t transformFlags = 0;
};

} // namespace kx
