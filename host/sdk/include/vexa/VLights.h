// Light function sets and the light-linking parser.
#pragma once

#include "vexa/VSelection.h"

#include <iosfwd>

// Any light shape: colour, intensity, shadows, direction.
class VFnLight : public VFnDagNode {
public:
    VFnLight() = default;
    explicit VFnLight(const VObject& light, VStatus* status = nullptr);
    explicit VFnLight(const VDagPath& path, VStatus* status = nullptr);
    // Fail on nodes that are not lights of the set's kind.
    VStatus setObject(const VObject& light);
    VStatus setObject(const VDagPath& path);

    VColor color(VStatus* status = nullptr) const;
    VStatus setColor(const VColor& color);
    float intensity(VStatus* status = nullptr) const;
    VStatus setIntensity(float intensity);
    bool useRayTraceShadows(VStatus* status = nullptr) const;
    VStatus setUseRayTraceShadows(bool on);
    VColor shadowColor(VStatus* status = nullptr) const;
    // The "shadowRays" attribute.
    short numShadowSamples(VStatus* status = nullptr) const;
    VStatus setNumShadowSamples(short samples);
    bool lightDiffuse(VStatus* status = nullptr) const;
    bool lightSpecular(VStatus* status = nullptr) const;
    // The direction the light shines in, -z of the light, in object space
    // (2) or in world space (4) through the path of that instance.
    VVector lightDirection(unsigned instance = 0, int space = VTransformationMatrix::kWorld,
                           VStatus* status = nullptr) const;

protected:
    explicit VFnLight(int fn) : m_fn(fn) {}
    // Attaches when the node is a light of kind `fn`, the set's kind from then on.
    VStatus attach(const VObject& node, int fn);
    VStatus attach(const VDagPath& path, int fn);
    int m_fn = VFn::kLight;
};

class VFnAmbientLight : public VFnLight {
public:
    VFnAmbientLight() : VFnLight(VFn::kAmbientLight) {}
    explicit VFnAmbientLight(const VObject& light, VStatus* status = nullptr);
    explicit VFnAmbientLight(const VDagPath& path, VStatus* status = nullptr);
    float ambientShade(VStatus* status = nullptr) const;
    float shadowRadius(VStatus* status = nullptr) const;
};

class VFnNonAmbientLight : public VFnLight {
public:
    VFnNonAmbientLight() : VFnLight(VFn::kNonAmbientLight) {}
    explicit VFnNonAmbientLight(const VObject& light, VStatus* status = nullptr);
    explicit VFnNonAmbientLight(const VDagPath& path, VStatus* status = nullptr);
    // 0 none, 1 linear, 2 quadratic, 3 cubic.
    short decayRate(VStatus* status = nullptr) const;
    bool useDepthMapShadows(VStatus* status = nullptr) const;

protected:
    explicit VFnNonAmbientLight(int fn) : VFnLight(fn) {}
};

class VFnNonExtendedLight : public VFnNonAmbientLight {
public:
    VFnNonExtendedLight() : VFnNonAmbientLight(VFn::kNonExtendedLight) {}
    explicit VFnNonExtendedLight(const VObject& light, VStatus* status = nullptr);
    explicit VFnNonExtendedLight(const VDagPath& path, VStatus* status = nullptr);
    // The "lightRadius" attribute.
    float shadowRadius(VStatus* status = nullptr) const;

protected:
    explicit VFnNonExtendedLight(int fn) : VFnNonAmbientLight(fn) {}
};

class VFnPointLight : public VFnNonExtendedLight {
public:
    VFnPointLight() : VFnNonExtendedLight(VFn::kPointLight) {}
    explicit VFnPointLight(const VObject& light, VStatus* status = nullptr);
    explicit VFnPointLight(const VDagPath& path, VStatus* status = nullptr);
};

class VFnSpotLight : public VFnNonExtendedLight {
public:
    VFnSpotLight() : VFnNonExtendedLight(VFn::kSpotLight) {}
    explicit VFnSpotLight(const VObject& light, VStatus* status = nullptr);
    explicit VFnSpotLight(const VDagPath& path, VStatus* status = nullptr);
    // Full cone and penumbra angles in radians.
    double coneAngle(VStatus* status = nullptr) const;
    double penumbraAngle(VStatus* status = nullptr) const;
    double dropOff(VStatus* status = nullptr) const;
};

class VFnDirectionalLight : public VFnNonAmbientLight {
public:
    VFnDirectionalLight() : VFnNonAmbientLight(VFn::kDirectionalLight) {}
    explicit VFnDirectionalLight(const VObject& light, VStatus* status = nullptr);
    explicit VFnDirectionalLight(const VDagPath& path, VStatus* status = nullptr);
    // A new directional light shape under the transform `parent`; with a
    // null parent a transform is made for it. The set is attached to the
    // shape, which is returned.
    VObject create(const VObject& parent = VObject::kNullObj, bool wantAmbient = false,
                   bool wantShadows = false, VStatus* status = nullptr);
    // The "lightAngle" attribute, radians.
    float shadowAngle(VStatus* status = nullptr) const;
    VStatus setShadowAngle(float angle);
};

class VFnAreaLight : public VFnNonAmbientLight {
public:
    VFnAreaLight() : VFnNonAmbientLight(VFn::kAreaLight) {}
    explicit VFnAreaLight(const VObject& light, VStatus* status = nullptr);
    explicit VFnAreaLight(const VDagPath& path, VStatus* status = nullptr);
};

// A volume light is a non-extended light: its shadow radius is the
// "lightRadius" of VFnNonExtendedLight.
class VFnVolumeLight : public VFnNonExtendedLight {
public:
    enum LightDirection { kOutward = 0, kInward = 1, kDownAxis = 2 };
    VFnVolumeLight() : VFnNonExtendedLight(VFn::kVolumeLight) {}
    explicit VFnVolumeLight(const VObject& light, VStatus* status = nullptr);
    explicit VFnVolumeLight(const VDagPath& path, VStatus* status = nullptr);
    LightDirection volumeLightDirection(VStatus* status = nullptr) const;
    // 0 box, 1 sphere, 2 cylinder, 3 cone.
    short lightShape(VStatus* status = nullptr) const;
    // Radians.
    double arc(VStatus* status = nullptr) const;
    float coneEndRadius(VStatus* status = nullptr) const;
    // The "lightAngle" attribute, radians.
    float shadowAngle(VStatus* status = nullptr) const;
};

// Which lights light which objects, read from the scene's lightLinker nodes.
// A light that no "link" entry names lights every object; a light that is
// named lights exactly the objects of its entries. Entries may name a light
// or object shape, a transform (the shapes below it) or a set (its
// members). "ignore" entries remove a pair either way.
class VLightLinks {
public:
    // Reads the links of `linkNode`, or of every lightLinker when it is
    // null. The flags are accepted for the host's signature; a non-null
    // stream receives one "light -> object" line per pair when verbose.
    VStatus parseLinks(const VObject& linkNode = VObject::kNullObj, bool verbose = false,
                       std::ostream* stream = nullptr, bool useIgnore = false,
                       bool excludeUnlinkedObjects = true);
    // Object shape paths lit by a light path, in DAG order.
    VStatus getLinkedObjects(const VDagPath& light, VSelectionList& objects) const;
    // Light shape paths that light an object path, in DAG order; the
    // component is not looked at (links are per object).
    VStatus getLinkedLights(const VDagPath& object, const VObject& component, VDagPathArray& lights) const;

private:
    struct Pair {
        VDagPath light, object;
    };
    std::vector<Pair> m_pairs;
    bool m_parsed = false;
};
