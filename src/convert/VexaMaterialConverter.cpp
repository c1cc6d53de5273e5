/*
 * Turns named host shading nodes into the renderer's materials and shaders. A request looks in the
 * map for its kind; on a miss the node's block is converted, linked, checked for the output it
 * needs and wrapped in a shader, which the map owns and callers borrow. Output shaders are the
 * exception: they are made anew and belong to the caller. Blocks linked before postLink wait in
 * two sets that it prepares together; later ones are prepared as soon as they are linked, with the
 * context it kept. Failed conversions are not stored; a surface request then gets a shared null
 * shader, the others null.
 */
#include "convert/VexaMaterialConverter.h"

#include "config/EnvironmentSettings.h"
#include "convert/DisplacementShaderImp.h"
#include "convert/EnvironmentShaderImp.h"
#include "convert/SurfaceShaderImp.h"
#include "convert/VexaShaderConverter.h"
#include "core/Log.h"
#include "photon/DefaultPhotonShader.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/EnvironmentShaders.h"
#include "shading/KXTexture.h"
#include "shading/ShaderBlock.h"
#include "shading/StructuralNodes.h"
#include "shading/interfaces/DummySurfaceShader.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "texture/TextureFactory.h"
#include "vexa/VexaHelpers.h"

#include <cstdio>

namespace kx {

namespace {

// getMaterial answers the two material names before it asks the host, so a host node of either
// name is not looked up there. The two surface names are keys in the same map as converted
// surfaces.
constexpr const char* kNullMaterialName = "nullMaterialInterface";
constexpr const char* kDummyMaterialName = "KXDUMMYMATERIAL";
constexpr const char* kNullSurfaceName = "nullSurfaceShader";
constexpr const char* kDummySurfaceName = "dummySurfaceShader";
// The image-based environment's lookup: the prepass mip-map.
constexpr int kIBLTextureKind = 4;

// The value under `name`, or null; a stored null counts as absent.
template <typename Map>
auto* entry(const Map& map, const std::string& name) {
    // Uses find rather than the subscript operator, so a miss leaves no empty entry behind.
    const auto found = map.find(name);
    return found == map.end() ? nullptr : found->second.get();
}

// Stores `made` under `name` (replacing a null entry) and hands it back.
template <typename Map, typename T>
T* store(Map& map, const std::string& name, std::unique_ptr<T> made) {
    // Taken before the move, which leaves `made` empty. Storing over a live entry would destroy it
    // and leave earlier borrowers with a dangling pointer, so callers try entry first.
    T* raw = made.get();
    map[name] = std::move(made);
    return raw;
}

// The name of the node connected to `attribute` of `node`, or empty.
std::string connectedName(const VFnDependencyNode& node, const char* attribute) {
    // Empty stands both for no connection and for a connected node that cannot be opened; callers
    // treat the two alike, as nothing assigned.
    const VObject connected = getConnectedNode(node, VString(attribute));
    if (connected.isNull()) return {};
    VStatus status;
    const VFnDependencyNode source(connected, &status);
    return status ? source.name().str() : std::string();
}

} // namespace

// The parameter projectDir is moved from, so the body must go through this->projectDir. "/jobs/a"
// becomes "/jobs/a/", while an empty path stays empty and does not turn into the root folder.
VexaMaterialConverter::VexaMaterialConverter(const BlockClassRegistry& registry, TextureFactory* textures,
                                             float gammaExponent, std::string projectDir)
    : projectDir(std::move(projectDir)),
      shaders(std::make_unique<VexaShaderConverter>(registry, textures, gammaExponent)),
      textures(textures),
      gammaExponent(gammaExponent) {
    // Blocks append their folders to it directly.
    if (!this->projectDir.empty() && this->projectDir.back() != '/') this->projectDir += '/';
}

VexaMaterialConverter::~VexaMaterialConverter() {
    // Blocks first: shaders over them are only deleted, never evaluated.
    shaders.reset();
    linkContext.blockName.clear();
    // These three sets hold plain pointers to blocks that went with the converter above. Clearing
    // them drops the pointer values without touching the blocks.
    lightBlocks.clear();
    blocks.clear();
    linkedBlocks.clear();
    displacements.clear();
    // Environments go before the textures that the image-based ones were given, and photon shaders
    // before the surfaces that the default ones were given.
    environments.clear();
    environmentTextures.clear();
    photons.clear();
    surfaces.clear();
    materials.clear();
}

// Links a block once and sees that it gets prepared, either by postLink or right here. A null
// result means the block could not be obtained or did not link; neither is remembered, so the next
// request tries again.
ShaderBlock* VexaMaterialConverter::getLinkedBlock(const std::string& name, bool lightBlock) {
    ShaderBlock* block = shaders->getBlock(name);
    if (block == nullptr) return nullptr;
    // The first request decides which set a block is filed in: a later call with the other
    // lightBlock value returns here and does not move it.
    if (linkedBlocks.count(block) != 0) return block;
    if (!block->link()) {
        printMessage(ERROR, kChannelShading, "Error linking vexa shader: %s", block->getName().c_str());
        return nullptr;
    }
    if (postLinkPending) {
        (lightBlock ? lightBlocks : blocks).insert(block);
    } else {
        // Prepared with the context the prepare pass left; a failure here is
        // the node's own to report.
        (void)block->prepare(linkContext);
    }
    linkedBlocks.insert(block);
    return block;
}

// Prepares all blocks linked so far and switches the converter to immediate preparation. One
// failing block makes the result false but does not stop the others, and the pending state ends
// either way.
bool VexaMaterialConverter::postLink(const ShaderLinkContext& context) {
    // A copy, because blockName changes for each block. The gatherEvents pointer in it still leads
    // to the caller's object.
    ShaderLinkContext working = context;
    bool ok = true;
    const auto prepareAll = [&](const std::set<ShaderBlock*>& filed, bool light) {
        // The set is ordered by address, so blocks are prepared in no meaningful order and must
        // not count on the order of conversion.
        for (ShaderBlock* block : filed) {
            working.blockName = block->getName();
            if (light && working.gatherEvents != nullptr) working.gatherEvents->mergeNamedCallbacks = true;
            if (!block->prepare(working)) {
                printMessage(ERROR, kChannelShading, "Error postLinking vexa shader: %s", block->getName().c_str());
                ok = false;
            }
        }
    };
    // Light blocks come second because their pass switches mergeNamedCallbacks on and it stays on
    // until both passes are over; the other way round, ordinary blocks would be prepared with it
    // set too.
    prepareAll(blocks, false);
    prepareAll(lightBlocks, true);
    // The handler is shared with the caller, so the flag must not stay set after this call, nor
    // reach blocks prepared later through linkContext.
    if (working.gatherEvents != nullptr) working.gatherEvents->mergeNamedCallbacks = false;
    blocks.clear();
    lightBlocks.clear();
    linkContext = working;
    postLinkPending = false;
    return ok;
}

// Fetches a linked block and makes sure that it has the named output, for shaders that are built
// on that output. With photonNode set, the output must also be a PhotonShaderNode. A block that
// fails this check stays linked and filed for postLink; only the shader over it is refused.
ShaderBlock* VexaMaterialConverter::blockWithOutput(const std::string& name, const char* output, bool photonNode) {
    ShaderBlock* block = getLinkedBlock(name, false);
    if (block == nullptr) {
        printMessage(ERROR, kChannelShading, "Error converting vexa shader: %s", name.c_str());
        return nullptr;
    }
    ShaderNode* node = block->getOutputNode(output);
    if (node == nullptr || (photonNode && dynamic_cast<PhotonShaderNode*>(node) == nullptr)) {
        printMessage(ERROR, kChannelShading, "No %s node found for shader %s", output, name.c_str());
        return nullptr;
    }
    return block;
}

MaterialInterface* VexaMaterialConverter::storeMaterial(const std::string& key,
                                                        std::unique_ptr<MaterialInterface> made) {
    return store(materials, key, std::move(made));
}

// Builds the material of a shading group from its connected surface, photon and displacement
// shaders, once per name. Only a group that cannot be found gives null: a missing surface becomes
// the null surface, a missing photon shader a default one, and a missing displacement stays null.
MaterialInterface* VexaMaterialConverter::getMaterial(const std::string& name) {
    if (MaterialInterface* found = entry(materials, name)) return found;
    if (name == kNullMaterialName) {
        return storeMaterial(name, std::make_unique<MaterialInterface>(name, getSurfaceShader(""), nullptr, nullptr));
    }
    if (name == kDummyMaterialName) return makeDummyMaterial();

    VStatus status;
    const VFnDependencyNode group(findNodeByName(name), &status);
    if (!status) {
        printMessage(ERROR, kChannelShading, "Failed to lookup vexa node %s", name.c_str());
        return nullptr;
    }
    SurfaceShaderInterface* surface = findSurfaceShaderOf(name, group);

    PhotonShaderInterface* photon = nullptr;
    const std::string photonName = connectedName(group, "kxrPhotonShader");
    if (!photonName.empty()) {
        photon = getPhotonShader(photonName);
        // The default is filed under the photon node's own name, so the next getPhotonShader call
        // for that name finds it and does not try the conversion again.
        if (photon == nullptr) photon = getDefaultPhotonShader(surface, photonName);
    } else {
        // The surface is never null here, since findSurfaceShaderOf falls back to the null
        // surface. A surface named "blinn1" gets "blinn1_photon", so groups that share a surface
        // share its default photon shader.
        photon = getDefaultPhotonShader(surface, surface->name + "_photon");
    }

    DisplacementShaderInterface* displacement = nullptr;
    const std::string displacementName = connectedName(group, "displacementShader");
    if (!displacementName.empty()) displacement = getDisplacementShader(displacementName);

    return storeMaterial(name, std::make_unique<MaterialInterface>(name, surface, photon, displacement));
}

SurfaceShaderInterface* VexaMaterialConverter::findSurfaceShaderOf(const std::string& groupName,
                                                                   const VFnDependencyNode& group) {
    // The override wins over the plain assignment; hair shading groups carry
    // theirs on the hair attributes.
    for (const char* attribute : {"kxrSurfaceShaderOverride", "surfaceShader", "renderHairs", "Baldness"}) {
        // The first connected attribute ends the search. If its shader fails to convert, the
        // result is the null surface and the remaining attributes are not tried.
        const std::string shader = connectedName(group, attribute);
        if (!shader.empty()) return getSurfaceShader(shader);
    }
    printMessage(ERROR, kChannelShading, "%s has no surface shader assigned", groupName.c_str());
    return getSurfaceShader("");
}

// Only looks: unlike getMaterial it converts nothing, so it can be const and gives null for a name
// not asked for before.
MaterialInterface* VexaMaterialConverter::findMaterial(const std::string& name) const {
    return entry(materials, name);
}

void VexaMaterialConverter::addMaterial(MaterialInterface* material) {
    if (material == nullptr || materials.count(material->name) != 0) return;
    // The maps own what they hold, so a part is taken only under a name no
    // shader of ours has yet.
    const auto file = [](auto& map, auto* part) {
        // reset makes the map the owner of the part. A name already in the map is skipped, which
        // also keeps a part that the map already owns from being owned twice.
        if (part != nullptr && map.count(part->name) == 0) map[part->name].reset(part);
    };
    file(surfaces, material->surface);
    file(displacements, material->displacement);
    file(photons, material->photon);
}

// Wraps a lone surface shader as a material without photon or displacement, filed under the
// shader's name in the same map as the shading groups. A shader that does not convert still yields
// a stored material, with the null surface; getNodeMaterial checks for that beforehand.
MaterialInterface* VexaMaterialConverter::getShaderMaterial(const std::string& shaderName) {
    if (MaterialInterface* found = entry(materials, shaderName)) return found;
    return storeMaterial(shaderName,
                         std::make_unique<MaterialInterface>(shaderName, getSurfaceShader(shaderName), nullptr, nullptr));
}

MaterialInterface* VexaMaterialConverter::getNodeMaterial(const std::string& name) {
    const VObject node = findNodeByName(name);
    if (node.isNull()) {
        printMessage(ERROR, kChannelShading, "Failed to lookup vexa node %s", name.c_str());
        return nullptr;
    }
    // There is one null surface per converter, so comparing pointers is enough to recognise a
    // failed conversion.
    SurfaceShaderInterface* const none = getNullSurfaceShader();
    if (node.hasFn(VFn::kShadingEngine)) {
        MaterialInterface* material = getMaterial(name);
        // The group's material stays in the map even when null is returned here, so getMaterial
        // and findMaterial still give it out.
        return material != nullptr && material->surface != none ? material : nullptr;
    }
    // Asked first, so that a node that converts to no shader leaves no
    // material behind under its name.
    if (getSurfaceShader(name) == none) return nullptr;
    return getShaderMaterial(name);
}

MaterialInterface* VexaMaterialConverter::makeDummyMaterial() {
    SurfaceShaderInterface* surface = entry(surfaces, kDummySurfaceName);
    if (surface == nullptr) {
        surface = store(surfaces, kDummySurfaceName,
                        std::make_unique<DummySurfaceShader>(kDummySurfaceName,
                                                             std::make_unique<ShadingSampleInterface>()));
    }
    return storeMaterial(kDummyMaterialName,
                         std::make_unique<MaterialInterface>(kDummyMaterialName, surface, nullptr, nullptr));
}

SurfaceShaderInterface* VexaMaterialConverter::getNullSurfaceShader() {
    if (SurfaceShaderInterface* found = entry(surfaces, kNullSurfaceName)) return found;
    return store(surfaces, kNullSurfaceName, std::make_unique<NullSurfaceShader>(kNullSurfaceName, Color(0, 0, 0, 0)));
}

// Never returns null. On failure the null surface is handed out but not filed under `name`, so
// each later request tries the conversion again and reports the error again.
SurfaceShaderInterface* VexaMaterialConverter::getSurfaceShader(const std::string& name) {
    if (name.empty()) return getNullSurfaceShader();
    if (SurfaceShaderInterface* found = entry(surfaces, name)) return found;
    if (ShaderBlock* block = blockWithOutput(name, "outColor")) {
        return store(surfaces, name, std::make_unique<SurfaceShaderImp>(*block));
    }
    return getNullSurfaceShader();
}

PhotonShaderInterface* VexaMaterialConverter::getPhotonShader(const std::string& name) {
    if (PhotonShaderInterface* found = entry(photons, name)) return found;
    if (ShaderBlock* block = blockWithOutput(name, "outPhoton", true)) {
        return store(photons, name, std::make_unique<PhotonShaderImp>(*block));
    }
    return nullptr;
}

// The lookup goes by name alone: if the name is already filed, the stored shader is returned and
// `surface` is not used.
PhotonShaderInterface* VexaMaterialConverter::getDefaultPhotonShader(const SurfaceShaderInterface* surface,
                                                                     const std::string& name) {
    if (PhotonShaderInterface* found = entry(photons, name)) return found;
    return store(photons, name, std::make_unique<DefaultPhotonShader>(surface, name));
}

DisplacementShaderInterface* VexaMaterialConverter::getDisplacementShader(const std::string& name) {
    if (DisplacementShaderInterface* found = entry(displacements, name)) return found;
    if (ShaderBlock* block = blockWithOutput(name, "displacement")) {
        return store(displacements, name, std::make_unique<DisplacementShaderImp>(*block));
    }
    return nullptr;
}

EnvironmentShaderInterface* VexaMaterialConverter::getEnvironmentShader(const std::string& name) {
    if (EnvironmentShaderInterface* found = entry(environments, name)) return found;
    if (ShaderBlock* block = blockWithOutput(name, "outColor")) {
        return store(environments, name, std::make_unique<EnvironmentShaderImp>(*block));
    }
    return nullptr;
}

EnvironmentShaderInterface* VexaMaterialConverter::findEnvironmentShader(const std::string& name) const {
    return entry(environments, name);
}

std::unique_ptr<OutputShaderInterface> VexaMaterialConverter::getOutputShader(const std::string& name) {
    if (ShaderBlock* block = blockWithOutput(name, "outColor")) return std::make_unique<OutputShaderImp>(*block);
    return nullptr;
}

// Doubles as the shader's key and name. Color(0.5, 0.25, 1, 0) gives "ConstantEnv((0.5000, 0.2500,
// 1.0000, 0.0000))"; colours that agree to four decimals, such as 0.12341 and 0.12344, get the
// same text and so share the first shader made.
std::string VexaMaterialConverter::constantEnvironmentName(const Color& color) {
    char text[160];
    std::snprintf(text, sizeof text, "ConstantEnv((%2.4f, %2.4f, %2.4f, %2.4f))", static_cast<double>(color.r),
                  static_cast<double>(color.g), static_cast<double>(color.b), static_cast<double>(color.a));
    return text;
}

EnvironmentShaderInterface* VexaMaterialConverter::getConstantEnvironment(const Color& color) {
    const std::string key = constantEnvironmentName(color);
    if (EnvironmentShaderInterface* found = entry(environments, key)) return found;
    return store(environments, key, std::make_unique<ConstantEnvironmentShader>(color, gammaExponent, key));
}

EnvironmentShaderInterface* VexaMaterialConverter::getIBLEnvironment(const EnvironmentSettingsBase& settings,
                                                                     const EnvironmentShaderInterface& background,
                                                                     float gamma) {
    // Only the background's name enters the key, so the settings and gamma of the first call hold
    // for every later call with that background.
    const std::string key = "IBLEnv_" + background.name;
    if (EnvironmentShaderInterface* found = entry(environments, key)) return found;
    KXTexture* texture = nullptr;
    if (textures != nullptr) {
        texture = textures->createTexture(settings.iblImageFile.get(), kIBLTextureKind, "", "", "", "", false);
        // The converter keeps the texture, as the shader is handed only a plain pointer. Without a
        // factory or a texture the shader is still made and stored, with a null one.
        if (texture != nullptr) environmentTextures.emplace_back(texture);
    }
    return store(environments, key,
                 std::make_unique<IBLEnvironmentShader>(texture, !settings.iblSwapYZ.get(), settings.iblTurnDome.get(),
                                                        settings.iblGIEnvBlur.get(), key, gamma));
}

} // namespace kx
