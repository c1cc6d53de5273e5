// The plug-in's own photon shaders: what the photon tracer does with a photon
// at a surface whose shading group names one of them as its photon shader
// (a glass-like Fresnel choice, or storage plus Russian roulette over the
// diffuse, specular and transmitted colours).
#pragma once

#include "convert/VexaShaderBlock.h"

#include <memory>

namespace kx {

class PhotonShaderNode;

// Built on the host's main thread; its "outPhoton" is called by every photon
// emitter thread at once and keeps no state of its own. Never stores.
class DielectricPhotonShader : public VexaShaderBlock {
public:
    static constexpr int kTypeCode = 72;
    DielectricPhotonShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kTypeCode; }
    class OutPhotonNode;
    // A fresh "outPhoton" node, also published by the dielectric material.
    [[nodiscard]] static std::unique_ptr<PhotonShaderNode> makeOutPhotonNode();
};

// Stores photons on diffuse surfaces; a bounce divides the power by the
// average of the colour chosen, so the power is kept on average.
class PhysicPhotonShader : public VexaShaderBlock {
public:
    static constexpr int kTypeCode = 71;
    PhysicPhotonShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kTypeCode; }
    class OutPhotonNode;
};

// As PhysicPhotonShader, but a bounce multiplies the power by the colour
// chosen itself.
class BasicPhotonShader : public VexaShaderBlock {
public:
    static constexpr int kTypeCode = 70;
    BasicPhotonShader(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kTypeCode; }
    class OutPhotonNode;
};

} // namespace kx
