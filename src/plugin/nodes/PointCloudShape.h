// kxrPointCloudShape: one point-cloud file shown in the host's scene. The
// node loads the file named by its inputFile, answers the host's
// bounding-box queries from the cloud and hands the cloud to its UI, which
// draws it. It takes no part in rendering. Host main thread only.
#pragma once

#include "plugin/nodes/NodeAttributes.h"

#include "core/Vec.h"
#include "vexa/VPxSurfaceShape.h"

#include <array>
#include <memory>
#include <span>
#include <vector>

namespace kx {
class PointCloud;
}

namespace kx::nodes {

class kxrPointCloudShape final : public VPxSurfaceShape {
public:
    static constexpr size_t kAttributeCount = 15;

    static void* creator();
    // The 15 attributes in their order; the first failed addition is
    // reported and returned.
    static VStatus initialize();
    static std::span<const AttributeRow> attributes();

    kxrPointCloudShape() = default;
    // Frees the cloud and the display list.
    ~kxrPointCloudShape() override;

    // Not renderable.
    void postConstructor() override;
    // Nothing to compute: success for every plug.
    VStatus compute(const VPlug& plug, VDataBlock& block) override;
    bool isBounded() const override { return true; }
    // The cloud's bounds; the empty box at the origin without a cloud.
    VBoundingBox boundingBox() const override;

    // (Re)loads the cloud from inputFile (a path-tracer cache is tried
    // first), writes pointCloudType and faArraySize, and tells the host the
    // bounds changed. An empty inputFile keeps the current cloud; an
    // unreadable header leaves none; progress lines go to standard error.
    void rebuildFromFile();
    // rebuildFromFile once, at the first call.
    void ensureLoaded();
    // The node's parent transform takes the cloud's object-to-world matrix;
    // nothing without a cloud.
    void applyCloudTransform();

    // The display list of the drawn cloud (-1: none) and the stamp it was
    // built with.
    [[nodiscard]] int getDisplayList(float& stamp) const;
    // Deletes the current list, if any, and keeps the new one.
    void setDisplayList(int id, float stamp);
    // The loaded cloud, owned by the node; null when none is loaded.
    [[nodiscard]] const PointCloud* cloud() const { return pointCloud.get(); }

private:
    void deleteDisplayList();

    bool loaded = false;
    int displayList = -1;
    float displayStamp = 0.0f;
    std::unique_ptr<PointCloud> pointCloud;

    static std::array<VObject, kAttributeCount> handles;
};

// The display settings read from the shape at every draw.
struct PointCloudDrawSettings {
    float pointSize = 1.0f;
    float normalLength = 0.0f;
    float displacement = 0.0f;
    float displayGamma = 1.0f;
    bool usePointColors = false;
    float color[3] = {0.0f, 0.0f, 0.0f};
};

// The viewport's directional lights as the spherical-harmonics display
// sees them: parallel lists of directions and colours.
struct ViewportLights {
    std::vector<Vec3<float>> directions;
    std::vector<Vec3<float>> colors;
};

// The shape's drawing side: the draw requests by display style and status,
// and the cloud drawn with OpenGL into the shape's display list, which is
// rebuilt only when the draw settings change (or the shape reloads).
class kxrPointCloudShapeUI final : public VPxSurfaceShapeUI {
public:
    static void* creator();
    void getDrawRequests(const VDrawInfo& info, bool objectAndActiveOnly, VDrawRequestQueue& requests) override;
    // Tokens 0 to 4 draw the cloud; others nothing.
    void draw(const VDrawRequest& request, V3dView& view) const override;
    void drawPointCloud(const VDrawRequest& request, V3dView& view) const;

    // The directional lights the view lights with (by its lighting mode);
    // in object space when coordSys is 1.
    static ViewportLights gatherViewportLights(V3dView& view, int coordSys, const VMatrix& worldToObject);

private:
    // The cloud by its sample type, inside the list being recorded.
    static void drawBySampleType(const PointCloud& cloud, const PointCloudDrawSettings& settings,
                                 const VFnDependencyNode& node, V3dView& view, const VDagPath& path);
    static void drawFloatArraySH(const PointCloud& cloud, const PointCloudDrawSettings& settings,
                                 const VFnDependencyNode& node, V3dView& view, const VDagPath& path);
};

} // namespace kx::nodes
