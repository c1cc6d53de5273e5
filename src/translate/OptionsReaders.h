// The readers that copy the render options of the options node
// "NimbalRenderOptions" into the settings records a render or bake hands to
// the engine, and the choice of the current render layer's passes.
//
// Shared rules: every attribute is read with the member's current value as
// its default, so a missing attribute keeps the member (and logs one DEBUG
// line); enums are stored as the integers the node holds. A reader returns
// false only when the options node (or, for the camera reader, the camera)
// cannot be found, and then leaves its record untouched. Everything runs on
// the host's main thread before any render thread exists.
#pragma once

#include "config/AASettings.h"
#include "config/ADSSettings.h"
#include "config/EnvironmentSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "config/TextureCacheSettings.h"

#include <string>

namespace kx {

class RenderPassTable;

// Anti-aliasing: adaptive sampling, no edge tracing; a diagnose run uses a
// 1 by 1 filter whatever the node says.
bool readAAOptions(AASettingsBase& settings);
// The acceleration structure and instancing.
bool readADSOptions(ADSSettingsBase& settings);
// Ray depths, bias, ray limits (only while "rtQualityLimits" is on), the
// frame rate, the shutter collapsed onto `frame`, light links, the host's
// default light and the tangent-space switches.
bool readRenderOptions(RenderSettingsBase& settings, float frame);
// readRenderOptions at the host's current time.
bool readRenderOptionsAtCurrentTime(RenderSettingsBase& settings);
// The camera's name, and its alpha and depth channels from the camera shape
// (depth on as well for fast depth of field). False when no node has the
// name; `cameraName` is set all the same.
bool readRenderCameraOptions(std::string cameraName, FrameSettingsBase& settings);
// Message levels (applied at once), resolution, tiles, premultiplication,
// input gamma, output correction, dither, image format, the first renderable
// camera and the render threads.
bool readOutputOptions(FrameSettingsBase& settings);
// The on-disk texture cache; the directory is taken relative to the project
// when it starts with "//".
bool readTextureCacheOptions(TextureCacheSettingsBase& settings);
// Switches the message types of the log and sets or clears the debug file
// under the project directory.
void applyOutputVerbosity(const OutputVerbosityBase& verbosity);
// The project directory "kxrGetProjectDir" answers; empty when it fails.
std::string getProjectDir();

// Global illumination: every attribute named as its member, the GI frame at
// the host's current time, and the cache files placed under the project's
// "nimbal/" folders.
bool readGIOptions(GISettingsBase& settings);

// Ray-traced and GI environments, the sky light (a connected shader's name,
// else the colour) and the image-based light, whose image name is expanded
// through the host's workspace.
bool readEnvironmentOptions(EnvironmentSettingsBase& settings);
// The derived tests on the environment settings.
bool wantsImageBasedLight(const EnvironmentSettingsBase& settings);
bool hasNoneEnvironment(const EnvironmentSettingsBase& settings);
bool hasSkyLightEnvironment(const EnvironmentSettingsBase& settings);
bool wantsImageEnvironment(const EnvironmentSettingsBase& settings);

// Requests from `passes` one pass per switch that is on in the current render
// layer; a table left empty gets "beauty". False (with "beauty" requested)
// when the current render layer cannot be had.
bool readRenderLayerPasses(RenderPassTable& passes);

} // namespace kx
