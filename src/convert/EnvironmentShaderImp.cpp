/*
 * Turns the named output node of a converted block into an environment, output or photon shader.
 * The constructors look the node up once and log an error when it is missing; the methods then
 * test the stored pointer and fall back to a neutral result, so a shader without its node can
 * still be called. The environment shader goes through the hit's UV and the ray-weighted colour
 * helper of the surface shaders. The output shader builds its own context and hit and walks a
 * layer region in tiles: read, evaluate, paste.
 */
#include "convert/EnvironmentShaderImp.h"

#include "convert/SurfaceShaderImp.h"
#include "core/Log.h"
#include "core/Region.h"
#include "frame/Frame.h"
#include "frame/Layer.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/hit/Intersection.h"
#include "shading/ShaderBlock.h"
#include "shading/StructuralNodes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kx {

namespace {

// The block's "outColor", or null after the ERROR (and the block dropped).
ShaderNode* colorOutput(ShaderBlock*& block) {
    ShaderNode* node = block->getOutputNode("outColor");
    if (!node) {
        printMessage(ERROR, kChannelShading, "No outColor node found for shader %s", block->getName().c_str());
        block = nullptr;
    }
    return node;
}

} // namespace

// The hit's UV in the context's UV set: set 0 is the record's own, higher
// sets come from its extra data where carried.
Vec2<float> contextHitUV(const ShaderContext& context) {
    const Intersection* hit = context.intersection;
    if (!hit) return {};
    if (context.uvSet != 0 && hit->objectData) {
        if (const unsigned char* slot = hit->objectData->getUVSet(static_cast<int32_t>(context.uvSet))) {
            // The slot is a byte pointer, so the two floats are copied out; reading them through a
            // cast would rely on its alignment.
            Vec2<float> uv;
            std::memcpy(&uv, slot, sizeof(float) * 2);
            return uv;
        }
    }
    // Also reached when a higher set is asked for but not carried: the caller then gets the
    // record's own UV.
    return hit->uv;
}

EnvironmentShaderImp::EnvironmentShaderImp(ShaderBlock& block)
    : EnvironmentShaderInterface(block.getName()), block(&block) {
    // The plain name is the constructor's reference parameter; the member pointer is passed so
    // that a failed lookup can clear it.
    colorNode = colorOutput(this->block);
}

Color EnvironmentShaderImp::environmentColor(ShaderContext& context) const {
    if (!colorNode) return Color(0, 0, 0, 0);
    // Environments are looked up by direction, so placement must not add
    // the hit's own coordinates.
    const Vec2<float> uv = contextHitUV(context);
    // A hit at (0.3, 0.7) gives the offset (-0.3, -0.7), and the two sum to (0, 0). The offset
    // stays in the context after the call.
    context.uvOffset = Vec2<float>(-uv.x, -uv.y);
    return weightedNodeColor(*colorNode, context);
}

OutputShaderImp::OutputShaderImp(ShaderBlock& block) : OutputShaderInterface(block.getName()), block(&block) {
    colorNode = colorOutput(this->block);
}

bool OutputShaderImp::execute(Frame& frame, const Region& region, const std::string& layerName,
                              const std::vector<LayerObserver*>& observers, RenderIOInterface& io) {
    // Both early exits come before observers are attached and progress begins, so they have
    // nothing to undo.
    if (!colorNode) return false;
    LayerT<Color>* layer = frame.getColorLayer(layerName);
    if (!layer) return false;

    Intersection hit;
    ShaderContext context(ShaderContext::zeroContext());
    // The context points at this one record throughout, so writing hit.uv in the loop is enough to
    // move on to the next pixel.
    context.intersection = &hit;
    std::vector<Color> tile(static_cast<size_t>(kTileSize) * kTileSize);

    layer->addObservers(observers);
    io.setLabel("Executing output shader " + name);
    io.beginProgress();
    const int64_t width = region.x1 - region.x0;
    const int64_t height = region.y1 - region.y0;
    // An empty region has nothing to walk; the share of a tile is capped so
    // clipped border tiles cannot push the progress past the end.
    if (width > 0 && height > 0) {
        // For a 300 x 200 region this is 16384 / 60000, about 0.27, yet the walk takes 3 x 2
        // tiles; uncapped, the sum would reach about 1.64.
        const float share = static_cast<float>(kTileSize * kTileSize) / static_cast<float>(width * height);
        const float invWidth = 1.0f / static_cast<float>(width);
        const float invHeight = 1.0f / static_cast<float>(height);
        float progress = 0.0f;
        for (int32_t ty = region.y0; ty < region.y1; ty += kTileSize) {
            for (int32_t tx = region.x0; tx < region.x1; tx += kTileSize) {
                Region part;
                part.x0 = tx;
                part.y0 = ty;
                part.x1 = std::min(tx + kTileSize, region.x1);
                part.y1 = std::min(ty + kTileSize, region.y1);
                part.valid = true;
                // Rows are packed to the clipped width, so reading, indexing and pasting must all
                // use this same stride.
                const int stride = part.x1 - part.x0;
                layer->readRegion(part, tile.data(), stride);
                for (int32_t y = part.y0; y < part.y1; ++y) {
                    for (int32_t x = part.x0; x < part.x1; ++x) {
                        // The UV is taken at the pixel's lower edge and stays below 1: a width of
                        // 4 gives 0, 0.25, 0.5 and 0.75.
                        hit.uv = Vec2<float>(static_cast<float>(x - region.x0) * invWidth,
                                             static_cast<float>(y - region.y0) * invHeight);
                        Color& pixel = tile[static_cast<size_t>((y - part.y0) * stride + (x - part.x0))];
                        // Lets the node see the layer's present colour during evaluation; the
                        // pixel is overwritten only after calcColor has returned.
                        context.colorUnderEvaluation = &pixel;
                        const Color c = colorNode->calcColor(context);
                        pixel = Color(c.r, c.g, c.b, pixel.a);
                    }
                }
                // The pointer aims into the tile buffer, which the next tile refills.
                context.colorUnderEvaluation = nullptr;
                layer->pasteRegion(part, tile.data(), stride);
                progress = std::min(progress + share, 1.0f);
                io.setProgress(progress);
            }
        }
    }
    io.setProgress(1.0f);
    io.endProgress();
    layer->removeObservers(observers);
    return true;
}

PhotonShaderImp::PhotonShaderImp(ShaderBlock& block) : PhotonShaderInterface(block.getName()), block(&block) {
    // The cast yields null both for an absent output and for a node of another kind, so both end
    // in the same error.
    photonNode = dynamic_cast<PhotonShaderNode*>(block.getOutputNode("outPhoton"));
    if (!photonNode) {
        printMessage(ERROR, kChannelShading, "No outPhoton node found for shader %s", block.getName().c_str());
        this->block = nullptr;
    }
}

int PhotonShaderImp::scatterPhoton(ShaderContext& context, TracedPhoton& photon) const {
    return photonNode ? photonNode->shadePhoton(context, photon) : 0;
}

int PhotonShaderImp::photonFlags() const { return photonNode ? photonNode->hasSpecularTransport() : 0; }

} // namespace kx
