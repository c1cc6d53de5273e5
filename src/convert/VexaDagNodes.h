// Blocks of host DAG nodes: the host block plus the node's bounding box and
// matrices as constant outputs, read once when the scene is translated. The
// transform block adds the transformation's parts; the camera block keeps the
// camera's world matrix and film-frustum corners for projections.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "core/Matrix.h"
#include "core/Vec.h"

#include <array>

namespace kx {

inline constexpr int kVexaDagNodeCode = 77;
inline constexpr int kVexaTransformNodeCode = 78;
inline constexpr int kVexaCameraNodeCode = 89;

// Publishes "boundingBoxMin", "boundingBoxMax", "boundingBoxSize", "center",
// "matrix" (worldMatrix · parentInverseMatrix), "inverseMatrix" (a singular
// "matrix" is kept as it is), "worldMatrix", "worldInverseMatrix",
// "parentMatrix" and "parentInverseMatrix", replacing the pass-through
// outputs of those names; the last four also under their first instance's
// element names ("worldInverseMatrix[0]"), which host connections use. A node whose DAG path cannot be read keeps only
// the host block's outputs (ERROR, channel 3).
class VexaDagNodeBase : public VexaShaderBlock {
public:
    VexaDagNodeBase(const VFnDependencyNode& node, float gammaExponent);
};

class VexaDagNode : public VexaDagNodeBase {
public:
    using VexaDagNodeBase::VexaDagNodeBase;
    [[nodiscard]] int getTypeCode() const override { return kVexaDagNodeCode; }
};

// Also "translate", "rotate", "rotateOrder", "rotatePivot",
// "rotatePivotTranslate", "rotateAxis" (the orientation's axis), "scale",
// "scalePivot" and "scalePivotTranslate", in the node's own space.
class VexaTransformNode : public VexaDagNodeBase {
public:
    VexaTransformNode(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaTransformNodeCode; }
};

// Publishes nothing of its own. When the camera cannot be read the matrix
// stays the identity and the corners zero.
class VexaCameraNode : public VexaDagNodeBase {
public:
    VexaCameraNode(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaCameraNodeCode; }

    [[nodiscard]] const Mtx4<float>& getCameraMatrix() const { return cameraMatrix; }
    // The film-frustum corners at distance -1 in the host's order, without pan
    // and zoom.
    [[nodiscard]] const std::array<Vec3<float>, 4>& getFrustumCorners() const { return frustumCorners; }

private:
    Mtx4<float> cameraMatrix;
    std::array<Vec3<float>, 4> frustumCorners{};
};

} // namespace kx
