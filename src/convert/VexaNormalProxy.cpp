/*
 * Settles at link time which node supplies a block's world-space normal, and forwards primary and
 * secondary evaluation to it. The constructor makes that choice and links the eye-to-world matrix
 * only for a camera-space source. The channel makes the node in init, and calcVec3 uses the source
 * untested, so rendering must wait for an init that returned true.
 */
#include "convert/VexaNormalProxy.h"

#include "core/Matrix.h"
#include "shading/ImplicitNode.h"

namespace kx {

VexaNormalProxyNode::VexaNormalProxyNode(ShaderBlock& block) : Vec3Node() {
    if (dynamic_cast<const ImplicitNode*>(block.getInputNode("normalCamera"))) {
        source = linkVec3Input("normalWorldIntersection", block);
        return;
    }
    perturbed = 1;
    if (const auto* reference = dynamic_cast<const ReferenceChannel*>(block.getChannel("normalCamera"))) {
        // A block that computes its normal in both spaces gives the world one.
        if (const ShaderBlock* upstream = reference->getBlock()) {
            // An output "outNormal" is looked up as "outNormalWorld" on the same block. The matrix
            // stays null for such a twin, so toWorld returns its value unturned.
            source = upstream->getOutputNode(reference->getOutputName() + "World");
            if (source) return;
        }
    }
    source = linkVec3Input("normalCamera", block);
    eyeToWorld = linkMatrixInput("matrixEyeToWorld", block);
}

Vec3<float> VexaNormalProxyNode::toWorld(const Vec3<float>& normal, ShaderContext& context) const {
    if (!eyeToWorld) return normal;
    return mtx4TransformVector(eyeToWorld->calcMatrix(context), normal);
}

Vec3<float> VexaNormalProxyNode::calcVec3(ShaderContext& context) const {
    return toWorld(source->calcVec3(context), context);
}

Vec3<float> VexaNormalProxyNode::calcVec3Secondary(ShaderContext& context) const {
    return toWorld(source->calcVec3Secondary(context), context);
}

VexaNormalProxyChannel::VexaNormalProxyChannel(ShaderBlock& block)
    : ShaderChannel("normalWorld", ShaderType(ShaderTypeVec3)), block(block) {}

VexaNormalProxyChannel::~VexaNormalProxyChannel() = default;

bool VexaNormalProxyChannel::init(ShaderBlock&) {
    node = std::make_unique<VexaNormalProxyNode>(block);
    return node->hasSource();
}

} // namespace kx
