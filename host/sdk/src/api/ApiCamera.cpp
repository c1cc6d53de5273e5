// The camera function set over a camera shape's attributes.
#include "api/NodeValues.h"
#include "api/HostSession.h"
#include "vexa/VCamera.h"

#include <cmath>

using namespace vexahost;

namespace {

// 25.4 mm per inch; a film dimension over the focal length gives the
// tangent of the full angle.
constexpr double kMmPerInch = 25.4;

// Multiplies v as a row vector by the upper 3x3 of m and leaves out the translation in row 3,
// since a direction has no position. With v = (0, 0, -1) the result is row 2 of the matrix
// negated.
VVector transformDirection(const VVector& v, const VMatrix& m, bool normalise) {
    VVector r(v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
              v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
              v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]);
    double len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    // A matrix that scales an axis to zero can give a zero vector, which is returned as it is
    // because dividing by its length would give NaN.
    if (normalise && len > 0) r = VVector(r.x / len, r.y / len, r.z / len);
    return r;
}

} // namespace

VFnCamera::VFnCamera(const VObject& camera, VStatus* status) {
    VStatus s = setObject(camera);
    if (status) *status = s;
}

VFnCamera::VFnCamera(const VDagPath& path, VStatus* status) {
    VStatus s = setObject(path);
    if (status) *status = s;
}

VStatus VFnCamera::setObject(const VObject& camera) {
    // The type test comes before the base class is called, because VFnDagNode::setObject would
    // accept any DAG node. On refusal m_object is cleared, so the function set no longer holds the
    // earlier camera's object.
    if (!camera.hasFn(VFn::kCamera)) {
        m_object = VObject();
        return VStatus(VStatus::kInvalidParameter, "object is not a camera");
    }
    return VFnDagNode::setObject(camera);
}

VStatus VFnCamera::setObject(const VDagPath& path) {
    if (!path.hasFn(VFn::kCamera)) {
        m_object = VObject();
        return VStatus(VStatus::kInvalidParameter, "path does not end at a camera");
    }
    // The base keeps exactly this path, so world space answers are for this instance. The VObject
    // overload instead ends up with the first path the scene lists for the node.
    return VFnDagNode::setObject(path);
}

double VFnCamera::cameraScale(VStatus* status) const { return attrNumber(m_object, "cameraScale", status); }
bool VFnCamera::isOrtho(VStatus* status) const { return attrBool(m_object, "orthographic", status); }
double VFnCamera::orthoWidth(VStatus* status) const { return attrNumber(m_object, "orthographicWidth", status); }
double VFnCamera::lensSqueezeRatio(VStatus* status) const { return attrNumber(m_object, "lensSqueezeRatio", status); }
double VFnCamera::horizontalFilmAperture(VStatus* status) const {
    return attrNumber(m_object, "horizontalFilmAperture", status);
}
double VFnCamera::verticalFilmAperture(VStatus* status) const {
    return attrNumber(m_object, "verticalFilmAperture", status);
}
VFnCamera::FilmFit VFnCamera::filmFit(VStatus* status) const {
    double v = attrNumber(m_object, "filmFit", status);
    // The range is tested on the double and the fraction is then cut off: 2.7 gives the enumerator
    // for 2, while 3.5 and -0.5 give kInvalidFilmFit. NaN fails both comparisons and is invalid
    // too, so the cast sees nothing but 0 to 3.
    return v >= 0 && v <= 3 ? static_cast<FilmFit>(static_cast<int>(v)) : kInvalidFilmFit;
}
double VFnCamera::focalLength(VStatus* status) const { return attrNumber(m_object, "focalLength", status); }
double VFnCamera::horizontalFilmOffset(VStatus* status) const {
    return attrNumber(m_object, "horizontalFilmOffset", status);
}
double VFnCamera::verticalFilmOffset(VStatus* status) const { return attrNumber(m_object, "verticalFilmOffset", status); }
double VFnCamera::filmFitOffset(VStatus* status) const { return attrNumber(m_object, "filmFitOffset", status); }
double VFnCamera::fStop(VStatus* status) const { return attrNumber(m_object, "fStop", status); }
double VFnCamera::focusDistance(VStatus* status) const { return attrNumber(m_object, "focusDistance", status); }
bool VFnCamera::isDepthOfField(VStatus* status) const { return attrBool(m_object, "depthOfField", status); }
double VFnCamera::nearClippingPlane(VStatus* status) const { return attrNumber(m_object, "nearClipPlane", status); }
double VFnCamera::farClippingPlane(VStatus* status) const { return attrNumber(m_object, "farClipPlane", status); }

VPoint VFnCamera::eyePoint(int space, VStatus* status) const {
    VStatus s;
    // In any space other than kWorld the matrix is the identity and s keeps its initial success,
    // so the eye point is the origin. In world space it is the translation row of the whole path's
    // matrix.
    VMatrix m = space == VTransformationMatrix::kWorld ? m_path.inclusiveMatrix(&s) : VMatrix();
    if (status) *status = s;
    return VPoint(m.m[3][0], m.m[3][1], m.m[3][2]);
}

VVector VFnCamera::viewDirection(int space, VStatus* status) const {
    VStatus s;
    VMatrix m = space == VTransformationMatrix::kWorld ? m_path.inclusiveMatrix(&s) : VMatrix();
    if (status) *status = s;
    // The camera looks down its own negative Z axis. Normalising keeps scale on the transforms
    // above from changing the length of the result.
    return transformDirection(VVector(0, 0, -1), m, true);
}

VVector VFnCamera::upDirection(int space, VStatus* status) const {
    VStatus s;
    VMatrix m = space == VTransformationMatrix::kWorld ? m_path.inclusiveMatrix(&s) : VMatrix();
    if (status) *status = s;
    // Up is the local Y axis, put through the same matrix as viewDirection, so it carries any roll
    // of the camera.
    return transformDirection(VVector(0, 1, 0), m, true);
}

VVector VFnCamera::rightDirection(int space, VStatus* status) const {
    VStatus s;
    VMatrix m = space == VTransformationMatrix::kWorld ? m_path.inclusiveMatrix(&s) : VMatrix();
    if (status) *status = s;
    return transformDirection(VVector(1, 0, 0), m, true);
}

// Gives the four corners of the film gate at the given distance, in the camera's own space: no
// path matrix is applied. The sign of the distance is dropped, so -10 and 10 give the same
// corners.
VStatus VFnCamera::getFilmFrustum(double distance, VPointArray& corners, bool) const {
    if (distance == 0 || !std::isfinite(distance)) return VStatus(VStatus::kInvalidParameter, "the frustum distance must not be 0");
    VStatus s;
    double d = std::fabs(distance);
    double hfa = horizontalFilmAperture(&s);
    // Each reading is made only while s is still good, so s ends up holding the first failure and
    // no later success can hide it. The zeros used in place of skipped readings never reach the
    // arithmetic, because a bad s returns first.
    double vfa = s ? verticalFilmAperture(&s) : 0;
    double squeeze = s ? lensSqueezeRatio(&s) : 0;
    double hfo = s ? horizontalFilmOffset(&s) : 0;
    double vfo = s ? verticalFilmOffset(&s) : 0;
    double scale = s ? cameraScale(&s) : 0;
    double fl = s ? focalLength(&s) : 0;
    bool ortho = s && isOrtho(&s);
    double width = s && ortho ? orthoWidth(&s) : 0;
    if (!s) return s;
    // Only the perspective branch divides by the focal length, so an orthographic camera is let
    // through with any value.
    if (!ortho && fl <= 0) return VStatus(VStatus::kInvalidParameter, "the focal length is not positive");
    if (hfa <= 0 || vfa <= 0) return VStatus(VStatus::kInvalidParameter, "a film aperture is not positive");
    double x0, x1, y0, y1;
    if (ortho) {
        // The gate is orthoWidth across, the film's shape, at any distance.
        double hw = width / 2, hh = width / 2 * vfa / (hfa * squeeze);
        double ox = hfo / (hfa * squeeze) * width, oy = vfo / vfa * 2 * hh;
        x0 = ox - hw; x1 = ox + hw; y0 = oy - hh; y1 = oy + hh;
    } else {
        // Apertures are in inches and the focal length in millimetres, so k turns inches on the
        // film into scene units at distance d. With focal length 25.4, scale 1 and d = 10, k is
        // 10: an aperture of 1 and squeeze of 1 span -5 to 5, and an offset of 0.1 shifts that to
        // -4 to 6.
        double k = kMmPerInch / fl * scale * d;
        x0 = (hfo * squeeze - hfa * squeeze / 2) * k;
        x1 = (hfo * squeeze + hfa * squeeze / 2) * k;
        y0 = (vfo - vfa / 2) * k;
        y1 = (vfo + vfa / 2) * k;
    }
    // The caller's array is emptied only here, after every check has passed, so a failed call
    // leaves it as it was.
    corners.clear();
    // The corners run lower left, lower right, upper right, upper left. Their z is -d because the
    // camera looks down negative Z; callers that index the array depend on this order.
    corners.append(VPoint(x0, y0, -d));
    corners.append(VPoint(x1, y0, -d));
    corners.append(VPoint(x1, y1, -d));
    corners.append(VPoint(x0, y1, -d));
    return VStatus::kSuccess;
}
