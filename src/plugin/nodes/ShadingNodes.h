// The plug-in's shading and utility node types. Inside the host they only
// hold parameters, which the renderer's converters read by long name; their
// computes give placeholders. Class names differ from registered names
// where noted.
#pragma once

#include "plugin/nodes/NodeType.h"

namespace kx::nodes {

// Surface materials: an anisotropic glossy, a dielectric and a rough diffuse one;
// constant grey on `outColor`.
class kxrAshikhminShader final : public TableNode<kxrAshikhminShader, 20> {
public:
    static const NodeType& table();
};
class kxrDielectricMaterialShader final : public TableNode<kxrDielectricMaterialShader, 10> {
public:
    static const NodeType& table();
};
class kxrOrenNayarShader final : public TableNode<kxrOrenNayarShader, 13> {
public:
    static const NodeType& table();
};

// Subsurface scattering (registered as kxrBssrdfShader); black on `outColor`.
class kxrSSSShader final : public TableNode<kxrSSSShader, 25> {
public:
    static const NodeType& table();
};

// Photon shaders: parameters only, they compute nothing.
class kxrBasicPhotonShader final : public TableNode<kxrBasicPhotonShader, 7> {
public:
    static const NodeType& table();
};
class kxrPhysicPhotonShader final : public TableNode<kxrPhysicPhotonShader, 7> {
public:
    static const NodeType& table();
};
class kxrDielectricPhotonShader final : public TableNode<kxrDielectricPhotonShader, 7> {
public:
    static const NodeType& table();
};

// Occlusion, occlusion data and the ray sampler; black on `outColor`.
class kxrOccSampler final : public TableNode<kxrOccSampler, 25> {
public:
    static const NodeType& table();
};
class kxrOccData final : public TableNode<kxrOccData, 8> {
public:
    static const NodeType& table();
};
class kxrRaySampler final : public TableNode<kxrRaySampler, 20> {
public:
    static const NodeType& table();
};

// The normal map (registered as kxrNormalMap) copies `input` to `outNormal`;
// the thickness (kxrSurfaceThickness) and Lua nodes compute nothing; the
// shadow mask gives black.
class kxrNormalShader final : public TableNode<kxrNormalShader, 5> {
public:
    static const NodeType& table();
};
class kxrSurfaceThicknessShader final : public TableNode<kxrSurfaceThicknessShader, 8> {
public:
    static const NodeType& table();
};
class kxrShadowMask final : public TableNode<kxrShadowMask, 7> {
public:
    static const NodeType& table();
};
class kxrLuaNode final : public TableNode<kxrLuaNode, 8> {
public:
    static const NodeType& table();
};

// Values the renderer supplies during a render: black on `outColor`, the
// output-shader backend (0.5, 0.5, 0).
class kxrPolyColorPerVertex final : public TableNode<kxrPolyColorPerVertex, 3> {
public:
    static const NodeType& table();
};
class kxrUVMappingVisualizer final : public TableNode<kxrUVMappingVisualizer, 5> {
public:
    static const NodeType& table();
};
class kxrOutputShaderBackendNode final : public TableNode<kxrOutputShaderBackendNode, 3> {
public:
    static const NodeType& table();
};

} // namespace kx::nodes
