// The renderer's one entry into shading-network conversion: materials by
// shading-group name, and surface, photon, displacement, environment and
// output shaders by host shader name, over the linked blocks of the shader
// converter, which are prepared once the scene is complete.
#pragma once

#include "convert/ShaderLinkContext.h"
#include "core/Color.h"
#include "core/Wastable.h"
#include "scene/MaterialConverterInterface.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class VFnDependencyNode;

namespace kx {

class BlockClassRegistry;
class KXTexture;
class DisplacementShaderInterface;
class EnvironmentSettingsBase;
class EnvironmentShaderInterface;
class OutputShaderInterface;
class PhotonShaderInterface;
class ShaderBlock;
class SurfaceShaderInterface;
class TextureFactory;
class VexaShaderConverter;

// One per scene translation (or per host command that needs a shader outside
// a render), used on the host's main thread only. Owns its shader converter
// and every shader and material it hands out, except output shaders.
class VexaMaterialConverter : public MaterialConverterInterface, public Wastable {
public:
    // `registry` must outlive the converter; `textures` may be null (the
    // image-based environment then has no texture).
    VexaMaterialConverter(const BlockClassRegistry& registry, TextureFactory* textures, float gammaExponent,
                          std::string projectDir);
    ~VexaMaterialConverter() override;
    VexaMaterialConverter(const VexaMaterialConverter&) = delete;
    VexaMaterialConverter& operator=(const VexaMaterialConverter&) = delete;

    // The material of a shading group, made once; "nullMaterialInterface"
    // and "KXDUMMYMATERIAL" are the reserved fallbacks. Null when the host
    // has no node of that name.
    [[nodiscard]] MaterialInterface* getMaterial(const std::string& name) override;
    [[nodiscard]] MaterialInterface* findMaterial(const std::string& name) const;
    // Files the parts of a material made elsewhere under their own names.
    void addMaterial(MaterialInterface* material);
    // A material straight from a surface shader node, named like it.
    [[nodiscard]] MaterialInterface* getShaderMaterial(const std::string& shaderName);
    // A shading group's material, or one made straight from a shader node;
    // null (with the conversion's ERROR) when there is no such node, the
    // group has no surface shader or the node converts to none.
    [[nodiscard]] MaterialInterface* getNodeMaterial(const std::string& name) override;
    [[nodiscard]] MaterialInterface* makeDummyMaterial();

    // Never null: failures give the null surface shader, and are retried.
    [[nodiscard]] SurfaceShaderInterface* getSurfaceShader(const std::string& name);
    [[nodiscard]] SurfaceShaderInterface* getNullSurfaceShader();
    [[nodiscard]] PhotonShaderInterface* getPhotonShader(const std::string& name);
    [[nodiscard]] PhotonShaderInterface* getDefaultPhotonShader(const SurfaceShaderInterface* surface,
                                                                const std::string& name);
    [[nodiscard]] DisplacementShaderInterface* getDisplacementShader(const std::string& name);
    [[nodiscard]] EnvironmentShaderInterface* getEnvironmentShader(const std::string& name);
    [[nodiscard]] EnvironmentShaderInterface* findEnvironmentShader(const std::string& name) const;
    // Shared by every colour equal to four decimals.
    [[nodiscard]] EnvironmentShaderInterface* getConstantEnvironment(const Color& color);
    // One per `background` shader, over the settings' image file.
    [[nodiscard]] EnvironmentShaderInterface* getIBLEnvironment(const EnvironmentSettingsBase& settings,
                                                                const EnvironmentShaderInterface& background,
                                                                float gammaExponent);
    // A new output shader on every call, owned by the caller; null on failure.
    [[nodiscard]] std::unique_ptr<OutputShaderInterface> getOutputShader(const std::string& name);

    // The linked block of a host node, filed for the prepare pass (or
    // prepared at once after it); null when it cannot be made or linked.
    [[nodiscard]] ShaderBlock* getLinkedBlock(const std::string& name, bool lightBlock);
    // Prepares every filed block once, light blocks with the gather
    // handler's named callbacks merged; false when any block failed.
    [[nodiscard]] bool postLink(const ShaderLinkContext& context);
    [[nodiscard]] bool isPostLinkPending() const { return postLinkPending; }
    [[nodiscard]] VexaShaderConverter& shaderConverter() { return *shaders; }

    // The project folder handed in (with its trailing "/").
    [[nodiscard]] const std::string& getProjectDir() const { return projectDir; }

    // Text of a colour as the constant environments are keyed by.
    [[nodiscard]] static std::string constantEnvironmentName(const Color& color);

private:
    template <typename T>
    using Map = std::map<std::string, std::unique_ptr<T>>;

    // The linked block of `name` publishing `output` (a photon node when
    // asked), or null with the ERROR that says which is missing.
    [[nodiscard]] ShaderBlock* blockWithOutput(const std::string& name, const char* output, bool photonNode = false);
    [[nodiscard]] MaterialInterface* storeMaterial(const std::string& key, std::unique_ptr<MaterialInterface> made);
    [[nodiscard]] SurfaceShaderInterface* findSurfaceShaderOf(const std::string& groupName,
                                                              const VFnDependencyNode& group);

    std::string projectDir;
    Map<MaterialInterface> materials;
    Map<SurfaceShaderInterface> surfaces;
    Map<PhotonShaderInterface> photons;
    Map<EnvironmentShaderInterface> environments;
    Map<DisplacementShaderInterface> displacements;
    // The image-based environments' textures, which they borrow.
    std::vector<std::unique_ptr<KXTexture>> environmentTextures;
    std::unique_ptr<VexaShaderConverter> shaders;
    TextureFactory* textures;
    float gammaExponent;
    std::set<ShaderBlock*> blocks;
    std::set<ShaderBlock*> lightBlocks;
    // Blocks getLinkedBlock linked; a second role of one (a material that is
    // also its group's photon shader) must not link it anew, which would
    // replace nodes the shaders made from it already hold.
    std::set<const ShaderBlock*> linkedBlocks;
    ShaderLinkContext linkContext;
    bool postLinkPending = true;
};

} // namespace kx
