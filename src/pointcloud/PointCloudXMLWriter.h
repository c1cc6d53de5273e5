// Writes XML point-cloud files through libxml2's text writer, in the
// "ISO-8859-1" encoding with one tab per indentation level.
#pragma once

#include "pointcloud/PointCloudFile.h"

#include <memory>
#include <string>

namespace kx {

class xmlwriter;

class PointCloudXMLWriter : public PointCloudFileVisitor {
public:
    // Creates the file and opens the root element "pointCloud".
    explicit PointCloudXMLWriter(const std::string& path);
    // Completes the document if finish() did not.
    ~PointCloudXMLWriter() override;

    [[nodiscard]] bool isOpen() const override;
    // The header filled from the cloud, then "body" with one element per sample.
    void visit(PointCloud& cloud) override;
    void visit(PointCloudFileHeader& header) override;
    void visit(RadianceSample& sample) override;
    void visit(RGBArrayPointSample& sample) override;
    void visit(FloatArrayPointSample& sample) override;
    void visit(DoughPointSample& sample) override;
    void visit(MotionVectorPointSample& sample) override;
    void visit(PathTracerSample& sample) override;
    void visit(PhotonPointSample& sample) override;
    void visit(IrradianceSample& sample) override;
    void visit(PointSample& sample) override;
    // 0 starts "body"; any other value ends the innermost open element.
    void visitBody(int& flag) override;
    // Ends the root element and closes the file; false when any write failed.
    [[nodiscard]] bool finish() override;

private:
    std::unique_ptr<xmlwriter> out;
};

} // namespace kx
