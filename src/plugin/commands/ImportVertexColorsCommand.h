// The host command that writes a float-array point-cloud file onto meshes
// as vertex colours.
#pragma once

#include "plugin/bake/VertexColorImport.h"

#include <vexa/VCommands.h>

#include <string>
#include <vector>

namespace kx {

// kxrImportVertexColorsCmd -pointCloudFile <path> [flags] <mesh>...
// The file is outside input: it goes through the point-cloud readers'
// checks, and anything but a float-array cloud with samples is refused.
// Cannot be undone. Host main thread.
class kxrImportVertexColorsCmd final : public VPxCommand {
public:
    // String objects (at least one mesh), the 19 flags, no query or edit.
    // "-amx" is the short name of -alphaMin and "-amn" that of -alphaMax.
    static VSyntax newSyntax();
    static void* creator();

    // The defaults, the arguments, then the import. Failure, reported in
    // the host, without a mesh or a file, or for a file that cannot be
    // read, holds another sample type, no value size or no samples.
    VStatus doIt(const VArgList& args) override;
    VStatus redoIt() override;
    [[nodiscard]] bool isUndoable() const override { return false; }

    [[nodiscard]] bool parseArguments(const VArgList& args);
    // Reads the point-cloud file and imports its values into the meshes.
    VStatus readAndImport();

    [[nodiscard]] const std::vector<std::string>& meshNames() const { return meshes; }
    [[nodiscard]] const std::string& pointCloudFile() const { return file; }
    [[nodiscard]] const VertexColorImportOptions& importOptions() const { return options; }

private:
    std::vector<std::string> meshes;
    std::string file;
    VertexColorImportOptions options;
};

} // namespace kx
