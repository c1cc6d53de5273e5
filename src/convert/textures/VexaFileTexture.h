// The blocks of the host's image textures: file and psdFileTex (13) read
// through the texture factory, or through the host's own sampler under a
// "vexa://" name when no reader knows the image; movie (101, answering 13),
// always through the host's sampler. Each offers "outColor", "outAlpha" and
// "outTransparency". The file texture also tells the displacement bounds the
// range of its alpha over a UV rectangle and the projection its image size.
#pragma once

#include "convert/FileTextureRangeInterface.h"
#include "convert/TextureSizeInterface.h"
#include "convert/VexaShaderBlock.h"
#include "convert/textures/VexaTexture2dNode.h"
#include "core/Vec.h"

#include <memory>
#include <string>
#include <vector>

namespace kx {

class KXTexture;
class TextureFactory;

inline constexpr int kVexaFileTextureCode = 13;
inline constexpr int kVexaMovieTableCode = 101;

// The factory's lookup kind of a host "filterType": 0 simple, 1 mip-map,
// 2 to 5 EWA; any other value mip-map.
[[nodiscard]] int textureLookupKind(int filterType);

// The colour of an image texture: one filtered lookup at "uvCoord" with the
// sample's footprint widened by the placement and the filter controls, then
// alphaIsLuminance, the colour balance and (file only) the gamma.
class ImageColorNode : public VexaColorTexture2dNode {
public:
    // Textures borrowed (either may be null: no texture); `movie` reads no
    // "kxrDisableGamma" and applies no gamma.
    ImageColorNode(const KXTexture* first, const KXTexture* second, float gammaExponent, bool movie)
        : first(first), second(second), gammaExponent(gammaExponent), movie(movie) {}
    [[nodiscard]] bool init(ShaderBlock& block) override;
    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return shade(context, false); }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override {
        return shade(context, !movie);
    }
    [[nodiscard]] Color minColor() const override;
    [[nodiscard]] Color maxColor() const override;

    [[nodiscard]] const KXTexture* firstTexture() const { return first; }
    [[nodiscard]] const KXTexture* secondTexture() const { return second; }
    [[nodiscard]] bool zbrush() const { return kxrZbrush; }
    [[nodiscard]] bool gammaDisabled() const { return kxrDisableGamma; }
    [[nodiscard]] bool isMovie() const { return movie; }

private:
    [[nodiscard]] Color shade(ShaderContext& context, bool secondary) const;

    const KXTexture* first;
    const KXTexture* second;
    ShaderNode* coverage = nullptr;
    ShaderNode* repeatUV = nullptr;
    bool kxrZbrush = false;
    bool kxrDisableGamma = false;
    float gammaExponent;
    bool movie;
};

// The alpha of its block's colour output (borrowed); its bounds from its own
// colour-balance inputs. The file texture's bounds a displacement it feeds
// through a `FileTextureHelper`; the movie's offers none.
class ImageAlphaNode : public VexaFloatTexture2dNode, public FileTextureRangeSource {
public:
    explicit ImageAlphaNode(const ImageColorNode& colorNode) : colorNode(colorNode) {}
    // Call once linked: the helper reads the node's inputs.
    [[nodiscard]] std::unique_ptr<FileTextureRange> makeRangeHelper() const override;
    [[nodiscard]] float calcFloat(ShaderContext& context) const override { return colorNode.calcColor(context).a; }
    [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override {
        return colorNode.calcColorSecondary(context).a;
    }
    [[nodiscard]] float minFloat() const override;
    [[nodiscard]] float maxFloat() const override;

    [[nodiscard]] const ImageColorNode& color() const { return colorNode; }
    [[nodiscard]] const ShaderNode* alphaGainInput() const { return alphaGain; }
    [[nodiscard]] const ShaderNode* alphaOffsetInput() const { return alphaOffset; }
    [[nodiscard]] const ShaderNode* invertInput() const { return invert; }
    [[nodiscard]] const ShaderNode* uvCoordInput() const { return uvCoord; }

private:
    const ImageColorNode& colorNode;
};

// 1 − alpha of its block's colour output in every channel; links nothing.
class ImageTransparencyNode : public VexaColorTexture2dNode {
public:
    explicit ImageTransparencyNode(const ImageColorNode& colorNode) : colorNode(colorNode) {}
    [[nodiscard]] bool init(ShaderBlock&) override { return true; }
    [[nodiscard]] Color calcColor(ShaderContext& context) const override {
        return transparencyOf(colorNode.calcColor(context));
    }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override {
        return transparencyOf(colorNode.calcColorSecondary(context));
    }

private:
    [[nodiscard]] static Color transparencyOf(const Color& c) {
        const float t = 1.0f - c.a;
        return Color(t, t, t, t);
    }
    const ImageColorNode& colorNode;
};

class VexaFileTexture : public VexaShaderBlock, public TextureSizeSource {
public:
    using TexColorNode = ImageColorNode;
    using TexFloatNode = ImageAlphaNode;
    using TexTransparencyNode = ImageTransparencyNode;

    // Loads the image once, here; `factory` (not owned) may be null, which
    // is reported and leaves the outputs without a texture.
    VexaFileTexture(const VFnDependencyNode& node, float gammaExponent, TextureFactory* factory);
    ~VexaFileTexture() override;
    [[nodiscard]] int getTypeCode() const override { return kVexaFileTextureCode; }

    // The first texture's (width, height); (0, 0) without one.
    [[nodiscard]] Vec2<int> getTextureSize() const;
    [[nodiscard]] Vec2<int> textureSize() const override { return getTextureSize(); }
    // The resolved image path, or the "vexa://" name after the fallback.
    [[nodiscard]] const std::string& getFileName() const { return fileName; }

private:
    std::string fileName;
    const KXTexture* first = nullptr;
    const KXTexture* second = nullptr;
    // The lookups the factory made for this block (never its black texture).
    std::vector<std::unique_ptr<KXTexture>> owned;
};

class VexaMovie : public VexaShaderBlock {
public:
    using TexColorNode = ImageColorNode;
    using TexFloatNode = ImageAlphaNode;
    using TexTransparencyNode = ImageTransparencyNode;

    VexaMovie(const VFnDependencyNode& node, float gammaExponent, TextureFactory* factory);
    ~VexaMovie() override;
    [[nodiscard]] int getTypeCode() const override { return kVexaFileTextureCode; }
    [[nodiscard]] const std::string& getFileName() const { return fileName; }

private:
    std::string fileName;
    std::unique_ptr<KXTexture> texture;
};

// The range of a file texture's alpha output over a UV rectangle, for the
// displacement bounds of a triangle. Reads the node's inputs on its own copy
// of the zero context.
class FileTextureHelper : public FileTextureRange {
public:
    explicit FileTextureHelper(const ImageAlphaNode& alphaNode);
    // Lower and upper alpha (lower ≤ upper) under the rectangle between the
    // two corners; false without a texture.
    [[nodiscard]] bool displacementRange(const Vec2<float>& low, const Vec2<float>& high, float& lower,
                                         float& upper) const override;

private:
    const KXTexture* texture;
    bool zbrush;
    bool inverted;
    const ShaderNode* alphaGain;
    const ShaderNode* alphaOffset;
    const ShaderNode* uvCoord;
};

} // namespace kx
