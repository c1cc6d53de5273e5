// Decides what a photon does at a surface.
#pragma once

#include "shading/interfaces/ShaderInterfaceBase.h"

class TracedPhoton;

namespace kx {

class ShaderContext;

// Reached from a hit's material; called from every photon-emitter thread.
class PhotonShaderInterface : public ShaderInterfaceBase {
public:
    using ShaderInterfaceBase::ShaderInterfaceBase;

    // Handles `photon` at the context's hit (storing it and/or sending it on);
    // returns how many photons were stored.
    [[nodiscard]] virtual int scatterPhoton(ShaderContext& context, TracedPhoton& photon) const = 0;
    // The shader's flag word.
    [[nodiscard]] virtual int photonFlags() const = 0;
};

} // namespace kx
