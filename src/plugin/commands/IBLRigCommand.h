// kxrIBLCmd: an environment shader of the host scene sampled into a
// latitude-longitude image, split into directional sublights by the
// image-based light, and rebuilt in the host as a rig of directional lights.
#pragma once

#include <vexa/VCommands.h>

#include <cstdint>
#include <string>

namespace kx {

class KDHDRLight;

// kxrIBLCmd -shader <node> [-samples n] [-intensity f] [-setName s]
// [-shadows b] [-shadowAngle f] [-shadowRays n] [-emitDiffuse b]
// [-emitSpecular b] [-emitPhotons b] [-causticsPhotons n] [-globalPhotons n]
// [-photonEnergy f]. Makes a set (default "nimbalLightRig") holding the
// transform "IBLTransform" and, under it, one directional light
// "HDRLight<k>" per sublight k (from 1) whose luminance reaches 1e-5, ten
// units out along the sublight's direction, shining back at the origin, at
// the sublight's colour and intensity times 2 pi; each light's transform
// also joins "defaultLightSet". The sublights are jittered from the global
// generator seeded with 1234321 (state and position), so every run builds
// the same rig. Fails
// only for a shader that cannot be had as an environment (ERROR "Could not
// find shader %s", channel 3), creating nothing. Host main thread.
class kxrIBLCmd final : public VPxCommand {
public:
    static void* creator();
    static VSyntax newSyntax();
    VStatus doIt(const VArgList& args) override;
    VStatus redoIt() override;
    [[nodiscard]] bool isUndoable() const override { return false; }

    static constexpr int32_t kImageWidth = 1000;
    static constexpr int32_t kImageHeight = 500;

private:
    void buildLightRig(const KDHDRLight& light) const;

    std::string shaderName;
    std::string setName = "nimbalLightRig";
    int32_t samples = 100;
    double intensity = 1.0;
    bool shadows = false;
    bool emitSpecular = true;
    bool emitDiffuse = true;
    bool emitPhotons = false;
    uint32_t causticsPhotons = 0;
    uint32_t globalPhotons = 0;
    double photonEnergy = 0.0;
    double shadowAngle = 0.0;
    int32_t shadowRays = 0;
};

} // namespace kx
