#include "scene/UVTransform.h"

#include "core/Log.h"

#include <utility>

namespace kx {

UVTransform::UVTransform(const Mtx3& matrix, std::string name) : matrix(matrix), name(std::move(name)) {
    computeInverse();
}

UVTransform::UVTransform(const Vec2<float>& scale, const Vec2<float>& offset, std::string name)
    : matrix(scale.x, 0, offset.x, 0, scale.y, offset.y, 0, 0, 1), name(std::move(name)) {
    computeInverse();
}

void UVTransform::computeInverse() {
    // Through the general 4x4 inverse, so that UV and object transforms agree
    // on what counts as singular.
    Mtx4<float> m(matrix);
    if (!mtx4Invert(m)) {
        printMessage(ERROR, kChannelGeneral, "UVTransform: Non-invertible matrix!");
        inverse.setIdentity();
        return;
    }
    inverse = m.getMtx3();
}

} // namespace kx
