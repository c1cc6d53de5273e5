/*
 * Turns the flags of the bake commands into settings and shading passes. A table of BakeFlag
 * entries yields the command's syntax and also serves BakeFlagReader, which finds flags by long
 * name and hands their values to the read functions. Targets come from the raw argument list
 * instead, since their order there ties sources and envelopes to a target; the path functions then
 * rewrite the names in the filled settings. A missing pass parameter costs a warning and a
 * default, while a pass that cannot be made, or a target found to have no UVs, gives false, which
 * tells the caller not to bake.
 */
#include "plugin/bake/BakeFlags.h"

#include "config/BakeComponentSettings.h"
#include "config/BakePassSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "config/SurfaceTransferSettings.h"
#include "config/TextureBakeSettings.h"
#include "config/VertexBakeSettings.h"
#include "core/Log.h"
#include "plugin/ArgFlags.h"
#include "plugin/OutputNames.h"
#include "shading/GatherPasses.h"
#include "shading/LuaBakePass.h"
#include "shading/RenderPassTable.h"
#include "shading/RnmPass.h"
#include "translate/OptionsReaders.h"
#include "translate/TemporaryNode.h"

#include "vexa/VexaHelpers.h"

#include <vexa/VDag.h>
#include <vexa/VGeometry.h>
#include <vexa/VMesh.h>
#include <vexa/VNodes.h>
#include <vexa/VSelection.h>

#include <cstring>
#include <memory>
#include <string_view>

namespace kx {

namespace {

using A = VSyntax::ArgType;

// Slots left out stay kNoArg, so {d, d, d} declares a flag with three values and {s} one with a
// single value.
struct FlagTypes {
    A a1 = VSyntax::kNoArg, a2 = VSyntax::kNoArg, a3 = VSyntax::kNoArg, a4 = VSyntax::kNoArg;
};

bool among(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}

// The value types of a flag by its long name; anything not listed is a
// bool (the switches and the bool settings).
FlagTypes typesOf(std::string_view name) {
    constexpr A s = VSyntax::kString, u = VSyntax::kUnsigned, d = VSyntax::kDouble;
    if (among(name, {"-source", "-target", "-envelope", "-camera", "-layer", "-bakeLayer", "-directory", "-fileName",
                     "-uvSet", "-tangentUvSet", "-luaFile", "-customShader", "-colorSet"}))
        return {s};
    // -vertexBias is a fraction of a polygon: a value below 1 must get
    // through the host's parsing, so it is a double.
    if (among(name, {"-frontRange", "-backRange", "-frontBias", "-backBias", "-transparencyThreshold", "-frame",
                     "-uMin", "-uMax", "-vMin", "-vMax", "-displacementScale", "-displacementOffset",
                     "-dirOccExponent", "-sphConeAngle", "-vertexBias", "-alphaMin", "-alphaMax", "-rgbScale",
                     "-alphaScale", "-filterSize", "-filterShape", "-filterNormalDev"}))
        return {d};
    if (among(name, {"-backgroundColor", "-dirOccVector1", "-dirOccVector2", "-dirOccVector3", "-dirOccVector4",
                     "-rgbMin", "-rgbMax"}))
        return {d, d, d};
    if (name == "-region") return {u, u, u, u};
    if (among(name, {"-selectionMode", "-transferSpace", "-mismatchMode", "-envelopeMode", "-normalDirection",
                     "-width", "-height", "-fileFormat", "-edgeDilation", "-merge", "-windingOrder",
                     "-useRenderView", "-uvRange", "-normalsCoordSys", "-normalsFlipChannel", "-rnmSampleType",
                     "-rnmAdjustIntensity", "-rnmSamples", "-dirOccSamples", "-ptmSampleType", "-ptmOutput",
                     "-ptmSamples", "-sphSampleType", "-sphSpaceType", "-sphOutput", "-sphBands", "-sphSamples",
                     "-samplingMode", "-minSamples", "-maxSamples", "-useBlending", "-rgbBlend", "-alphaBlend"}))
        return {u};
    // A new flag that carries anything but a bool has to be added to a list above, or it is
    // declared with the wrong value type.
    return {VSyntax::kBoolean};
}

// A pass parameter, or its default with the warning when it is missing.
template <class T>
T parameter(bool found, const T& value, const T& fallback, const char* warning) {
    // `value` has to stay a reference. Callers read into a variable and pass that same variable in
    // one call, and the order in which arguments are evaluated is not fixed; a copy could be taken
    // before the read has filled it.
    if (found) return value;
    reportBakeWarning(warning);
    return fallback;
}

// Sample types 0 to 3 of the PTM and SH flags as the passes' codes.
int32_t gatherSampleCode(int32_t value) {
    // Type 1 becomes 2, type 2 becomes 3 and type 3 becomes 4, so code 1 is not produced. Values
    // outside the range, such as -1 or 7, fall back to code 0.
    constexpr int32_t codes[] = {0, 2, 3, 4};
    return value >= 0 && value <= 3 ? codes[value] : 0;
}

// The values set first are the pass's fixed choices; of these, the flags below can change only the
// intensity switch and the components.
void readRnmPass(const BakeFlagReader& in, const BakePassParts& parts) {
    RNMSettings rnm;
    rnm.adjustIntensity.set(false);
    rnm.includeNormalComponent.set(false);
    rnm.components.set(RNMComponentsDirectLight);
    rnm.allowNegative.set(AllowNegativeDisallowCullHorizon);
    rnm.basis.set(RNMBasisHL2);
    in.into(in.at("-rnmSamples"), rnm.samples);
    in.intoTruth(in.at("-rnmAdjustIntensity"), rnm.adjustIntensity);
    int32_t type = 0;
    type = parameter(in.readUnsigned(in.at("-rnmSampleType"), type), type, 0, "No sample type given for RNM pass");
    // Type 1, like any value other than 0 and 2, keeps the direct light set at the top. A missing
    // type counts as 0 and so bakes direct and indirect light, after the warning.
    if (type == 0) rnm.components.set(RNMComponentsDirectAndIndirectLight);
    else if (type == 2) rnm.components.set(RNMComponentsIndirectLight);
    parts.passes.replacePass("tpRnm", std::make_unique<RnmPass>(rnm, parts.gi, parts.extraData));
}

bool readLuaPass(const BakeFlagReader& in, const BakePassParts& parts) {
    std::string script;
    // Without a script the bake goes on and merely lacks this pass, so the result is true; false
    // is kept for a script that was named but gives a disabled pass.
    if (!in.read(in.at("-luaFile"), script)) {
        reportBakeWarning("No Lua bake script file given");
        return true;
    }
    auto pass = std::make_unique<LuaPass>(script, true, parts.extraData, parts.gi, parts.run);
    // A script that did not load or set up (its ERROR says why) would bake
    // nothing but the pass's fallback colour.
    if (pass->isDisabled()) return false;
    parts.passes.replacePass("tpLua", std::move(pass));
    return true;
}

void readDirOccPass(const BakeFlagReader& in, const BakePassParts& parts) {
    int32_t samples = 100;
    float exponent = 1.0f;
    // Each missing parameter gets its own warning and default, so this pass is made in any case
    // and the function has no failure to return.
    samples = parameter(in.readUnsigned(in.at("-dirOccSamples"), samples), samples, 100,
                        "Number of samples not given for directional occlusion pass");
    exponent = parameter(in.read(in.at("-dirOccExponent"), exponent), exponent, 1.0f,
                         "Exponent not given for directional occlusion pass");
    // A missing basis vector is zero: that direction gathers nothing.
    Vec3<float> vectors[4];
    const char* const names[4] = {"-dirOccVector1", "-dirOccVector2", "-dirOccVector3", "-dirOccVector4"};
    for (int k = 0; k < 4; ++k) {
        Vec3<float> v(0.0f, 0.0f, 0.0f);
        // Counted from 1 to match the flags: k = 0 reads -dirOccVector1 and warns about basis
        // vector 1.
        const std::string warning = "Basis vector " + std::to_string(k + 1) + " not given for directional occlusion pass";
        vectors[k] = parameter(in.read(in.at(names[k]), v), v, Vec3<float>(0.0f, 0.0f, 0.0f), warning.c_str());
    }
    parts.passes.replacePass("tpDirOcc", std::make_unique<DirOccPass>(samples, exponent, vectors[0], vectors[1],
                                                                     vectors[2], vectors[3], true, parts.extraData));
}

bool readPtmPass(const BakeFlagReader& in, const BakePassParts& parts) {
    int32_t type = 0, output = 0, samples = 100;
    type = parameter(in.readUnsigned(in.at("-ptmSampleType"), type), type, 0, "No sample type given for PTM pass");
    output = parameter(in.readUnsigned(in.at("-ptmOutput"), output), output, 0, "No output given for PTM pass");
    samples = parameter(in.readUnsigned(in.at("-ptmSamples"), samples), samples, 100,
                        "Number of samples not given for PTM pass");
    // Only output 1 switches the option on; 0, and any other number, leaves it off.
    std::unique_ptr<PtmPass> pass =
        PtmPass::create(gatherSampleCode(type), output == 1, samples, true, parts.extraData, parts.run);
    // A null pass must not reach the pass list; false lets readBakePassFlag report it.
    if (!pass) return false;
    parts.passes.replacePass("tpPtm", std::move(pass));
    return true;
}

bool readShPass(const BakeFlagReader& in, const BakePassParts& parts) {
    int32_t type = 0, space = 0, output = 0, samples = 100, bands = 3;
    bool signless = true;
    float coneAngle = 180.0f;
    type = parameter(in.readUnsigned(in.at("-sphSampleType"), type), type, 0,
                     "No sample type given for Spherical Harmonics pass");
    // Read in a statement of its own, because the mapping on the next line needs `space` filled
    // in. The other parameters need no mapping here and are read inside the call.
    const bool spaceFound = in.readUnsigned(in.at("-sphSpaceType"), space);
    // The flag counts the other way round from the pass: 0 becomes 2, 1 stays 1 and 2 becomes 0.
    // Anything else becomes 2, which is also the default for a missing flag.
    int32_t spaceCode = space == 0 ? 2 : space == 1 ? 1 : space == 2 ? 0 : 2;
    spaceCode = parameter(spaceFound, spaceCode, 2, "No space type given for Spherical Harmonics pass");
    output = parameter(in.readUnsigned(in.at("-sphOutput"), output), output, 0,
                       "No output given for Spherical Harmonics pass");
    samples = parameter(in.readUnsigned(in.at("-sphSamples"), samples), samples, 100,
                        "Number of samples not given for Spherical Harmonics pass");
    bands = parameter(in.readUnsigned(in.at("-sphBands"), bands), bands, 3,
                      "Number of bands not given for Spherical Harmonics pass");
    signless = parameter(in.read(in.at("-sphSignLess"), signless), signless, true,
                         "Signless flag not given for Spherical Harmonics pass");
    coneAngle = parameter(in.read(in.at("-sphConeAngle"), coneAngle), coneAngle, 180.0f,
                          "Cone angle not given for Spherical Harmonics pass");
    // A band count the pass refuses (below 1) is reported by the pass.
    const uint32_t bandCount = bands < 0 ? 0u : static_cast<uint32_t>(bands);
    // A band count of -1 arrives here as 0; cast directly it would have become 4294967295 bands.
    std::unique_ptr<ShPass> pass = ShPass::create(gatherSampleCode(type), spaceCode, samples, bandCount, coneAngle,
                                                  signless, output == 1, true, parts.extraData, parts.run);
    if (!pass) return false;
    parts.passes.replacePass("tpSh", std::move(pass));
    return true;
}

} // namespace

// The same table should go to BakeFlagReader later: types are chosen by long name here, and the
// reader looks the values up by the names declared here.
VSyntax bakeSyntax(std::span<const BakeFlag> flags) {
    VSyntax syntax;
    for (const BakeFlag& flag : flags) {
        const FlagTypes t = typesOf(flag.longName);
        (void)syntax.addFlag(flag.shortName, flag.longName, t.a1, t.a2, t.a3, t.a4);
    }
    // These three may occur several times in one command. readBakeTargets depends on that, as one
    // bake can have many targets, each with many sources and envelopes.
    for (const char* name : {"-s", "-t", "-e"}) (void)syntax.makeFlagMultiUse(name);
    syntax.enableQuery(false);
    syntax.enableEdit(false);
    return syntax;
}

// Gives the flag's place in the caller's table. The lookups below check that place against the
// table's size, so a read function can ask for a flag that one command declares and another does
// not.
size_t BakeFlagReader::at(const char* longName) const {
    for (size_t i = 0; i < flags.size(); ++i)
        if (std::strcmp(flags[i].longName, longName) == 0) return i;
    return kUndeclared;
}

// Two flags of a table may share a short name. The first keeps it; a later one is looked up by its
// long name in both places, so that it does not pick up the value of the first. If entries 0 and 3
// both have "-a", entry 0 gives "-a" and entry 3 its long name. `f` must be a valid index, which
// the callers test.
const char* BakeFlagReader::shortOf(size_t f) const {
    const BakeFlag& own = flags[f];
    for (size_t i = 0; i < f; ++i)
        if (std::strcmp(flags[i].shortName, own.shortName) == 0) return own.longName;
    return own.shortName;
}

// The range test has to come first, since shortOf indexes the table without a check of its own.
// The same holds for the read overloads below.
bool BakeFlagReader::has(size_t f) const { return f < flags.size() && hasArgFlag(args, shortOf(f), longOf(f)); }
bool BakeFlagReader::read(size_t f, bool& v) const {
    return f < flags.size() && getArgFlagBool(args, shortOf(f), longOf(f), v);
}
bool BakeFlagReader::read(size_t f, int32_t& v) const {
    return f < flags.size() && getArgFlagInt(args, shortOf(f), longOf(f), v);
}
bool BakeFlagReader::read(size_t f, float& v) const {
    return f < flags.size() && getArgFlagFloat(args, shortOf(f), longOf(f), v);
}
bool BakeFlagReader::read(size_t f, std::string& v) const {
    return f < flags.size() && getArgFlagString(args, shortOf(f), longOf(f), v);
}
bool BakeFlagReader::read(size_t f, Vec3<float>& v) const {
    return f < flags.size() && getArgFlagVec3(args, shortOf(f), longOf(f), v);
}
bool BakeFlagReader::read(size_t f, Color& v) const {
    return f < flags.size() && getArgFlagColor(args, shortOf(f), longOf(f), v);
}
// For flags declared as kUnsigned in typesOf; the signed overload above goes through a different
// argument reader. The target stays an int32_t, so callers still check for values below zero where
// it matters.
bool BakeFlagReader::readUnsigned(size_t f, int32_t& v) const {
    return f < flags.size() && getArgFlagUnsigned(args, shortOf(f), longOf(f), v);
}

// Position decides what belongs together: sources and envelopes go to the target before them. "-t
// A -s B -s C -e D -t E" gives A with sources B and C and envelope D, then E with neither. The
// order within a group is fixed as well; a source that follows an envelope belongs to no target
// and is passed over.
void readBakeTargets(const BakeFlagReader& in, SurfaceTransferSettingsBase& settings, bool oneTexture,
                     const std::string& textureName) {
    const VArgList& args = in.args;
    const unsigned count = args.length();
    const auto is = [&](unsigned i, const char* shortName, const char* longName) {
        // The loops below ask about the position behind the last pair, which may lie past the end
        // of the list.
        if (i >= count) return false;
        const std::string text = args.asString(i).str();
        return text == shortName || text == longName;
    };
    SurfaceTransferTexture merged;
    // A target needs a name behind it, so the last argument cannot start a group. Adding 1 to i,
    // rather than taking 1 from count, keeps an empty list from wrapping round.
    for (unsigned i = 0; i + 1 < count; ++i) {
        if (!is(i, "-t", "-target")) continue;
        SurfaceTransferTarget target;
        target.target.set(args.asString(i + 1).str());
        // `at` is the next unread argument; it moves in steps of two, over a flag and its name.
        unsigned at = i + 2;
        // Sources right after the target, then envelopes right after them.
        for (; is(at, "-s", "-source") && at + 1 < count; at += 2) {
            KXCType<std::string> name("element", args.asString(at + 1).str());
            target.sourceSurfaces.addClone(name);
        }
        for (; is(at, "-e", "-envelope") && at + 1 < count; at += 2) {
            KXCType<std::string> name("element", args.asString(at + 1).str());
            target.envelopeSurfaces.addClone(name);
        }
        // One target with an envelope turns envelopes on for the whole bake; nothing here turns
        // them off again.
        if (target.envelopeSurfaces.size() > 0) settings.usingEnvelopes.set(true);
        // With oneTexture the targets share a single texture that is added after the loop;
        // otherwise each gets a texture of its own, named after it.
        if (oneTexture) {
            merged.targetSurfaces.addClone(target);
        } else {
            SurfaceTransferTexture texture;
            texture.textureName.set(target.target.get());
            texture.targetSurfaces.addClone(target);
            settings.targets.addClone(texture);
        }
        // The loop's own increment then lands on the first argument that is not part of this
        // group.
        i = at - 1;
    }
    // Without a single target no empty texture is added, so the settings' list stays as it was.
    if (oneTexture && merged.targetSurfaces.size() > 0) {
        merged.textureName.set(textureName);
        settings.targets.addClone(merged);
    }
}

namespace {

// Runs `change` over the target, source and envelope names, in place. Texture names are left
// alone, so a texture named after its target keeps the name as it was given on the command line.
void forEachTargetName(SurfaceTransferSettingsBase& settings, void (*change)(std::string&)) {
    for (int32_t t = 0; t < settings.targets.size(); ++t) {
        SurfaceTransferTextureBase& texture = settings.targets.typedAt(t);
        for (int32_t s = 0; s < texture.targetSurfaces.size(); ++s) {
            SurfaceTransferTargetBase& target = texture.targetSurfaces.typedAt(s);
            std::string name = target.target.get();
            change(name);
            target.target.set(name);
            // The cast is unchecked: both lists must hold nothing but KXCType<std::string>
            // entries, the type readBakeTargets adds.
            for (KXCTypedVector<std::string>* list : {&target.sourceSurfaces, &target.envelopeSurfaces})
                for (int32_t i = 0; i < list->size(); ++i)
                    change(static_cast<KXCType<std::string>*>(list->at(i))->value);
        }
    }
}

// A name that does not resolve to a DAG path, or whose path cannot be extended to a shape, stays
// as it is; no message is given.
void toShapePath(std::string& name) {
    VSelectionList list;
    VDagPath path;
    if (list.add(VString(name)) != VStatus::kSuccess || list.getDagPath(0, path) != VStatus::kSuccess) return;
    if (path.extendToShape() == VStatus::kSuccess) name = path.fullPathName().str();
}

} // namespace

// Both work on the names already stored, so they have to run after readBakeTargets.
void fullPathBakeTargets(SurfaceTransferSettingsBase& settings) { forEachTargetName(settings, toFullPathName); }
void shapePathBakeTargets(SurfaceTransferSettingsBase& settings) { forEachTargetName(settings, toShapePath); }

void readTransferFlags(const BakeFlagReader& in, SurfaceTransferSettingsBase& st, FrameSettingsBase& frame) {
    in.into(in.at("-frontRange"), st.frontRange);
    in.into(in.at("-backRange"), st.backRange);
    in.into(in.at("-frontBias"), st.frontBias);
    in.into(in.at("-backBias"), st.backBias);
    in.intoEnum(in.at("-selectionMode"), st.selectionMode);
    in.intoEnum(in.at("-transferSpace"), st.transferSpace);
    in.intoEnum(in.at("-mismatchMode"), st.mismatchMode);
    in.intoEnum(in.at("-envelopeMode"), st.envelopeMode);
    in.into(in.at("-ignoreInconsistentNormals"), st.ignoreInconsistentNormals);
    in.into(in.at("-considerTransparency"), st.considerTransparency);
    in.into(in.at("-transparencyThreshold"), st.transparencyThreshold);

    // The camera reader runs in any case; without a name there is nothing
    // to look up, and the name is left empty.
    std::string camera;
    (void)in.read(in.at("-camera"), camera);
    // Set even when the flag is absent, so a camera name already in `frame` does not survive this
    // call. The result of reading a named camera is dropped here, and the caller does not learn of
    // a failure.
    if (camera.empty())
        frame.cameraName.set("");
    else
        (void)readRenderCameraOptions(camera, frame);
}

template <class BakeSettings>
void readBakeSideFlags(const BakeFlagReader& in, BakeSettings& bake, RenderSettingsBase& render,
                       std::string& bakeLayer) {
    in.intoEnum(in.at("-normalDirection"), bake.normalDirection);
    in.into(in.at("-shadows"), bake.shadows);
    in.into(in.at("-orthoRefl"), bake.orthoRefl);
    in.into(in.at("-viewDependent"), bake.viewDependent);
    in.into(in.at("-alpha"), bake.alpha);
    in.into(in.at("-frame"), render.frame);
    in.into(in.at("-layer"), render.renderLayer);
    (void)in.read(in.at("-bakeLayer"), bakeLayer);
    // Starts from the current colour, but a given flag replaces it and forces alpha to 0, as the
    // flag carries only red, green and blue. Without the flag the setting keeps its colour and its
    // alpha.
    Color background = bake.bgColor.get();
    if (in.read(in.at("-backgroundColor"), background)) {
        background.a = 0.0f;
        bake.bgColor.set(background);
    }
}
// The template's body is in this source file, so other files can link only against the versions
// listed here; a further settings type needs a line of its own.
template void readBakeSideFlags(const BakeFlagReader&, TextureBakeSettingsBase&, RenderSettingsBase&, std::string&);
template void readBakeSideFlags(const BakeFlagReader&, VertexBakeSettingsBase&, RenderSettingsBase&, std::string&);

// readBakeSideFlags just stores the shadow switch in the bake settings; this carries it over to
// the renderer. True leaves the shadow depth as it is and does not restore one set to 0 before.
void applyBakeShadows(bool shadows, RenderSettingsBase& render) {
    if (!shadows) render.shadowDepth.set(0u);
}

// Handles one pass flag per call, so the caller decides in which order passes are made. True
// covers both a pass that was made and a flag that was not given; false means the error is already
// reported.
bool readBakePassFlag(const BakeFlagReader& in, BakePassFlag pass, const BakePassParts& parts) {
    const char* flag = nullptr;
    // Starts as true so that an absent flag counts as success.
    bool made = true;
    switch (pass) {
    case BakePassFlag::Rnm:
        // This pass and the directional occlusion one cannot fail, so they return at once. That
        // keeps `flag` from being null where the error text is built from it.
        if (in.has(in.at("-rnm"))) readRnmPass(in, parts);
        return true;
    case BakePassFlag::Lua:
        flag = "-lua";
        if (in.has(in.at(flag))) made = readLuaPass(in, parts);
        break;
    case BakePassFlag::DirOcc:
        if (in.has(in.at("-dirOcc"))) readDirOccPass(in, parts);
        return true;
    case BakePassFlag::Ptm:
        flag = "-ptm";
        if (in.has(in.at(flag))) made = readPtmPass(in, parts);
        break;
    case BakePassFlag::Sph:
        flag = "-sph";
        if (in.has(in.at(flag))) made = readShPass(in, parts);
        break;
    }
    if (made) return true;
    const std::string text = std::string("The pass of flag ") + flag + " could not be made: nothing is baked";
    printMessage(ERROR, kChannelGeneral, "%s", text.c_str());
    VPxCommand::displayError(VString(text));
    return false;
}

void readComponentFlags(const BakeFlagReader& in, RenderComponentsBase& c) {
    // The table holds pointers to the members of `c`, so the loop switches on the caller's
    // components themselves. It does not switch one off: what was on before stays on.
    const std::pair<const char*, KXCType<bool>*> switches[] = {
        {"-fullShading", &c.fullShading}, {"-illumination", &c.illumination},
        {"-indirectIllumination", &c.indirectIllumination}, {"-albedo", &c.albedo}, {"-diffuse", &c.diffuse},
        {"-specular", &c.specular}, {"-ambient", &c.ambient}, {"-incandescence", &c.incandescence},
        {"-sss", &c.sss}, {"-reflections", &c.reflections}, {"-refractions", &c.refractions},
    };
    // On by presence, whatever value follows.
    for (const auto& [flag, member] : switches)
        if (in.has(in.at(flag))) member->set(true);
    std::string shader;
    // Both flags are needed: -custom alone has no shader to add, and -customShader alone is
    // ignored.
    if (in.has(in.at("-custom")) && in.read(in.at("-customShader"), shader)) {
        KXCType<std::string> entry("element", shader);
        c.customPasses.addClone(entry);
    }
}

// Goes to the renderer's log and to the host's own display. The text is passed through "%s"
// because it may hold names from the scene, and a percent sign in one must not be read as a
// format.
void reportBakeWarning(const std::string& text) {
    printMessage(WARNING, kChannelGeneral, "%s", text.c_str());
    VPxCommand::displayWarning(VString(text));
}

namespace {

// The result is false in every case, so a check can report its reason and leave in one return
// statement.
bool refuseBake(const std::string& text) {
    printMessage(ERROR, kChannelGeneral, "%s", text.c_str());
    VPxCommand::displayError(VString(text));
    return false;
}

// Whether the subdivision surface at `path` tessellates to a mesh with UVs
// in its default set; a surface that cannot be tessellated is left to the
// translation, which reports it.
bool subdivisionHasUVs(const VDagPath& path) {
    VStatus status;
    VFnSubd subd(path, &status);
    // True here means no reason to refuse, not that UVs were found.
    if (!status) return true;
    // Under the surface's own transform, as the translation tessellates it.
    const TemporaryNode tessellation(subd.tesselate(true, 0, 1, subd.parent(0), &status));
    if (!status || tessellation.get().isNull()) return true;
    // Declared after the tessellation it reads, so it is destroyed before it.
    const VFnMesh mesh(tessellation.get(), &status);
    return !status || mesh.numUVs() > 0;
}

} // namespace

void warnUnlessBakeLayerNode(const std::string& name) {
    if (name.empty()) return;
    // Only the node of exactly this name: a missing one is no error here.
    VSelectionList list;
    VObject node;
    // If the lookup fails, `node` stays null and the test below gives the warning.
    if (list.add(VString(name)) == VStatus::kSuccess) (void)list.getDependNode(0, node);
    VStatus status;
    const VFnDependencyNode layer(node, &status);
    // A node of the right name but another type gets the same warning. It stays a warning since
    // the name is only text for the file name.
    if (node.isNull() || !status || layer.typeName().str() != "kxrBakeLayer")
        reportBakeWarning("No kxrBakeLayer node is named " + name + ": the name is used as given for $b");
}

// Stops at the first target without UVs, so one message is shown even if several lack them. Names
// that do not resolve, and surfaces that are neither meshes nor subdivision surfaces, are skipped;
// true therefore says only that no reason to refuse was found.
bool checkBakeTargetUVs(const SurfaceTransferSettingsBase& settings, const std::string& uvSet) {
    for (int32_t t = 0; t < settings.targets.size(); ++t) {
        const SurfaceTransferTextureBase& texture = settings.targets.typedAt(t);
        for (int32_t s = 0; s < texture.targetSurfaces.size(); ++s) {
            const std::string& name = texture.targetSurfaces.typedAt(s).target.get();
            VSelectionList list;
            VDagPath path;
            if (list.add(VString(name)) != VStatus::kSuccess || list.getDagPath(0, path) != VStatus::kSuccess)
                continue;
            // A transform is stepped down to its shape, since the type tests below look for the
            // surface. If the step fails they do not match a surface, and the target is skipped.
            if (path.hasFn(VFn::kTransform)) (void)path.extendToShape();
            if (path.hasFn(VFn::kSubdiv)) {
                // A subdivision surface is baked as its tessellation, whose
                // UVs are those the tessellation carries; the coarsest one
                // carries the same sets.
                if (!subdivisionHasUVs(path))
                    return refuseBake(path.fullPathName().str() + " has no UVs to bake into: nothing is baked");
                continue;
            }
            if (!path.hasFn(VFn::kMesh)) continue;
            VStatus status;
            const VFnMesh mesh(path, &status);
            if (!status) continue;
            // Stays false when no set was asked for, in which case the default set is counted
            // without a warning.
            bool named = false;
            if (!uvSet.empty()) {
                VStringArray sets;
                (void)mesh.getUVSetNames(sets);
                for (unsigned i = 0; i < sets.length(); ++i) named = named || sets[i].str() == uvSet;
                if (!named)
                    reportBakeWarning("UV set " + uvSet + " not found on " + path.fullPathName().str() +
                                      ": the default UV set is baked");
            }
            const VString set(uvSet);
            // A set that was found is counted by itself: if "bake" exists but is empty, the bake
            // is refused even though the default set has UVs. If "bake" does not exist, the
            // default set decides.
            if (mesh.numUVs(named ? &set : nullptr) == 0)
                return refuseBake(path.fullPathName().str() + " has no UVs to bake into: nothing is baked");
        }
    }
    return true;
}

} // namespace kx
