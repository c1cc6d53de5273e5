// What the texture and vertex bake commands read alike: a flag table of
// (short, long) names and its syntax, a reader that picks flags out of an
// argument list by table index, the target walk, and the surface-transfer,
// bake-side, pass and component flags the two commands share.
#pragma once

#include "config/KXCEnum.h"
#include "config/KXCType.h"
#include "core/Color.h"
#include "core/Vec.h"

#include <vexa/VCommands.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

namespace kx {

class FrameSettingsBase;
class GISettingsBase;
class IntersectionExtraDataHandler;
class RenderComponentsBase;
class RenderPassTable;
class RenderSettingsBase;
class RunServices;
class SurfaceTransferSettingsBase;

// One flag of a bake command: its short and long name, each with its "-".
struct BakeFlag {
    const char* shortName;
    const char* longName;
};

// Every flag of `flags` with its value types (the same long name takes the
// same types in both bake commands); -s, -t and -e multi-use; no query or
// edit mode. The host's statuses are not examined.
[[nodiscard]] VSyntax bakeSyntax(std::span<const BakeFlag> flags);

// Reads the flags of one table from an argument list (first match of the
// short or long name; an absent or unreadable flag leaves the destination
// as it was). The host gives a short name declared twice to the first
// declaration, so a later flag with it is read by its long name only.
class BakeFlagReader {
public:
    static constexpr size_t kUndeclared = std::numeric_limits<size_t>::max();

    BakeFlagReader(const VArgList& args, std::span<const BakeFlag> flags) : args(args), flags(flags) {}

    // The index of the flag with this long name; kUndeclared (never found
    // in the arguments) when the table has none.
    [[nodiscard]] size_t at(const char* longName) const;
    [[nodiscard]] const char* shortOf(size_t f) const;
    [[nodiscard]] const char* longOf(size_t f) const { return flags[f].longName; }

    [[nodiscard]] bool has(size_t f) const;
    bool read(size_t f, bool& v) const;
    bool read(size_t f, int32_t& v) const;
    bool read(size_t f, float& v) const;
    bool read(size_t f, std::string& v) const;
    bool read(size_t f, Vec3<float>& v) const;
    // r, g and b; alpha stays.
    bool read(size_t f, Color& v) const;
    bool readUnsigned(size_t f, int32_t& v) const;

    // Into a setting, which stays as it was when the flag is absent.
    template <class T>
    void into(size_t f, KXCType<T>& setting) const {
        T v = setting.get();
        if (read(f, v)) setting.set(v);
    }
    void intoEnum(size_t f, KXCEnumBase& setting) const {
        int32_t v = setting.get();
        if (readUnsigned(f, v)) setting.set(v);
    }
    // An unsigned read as a truth value.
    void intoTruth(size_t f, KXCType<bool>& setting) const {
        int32_t v = 0;
        if (readUnsigned(f, v)) setting.set(v != 0);
    }

    const VArgList& args;

private:
    std::span<const BakeFlag> flags;
};

// The target walk: each -t, then the -s right after it, then the -e right
// after those; a target with envelopes sets usingEnvelopes. With
// `oneTexture` every target goes into one texture named `textureName`,
// else each into its own texture named by the target.
void readBakeTargets(const BakeFlagReader& in, SurfaceTransferSettingsBase& settings, bool oneTexture,
                     const std::string& textureName);
// Every target, source and envelope name as its full DAG path.
void fullPathBakeTargets(SurfaceTransferSettingsBase& settings);
// The same names as the scene names its instances, by their shapes' paths:
// a transform's path moves down to its only shape; anything else stays.
void shapePathBakeTargets(SurfaceTransferSettingsBase& settings);

// -frontRange to -transparencyThreshold, then -camera: the camera's options
// when a name is given, else an empty camera name.
void readTransferFlags(const BakeFlagReader& in, SurfaceTransferSettingsBase& settings, FrameSettingsBase& frame);

// -normalDirection, -shadows, -orthoRefl, -viewDependent, -alpha, -frame,
// -layer, -bakeLayer, then -backgroundColor (alpha 0), into a bake's
// settings (the texture's or the vertex's record; both name them alike).
template <class BakeSettings>
void readBakeSideFlags(const BakeFlagReader& in, BakeSettings& bake, RenderSettingsBase& render,
                       std::string& bakeLayer);

// A bake with its shadows setting off traces no shadow rays at any depth:
// neither the baked surface nor the light its gathers see is shadowed.
// With it on, the options' shadow depth stays.
void applyBakeShadows(bool shadows, RenderSettingsBase& render);

// The pass flags: each present flag makes its pass into `passes`, a missing
// value warns and takes its default. False, with an ERROR naming the flag,
// when a Lua, PTM or SH pass could not be made (a script that does not load,
// a band count out of range, no gather): the bake must not go on without it.
enum class BakePassFlag { Rnm, Lua, DirOcc, Ptm, Sph };
struct BakePassParts {
    const GISettingsBase& gi;
    IntersectionExtraDataHandler& extraData;
    const RunServices& run;
    RenderPassTable& passes;
};
[[nodiscard]] bool readBakePassFlag(const BakeFlagReader& in, BakePassFlag pass, const BakePassParts& parts);

// -fullShading to -refractions switch their components on by presence;
// -custom with -customShader appends the shader to customPasses.
void readComponentFlags(const BakeFlagReader& in, RenderComponentsBase& components);

// A WARNING on channel 6 and in the host.
void reportBakeWarning(const std::string& text);

// The bake layer name (-bakeLayer) is the text of "$b" whether or not a
// node has it, so a scene can name its takes freely; a name that is not one
// of the scene's kxrBakeLayer nodes is a WARNING, as it may be a typing
// slip. An empty name names none.
void warnUnlessBakeLayerNode(const std::string& name);

// Every mesh target (full or shape paths) must have UVs in the set the bake
// uses: `uvSet` when the mesh has it, else its current set; a set it lacks
// is a WARNING naming both (the default set is baked). False, with an ERROR naming the shape, for a
// mesh without UVs there, or a subdivision surface whose tessellation has
// none: its texture would be black.
[[nodiscard]] bool checkBakeTargetUVs(const SurfaceTransferSettingsBase& settings, const std::string& uvSet);

} // namespace kx
