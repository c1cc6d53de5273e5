/*
 * Ties each texture type code to the function that builds its shader block. No block is built
 * here: registerTextureBlocks only passes factories to the registry it is given. Most classes use
 * makeBlock, while the image textures go through makeImageBlock, which also supplies the texture
 * factory. The block headers are included because instantiating a factory needs the complete
 * class.
 */
#include "convert/textures/TextureBlocks.h"

#include "convert/BlockClassRegistry.h"
#include "convert/textures/VexaBulgeStencil.h"
#include "convert/textures/VexaBump.h"
#include "convert/textures/VexaCloth.h"
#include "convert/textures/VexaCellTextures.h"
#include "convert/textures/VexaFileTexture.h"
#include "convert/textures/VexaFractalTextures.h"
#include "convert/textures/VexaMountain.h"
#include "convert/textures/VexaGridChecker.h"
#include "convert/textures/VexaNormalTextures.h"
#include "convert/textures/VexaProjection.h"
#include "convert/textures/VexaRippledTextures.h"
#include "convert/textures/VexaSolidNoiseTextures.h"
#include "convert/textures/VexaWater.h"
#include "convert/textures/VexaWood.h"
#include "convert/textures/VexaLayeredTexture.h"
#include "convert/textures/VexaPlace2DTexture.h"
#include "convert/textures/VexaRamp.h"

namespace kx {

namespace {

// Image textures take the run's texture factory.
template <typename Block>
std::unique_ptr<ShaderBlock> makeImageBlock(const VFnDependencyNode& node, const BlockServices& services) {
    // Block appears only as a template argument, so every instance has the same signature and
    // returns the block as a ShaderBlock that the caller owns. A class used here needs a
    // constructor taking the texture factory as its third argument.
    return std::make_unique<Block>(node, services.gammaExponent, services.textures);
}

} // namespace

// Since the factories share one type, a code paired with the wrong class still compiles; check
// both names when adding a line.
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
    registry.add(kVexaFractalCode, makeBlock<VexaFractal>);
    registry.add(kVexaNoiseCode, makeBlock<VexaNoise>);
    registry.add(kVexaMountainCode, makeBlock<VexaMountain>);
    registry.add(kVexaClothCode, makeBlock<VexaCloth>);
    registry.add(kVexaRampCode, makeBlock<VexaRamp>);
    registry.add(kVexaLayeredTextureCode, makeBlock<VexaLayeredTexture>);
    registry.add(kVexaProjectionCode, makeBlock<VexaProjection>);
    registry.add(kVexaPlace2DTextureCode, makeBlock<VexaPlace2DTexture>);
    registry.add(kVexaBump2dCode, makeBlock<VexaBump2d>);
    registry.add(kVexaBump3dCode, makeBlock<VexaBump3d>);
    // psdFileTex shares the file texture's code.
    registry.add(kVexaFileTextureCode, makeImageBlock<VexaFileTexture>);
    // The movie texture needs the texture factory too, so it cannot use makeBlock like the entries
    // around it.
    registry.add(kVexaMovieTableCode, makeImageBlock<VexaMovie>);
    registry.add(kVexaGridCode, makeBlock<VexaGrid>);
    registry.add(kVexaCheckerBoardCode, makeBlock<VexaCheckerBoard>);
    registry.add(kVexaBulgeCode, makeBlock<VexaBulge>);
    registry.add(kVexaStencilCode, makeBlock<VexaStencil>);
    registry.add(kVexaWaterCode, makeBlock<VexaWater>);
}

} // namespace kx
