#include "scene/Transform.h"

#include "core/Log.h"

#include <cstring>

namespace kx {

Transform::Transform(std::string name, const Mtx4<float>& objectToWorld)
    : name(std::move(name)), objectToWorld(objectToWorld) {
    if (mtx4IsIdentity(objectToWorld)) {
        // The small deviations stay in objectToWorld, but every operation
        // takes the exact identity, so an identity transform costs nothing.
        transformFlags = kIsIdentity;
        return;
    }

    // A singular matrix stays uninverted and so stands in for its inverse;
    // hits under it land in the wrong place, hence the warning.
    worldToObject = objectToWorld;
    if (!mtx4Invert(worldToObject))
        printMessage(WARNING, kChannelGeometry, "Transform %s has a singular matrix, its inverse is not valid",
                     this->name.c_str());
    normalMatrix = worldToObject;
    normalMatrix.transpose();
    // The normal matrix of a large scale has a determinant below the
    // inversion's limit although objectToWorld is regular; its inverse is
    // then the transpose of objectToWorld, which it equals anyway.
    inverseNormalMatrix = normalMatrix;
    if (!mtx4Invert(inverseNormalMatrix)) {
        inverseNormalMatrix = objectToWorld;
        inverseNormalMatrix.transpose();
    }
}

void Transform::dropStaticMotion() {
    for (const Mtx4<float>& matrix : motionMatrices)
        if (std::memcmp(matrix.m, objectToWorld.m, sizeof(matrix.m)) != 0) return;
    motionMatrices.clear();
}

} // namespace kx
