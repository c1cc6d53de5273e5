/*
 * Builds the path a texture bake is written to, and expands the shorter template of the vertex
 * bakes. Both functions work on a copy of the template and replace one token after another, so a
 * value put in early is still searched for the tokens that come later. Names taken from the scene
 * are sanitised before they go in, while the two layer names go in as given.
 */
#include "plugin/bake/BakeFileNames.h"

#include "config/ImageFormatExtension.h"
#include "config/TextureBakeSettings.h"
#include "plugin/OutputNames.h"
#include "scene/CylinderPrimitive.h"
#include "scene/Instance.h"
#include "scene/PointPrimitive.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"
#include "shading/interfaces/MaterialInterface.h"

#include <algorithm>
#include <cmath>

namespace kx {

// The result points into the shape's own array, so it holds only until that array changes or the
// shape goes away.
const Primitive* firstPrimitive(const Shape& shape) {
    if (!shape.triangles.empty()) return &shape.triangles.front();
    if (!shape.curveSegments.empty()) return &shape.curveSegments.front();
    if (!shape.points.empty()) return &shape.points.front();
    return nullptr;
}

namespace {

// Empty without a vertex list, or when the default index lies past the names; "$u" then expands to
// nothing, not to "uvs".
std::string currentUVSetName(const Shape& shape) {
    if (!shape.vertexList) return {};
    const std::vector<std::string>& names = shape.vertexList->getUVSetNames();
    const uint32_t set = shape.vertexList->getDefaultUVSet();
    return set < names.size() ? names[set] : std::string();
}

} // namespace

namespace {

// Every match from the start; the next search begins `step` past each one.
void replaceStepping(std::string& text, const std::string& token, const std::string& value, size_t step) {
    // An empty token matches at every position, so the loop below would not end.
    if (token.empty()) return;
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + step))
        text.replace(at, token.size(), value);
}

} // namespace

void replaceToken(std::string& text, const std::string& token, const std::string& value) {
    replaceStepping(text, token, value, value.size());
}

void replaceTokenPastMatch(std::string& text, const std::string& token, const std::string& value) {
    // Differs from replaceToken only for values shorter than the token. "$s_$s" with "a" still
    // gives "a_a": after the first replacement the search resumes at 2, just where the second
    // token now stands.
    replaceStepping(text, token, value, std::max(token.size(), value.size()));
}

bool frameFitsFileName(float frame) {
    const double whole = std::trunc(static_cast<double>(frame));
    // 2^63 itself is already past the largest long long.
    return std::isfinite(whole) && std::fabs(whole) < 9223372036854775808.0;
}

std::string textureBakeFileName(const std::string& renderLayer, const std::string& bakeLayer,
                                const std::string& pass, float frame, const std::vector<const Instance*>& targets,
                                const TextureBakeSettingsBase& settings) {
    const std::string& directory = settings.directory.get();
    std::string name = settings.fileName.get();
    if (directory.empty() || name.empty()) return {};

    std::string material = "mtrls", shape = "shapes", transform = "transforms", uvSet = "uvs";
    if (targets.size() == 1 && targets.front()) {
        const Instance& target = *targets.front();
        transform = target.getName();
        if (target.shape) {
            uvSet = currentUVSetName(*target.shape);
            shape = target.shape->getName();
        }
        const MaterialInterface* own = target.material;
        // The instance's own material wins over the first primitive's; with neither, "mtrls"
        // stays.
        if (!own && target.shape) {
            if (const Primitive* first = firstPrimitive(*target.shape)) own = first->getMaterial();
        }
        if (own) material = own->name;
    }
    if (!settings.uvSet.get().empty()) uvSet = settings.uvSet.get();
    for (std::string* value : {&material, &shape, &transform, &uvSet}) sanitizeFileNamePart(*value);

    // Truncated toward zero, so -0.5 is frame 0 and never "-0".
    const double whole = std::trunc(static_cast<double>(frame));
    // Casting NaN or a value beyond 64 bits to long long is undefined, hence the test before the
    // cast. Frame 12.75 gives "12".
    const std::string frameText = frameFitsFileName(frame) ? std::to_string(static_cast<long long>(whole)) : "0";

    // The order shows in the result: a render layer named "a$b" with bake layer "L" ends up as
    // "aL".
    replaceToken(name, "$r", renderLayer);
    replaceToken(name, "$b", bakeLayer);
    replaceToken(name, "$p", pass);
    replaceToken(name, "$m", material);
    replaceToken(name, "$s", shape);
    replaceToken(name, "$t", transform);
    replaceToken(name, "$e", imageFormatExtension(settings.imageFormat.get()));
    replaceToken(name, "$f", frameText);
    replaceToken(name, "$u", uvSet);
    // Joined as they stand, so the separator has to come from the directory or the template
    // itself.
    return directory + name;
}

std::string expandFileNameTemplate(const std::string& fileTemplate, const std::string& r, const std::string& b,
                                   const std::string& p, const std::string& s) {
    std::string pass = p, shape = s;
    sanitizeFileNamePart(pass);
    sanitizeFileNamePart(shape);
    std::string name = fileTemplate;
    replaceToken(name, "$r", r);
    replaceToken(name, "$b", b);
    replaceToken(name, "$p", pass);
    replaceToken(name, "$s", shape);
    return name;
}

} // namespace kx
