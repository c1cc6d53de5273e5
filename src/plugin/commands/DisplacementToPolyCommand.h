// kxrDisplacementToPolyCmd: each given displaced mesh rebuilt as a new host
// mesh from the renderer's own conversion of it for its first material's
// displacement shader (pre-tessellated and displaced when the shader asks
// for that), placed where the source stands, in initialShadingGroup.
#pragma once

#include "config/FrameSettings.h"
#include "config/RenderSettings.h"
#include "convert/BlockClassRegistry.h"

#include <vexa/VCommands.h>

#include <memory>

class VDagPath;

namespace kx {

class TextureFactory;
class VexaMaterialConverter;
struct VexaSceneTranslator;

// kxrDisplacementToPolyCmd [objects]: the objects given (a mesh shape or
// its transform), else the selection. Each mesh becomes a new mesh with
// three corners per triangle of the renderer's shape, its normals and first
// UV set; the source is not changed. A mesh that cannot be converted shows
// "Failed to tessellate <name> : <reason>" and the others go on; anything
// else shows "<name> is not a valid polygon surface!". Fails without
// objects, and when none of them was converted. Host main thread.
class kxrDisplacementToPolyCmd final : public VPxCommand {
public:
    static void* creator();
    static VSyntax newSyntax();
    kxrDisplacementToPolyCmd();
    ~kxrDisplacementToPolyCmd() override;
    VStatus doIt(const VArgList& args) override;
    VStatus redoIt() override;
    [[nodiscard]] bool isUndoable() const override { return false; }

private:
    // The new mesh of one source mesh; failure with the reason as the
    // status's text, already shown where the conversion says so. `created`
    // tells whether the new mesh was made (it stays after a UV failure).
    VStatus convert(const VDagPath& path, const std::string& name, bool& created);

    VSelectionList objects;
    RenderSettings render;
    FrameSettings frame;
    BlockClassRegistry blocks;
    std::unique_ptr<TextureFactory> textures;
    std::unique_ptr<VexaMaterialConverter> converter;
    std::unique_ptr<VexaSceneTranslator> translator;
};

} // namespace kx
