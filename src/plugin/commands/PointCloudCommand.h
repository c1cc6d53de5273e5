// The point-cloud command: one entry for creating point-cloud files from
// host meshes, baking dough clouds with a Lua pass, merging files, printing
// their headers and reloading a point-cloud shape.
#pragma once

#include "config/ADSSettings.h"
#include "config/EnvironmentSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/PointCloudBakeSettings.h"
#include "config/RenderSettings.h"
#include "frontend/RenderServices.h"
#include "plugin/PluginEntry.h"
#include "raytrace/RunServices.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "shading/RenderPassTable.h"

#include <vexa/VCommands.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

class VFnMesh;

namespace kx {

class DoughPointCloud;
class PointCloud;

// kxrPointCloudCmd [-inputShape <s>]... [-inputFile <f>]... [-outputFile
// <template>] [-outputDirectory <d>] [-luaFile <script>] [-type <id>]
// [-vertexType Vertex] -create | -bake | -merge | -info | -rebuild. The host
// makes one object per call. Host main thread; only the bake starts threads.
class kxrPointCloudBakeCmd final : public VPxCommand {
public:
    struct Actions {
        bool rebuild = false, bake = false, create = false, info = false, merge = false;
    };

    // The twelve flags; -inputShape and -inputFile multi-use; no query or edit.
    static VSyntax newSyntax();
    static void* creator();

    // readArguments, the GI presets the bake starts from, then redoIt.
    VStatus doIt(const VArgList& args) override;
    // create, bake, merge, info and rebuild, in that order, each only while
    // the ones before succeeded; the status of the last one run.
    VStatus redoIt() override;
    [[nodiscard]] bool isUndoable() const override { return false; }

    // The flags and targets into the command. False, after ERROR and the
    // host's error display, at the first check that fails.
    [[nodiscard]] bool readArguments(const VArgList& args);

    // The actions, each over every target in order.
    VStatus createClouds();
    VStatus bakeClouds();
    VStatus mergeClouds();
    VStatus printCloudInfo();
    VStatus rebuildShape();

    // One sample per polygon corner (or per vertex in vertex mode) of the
    // mesh in its object space; the cloud takes the mesh's world matrix.
    void fillCloudFromMesh(const VFnMesh& mesh, PointCloud& cloud) const;
    // A new cloud of the file's sample type holding its samples, its bounds
    // padded; null when the header cannot be read, the type has no cloud
    // (ERROR naming the file) or the samples cannot be read.
    [[nodiscard]] static std::unique_ptr<PointCloud> loadCloud(const std::string& path);

    [[nodiscard]] const Actions& actions() const { return requested; }
    [[nodiscard]] const PointCloudBakeSettingsBase& bakeSettings() const { return pointCloudBake; }
    [[nodiscard]] const std::string& outputTemplate() const { return outputFile; }
    [[nodiscard]] const std::string& outputDirectory() const { return directory; }
    [[nodiscard]] bool polygonCornerMode() const { return polygonCorners; }
    [[nodiscard]] int32_t createPointType() const { return createType; }
    [[nodiscard]] const GISettingsBase& giSettings() const { return gi; }
    [[nodiscard]] RenderPassTable& passTable() { return passes; }

    kxrPointCloudBakeCmd();
    ~kxrPointCloudBakeCmd() override;

private:
    // Loaded inputs by (input name, source type), for one bake run.
    using BakeInputCache = std::map<std::pair<std::string, int32_t>, std::unique_ptr<DoughPointCloud>>;
    [[nodiscard]] bool loadBakeInput(BakeInputCache& cache, const std::string& name, int32_t sourceType,
                                     DoughPointCloud*& cloud) const;

    void addFileTarget(const std::string& value);
    void addShapeTarget(const std::string& value);

    std::string outputFile;
    std::string directory;
    Actions requested;
    bool polygonCorners = true;
    int32_t createType = 0;
    PointCloudBakeSettings pointCloudBake;
    RenderSettings render;
    FrameSettings frame;
    ADSSettings ads;
    GISettings gi;
    EnvironmentSettings environment;
    const RenderServices services{pluginThreads()};
    const RunServices run = services.services();
    // Declared before the passes, which keep slots of it.
    IntersectionExtraDataHandler extraData;
    RenderPassTable passes;
};

} // namespace kx
