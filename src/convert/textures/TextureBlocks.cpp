#include "convert/textures/TextureBlocks.h"

#include "convert/BlockClassRegistry.h"
#include "convert/textures/VexaBump.h"
#include "convert/textures/VexaCellTextures.h"
#include "convert/textures/VexaNormalTextures.h"
#include "convert/textures/VexaRippledTextures.h"
#include "convert/textures/VexaSolidNoiseTextures.h"
#include "convert/textures/VexaWood.h"
#include "convert/textures/VexaLayeredTexture.h"
#include "convert/textures/VexaPlace2DTexture.h"

namespace kx {

void registerTextureBlocks(BlockClassRegistry& registry) {
    registry.add(kVexaVolumeNoiseCode, makeBlock<VexaVolumeNoise>);
    registry.add(kVexaSolidFractalCode, makeBlock<VexaSolidFractal>);
    registry.add(kVexaBrownianCode, makeBlock<VexaBrownian>);
    registry.add(kVexaLeatherCode, makeBlock<VexaLeather>);
    registry.add(kVexaGraniteCode, makeBlock<VexaGranite>);
    registry.add(kVexaRockCode, makeBlock<VexaRock>);
    registry.add(kVexaMarbleTableCode, makeBlock<VexaMarble>);
    registry.add(kVexaCloudCode, makeBlock<VexaCloud>);
    registry.add(kVexaStuccoCode, makeBlock<VexaStucco>);
    registry.add(kVexaCraterTableCode, makeBlock<VexaCrater>);
    registry.add(kVexaSnowCode, makeBlock<VexaSnow>);
    registry.add(kVexaWoodCode, makeBlock<VexaWood>);
    registry.add(kVexaLayeredTextureCode, makeBlock<VexaLayeredTexture>);
    registry.add(kVexaPlace2DTextureCode, makeBlock<VexaPlace2DTexture>);
    registry.add(kVexaBump2dCode, makeBlock<VexaBump2d>);
    registry.add(kVexaBump3dCode, makeBlock<VexaBump3d>);
}

} // namespace kx
