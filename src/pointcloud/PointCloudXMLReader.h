// Reads XML point-cloud files through libxml2: no network access, no DTD
// loading and no entity substitution; local XInclude inclusions are made.
#pragma once

#include "pointcloud/PointCloudFile.h"

#include <memory>
#include <string>

namespace kx {

class xmlsource;

class PointCloudXMLReader : public PointCloudFileVisitor {
public:
    // Parses the whole document; isOpen() is false (with an ERROR) when it
    // does not parse, its inclusions fail or it has no root.
    explicit PointCloudXMLReader(const std::string& path);
    ~PointCloudXMLReader() override;

    [[nodiscard]] bool isOpen() const override;
    // The header, then every child of "body" named after the header's type
    // into a sample of the cloud's factory. A document without a header
    // marks the reader failed.
    void visit(PointCloud& cloud) override;
    // Fills `header` from the "header" element; invalid without one.
    void visit(PointCloudFileHeader& header) override;
    // The next element named after the sample's type, from the cursor on.
    // Children may come in any order; a missing one leaves its field.
    void visit(RadianceSample& sample) override;
    void visit(RGBArrayPointSample& sample) override;
    void visit(FloatArrayPointSample& sample) override;
    void visit(DoughPointSample& sample) override;
    void visit(MotionVectorPointSample& sample) override;
    void visit(PathTracerSample& sample) override;
    void visit(PhotonPointSample& sample) override;
    void visit(IrradianceSample& sample) override;
    void visit(PointSample& sample) override;

private:
    // Moves the cursor to the next element of `typeName` (unless the cloud
    // read already put it there) and into its first child.
    [[nodiscard]] bool enterSample(const char* typeName);
    // Back to the sample element; a read on its own then steps past it.
    void leaveSample();

    std::unique_ptr<xmlsource> source;
    std::string path;
    bool inCloudRead = false;
    bool exhausted = false; // a read on its own found no further sample
};

} // namespace kx
