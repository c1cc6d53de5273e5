// kxrPointCloudShape: one point-cloud file shown in the host's scene. The
// node loads the file named by its inputFile, answers the host's
// bounding-box queries from the cloud and hands the cloud to its UI, which
// draws it. It takes no part in rendering. Host main thread only.
#pragma once

#include "plugin/nodes/NodeAttributes.h"

#include "vexa/VPxSurfaceShape.h"

#include <array>
#include <memory>
#include <span>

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

// The shape's drawing side. Each draw-request pass makes sure the shape
// has loaded its cloud; it asks the host to draw nothing yet.
class kxrPointCloudShapeUI final : public VPxSurfaceShapeUI {
public:
    static void* creator();
    void getDrawRequests(const VDrawInfo& info, bool objectAndActiveOnly, VDrawRequestQueue& requests) override;
};

} // namespace kx::nodes
