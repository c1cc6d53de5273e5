// The two ambient-occlusion blocks: the occlusion sampler, which gathers
// occlusion while rendering through an occlusion integrator, and occlusion
// data, which lights the environment with stored occlusion and bent normals.
#pragma once

#include "convert/VexaShaderBlock.h"

namespace kx {

// Built on the host's main thread; prepared once per render (the node makes
// its integrator then, over the link context's GI handler, which must
// outlive the block); read by every render thread at once.
class OccSampler : public VexaShaderBlock {
public:
    static constexpr int kTypeCode = 68;
    OccSampler(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kTypeCode; }
    class OutColorNode;
};

// Built on the host's main thread; read by every render thread at once.
class VexaOccData : public VexaShaderBlock {
public:
    static constexpr int kTypeCode = 69;
    VexaOccData(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kTypeCode; }
    class OutColorNode;
};

// The occlusion cache file `file` under the project's occlusion folder:
// `projectDir` (ends with "/" or is empty), "nimbal/occMaps/", then `file`;
// empty for an empty file name (no cache file).
[[nodiscard]] std::string occlusionCachePath(const std::string& projectDir, const std::string& file);

} // namespace kx
