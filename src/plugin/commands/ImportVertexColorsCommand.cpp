/*
 * Loads a point cloud of float arrays from disk and passes it, with the mesh names and options
 * taken from the arguments, to importVertexColors. doIt lets parseArguments fill the members and
 * then calls redoIt, which only forwards to readAndImport. That method opens the file in two
 * passes: the header first, to learn the sample type and array length, then the samples into a
 * cloud built for that length.
 */
#include "plugin/commands/ImportVertexColorsCommand.h"

#include "plugin/ArgFlags.h"
#include "plugin/commands/RenderCommandSupport.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"
#include "pointcloud/PointSample.h"

#include <cstring>
#include <exception>

namespace kx {

VSyntax kxrImportVertexColorsCmd::newSyntax() {
    constexpr VSyntax::ArgType s = VSyntax::kString, b = VSyntax::kBoolean, u = VSyntax::kUnsigned,
                               d = VSyntax::kDouble;
    // At least one object is required, and the selection does not stand in for it. parseArguments
    // repeats these flag names, so a pair changed here has to be changed there too.
    VSyntax syntax;
    (void)syntax.useSelectionAsDefault(false);
    (void)syntax.setObjectType(VSyntax::kStringObjects, 1);
    (void)syntax.addFlag("-pcf", "-pointCloudFile", s);
    (void)syntax.addFlag("-ia", "-importAlpha", b);
    (void)syntax.addFlag("-rl", "-renderLayer", s);
    (void)syntax.addFlag("-bl", "-bakeLayer", s);
    (void)syntax.addFlag("-rp", "-renderPass", s);
    (void)syntax.addFlag("-cs", "-colorSet", s);
    (void)syntax.addFlag("-ocs", "-overwriteColorSet", b);
    (void)syntax.addFlag("-rb", "-rgbBlend", u);
    (void)syntax.addFlag("-ab", "-alphaBlend", u);
    (void)syntax.addFlag("-rs", "-rgbScale", d);
    (void)syntax.addFlag("-as", "-alphaScale", d);
    (void)syntax.addFlag("-cl", "-clamp", b);
    (void)syntax.addFlag("-rmn", "-rgbMin", d, d, d);
    (void)syntax.addFlag("-rmx", "-rgbMax", d, d, d);
    (void)syntax.addFlag("-amx", "-alphaMin", d);
    (void)syntax.addFlag("-amn", "-alphaMax", d);
    (void)syntax.addFlag("-im", "-importMethod", u);
    (void)syntax.addFlag("-sr", "-searchRadius", d);
    (void)syntax.addFlag("-mne", "-maxNormalError", d);
    syntax.enableQuery(false);
    syntax.enableEdit(false);
    return syntax;
}

void* kxrImportVertexColorsCmd::creator() { return new kxrImportVertexColorsCmd; }

VStatus kxrImportVertexColorsCmd::doIt(const VArgList& args) {
    // Parsing and import both run inside the try, so a standard exception from either becomes a
    // reported failure and does not reach the host.
    try {
        file.clear();
        // Reset so that a flag absent from this call cannot keep a value from an earlier one.
        options = VertexColorImportOptions{};
        if (!parseArguments(args)) return VStatus::kFailure;
        return redoIt();
    } catch (const std::exception& e) {
        reportCommandError(std::string("kxrImportVertexColorsCmd failed: ") + e.what());
        return VStatus::kFailure;
    }
}

namespace {

// The mode is written only when the flag was read, so the caller's default survives. The helper
// fills a signed integer, hence the temporary and the cast. -importMethod is read through here
// too.
bool readBlend(const VArgList& args, const char* shortName, const char* longName, uint32_t& mode) {
    int32_t value = 0;
    if (!getArgFlagUnsigned(args, shortName, longName, value)) return false;
    mode = static_cast<uint32_t>(value);
    return true;
}

} // namespace

bool kxrImportVertexColorsCmd::parseArguments(const VArgList& args) {
    VStatus status;
    const VArgParser parser(newSyntax(), args, &status);
    VStringArray objects;
    // Only the mesh names come from the parser; flag values are looked up in args directly. If the
    // arguments do not parse, no names are added, and a fresh command then ends in the refusal
    // below.
    if (status == VStatus::kSuccess && parser.getObjects(objects) == VStatus::kSuccess)
        for (unsigned i = 0; i < objects.length(); ++i) meshes.push_back(objects[i].str());
    if (meshes.empty()) {
        reportCommandError("No mesh given, use kxrImportVertexColorsCmd [flags] [list of meshes...]");
        return false;
    }
    (void)getArgFlagString(args, "-pcf", "-pointCloudFile", file);
    // Testing the string, not the result of the lookup, refuses an empty path as well as a missing
    // flag.
    if (file.empty()) {
        reportCommandError("No point cloud file given, use -pointCloudFile \"path\"");
        return false;
    }
    VertexColorImportOptions& o = options;
    (void)getArgFlagBool(args, "-ia", "-importAlpha", o.importAlpha);
    (void)getArgFlagString(args, "-rl", "-renderLayer", o.renderLayer);
    (void)getArgFlagString(args, "-bl", "-bakeLayer", o.bakeLayer);
    (void)getArgFlagString(args, "-rp", "-renderPass", o.renderPass);
    (void)getArgFlagString(args, "-cs", "-colorSet", o.colorSetTemplate);
    (void)getArgFlagBool(args, "-ocs", "-overwriteColorSet", o.overwriteColorSet);
    (void)getArgFlagBool(args, "-cl", "-clamp", o.clamp);
    // The limits are read only with clamping on; -rgbMin given without it leaves clampMin at its
    // default.
    if (o.clamp) {
        (void)getArgFlagColor(args, "-rmn", "-rgbMin", o.clampMin);
        (void)getArgFlagFloat(args, "-amx", "-alphaMin", o.clampMin.a);
        (void)getArgFlagColor(args, "-rmx", "-rgbMax", o.clampMax);
        (void)getArgFlagFloat(args, "-amn", "-alphaMax", o.clampMax.a);
    }
    (void)getArgFlagFloat(args, "-rs", "-rgbScale", o.rgbScale);
    (void)getArgFlagFloat(args, "-as", "-alphaScale", o.alphaScale);
    (void)readBlend(args, "-rb", "-rgbBlend", o.rgbBlend);
    (void)readBlend(args, "-ab", "-alphaBlend", o.alphaBlend);
    (void)readBlend(args, "-im", "-importMethod", o.method);
    (void)getArgFlagFloat(args, "-sr", "-searchRadius", o.searchRadius);
    (void)getArgFlagFloat(args, "-mne", "-maxNormalError", o.maxNormalError);
    return true;
}

VStatus kxrImportVertexColorsCmd::redoIt() { return readAndImport(); }

VStatus kxrImportVertexColorsCmd::readAndImport() {
    PointCloudFileHeader header;
    if (!readPointCloudHeader(file, header)) {
        reportCommandError("Failed to read point cloud file!");
        return VStatus::kFailure;
    }
    if (header.typeId != PointSampleTypeFloatArrayPoint) {
        reportCommandError("Unsupported point cloud type (only FloatArrayPointCloud is supported)!");
        return VStatus::kFailure;
    }
    // The length is the dataTypeCount of the first variable called "values"; a count of 4 makes
    // the cloud below with length 4. Without such a variable it stays 0 and is refused.
    int32_t length = 0;
    for (const PointCloudFileHeader::VariableDefinition& v : header.variables)
        if (pointCloudText(v.variableName) == "values") {
            length = v.dataTypeCount;
            break;
        }
    // A count the sample factory cannot hold is as unusable as none.
    if (length <= 0 || static_cast<uint64_t>(length) > ArraySampleFactory::kMaxArrayLength) {
        reportCommandError("Unable to read value size in point cloud)!");
        return VStatus::kFailure;
    }
    FloatArrayPointCloud cloud(static_cast<uint32_t>(length));
    if (!readPointCloudFile(file, cloud)) {
        reportCommandError("Failed to read point cloud file!");
        return VStatus::kFailure;
    }
    if (cloud.getSamples().empty()) {
        reportCommandError("Point cloud contains no data!");
        return VStatus::kFailure;
    }
    // Success means that the import ran to its end; what it did to single meshes is not reflected
    // in the status.
    importVertexColors(cloud, meshes, options, nullptr);
    return VStatus::kSuccess;
}

} // namespace kx
