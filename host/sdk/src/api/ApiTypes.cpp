// Values of the plug-in API.
#include "model/Graph.h"
#include "vexa/VDag.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const VObject VObject::kNullObj;

// A text given with the status wins over the standard wording of its code.
std::string VStatus::errorString() const {
    if (!m_text.empty()) return m_text;
    switch (m_code) {
    case kSuccess: return "Success";
    case kFailure: return "Unexpected Internal Failure";
    case kInsufficientMemory: return "Insufficient Memory";
    case kInvalidParameter: return "Invalid Parameter";
    case kLicenseFailure: return "License Failure";
    case kUnknownParameter: return "Unknown Parameter";
    case kNotImplemented: return "Not Implemented";
    case kNotFound: return "Not Found";
    case kEndOfFile: return "End of File";
    }
    return "Unknown Status";
}

void VStatus::perror(const char* prefix) const {
    std::fprintf(stderr, "%s: %s\n", prefix ? prefix : "", errorString().c_str());
}

// Parsing stops at the first character that does not fit: "12abc" gives 12. Text without a leading
// number gives 0, which can't be told from a real 0.
int VString::asInt() const { return static_cast<int>(std::strtol(m_text.c_str(), nullptr, 10)); }
double VString::asDouble() const { return std::strtod(m_text.c_str(), nullptr); }

// A handle can outlast its object: once alive is false it behaves as null. The queries below all
// go through here, so they answer false or kInvalid for a deleted object instead of reading it.
vexahost::Object* VObject::impl() const {
    return m_object && m_object->alive ? m_object.get() : nullptr;
}
bool VObject::isNull() const { return impl() == nullptr; }
bool VObject::hasFn(int type) const { return impl() && impl()->hasFn(type); }
int VObject::apiType() const { return impl() ? impl()->apiType() : VFn::kInvalid; }
const char* VObject::apiTypeStr() const { return impl() ? impl()->typeStr() : "kInvalid"; }

VMatrix::VMatrix() {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0 : 0.0;
}

VMatrix::VMatrix(const double values[4][4]) { std::memcpy(m, values, sizeof(m)); }

// With row vectors, p * (A * B) applies A first and B second; asMatrix relies on this order.
VMatrix VMatrix::operator*(const VMatrix& right) const {
    VMatrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += m[r][k] * right.m[k][c];
            out.m[r][c] = sum;
        }
    return out;
}

// Compares bytes, so 0.0 and -0.0 count as different. Use isEquivalent for computed matrices.
bool VMatrix::operator==(const VMatrix& other) const { return std::memcmp(m, other.m, sizeof(m)) == 0; }

// The tolerance is absolute and applies to each element separately; a difference of exactly the
// tolerance still passes.
bool VMatrix::isEquivalent(const VMatrix& other, double tolerance) const {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(m[r][c] - other.m[r][c]) > tolerance) return false;
    return true;
}

VMatrix VMatrix::inverse() const {
    // Gauss-Jordan with partial pivoting; a singular matrix gives identity.
    double a[4][8];
    // The left half holds this matrix and the right half the identity. Row operations that turn
    // the left half into the identity turn the right half into the inverse.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) a[r][c] = c < 4 ? m[r][c] : (c - 4 == r ? 1.0 : 0.0);
    for (int col = 0; col < 4; ++col) {
        // Taking the largest remaining entry of the column as pivot avoids dividing by a zero or
        // tiny diagonal value when a usable row lies below.
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        if (std::fabs(a[pivot][col]) < 1e-300) return VMatrix();
        if (pivot != col)
            for (int c = 0; c < 8; ++c) std::swap(a[pivot][c], a[col][c]);
        // Copied first, because the loop turns a[col][col] itself into 1 and the later columns
        // still need the old divisor.
        double d = a[col][col];
        for (int c = 0; c < 8; ++c) a[col][c] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            // Also copied first: the subtraction clears a[r][col] on the way to the later columns.
            double f = a[r][col];
            for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
        }
    }
    VMatrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.m[r][c] = a[r][c + 4];
    return out;
}

void VMatrix::get(double out[4][4]) const { std::memcpy(out, m, sizeof(m)); }

void VMatrix::get(float out[4][4]) const {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[r][c] = static_cast<float>(m[r][c]);
}

VFloatMatrix::VFloatMatrix() {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0f : 0.0f;
}

// Builds the shortest turn from one direction to the other; the lengths don't matter. From x to y
// the dot product is 0 and the cross product (0, 0, 1), so the result is (0, 0, 0.707, 0.707), 90
// degrees about z.
VQuaternion::VQuaternion(const VVector& from, const VVector& to) {
    const double lf = std::sqrt(from.x * from.x + from.y * from.y + from.z * from.z);
    const double lt = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
    // A vector without length has no direction, so the members keep their initial values. The
    // negated test also catches NaN.
    if (!(lf > 0) || !(lt > 0)) return;
    const double ax = from.x / lf, ay = from.y / lf, az = from.z / lf;
    const double bx = to.x / lt, by = to.y / lt, bz = to.z / lt;
    const double d = ax * bx + ay * by + az * bz;
    // For opposite vectors the cross product and 1 + d both go to zero, and the general form would
    // divide by almost nothing.
    if (d < -1.0 + 1e-12) {
        // Any axis perpendicular to `from` will do: cross it with the
        // coordinate axis it is least aligned with.
        double px = 0, py = 0, pz = 0;
        if (std::fabs(ax) <= std::fabs(ay) && std::fabs(ax) <= std::fabs(az)) px = 1;
        else if (std::fabs(ay) <= std::fabs(az)) py = 1;
        else pz = 1;
        double cx = ay * pz - az * py, cy = az * px - ax * pz, cz = ax * py - ay * px;
        const double lc = std::sqrt(cx * cx + cy * cy + cz * cz);
        x = cx / lc;
        y = cy / lc;
        z = cz / lc;
        // A zero w is a half turn about the axis just found.
        w = 0;
        return;
    }
    // Half-angle form: (a x b, 1 + a.b), normalised.
    const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    const double qw = 1.0 + d;
    const double len = std::sqrt(cx * cx + cy * cy + cz * cz + qw * qw);
    x = cx / len;
    y = cy / len;
    z = cz / len;
    w = qw / len;
}

bool VQuaternion::getAxisAngle(VVector& axis, double& angle) const {
    double len = std::sqrt(x * x + y * y + z * z + w * w);
    if (len <= 0) return false;
    // Rounding can push the ratio just past 1, where acos gives NaN.
    double qw = std::clamp(w / len, -1.0, 1.0);
    angle = 2.0 * std::acos(qw);
    double s = std::sqrt(1.0 - qw * qw);
    // With almost no rotation the axis is undefined and s would be a zero divisor, so x stands in.
    if (s < 1e-12) axis = VVector(1, 0, 0);
    else axis = VVector(x / len / s, y / len / s, z / len / s);
    return true;
}

namespace {

// Seconds per unit for the fixed units; 0 for unknown codes.
double secondsPer(int unit) {
    switch (unit) {
    case VTime::kHours: return 3600.0;
    case VTime::kMinutes: return 60.0;
    case VTime::kSeconds: return 1.0;
    case VTime::kMilliseconds: return 0.001;
    case VTime::kGames: return 1.0 / 15.0;
    case VTime::kFilm: return 1.0 / 24.0;
    case VTime::kPALFrame: return 1.0 / 25.0;
    case VTime::kNTSCFrame: return 1.0 / 30.0;
    case 9: return 1.0 / 48.0;
    case 10: return 1.0 / 50.0;
    case 11: return 1.0 / 60.0;
    default: return 0.0;
    }
}

} // namespace

// Converts by way of seconds: 48 in kFilm is 2 seconds, which is 50 in kPALFrame. If either unit
// is unknown the value comes back unconverted.
double VTime::as(int unit) const {
    double from = secondsPer(m_unit), to = secondsPer(unit);
    if (from == 0 || to == 0) return m_value;
    return m_value * from / to;
}

void VBoundingBox::expand(const VPoint& p) {
    // The first point becomes both corners; taking min and max against the corners of an empty box
    // would wrongly include them.
    if (m_empty) {
        m_min = m_max = p;
        m_empty = false;
        return;
    }
    m_min = VPoint(std::min(m_min.x, p.x), std::min(m_min.y, p.y), std::min(m_min.z, p.z));
    m_max = VPoint(std::max(m_max.x, p.x), std::max(m_max.y, p.y), std::max(m_max.z, p.z));
}

VPoint VBoundingBox::center() const {
    return VPoint((m_min.x + m_max.x) / 2, (m_min.y + m_max.y) / 2, (m_min.z + m_max.z) / 2);
}

namespace {

// The offset sits in the last row because points are row vectors multiplied from the left.
VMatrix translate(double x, double y, double z) {
    VMatrix t;
    t.m[3][0] = x;
    t.m[3][1] = y;
    t.m[3][2] = z;
    return t;
}

VMatrix axisRotation(int axis, double angle) {
    VMatrix r;
    double c = std::cos(angle), s = std::sin(angle);
    // The two other axes in cyclic order, which keeps the sense of rotation the same for all
    // three. For axis 1 they are 2 and 0, so the -s lands in row 0, column 2, where the
    // decomposition below reads it.
    int a = (axis + 1) % 3, b = (axis + 2) % 3;
    // Row vectors: p' = p * R.
    r.m[a][a] = c;
    r.m[a][b] = s;
    r.m[b][a] = -s;
    r.m[b][b] = c;
    return r;
}

// Expects a unit quaternion. The layout is for row vectors, matching axisRotation: a 90 degree
// turn about z puts 1 in row 0, column 1 in both.
VMatrix quaternionMatrix(const VQuaternion& q) {
    VMatrix r;
    double x = q.x, y = q.y, z = q.z, w = q.w;
    r.m[0][0] = 1 - 2 * (y * y + z * z);
    r.m[0][1] = 2 * (x * y + z * w);
    r.m[0][2] = 2 * (x * z - y * w);
    r.m[1][0] = 2 * (x * y - z * w);
    r.m[1][1] = 1 - 2 * (x * x + z * z);
    r.m[1][2] = 2 * (y * z + x * w);
    r.m[2][0] = 2 * (x * z + y * w);
    r.m[2][1] = 2 * (y * z - x * w);
    r.m[2][2] = 1 - 2 * (x * x + y * y);
    return r;
}

} // namespace

VTransformationMatrix::VTransformationMatrix(const VMatrix& matrix) {
    // Row vectors: the rows of the upper 3 x 3 are the rotation's rows, each
    // scaled; a mirror goes into the x scale.
    double rows[3][3];
    for (int i = 0; i < 3; ++i) {
        const double length = std::sqrt(matrix.m[i][0] * matrix.m[i][0] + matrix.m[i][1] * matrix.m[i][1] +
                                        matrix.m[i][2] * matrix.m[i][2]);
        m_scale[i] = length;
        // A row scaled to zero has lost its direction; the unit axis replaces it to avoid dividing
        // by zero, while the scale stays 0.
        for (int j = 0; j < 3; ++j) rows[i][j] = length > 0 ? matrix.m[i][j] / length : (i == j ? 1.0 : 0.0);
    }
    const double det = rows[0][0] * (rows[1][1] * rows[2][2] - rows[1][2] * rows[2][1]) -
                       rows[0][1] * (rows[1][0] * rows[2][2] - rows[1][2] * rows[2][0]) +
                       rows[0][2] * (rows[1][0] * rows[2][1] - rows[1][1] * rows[2][0]);
    // Rotation angles can't express a mirror. Negating both the x scale and row 0 leaves their
    // product unchanged: diag(1, -2, 3) becomes scale (-1, 2, 3) with a half turn about z.
    if (det < 0) {
        m_scale[0] = -m_scale[0];
        for (int j = 0; j < 3; ++j) rows[0][j] = -rows[0][j];
    }
    // R = Rx Ry Rz: row 0 is (cy cz, cy sz, -sy).
    const double sy = std::clamp(-rows[0][2], -1.0, 1.0);
    m_rotate[1] = std::asin(sy);
    // When y is at plus or minus 90 degrees, the entries used here all shrink to zero and x and z
    // turn about the same line. The other branch therefore gives the whole turn to x and sets z to
    // 0.
    if (std::fabs(sy) < 1.0 - 1e-12) {
        m_rotate[0] = std::atan2(rows[1][2], rows[2][2]);
        m_rotate[2] = std::atan2(rows[0][1], rows[0][0]);
    } else {
        m_rotate[0] = std::atan2(-rows[2][1], rows[1][1]);
        m_rotate[2] = 0;
    }
    // The angles were extracted for this order and mean something else under another.
    m_order = kXYZ;
    m_translate = VVector(matrix.m[3][0], matrix.m[3][1], matrix.m[3][2]);
}

VMatrix VTransformationMatrix::asMatrix() const {
    // Scale about the scale pivot, rotate about the rotate pivot, translate.
    VMatrix s;
    s.m[0][0] = m_scale[0];
    s.m[1][1] = m_scale[1];
    s.m[2][2] = m_scale[2];
    // Each row lists the axes in the order they are applied; an order outside the enum's range
    // falls back to kXYZ.
    static const int kOrders[7][3] = {{0, 1, 2}, {0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {2, 1, 0}};
    int order = m_order >= kXYZ && m_order <= kZYX ? m_order : kXYZ;
    VMatrix r;
    for (int i = 0; i < 3; ++i) {
        int axis = kOrders[order][i];
        r = r * axisRotation(axis, m_rotate[axis]);
    }
    VMatrix ro = quaternionMatrix(m_orient);
    // Read from left to right, as the point meets each step. Moving a pivot to the origin and back
    // keeps it fixed: with scale 2 and a scale pivot at x = 1, a point at 3 goes to 2, 4 and then
    // 5, while 1 stays at 1. m_orient turns the point before the rotation angles do.
    VMatrix result = translate(-m_scalePivot.x, -m_scalePivot.y, -m_scalePivot.z) * s *
                     translate(m_scalePivot.x, m_scalePivot.y, m_scalePivot.z) *
                     translate(m_scalePivotT.x, m_scalePivotT.y, m_scalePivotT.z) *
                     translate(-m_rotatePivot.x, -m_rotatePivot.y, -m_rotatePivot.z) * ro * r *
                     translate(m_rotatePivot.x, m_rotatePivot.y, m_rotatePivot.z) *
                     translate(m_rotatePivotT.x, m_rotatePivotT.y, m_rotatePivotT.z) *
                     translate(m_translate.x, m_translate.y, m_translate.z);
    return result;
}

VStatus VTransformationMatrix::setTranslation(const VVector& value, int space) {
    (void)space;
    m_translate = value;
    return VStatus::kSuccess;
}

VStatus VTransformationMatrix::getRotation(double angles[3], RotationOrder& order, int space) const {
    (void)space;
    for (int i = 0; i < 3; ++i) angles[i] = m_rotate[i];
    // Returned with the angles because they can't be interpreted without it.
    order = m_order;
    return VStatus::kSuccess;
}

VStatus VTransformationMatrix::setRotation(const double angles[3], RotationOrder order, int space) {
    (void)space;
    // Checked before anything is written, so a rejected order leaves the old angles and order
    // together. Angles are in radians, as asMatrix passes them to sin and cos.
    if (order < kXYZ || order > kZYX) return VStatus(VStatus::kInvalidParameter, "unknown rotation order");
    for (int i = 0; i < 3; ++i) m_rotate[i] = angles[i];
    m_order = order;
    return VStatus::kSuccess;
}

VStatus VTransformationMatrix::getScale(double scale[3], int space) const {
    (void)space;
    // The x scale can be negative after construction from a mirrored matrix.
    for (int i = 0; i < 3; ++i) scale[i] = m_scale[i];
    return VStatus::kSuccess;
}

VStatus VTransformationMatrix::setScale(const double scale[3], int space) {
    (void)space;
    for (int i = 0; i < 3; ++i) m_scale[i] = scale[i];
    return VStatus::kSuccess;
}
