// The anti-aliasing, acceleration, ray-tracing, camera, output and
// texture-cache readers.
#include "translate/OptionsReaders.h"

#include "translate/OptionReading.h"

#include "core/Log.h"
#include "vexa/VexaHelpers.h"

#include "vexa/VCamera.h"
#include "vexa/VGlobal.h"
#include "vexa/VRender.h"

#include <cmath>

namespace kx {

using options::read;
using options::readSame;

namespace {

// The largest signed 32-bit value: no limit on a ray count.
constexpr unsigned kNoRayLimit = 2147483647u;

// Tile edges are 2^n pixels; the options node offers n = 4 to 7.
constexpr int kMinTileShift = 4;
// Shift 4 is a tile edge of 16 pixels, shift 7 one of 128.
constexpr int kMaxTileShift = 7;
// An edge of 32 pixels, used both when the attribute is missing and when its value is out of
// range.
constexpr int kDefaultTileShift = 5;

// Image formats 0 to 9 are known.
constexpr int kImageFormatCount = 10;

// The name of the transform above the last component of a DAG path:
// "|group|cam|camShape" gives "cam"; a path of one component gives it.
std::string parentComponent(const std::string& fullPath) {
    const size_t last = fullPath.rfind('|');
    if (last == std::string::npos) return fullPath;
    // "|cam" gives "cam". Returning here also keeps last - 1 below from wrapping round at zero.
    if (last == 0) return fullPath.substr(1);
    const size_t before = fullPath.rfind('|', last - 1);
    const size_t start = before == std::string::npos ? 0 : before + 1;
    // For "|group|cam|camShape" the bars used are at 6 and 10, so three characters from 7 on are
    // taken: "cam". Without an earlier bar, "cam|camShape" starts at 0 and gives "cam" too.
    return fullPath.substr(start, last - start);
}

// The first camera "ls -cameras" lists that is renderable and can be found,
// as the name of its transform; false when none qualifies.
bool findRenderCamera(std::string& cameraName) {
    // A camera that fails any test is passed over and the next one tried; `cameraName` is written
    // only on success. If the listing command fails, the list stays empty and the result is false.
    VStringArray cameras;
    (void)VGlobal::executeCommand("ls -cameras", cameras);
    for (unsigned i = 0; i < cameras.length(); ++i) {
        const std::string name = cameras[i].str();
        // The name becomes part of the getAttr command below.
        if (!checkVelName(name)) continue;
        int renderable = 0;
        if (!VGlobal::executeCommand(VString("getAttr " + name + ".renderable;"), renderable) || renderable != 1)
            continue;
        const VObject node = findNodeByName(name);
        if (node.isNull()) continue;
        VStatus status;
        const VFnCamera camera(node, &status);
        if (!checkStatus(status, "Camera function set failed")) continue;
        cameraName = parentComponent(camera.fullPathName().str());
        return true;
    }
    return false;
}

} // namespace

// Sampling mode and edge tracing are fixed here and not read from the node. The other members keep
// their values where an attribute is missing.
bool readAAOptions(AASettingsBase& settings) {
    VFnDependencyNode node;
    if (!options::findOptions(node)) return false;
    (void)settings.samplingMode.set(SamplingAdaptive);
    read(node, "aaMinSampleRate", settings.minSampleRate);
    read(node, "aaMaxSampleRate", settings.maxSampleRate);
    read(node, "aaContrast", settings.contrast);
    settings.edgeTracing.value = false;
    read(node, "aaDiagnose", settings.diagnose);
    read(node, "aaHardEdges", settings.hardEdges);
    read(node, "aaClamp", settings.clamp);
    read(node, "aaMinValue", settings.minValue);
    read(node, "aaMaxValue", settings.maxValue);
    read(node, "aaFilter", settings.filter);
    Vec2<float>& size = settings.filterSize.value;
    size.x = getFloatPlugValue(node, "aaFilterSizeX", size.x);
    size.y = getFloatPlugValue(node, "aaFilterSizeY", size.y);
    // Comes after both the switch and the size are read: diagnosing forces a filter of 1 by 1
    // whatever the node says.
    if (settings.diagnose.value) size = Vec2<float>(1.0f, 1.0f);
    return true;
}

// Of the instancing modes, only AutoDetect and Never can come out of this. If the node lacks the
// switch, a current mode other than 0 counts as on.
bool readADSOptions(ADSSettingsBase& settings) {
    VFnDependencyNode node;
    if (!options::findOptions(node)) return false;
    read(node, "rtAlgorithm", settings.adsAlgorithm);
    readSame(node, settings.memLimitEnabled);
    readSame(node, settings.memLimit);
    readSame(node, settings.useSSE);
    // The node offers a switch: on is AutoDetect, off Never.
    const bool instancing = getBoolPlugValue(node, "useInstancing", settings.useInstancing.get() != 0);
    (void)settings.useInstancing.set(instancing ? InstancingAutoDetect : InstancingNever);
    read(node, "recursionDepth", settings.gridMaxDepth);
    read(node, "recursionThreshold", settings.gridThreshold);
    return true;
}

bool readRenderOptions(RenderSettingsBase& settings, float frame) {
    // A failure here is reported and reading goes on with what the structure holds; only a missing
    // options node ends the function.
    VCommonRenderSettingsData common;
    (void)checkStatus(VRenderUtil::getCommonRenderSettings(common), "getCommonRenderSettings failed");
    VFnDependencyNode node;
    if (!options::findOptions(node)) return false;
    settings.frame.value = frame;
    read(node, "rtMaxRayDepth", settings.maxRayDepth);
    read(node, "rtReflections", settings.reflectionDepth);
    read(node, "rtRefractions", settings.refractionDepth);
    read(node, "rtShadows", settings.shadowDepth);
    read(node, "rtGITransparency", settings.giTransparencyDepth);
    read(node, "rtBias", settings.bias);
    // Set before the switch is looked at, so there is no limit when it is off, nor when it is on
    // but an attribute is missing. The minimum further down is read whatever the switch says.
    settings.maxShadowRays.value = kNoRayLimit;
    settings.maxGlossyRays.value = kNoRayLimit;
    if (getBoolPlugValue(node, "rtQualityLimits", false)) {
        read(node, "rtMaxShadowRays", settings.maxShadowRays);
        read(node, "rtMaxGlossyRays", settings.maxGlossyRays);
    }
    read(node, "rtMinShadowRays", settings.minShadowRays);
    settings.fps.value = getFramesPerSecond();
    // Opening and closing at the same frame gives a shutter interval of zero length.
    settings.shutterOpen.value = frame;
    settings.shutterClose.value = frame;
    readSame(node, settings.ignoreLightLinks);
    settings.defaultLight.value = common.enableDefaultLight;
    readSame(node, settings.tsOddUVFlipping);
    readSame(node, settings.tsVertexOrthogonalization);
    readSame(node, settings.tsVertexNormalization);
    readSame(node, settings.tsIntersectionOrthogonalization);
    readSame(node, settings.tsIntersectionNormalization);
    readSame(node, settings.vertexMergeThreshold);
    return true;
}

// The frame is the host's current time, so the caller has to set that time first.
bool readRenderOptionsAtCurrentTime(RenderSettingsBase& settings) {
    return readRenderOptions(settings, static_cast<float>(VAnimControl::currentTime().value()));
}

// The name is stored before the lookup, so it stays set even when the function returns false; the
// two channel switches change only once the camera has been opened.
bool readRenderCameraOptions(std::string cameraName, FrameSettingsBase& settings) {
    settings.cameraName.value = cameraName;
    const VObject node = findNodeByName(cameraName);
    if (node.isNull()) return false;
    // findRenderCamera gives the name of a transform, while the attributes below are read from the
    // camera shape, so the path is extended down to it.
    VDagPath path;
    if (!checkStatus(VDagPath::getAPathTo(node, path), "getAPathTo failed") ||
        !checkStatus(path.extendToShape(), "extendToShape failed"))
        return false;
    VStatus status;
    const VFnCamera camera(path, &status);
    if (!checkStatus(status, "Camera function set failed")) return false;
    settings.alphaChannel.value = getBoolPlugValue(camera, "mask", true);
    settings.depthChannel.value = getBoolPlugValue(camera, "depth", false);
    // Fast depth of field works on the depth channel.
    if (camera.isDepthOfField() && getBoolPlugValue(camera, "kxrFastDof", false)) settings.depthChannel.value = true;
    return true;
}

// Values out of range are replaced with a message and do not make the function fail; only a
// missing options node does. In that case the settings are left as they were.
bool readOutputOptions(FrameSettingsBase& settings) {
    VCommonRenderSettingsData common;
    (void)checkStatus(VRenderUtil::getCommonRenderSettings(common), "getCommonRenderSettings failed");
    VFnDependencyNode node;
    if (!options::findOptions(node)) return false;

    OutputVerbosityBase& verbosity = settings.outputVerbosity;
    readSame(node, verbosity.debugPrint);
    readSame(node, verbosity.verbosePrint);
    readSame(node, verbosity.progressPrint);
    readSame(node, verbosity.warningPrint);
    readSame(node, verbosity.infoPrint);
    readSame(node, verbosity.benchmarkPrint);
    readSame(node, verbosity.errorPrint);
    readSame(node, verbosity.debugFile);
    // Everything printed from here on obeys the new levels.
    applyOutputVerbosity(verbosity);

    const Vec2<int> size(static_cast<int>(common.width), static_cast<int>(common.height));
    settings.resolution.value = size;
    // The region's upper corner is set to the full image size; its other corner is not touched
    // here.
    settings.regionTopRight.value = size;

    int tileShift = getIntPlugValue(node, "tileSize", kDefaultTileShift);
    if (tileShift < kMinTileShift || tileShift > kMaxTileShift) {
        printMessage(WARNING, kChannelGeneral, "Tile size %d is not one of 4 to 7, using %d", tileShift,
                     kDefaultTileShift);
        tileShift = kDefaultTileShift;
    }
    // Shift 5 gives tiles of 32 by 32 pixels.
    settings.tileSize.value = Vec2<int>(1 << tileShift, 1 << tileShift);
    readSame(node, settings.tileScheme);
    read(node, "preMultiply", settings.premultiply);
    read(node, "preMultiplyThreshold", settings.premultiplyThreshold);

    // The setting holds the reciprocal of the node's value: a gammaInput of 2.2 is stored as about
    // 0.4545. It stays 1 with the switch off, and also for zero, negative or non-finite input,
    // which has no usable reciprocal.
    settings.inputGamma.value = 1.0f;
    if (getBoolPlugValue(node, "inputGammaCorrection", false)) {
        const float gamma = getFloatPlugValue(node, "gammaInput", 1.0f);
        if (gamma > 0.0f && std::isfinite(gamma))
            settings.inputGamma.value = 1.0f / gamma;
        else
            printMessage(WARNING, kChannelGeneral, "Input gamma %g is not a positive number, using 1", gamma);
    }

    ColorCorrectionSettingsBase& correction = settings.outputCorrection;
    const int correctionKind = getIntPlugValue(node, "outputCorrection", ColorCorrectionNone);
    (void)correction.colorCorrection.set(correctionKind);
    // The node's gamma counts only when the correction kind is gamma; other kinds store 1,
    // whatever gammaOutput holds.
    correction.gamma.value =
        correctionKind == ColorCorrectionGamma ? getFloatPlugValue(node, "gammaOutput", 1.0f) : 1.0f;

    readSame(node, settings.dither);
    readSame(node, settings.imageFormat);
    const int format = settings.imageFormat.get();
    if (format < 0 || format >= kImageFormatCount) {
        printMessage(ERROR, kChannelGeometry, "Image format unknown. Please reselect image format");
        (void)settings.imageFormat.set(ImageFormatTGA);
    }

    std::string camera;
    // Without a renderable camera the name and the alpha and depth channels keep their earlier
    // values. A camera that is found but cannot be opened is not treated as an error.
    if (findRenderCamera(camera)) (void)readRenderCameraOptions(camera, settings);

    settings.motionChannel.value = false;

    // Must be read first, since it decides below whether the processor count or the node's number
    // is used.
    readSame(node, settings.autoThreads);
    int threads = settings.autoThreads.value ? getProcessorCount()
                                             : getIntPlugValue(node, "renderThreads",
                                                               static_cast<int>(settings.renderThreads.value));
    // Checked while still signed: -1 cast to unsigned would become 4294967295 threads.
    if (threads < 1) {
        printMessage(WARNING, kChannelGeneral, "%d render threads asked for, using 1", threads);
        threads = 1;
    }
    settings.renderThreads.value = static_cast<unsigned>(threads);
    return true;
}

bool readTextureCacheOptions(TextureCacheSettingsBase& settings) {
    VFnDependencyNode node;
    if (!options::findOptions(node)) return false;
    read(node, "enableTextureCache", settings.enable);
    read(node, "readOnlyCache", settings.readOnly);
    read(node, "textureTileSize", settings.tileSize);
    read(node, "textureCacheSize", settings.cacheSize);
    read(node, "minimumTextureSize", settings.minSize);
    read(node, "textureCompressionType", settings.compressionType);
    // Unlike the members above, the path does not fall back on its current value, and the text
    // read goes through resolveProjectPath before it is stored.
    settings.path.value = resolveProjectPath(getStringPlugValue(node, "textureCacheDirectory", "").str(), true);
    return true;
}

void applyOutputVerbosity(const OutputVerbosityBase& verbosity) {
    // The project directory is asked for only when debug output goes to a file, so otherwise no
    // host command is run.
    verbosity.apply(verbosity.debugFile.value ? getProjectDir() : std::string());
}

// Runs the plug-in's own command on each call; nothing is cached and a failure is not reported.
std::string getProjectDir() {
    VString dir;
    (void)VGlobal::executeCommand("kxrGetProjectDir", dir);
    return dir.str();
}

} // namespace kx
