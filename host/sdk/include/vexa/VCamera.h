// The camera function set: film back, lens, depth of field and the
// directions and frustum a camera sees.
#pragma once

#include "vexa/VDag.h"

// A camera shape. Film apertures and offsets are in inches, the focal
// length in millimetres; the camera looks down its -z axis with +y up.
class VFnCamera : public VFnDagNode {
public:
    enum FilmFit { kFillFilmFit = 0, kHorizontalFilmFit = 1, kVerticalFilmFit = 2, kOverscanFilmFit = 3,
                   kInvalidFilmFit = 4 };
    VFnCamera() = default;
    explicit VFnCamera(const VObject& camera, VStatus* status = nullptr);
    explicit VFnCamera(const VDagPath& path, VStatus* status = nullptr);
    // Fail on nodes that are not camera shapes.
    VStatus setObject(const VObject& camera);
    VStatus setObject(const VDagPath& path);

    double cameraScale(VStatus* status = nullptr) const;
    bool isOrtho(VStatus* status = nullptr) const;
    double orthoWidth(VStatus* status = nullptr) const;
    double lensSqueezeRatio(VStatus* status = nullptr) const;
    double horizontalFilmAperture(VStatus* status = nullptr) const;
    double verticalFilmAperture(VStatus* status = nullptr) const;
    FilmFit filmFit(VStatus* status = nullptr) const;
    double focalLength(VStatus* status = nullptr) const;
    double horizontalFilmOffset(VStatus* status = nullptr) const;
    double verticalFilmOffset(VStatus* status = nullptr) const;
    double filmFitOffset(VStatus* status = nullptr) const;
    double fStop(VStatus* status = nullptr) const;
    double focusDistance(VStatus* status = nullptr) const;
    bool isDepthOfField(VStatus* status = nullptr) const;
    double nearClippingPlane(VStatus* status = nullptr) const;
    double farClippingPlane(VStatus* status = nullptr) const;

    // In object space (space 2) or world space (space 4, through the
    // path's world matrix); directions are of unit length.
    VPoint eyePoint(int space = VTransformationMatrix::kObject, VStatus* status = nullptr) const;
    VVector viewDirection(int space = VTransformationMatrix::kObject, VStatus* status = nullptr) const;
    VVector upDirection(int space = VTransformationMatrix::kObject, VStatus* status = nullptr) const;
    VVector rightDirection(int space = VTransformationMatrix::kObject, VStatus* status = nullptr) const;

    // The four corners of the film gate seen at |distance| in front of the
    // camera, in camera space: lower left, lower right, upper right, upper
    // left. The horizontal extent carries the lens squeeze, both carry the
    // film offsets and the camera scale; an orthographic camera's gate is
    // orthoWidth wide at every distance. The film fit is not applied: the
    // gate is the film back itself. Fails on a zero distance.
    VStatus getFilmFrustum(double distance, VPointArray& corners, bool applyPanZoom = false) const;
};
