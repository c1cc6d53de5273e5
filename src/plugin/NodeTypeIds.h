// The host type id of every node type of the plug-in. They are made when
// the library loads, from plain numbers (no other global is needed), and
// live until it is unloaded. kxrColorBalance has an id and attribute
// handles but is never registered.
#pragma once

#include "vexa/VTypes.h"

#include <array>

namespace kx::nodetypes {

extern const VTypeId kxrOptionsNode;
extern const VTypeId kxrNormalMap;
extern const VTypeId kxrSurfaceThickness;
extern const VTypeId kxrOccSampler;
extern const VTypeId kxrOccData;
extern const VTypeId kxrBasicPhotonShader;
extern const VTypeId kxrBssrdfShader;
extern const VTypeId kxrOrenNayarShader;
extern const VTypeId kxrRaySampler;
extern const VTypeId kxrPhysicPhotonShader;
extern const VTypeId kxrAshikhminShader;
extern const VTypeId kxrShadowMask;
extern const VTypeId kxrDielectricShader;
extern const VTypeId kxrDielectricPhotonShader;
extern const VTypeId kxrPolyColorPerVertex;
extern const VTypeId kxrLuaNode;
extern const VTypeId kxrColorBalance;
extern const VTypeId kxrUIOptionsNode;
extern const VTypeId kxrBakeLayerManager;
extern const VTypeId kxrBakeLayer;
extern const VTypeId kxrUVMappingVisualizer;
extern const VTypeId kxrOutputShaderBackendNode;
extern const VTypeId kxrHwBakeVisualizer;
extern const VTypeId kxrPointCloudShape;

// The attribute handles of kxrColorBalance: null objects for as long as
// the library is loaded, since the type is never registered.
extern VObject kxrColorBalanceHandles[3];

struct NamedTypeId {
    const char* name;
    const VTypeId* id;
};
// All 24, in increasing id order.
extern const std::array<NamedTypeId, 24> kAllTypeIds;

} // namespace kx::nodetypes
