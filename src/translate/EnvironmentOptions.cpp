// The environment and image-based-lighting reader and the tests derived
// from its settings.
#include "translate/OptionsReaders.h"

#include "translate/OptionReading.h"

#include "vexa/VexaHelpers.h"

#include "vexa/VGlobal.h"

#include <string>

namespace kx {

using options::read;
using options::readSame;

namespace {

// `text` as a VEL string literal.
std::string velStringLiteral(const std::string& text) {
    // Quotes and backslashes get a backslash in front, so that a quote in a file name does not end
    // the literal early and a backslash is not read as an escape.
    std::string literal = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') literal += '\\';
        literal += c;
    }
    return literal + '"';
}

} // namespace

// Returns false with `s` untouched when there is no options node. The image name is expanded at
// the end, after it has been read from the node.
bool readEnvironmentOptions(EnvironmentSettingsBase& s) {
    VFnDependencyNode node;
    if (!options::findOptions(node)) return false;

    readSame(node, s.rtEnvironment);
    readSame(node, s.rtEnvironmentIntensity);
    readSame(node, s.rtEnvironmentEye);
    readSame(node, s.rtEnvironmentRefl);
    readSame(node, s.rtEnvironmentRefr);

    readSame(node, s.giEnvironment);
    readSame(node, s.giEnvironmentIntensity);
    // These two attributes are spelled differently from their members, so their names are given
    // explicitly.
    read(node, "giEnvironmentPrimaryScale", s.giPrimaryScale);
    read(node, "giEnvironmentSecondaryScale", s.giSecondaryScale);

    // A shader connected to the sky-light colour names the sky; the colour
    // itself counts only without one.
    const VObject sky = getConnectedNode(node, "skyLightShader");
    // The same attribute serves both cases: its connection gives a shader name, its own value a
    // colour. The current colour is handed in as the fallback.
    if (!sky.isNull()) {
        s.skyLightShader.value = VFnDependencyNode(sky).name().str();
    } else {
        const Color& c = s.skyLightColor.value;
        const VColor colour = getColorPlugValue(node, "skyLightShader", VColor(c.r, c.g, c.b, c.a));
        s.skyLightColor.value = Color(colour.r, colour.g, colour.b, colour.a);
    }

    readSame(node, s.iblImageFile);
    readSame(node, s.iblSwapYZ);
    readSame(node, s.iblSpecularBoost);
    readSame(node, s.iblTurnDome);
    readSame(node, s.iblEmitLight);
    readSame(node, s.iblEmitDiffuse);
    readSame(node, s.iblEmitSpecular);
    readSame(node, s.iblSamples);
    readSame(node, s.iblIntensity);
    readSame(node, s.iblShadows);
    readSame(node, s.iblBandingVsNoise);
    readSame(node, s.iblEmitPhotons);
    readSame(node, s.iblGlobalPhotons);
    readSame(node, s.iblCausticsPhotons);
    readSame(node, s.iblPhotonEnergy);
    readSame(node, s.iblGIEnvBlur);

    // The workspace expands the name, an empty one too; no answer keeps it.
    VStringArray expanded;
    (void)VGlobal::executeCommand(VString("workspace -expandName " + velStringLiteral(s.iblImageFile.value)), expanded);
    // Only the first string of the answer is used. wantsImageBasedLight and wantsImageEnvironment
    // test this expanded name for being empty.
    if (expanded.length() > 0) s.iblImageFile.value = expanded[0].str();
    return true;
}

// Independent of which environment is chosen: an image can light the scene while rays see the sky
// or the background.
bool wantsImageBasedLight(const EnvironmentSettingsBase& s) {
    return !s.iblImageFile.value.empty() && s.iblEmitLight.value;
}

// Ignores the per-ray switches, so it may hold when no slot changes; assignKind checks the
// switches itself.
bool hasNoneEnvironment(const EnvironmentSettingsBase& s) {
    return s.rtEnvironment.get() == EnvironmentNone || s.giEnvironment.get() == EnvironmentNone;
}

bool hasSkyLightEnvironment(const EnvironmentSettingsBase& s) {
    return s.rtEnvironment.get() == EnvironmentSkyLight || s.giEnvironment.get() == EnvironmentSkyLight;
}

// The ray switches count only for the ray-trace side. With that side set to the image but all
// three switches off, the result is true only if GI uses the image too.
bool wantsImageEnvironment(const EnvironmentSettingsBase& s) {
    if (s.iblImageFile.value.empty()) return false;
    const bool rtUses = s.rtEnvironment.get() == EnvironmentIBL &&
                        (s.rtEnvironmentEye.value || s.rtEnvironmentRefl.value || s.rtEnvironmentRefr.value);
    return rtUses || s.giEnvironment.get() == EnvironmentIBL;
}

} // namespace kx
