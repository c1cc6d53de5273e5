// The hardware shader base class: the host's defaults and the dirty mask
// kept per drawn shape.
#include "vexa/VPxHwShaderNode.h"

VObject VPxHwShaderNode::outColor;
VObject VPxHwShaderNode::outTransparency;

VStatus VPxHwShaderNode::bind(const VDrawRequest&, V3dView&) { return VStatus::kNotImplemented; }
VStatus VPxHwShaderNode::unbind(const VDrawRequest&, V3dView&) { return VStatus::kNotImplemented; }
VStatus VPxHwShaderNode::geometry(const VDrawRequest&, V3dView&, int, unsigned, int, const unsigned*, int, const int*,
                                  const float*, int, const float**, int, const float**, int, const float**) {
    return VStatus::kNotImplemented;
}
VStatus VPxHwShaderNode::glBind(const VDagPath&) { return VStatus::kNotImplemented; }
VStatus VPxHwShaderNode::glUnbind(const VDagPath&) { return VStatus::kNotImplemented; }
VStatus VPxHwShaderNode::glGeometry(const VDagPath&, int, unsigned, int, const unsigned*, int, const int*, const float*,
                                    int, const float**, int, const float**, int, const float**) {
    return VStatus::kNotImplemented;
}

int VPxHwShaderNode::getColorSetNames(VStringArray& names) {
    names.clear();
    return 0;
}

int VPxHwShaderNode::getTexCoordSetNames(VStringArray& names) {
    names.clear();
    return 0;
}

// Works out what changed in a shape since its last draw by comparing the new stamps with those
// kept under its path.
void VPxHwShaderNode::prepareDraw(const std::string& shapePath, const std::array<size_t, 4>& stamps) {
    // try_emplace stores the stamps only for a path not seen before. Such a shape has nothing to
    // compare with, so everything counts as dirty.
    auto [it, first] = m_drawn.try_emplace(shapePath, stamps);
    if (first) {
        m_dirtyMask = kDirtyAll;
        return;
    }
    m_dirtyMask = kDirtyNone;
    for (unsigned i = 0; i < 4; ++i) {
        // Stamp i sets bit i, so the order of the stamps has to match the kDirty bits. Going from
        // {5, 2, 9, 1} to {5, 3, 9, 4} sets bits 1 and 3, a mask of 10.
        if (it->second[i] != stamps[i]) m_dirtyMask |= 1u << i;
    }
    it->second = stamps;
}
