/*
 * Carries the host's choice of UV set per shape from node links to texture lookups. Construction
 * gathers shape names and set names, resolveUVSets turns them into set indices once the scene's
 * shapes exist, and calcVec2 applies the index for the shape that was hit. The output node reads
 * the block's link map through a pointer, while its table of resolved indices is filled by the
 * block.
 */
#include "convert/materials/VexaUVChooser.h"

#include "convert/EnvironmentShaderImp.h"
#include "core/Log.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/hit/Intersection.h"
#include "scene/Instance.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "shading/ShaderBlock.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VNodes.h>

#include <memory>

namespace kx {

VexaUVChooser::VexaUVChooser(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    readUVLinks(node, links);
    auto made = std::make_unique<OutUVNode>(links);
    // The raw pointer is taken before the move empties made; resolveUVSets later writes through
    // it.
    output = made.get();
    addNode("outUv", std::move(made));
}

void VexaUVChooser::readUVLinks(const VFnDependencyNode& node, std::map<std::string, std::string>& links) {
    const std::string chooser = node.name().str();
    VPlugArray plugs;
    (void)getConnectedPlugs(node, "uvSets", plugs);
    for (unsigned i = 0; i < plugs.length(); ++i) {
        const VPlug& plug = plugs[i];
        const std::string uvSet = plug.asString().str();
        VStatus status;
        const VFnDependencyNode shapeNode(plug.node(), &status);
        if (!status) {
            printMessage(WARNING, kChannelShading, "Failed to find uv linked shape in %s", chooser.c_str());
            continue;
        }
        const std::string shape = shapeNode.name().str();
        if (links.count(shape) != 0)
            printMessage(WARNING, kChannelShading, "Shape: %s uv linked multiple times in %s", shape.c_str(),
                         chooser.c_str());
        // The last link wins: a shape linked to "a" and then to "b" ends with "b", after the
        // warning.
        links[shape] = uvSet;
    }
}

void VexaUVChooser::resolveUVSets(const Scene& scene) {
    for (const std::unique_ptr<Shape>& shape : scene.getShapes()) {
        const auto link = links.find(shape->getName());
        if (link == links.end()) continue;
        // A shape without a vertex list takes the same path as an unknown set name: it gets a
        // warning and no entry.
        const int set = shape->vertexList ? shape->vertexList->findUVSet(link->second) : -1;
        if (set < 0) {
            printMessage(WARNING, kChannelShading, "Failed to find uv set named %s on shape %s", link->second.c_str(),
                         shape->getName().c_str());
            continue;
        }
        output->resolved[shape.get()] = set;
    }
}

bool VexaUVChooser::OutUVNode::init(ShaderBlock& block) {
    blockName = block.getName();
    return true;
}

Vec2<float> VexaUVChooser::OutUVNode::calcVec2(ShaderContext& context) const {
    const Intersection* hit = context.intersection;
    // The shared zero context has no hit and must stay unwritten.
    if (!hit) return context.uvOffset;
    // Set 0 serves hits without an instance and shapes that have no resolved link.
    int set = 0;
    if (hit->instance) {
        const auto found = resolved.find(hit->instance->shape);
        if (found != resolved.end()) set = found->second;
    }
    // The set is switched before the UV is read, so that the coordinate comes from the chosen set.
    // With a hit UV of (0.25, 0.5) and an offset of (0.5, 0) the result is (0.75, 0.5).
    context.setUVSet(static_cast<uint32_t>(set));
    const Vec2<float> uv = contextHitUV(context);
    return Vec2<float>(uv.x + context.uvOffset.x, uv.y + context.uvOffset.y);
}

} // namespace kx
