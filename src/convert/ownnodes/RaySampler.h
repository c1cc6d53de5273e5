// Transfers detail from nearby surfaces: from the shaded point one ray along
// the normal and one against it (the shaded object itself ignored), and the
// colour, normal or distance of the hit chosen.
#pragma once

#include "convert/VexaShaderBlock.h"

namespace kx {

// Built on the host's main thread; read by every render thread at once.
class RaySampler : public VexaShaderBlock {
public:
    static constexpr int kTypeCode = 98;
    RaySampler(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kTypeCode; }
    class OutColorNode;
    class OutNormalNode;
    class OutDisplacementNode;
};

// The candidate of two traced rays (distance -1: no hit) a selection mode
// picks: true for the front one. Mode 1 ("Best Normal") prefers the hit
// whose normal (nf, nb) alone faces Nc's side; every other mode the
// nearer hit, ties to the back.
[[nodiscard]] bool raySamplerPicksFront(int selectionMode, float frontT, float backT, float nfDotNc, float nbDotNc);

// The colour coding of a unit normal ((c + 1) / 2 per component), with the
// tangent-space channel flip applied (1 invert red, 2 invert green, 3 swap).
[[nodiscard]] Vec3<float> raySamplerEncodeNormal(const Vec3<float>& n, int flipNormalChannel);

} // namespace kx
