// The three simple own node blocks: the output-shader backend (the pixel an
// output shader processes), the per-vertex colour of the hit, and the
// normal map. Output classes are nested and defined in the source file.
#pragma once

#include "convert/VexaShaderBlock.h"

namespace kx {

// Built on the host's main thread; read by every render thread at once.
class OutputShaderBackendNode : public VexaShaderBlock {
public:
    static constexpr int kTypeCode = 106;
    OutputShaderBackendNode(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kTypeCode; }
    class OutColorNode;
    class OutAlphaNode;
};

class PolyColorPerVertex : public VexaShaderBlock {
public:
    static constexpr int kTypeCode = 96;
    PolyColorPerVertex(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kTypeCode; }
    class PolyColorPerVertexColorNode;
    class PolyColorPerVertexAlphaNode;
};

// "outNormal" (camera space) and "outNormalWorld": the colour input decoded
// as 2c - 1 in tangent, object or world space, normalised unless zero.
class NormalMap : public VexaShaderBlock {
public:
    static constexpr int kTypeCode = 95;
    NormalMap(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kTypeCode; }
    class OutNormalNode;
};

} // namespace kx
