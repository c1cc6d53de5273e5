// The projection texture: carries the world point into projection space,
// maps it to UV by one of eight kinds (planar, spherical, cylindrical, ball,
// cubic, triplanar, concentric, perspective through a linked camera) and
// reads the "image" network there, with the ray's footprint projected the
// same way. Points outside the projection, or blended out near its edges,
// take the default colour.
#pragma once

#include "convert/VexaShaderBlock.h"
#include "convert/textures/VexaTexture3dNode.h"

#include <atomic>

namespace kx {

class TextureSizeSource;
class VexaCameraNode;

inline constexpr int kVexaProjectionCode = 73;

class VexaProjection : public VexaShaderBlock {
public:
    // The values of "projType".
    enum Kind : int {
        Off = 0,
        Planar = 1,
        Spherical = 2,
        Cylindrical = 3,
        Ball = 4,
        Cubic = 5,
        Triplanar = 6,
        Concentric = 7,
        Perspective = 8,
    };

    // Links, camera and image size are set once by init; evaluation only
    // reads them and writes the calling sample's context and ray, restoring
    // both before it returns.
    class ProjNode : public VexaTexture3dNode {
    public:
        explicit ProjNode(const ShaderType& type) : VexaTexture3dNode(type) {}
        // The base inputs, the projection's own, then the camera behind
        // "linkedCamera" and the image size behind "image"; a missing camera
        // or image is no failure.
        [[nodiscard]] bool init(ShaderBlock& block) override;
        // r, g, b of calcColor.
        [[nodiscard]] Vec3<float> calcVec3(ShaderContext& context) const override;

        // World space to the perspective projection's space: the inverse of
        // the camera's matrix times the fitted half sizes; the identity
        // without a camera.
        [[nodiscard]] Mtx4<float> perspectiveMatrix(ShaderContext& context) const;
        // 0 keeps the image, 1 (or more) gives the default colour.
        [[nodiscard]] float edgeBlend(ShaderContext& context, int kind, const Vec3<float>& p, float blendValue) const;
        // Replaces x and y of `point` by u and v; false where the kind has
        // no UV (behind the perspective camera).
        [[nodiscard]] bool mapToUV(ShaderContext& context, int kind, Vec3<float>& point) const;

        [[nodiscard]] const VexaCameraNode* linkedCamera() const { return camera; }
        [[nodiscard]] Vec2<int> fittedImageSize() const { return imageSize; }

    protected:
        // The projected, balanced colour; `usedDefault` tells where the
        // default colour was answered instead.
        [[nodiscard]] Color project(ShaderContext& context, bool& usedDefault) const;

        ShaderNode* projType = nullptr;
        ShaderNode* image = nullptr;
        ShaderNode* uAngle = nullptr;
        ShaderNode* vAngle = nullptr;
        ShaderNode* uvFilterSize = nullptr;
        ShaderNode* tangentUWorld = nullptr;
        ShaderNode* tangentVWorld = nullptr;
        ShaderNode* rayDirectionWorld = nullptr;
        ShaderNode* pixelAngle = nullptr;
        ShaderNode* fitType = nullptr;
        ShaderNode* fitFill = nullptr;
        ShaderNode* screenSize = nullptr;
        Vec2<int> imageSize{0, 0};
        const VexaCameraNode* camera = nullptr;
        const TextureSizeSource* imageTexture = nullptr;

    private:
        void findImageTexture(ShaderBlock& block);
        // Set by the first sample whose screen width is 0, so that the
        // warning is printed once per node.
        mutable std::atomic<bool> screenWarned{false};
    };

    class OutColorNode : public ProjNode {
    public:
        OutColorNode() : ProjNode(ShaderType(ShaderTypeColor)) {}
        [[nodiscard]] Color calcColor(ShaderContext& context) const override;
        [[nodiscard]] Color minColor() const override;
        [[nodiscard]] Color maxColor() const override;
        [[nodiscard]] Vec3<float> minVec3() const override;
        [[nodiscard]] Vec3<float> maxVec3() const override;
    };

    class OutAlphaNode : public ProjNode {
    public:
        OutAlphaNode() : ProjNode(ShaderType(ShaderTypeFloat)) {}
        // The alpha of the projected colour; the luminance of the default
        // colour where that colour is answered.
        [[nodiscard]] float calcFloat(ShaderContext& context) const override;
        [[nodiscard]] float minFloat() const override;
        [[nodiscard]] float maxFloat() const override;
    };

    VexaProjection(const VFnDependencyNode& node, float gammaExponent);
    [[nodiscard]] int getTypeCode() const override { return kVexaProjectionCode; }
};

} // namespace kx
