// kxrHwBakeVisualizer: the hardware shader that shows baked maps and
// per-vertex spherical-harmonic light in the host's 3D views.
#pragma once

#include "hwshading/HwShaderNode.h"
#include "hwshading/VertexShLight.h"

#include <memory>
#include <vector>

namespace kx {

class PointCloud;

namespace nodes {

// Host drawing thread only. Attribute handles are class-wide.
class kxrHwBakeVisualizer final : public kxrHwShaderNode {
public:
    static constexpr size_t kAttributeCount = 43;

    static void* creator();
    // Adds the 43 attributes and their dependencies on outColor; the first
    // failed addition is printed and returned.
    static VStatus initialize();

    ~kxrHwBakeVisualizer() override;
    // Program texts, the attribute uniforms, matrices and define switches.
    void postConstructor() override;
    // Black on outColor and its children; code 5 for any other plug.
    VStatus compute(const VPlug& plug, VDataBlock& block) override;
    bool provideVertexIDs() override { return true; }
    bool hasVertexLight() override { return true; }
    // Three floats per drawn vertex from the coefficient file (read at the
    // first call), or null when there is nothing to feed. The pointer stays
    // valid until the node's next call.
    const float* vertexLightArray(const VDagPath& shapePath, int vertexCount, const int* vertexIds) override;

    // Replaces the coefficient cloud with the file `vtxShInputFile` names.
    void loadSH();
    // loadSH, then a forced redraw of every 3D view (none without a view).
    void reloadSH();

    // The handles, in attribute order.
    static std::array<VObject, kAttributeCount> attributes;

private:
    // The view's directional lights as the coefficients' space sees them.
    std::vector<ShLight> viewLights(const VDagPath& shapePath) const;

    bool shLoaded = false;
    std::unique_ptr<PointCloud> shCloud;
    std::vector<float> vertexLight, remappedVertexLight;
    ShLayout shLayout;
};

} // namespace nodes
} // namespace kx
