// What unloading asks of hardware shading before the node types go: its
// texture cache (kx::kxrHwTextureCache::destroyInstance) and the shader
// context all hardware shader nodes share
// (kx::kxrHwShaderNode::releaseCgContext).
#pragma once

#include "hwshading/HwShaderNode.h"
#include "hwshading/HwTextureCache.h"
