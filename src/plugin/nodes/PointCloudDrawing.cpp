// kxrPointCloudShapeUI: the point-cloud shape's draw requests and its
// drawing with OpenGL 1.x immediate mode into the shape's display list.
#include "photon/PathTracerPointCloud.h"
#include "plugin/nodes/PointCloudShape.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointSample.h"
#include "shading/SphericalHarmonics.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VGlobal.h>
#include <vexa/VLights.h>
#include <vexa/VSelection.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace kx::nodes {

namespace {

// Every attribute group, and the client vertex-array state.
constexpr GLbitfield kAllAttributes = 0xFFFFF;
// Client state has a stack of its own in OpenGL, so drawPointCloud pushes and pops it apart from
// the attribute groups.
constexpr GLbitfield kClientVertexArrays = 2;
// One over pi. A constant radiance L gives an irradiance of pi times L, so multiplying by this
// brings irradiance back to the scale of radiance for display.
constexpr float kInvPi = 0.31830987f;

// Takes a snapshot of the settings shared by the sample types, so that one draw works with one set
// of values. The last argument of each call is a neutral value: size 1, no displacement, gamma 1,
// black. Settings that concern a single sample type, such as depth, are read where they are used.
PointCloudDrawSettings readSettings(const VFnDependencyNode& node) {
    PointCloudDrawSettings s;
    s.pointSize = getFloatPlugValue(node, "pointSize", 1.0f);
    s.normalLength = getFloatPlugValue(node, "normalLength", 0.0f);
    s.displacement = getFloatPlugValue(node, "displaceAlongNormal", 0.0f);
    s.displayGamma = getFloatPlugValue(node, "displayGamma", 1.0f);
    s.usePointColors = getBoolPlugValue(node, "usePointColors", false);
    const Vec3<float> c = getRGBPlugValue(node, "color", Vec3<float>(0.0f, 0.0f, 0.0f));
    // Held as three consecutive floats because glColor3fv takes a pointer to such an array.
    s.color[0] = c.x, s.color[1] = c.y, s.color[2] = c.z;
    return s;
}

// The exponent of the display gamma. A gamma of 0 or below would divide by
// zero or invert the ramp: it shows the values as they are.
float gammaExponent(const PointCloudDrawSettings& s) { return s.displayGamma > 0.0f ? 1.0f / s.displayGamma : 1.0f; }

// A negative value has no real power: it shows as 0, which GL would make
// of it anyway.
Vec3<float> withGamma(const Vec3<float>& c, float exponent) {
    // With a display gamma of 2 the exponent is 0.5, so 0.25 shows as 0.5. The clamp comes before
    // the power: a negative base with a fractional exponent would give NaN.
    return {std::pow(std::max(c.x, 0.0f), exponent), std::pow(std::max(c.y, 0.0f), exponent),
            std::pow(std::max(c.z, 0.0f), exponent)};
}

void vertex(const Vec3<float>& p) { glVertex3f(p.x, p.y, p.z); }
void color(const Vec3<float>& c) { glColor3f(c.x, c.y, c.z); }

// The cast is unchecked, so the caller must name a type that the cloud's samples really have or
// derive from. drawBySampleType ensures this by choosing S from the cloud's type id. The index
// must be below the sample count.
template <class S>
const S& sampleAt(const PointCloud& cloud, size_t i) {
    return static_cast<const S&>(*cloud.getSamples()[i]);
}

// The samples' count is read under the cloud's lock before every sample;
// the samples themselves are read without it (host main thread only).
template <class S, class Visit>
void forEachSample(const PointCloud& cloud, Visit&& visit) {
    for (size_t i = 0; i < cloud.getSampleCount(); ++i) visit(sampleAt<S>(cloud, i));
}

// Moves a point along its normal: position (0, 1, 0), normal (0, 1, 0) and displacement 0.5 give
// (0, 1.5, 0).
template <class S>
Vec3<float> placed(const S& sample, const PointCloudDrawSettings& s, bool displaced) {
    // Decided at compile time, so sample types without a normal can use the same drawing
    // templates.
    if constexpr (requires { sample.normal; }) {
        if (displaced) return sample.position + sample.normal * s.displacement;
    }
    // Reached by types that have no normal, and by the others when displacement is not asked for.
    return sample.position;
}

// One point batch: the uniform colour once before it, or each sample's own
// colour (`colorOf`, gamma applied by the caller) before its point.
template <class S, class Keep, class ColorOf>
void drawPoints(const PointCloud& cloud, const PointCloudDrawSettings& s, bool displaced, Keep&& keep,
                ColorOf&& colorOf) {
    glColor3fv(s.color);
    // The callbacks keep and colorOf run between glBegin and glEnd, where OpenGL accepts little
    // more than per-vertex calls, so they must not change other GL state.
    glBegin(GL_POINTS);
    forEachSample<S>(cloud, [&](const S& sample) {
        if (!keep(sample)) return;
        if (s.usePointColors) color(colorOf(sample));
        vertex(placed(sample, s, displaced));
    });
    glEnd();
}

// Draws in the uniform colour even when the user has switched point colours on, for samples that
// are to show none of their own. It does so by clearing the flag in a copy of the settings; the
// black colour function is then never called and merely completes the template's arguments.
template <class S>
void drawPlainPoints(const PointCloud& cloud, const PointCloudDrawSettings& s, bool displaced) {
    PointCloudDrawSettings uniform = s;
    uniform.usePointColors = false;
    drawPoints<S>(cloud, uniform, displaced, [](const S&) { return true; }, [](const S&) { return Vec3<float>(); });
}

// The lines start at the sample's own position, not at the displaced one, so points moved by the
// displacement sit apart from the foot of their line. A normalLength of 0 makes both ends
// coincide.
template <class S, class Keep>
void drawNormalLines(const PointCloud& cloud, const PointCloudDrawSettings& s, Keep&& keep) {
    glColor3fv(s.color);
    glBegin(GL_LINES);
    forEachSample<S>(cloud, [&](const S& sample) {
        // Rejects a sample before its first vertex is sent. GL_LINES joins vertices in pairs, so a
        // single stray vertex would mispair the ones that follow.
        if (!keep(sample)) return;
        vertex(sample.position);
        vertex(sample.position + sample.normal * s.normalLength);
    });
    glEnd();
}

template <class S>
void drawNormalLines(const PointCloud& cloud, const PointCloudDrawSettings& s) {
    drawNormalLines<S>(cloud, s, [](const S&) { return true; });
}

void drawIrradianceSamples(const PointCloud& cloud, const PointCloudDrawSettings& s, const VFnDependencyNode& node) {
    const int depth = getIntPlugValue(node, "depth", 0);
    const float exponent = gammaExponent(s);
    // A negative depth shows every sample; otherwise the depth has to match exactly, so 1 shows
    // depth 1 and hides 0 and 2. Points and normal lines share this filter and thus stay in step.
    const auto keep = [depth](const IrradianceSample& x) { return depth < 0 || x.depth == depth; };
    drawPoints<IrradianceSample>(cloud, s, true, keep,
                                 [&](const IrradianceSample& x) { return withGamma(x.irradiance, exponent); });
    drawNormalLines<IrradianceSample>(cloud, s, keep);
}

// Draws three batches: the points, a line per sample for the incident direction, and the normals.
// Point colours apply to the first two; the normal lines keep the uniform colour.
void drawPhotonSamples(const PointCloud& cloud, const PointCloudDrawSettings& s, const VFnDependencyNode& node) {
    const float directionLength = getFloatPlugValue(node, "directionLength", 0.0f);
    const float exponent = gammaExponent(s);
    const auto colorOf = [&](const PhotonPointSample& x) { return withGamma(x.flux, exponent); };
    const auto all = [](const PhotonPointSample&) { return true; };
    drawPoints<PhotonPointSample>(cloud, s, true, all, colorOf);
    glColor3fv(s.color);
    glBegin(GL_LINES);
    forEachSample<PhotonPointSample>(cloud, [&](const PhotonPointSample& x) {
        // Set once before the pair of vertices: the current colour stays in force, so both ends of
        // the line get it.
        if (s.usePointColors) color(colorOf(x));
        vertex(x.position);
        // Runs against the incident vector: with incident (0, -1, 0) and a directionLength of 2
        // the line ends two units above the sample.
        vertex(x.position - x.incident * directionLength);
    });
    glEnd();
    drawNormalLines<PhotonPointSample>(cloud, s);
}

void drawPathTracerSamples(const PointCloud& cloud, const PointCloudDrawSettings& s) {
    const float exponent = gammaExponent(s);
    // A sample that gathered nothing has no mean: it shows black.
    const auto colorOf = [&](const PathTracerSample& x) {
        if (x.numSamples == 0) return Vec3<float>(0.0f, 0.0f, 0.0f);
        // The stored irradiance is a running sum, so a sum of 6 over 3 samples shows as 2. The
        // division has to come before the gamma, as a power of a sum is not the sum of the powers.
        return withGamma(x.irradiance * (1.0f / static_cast<float>(static_cast<uint32_t>(x.numSamples))), exponent);
    };
    drawPoints<PathTracerSample>(cloud, s, true, [](const PathTracerSample&) { return true; }, colorOf);
    drawNormalLines<PathTracerSample>(cloud, s);
}

void drawRadianceSamples(const PointCloud& cloud, const PointCloudDrawSettings& s) {
    const float exponent = gammaExponent(s);
    const auto colorOf = [&](const RadianceSample& x) {
        _RGB<float> e;
        // Evaluates the coefficients for the fixed direction (0, 0, 1), whatever the sample's
        // normal is, so the point's colour is the value for that one direction.
        shIrradianceRGB(e, Vec3<float>(0.0f, 0.0f, 1.0f), x.rvalues, x.gvalues, x.bvalues);
        return withGamma(Vec3<float>(e.r, e.g, e.b) * kInvPi, exponent);
    };
    drawPoints<RadianceSample>(cloud, s, true, [](const RadianceSample&) { return true; }, colorOf);
    drawNormalLines<RadianceSample>(cloud, s);
}

// Value i of a float-array sample; 0 past its array.
float valueAt(const FloatArrayPointSample& x, int i) { return i < x.size ? x.values[i] : 0.0f; }

// Serves interpretations 1 to 3. The first shows value 0 as grey, the other two take values 0 to 2
// as red, green and blue. Missing values count as 0: an array of 0.2 and 0.4 shows as (0.2, 0.4,
// 0) at gamma 1.
void drawFloatArrayColors(const PointCloud& cloud, const PointCloudDrawSettings& s, int interpretation) {
    const float exponent = gammaExponent(s);
    const auto colorOf = [&](const FloatArrayPointSample& x) {
        if (interpretation == 1) return withGamma(Vec3<float>(valueAt(x, 0), valueAt(x, 0), valueAt(x, 0)), exponent);
        return withGamma(Vec3<float>(valueAt(x, 0), valueAt(x, 1), valueAt(x, 2)), exponent);
    };
    drawPoints<FloatArrayPointSample>(cloud, s, true, [](const FloatArrayPointSample&) { return true; }, colorOf);
}

// (x, y, z) times the matrix's upper 3 x 3, rows as the host stores them.
Vec3<float> timesMatrix(double x, double y, double z, const VMatrix& m) {
    // The vector stands to the left of the matrix, so (0, 0, 1) yields the third row. The fourth
    // row, the translation, is left out, which is right for directions but not for positions. The
    // sums are formed in double and narrowed at the end.
    return {static_cast<float>(x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0]),
            static_cast<float>(x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1]),
            static_cast<float>(x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2])};
}

// The spherical-harmonics layout of a float-array cloud's values.
struct ShLayout {
    // Coefficients come in whole bands, and n bands take n * n of them.
    int bands = 0;
    int count = 0;       // coefficients used per channel
    int offsets[3] = {}; // of red, green and blue
};

// Splits the array evenly into one channel for interpretation 4, three for 5 and four otherwise.
// With 27 values and interpretation 5 there are 9 per channel, thus 3 bands, 9 coefficients and
// offsets 0, 9 and 18. With 36 values and interpretation 6 the result is the same, and the fourth
// channel is not read. An empty array gives no bands, which the drawing code accepts.
ShLayout shLayout(uint32_t arrayLength, int interpretation) {
    const uint32_t channels = interpretation == 4 ? 1 : interpretation == 5 ? 3 : 4;
    const uint32_t perChannel = arrayLength / channels;
    ShLayout layout;
    // The conversion to int cuts off the fraction, and the small addend keeps a perfect square
    // from falling one band short. Nine coefficients give 3 bands, and so do ten.
    layout.bands = static_cast<int>(std::sqrt(static_cast<float>(perChannel) + 0.001f));
    layout.count = layout.bands * layout.bands;
    // With a single channel the offsets stay 0, so red, green and blue read the same coefficients
    // and the result is grey when their weights are equal.
    if (interpretation != 4) layout.offsets[1] = layout.count, layout.offsets[2] = 2 * layout.count;
    return layout;
}

// Per channel, the sum of weights[k] times the sample's coefficient k, read
// only within the sample's array.
Vec3<float> shDot(const FloatArrayPointSample& x, const ShLayout& layout, const float* const weights[3]) {
    float sums[3] = {0.0f, 0.0f, 0.0f};
    for (int c = 0; c < 3; ++c) {
        // How many coefficients of this channel the sample really holds. With 20 values, offset 18
        // and a count of 9, two are read and the others count as zero; an offset past the end
        // gives a negative difference, which the clamp turns into none.
        const int available = std::clamp(x.size - layout.offsets[c], 0, layout.count);
        const float* values = x.values + layout.offsets[c];
        for (int k = 0; k < available; ++k) sums[c] += weights[c][k] * values[k];
    }
    return {sums[0], sums[1], sums[2]};
}

// The sphere is a grid whose last ring and last segment close it, so angles are divided by one
// less than these counts. That divisor is written as 11 in buildSHSphere and has to follow any
// change here.
constexpr int kSphereRings = 12;
constexpr int kSphereSegments = 12;

// Unit directions of a sphere with their basis values, built once and shared by every sample of a
// cloud. Ring i and segment j lie at index i * segments + j, and basis runs parallel with a fixed
// stride.
struct SHSphere {
    std::vector<Vec3<float>> directions;
    std::vector<float> basis; // `count` values per direction
    // To be set before buildSHSphere is called; at 0 the directions are built without basis
    // values.
    int bands = 0;
    int rings = kSphereRings;
    int segments = kSphereSegments;
};

// Appends to both vectors, so it expects a fresh sphere. The parameter count must be the square of
// sphere.bands, as that many values are copied for each direction.
void buildSHSphere(SHSphere& sphere, int count) {
    std::vector<float> basis;
    for (int i = 0; i < sphere.rings; ++i) {
        // Rings run from pole to pole along y: ring 0 has y = 1 and ring 11 has y = -1.
        const float y = std::cos(static_cast<float>(M_PI) * static_cast<float>(i) / 11.0f);
        // Radius of the ring at this height. The lower bound guards the root against a slightly
        // negative value from rounding.
        const float s = std::sqrt(std::max(0.0f, 1.0f - y * y));
        for (int j = 0; j < sphere.segments; ++j) {
            // Segment 11 reaches the full turn and repeats the direction of segment 0, so the
            // quads close without wrapping the index.
            const float phi = 2.0f * static_cast<float>(M_PI) * static_cast<float>(j) / 11.0f;
            Vec3<float> d(std::cos(phi) * s, y, std::sin(phi) * s);
            const float length2 = d.lengthSquared();
            if (length2 > 0.0f) d = d * (1.0f / std::sqrt(length2));
            sphere.directions.push_back(d);
            if (sphere.bands > 0) {
                // Bands beyond what the basis evaluates stay unlit.
                if (!evalSHBasisDirection(basis, d, sphere.bands, true)) basis.assign(size_t(count), 0.0f);
                // Stores the same number of values on success and on failure; otherwise
                // drawSHSphere's index would slip for the directions that follow.
                sphere.basis.insert(sphere.basis.end(), basis.begin(), basis.begin() + count);
            }
        }
    }
}

// One sample's sphere: every direction coloured by the sample's function.
void drawSHSphere(const SHSphere& sphere, const FloatArrayPointSample& x, const ShLayout& layout,
                  const Vec3<float>& centre, float pointSize, float exponent, std::vector<Vec3<float>>& colors) {
    // The vector belongs to the caller and is reused from sample to sample. Starting from black
    // also settles the case of no coefficients, where the sphere is still drawn but stays unlit.
    colors.assign(sphere.directions.size(), Vec3<float>(0.0f, 0.0f, 0.0f));
    if (layout.count > 0) {
        for (size_t v = 0; v < sphere.directions.size(); ++v) {
            const float* basis = sphere.basis.data() + v * size_t(layout.count);
            // The basis depends on the direction alone, so all three channels share it; the colour
            // comes from the sample's separate coefficients.
            const float* const weights[3] = {basis, basis, basis};
            colors[v] = withGamma(shDot(x, layout, weights), exponent);
        }
    }
    // In object space, not in pixels: a point size of 2 gives a radius of 0.01, which grows and
    // shrinks with the view.
    const float radius = 0.005f * pointSize;
    // Sends the colour ahead of its vertex, as OpenGL attaches the current colour to a vertex when
    // it arrives.
    const auto corner = [&](int i, int j) {
        const size_t at = size_t(i) * size_t(sphere.segments) + size_t(j);
        color(colors[at]);
        vertex(centre + sphere.directions[at] * radius);
    };
    glBegin(GL_QUADS);
    // Both loops stop one short because a quad reaches to the next ring and segment: 12 by 12
    // directions make 11 by 11 quads.
    for (int i = 0; i + 1 < sphere.rings; ++i) {
        for (int j = 0; j + 1 < sphere.segments; ++j) {
            // Seen from outside, the four corners run clockwise, which matches the
            // glFrontFace(GL_CW) in drawPointCloud. Reversing them would cull the near side and
            // show the inside of the sphere.
            corner(i + 1, j);
            corner(i + 1, j + 1);
            corner(i, j + 1);
            corner(i, j);
        }
    }
    glEnd();
}

// Evaluates the basis once and then merely recolours the sphere for each sample. Spheres show the
// sample's function whether or not point colours are switched on, and their centres follow the
// displacement.
void drawSpheres(const PointCloud& cloud, const PointCloudDrawSettings& s, const ShLayout& layout) {
    SHSphere sphere;
    sphere.bands = layout.bands;
    buildSHSphere(sphere, layout.count);
    const float exponent = gammaExponent(s);
    std::vector<Vec3<float>> colors;
    forEachSample<FloatArrayPointSample>(cloud, [&](const FloatArrayPointSample& x) {
        drawSHSphere(sphere, x, layout, placed(x, s, true), s.pointSize, exponent, colors);
    });
}

// Lights each point by the sum over the lights of light colour times the sample's function in the
// light's direction. That sum is linear, so the lights are first folded into one weight per
// coefficient and channel, and a sample then costs a single shDot however many lights there are.
void drawLitPoints(const PointCloud& cloud, const PointCloudDrawSettings& s, const ShLayout& layout,
                   const ViewportLights& lights) {
    // The lights' weights per coefficient, once for the whole cloud.
    std::vector<float> weights[3];
    // Zeroed weights make the points black when there is no light, and give shDot valid arrays to
    // read in that case too.
    for (auto& w : weights) w.assign(size_t(layout.count), 0.0f);
    std::vector<float> basis;
    for (size_t l = 0; l < lights.directions.size(); ++l) {
        // A light whose basis cannot be evaluated is left out and adds nothing to the weights.
        if (layout.bands == 0 || !evalSHBasisDirection(basis, lights.directions[l], layout.bands, true)) continue;
        const Vec3<float>& c = lights.colors[l];
        for (int k = 0; k < layout.count; ++k) {
            weights[0][size_t(k)] += basis[size_t(k)] * c.x;
            weights[1][size_t(k)] += basis[size_t(k)] * c.y;
            weights[2][size_t(k)] += basis[size_t(k)] * c.z;
        }
    }
    // Unlike the sphere's, these weights differ by channel, since the light colours are already in
    // them.
    const float* const w[3] = {weights[0].data(), weights[1].data(), weights[2].data()};
    const float exponent = gammaExponent(s);
    drawPoints<FloatArrayPointSample>(
        cloud, s, true, [](const FloatArrayPointSample&) { return true; },
        [&](const FloatArrayPointSample& x) { return withGamma(shDot(x, layout, w), exponent); });
}

// A cloud of another class gives 0, which shLayout turns into zero bands instead of reading an
// array that is not there.
uint32_t arrayLengthOf(const PointCloud& cloud) {
    const auto* floats = dynamic_cast<const FloatArrayPointCloud*>(&cloud);
    return floats ? floats->getArraySize() : 0;
}

} // namespace

// Null on lack of memory, with no exception passed to the host.
void* kxrPointCloudShapeUI::creator() { return new (std::nothrow) kxrPointCloudShapeUI; }

// Queues what the viewport has to draw for the current style and status. The requests share one
// VDrawData that carries the cloud and differ in token, colour and display style. Without a shape
// the data is made from a null cloud, and drawPointCloud returns when it finds null geometry.
void kxrPointCloudShapeUI::getDrawRequests(const VDrawInfo& info, bool objectAndActiveOnly,
                                           VDrawRequestQueue& requests) {
    auto* shape = dynamic_cast<kxrPointCloudShape*>(surfaceShape());
    // Comes before shape->cloud() below, so the pointer put into the requests is taken after
    // loading.
    if (shape) shape->ensureLoaded();
    VDrawRequest request = info.getPrototype(*this);
    VDrawData data;
    getDrawData(shape ? shape->cloud() : nullptr, data);
    request.setDrawData(data);
    const V3dView::DisplayStyle style = info.displayStyle();
    const V3dView::DisplayStatus status = info.displayStatus();
    // Makes a further request from the same prototype and data, coloured from the active palette.
    const auto extra = [&](int token, short colorIndex) {
        VDrawRequest more = info.getPrototype(*this);
        more.setDrawData(data);
        more.setToken(token);
        more.setColor(colorIndex, V3dView::kActiveColors);
        return more;
    };
    switch (style) {
    case V3dView::kFlatShaded:
        request.setToken(4);
        break;
    case V3dView::kGouraudShaded: {
        request.setToken(3);
        VDagPath path = info.multiPath();
        VMaterial material = this->material(path);
        V3dView view = info.view();
        // A material that cannot be evaluated is reported but does not stop the request, so the
        // cloud is still drawn.
        if (!material.evaluateMaterial(view, path)) {
            std::fputs("Couldn't evaluate\n", stderr);
            std::fflush(stderr);
        }
        if (material.materialIsTextured()) {
            (void)material.evaluateTexture(data);
            request.setDrawData(data);
        }
        request.setMaterial(material);
        bool transparent = false;
        // The flag is raised only if the query itself succeeds; on failure the local variable
        // keeps its false.
        if (material.getHasTransparency(transparent) && transparent) request.setIsTransparent(true);
        requests.add(request);
        // The last value, 18, is in effect the lead colour: the condition below lets only active,
        // highlighted and lead shapes get the extra wireframe. The same three numbers serve these
        // states in the wireframe style.
        const short wireColor = status == V3dView::kActive ? 15 : status == V3dView::kHilite ? 17 : 18;
        if (status == V3dView::kActive || status == V3dView::kHilite || status == V3dView::kLead) {
            VDrawRequest wire = extra(2, wireColor);
            wire.setDisplayStyle(V3dView::kWireFrame);
            requests.add(wire);
        }
        break;
    }
    case V3dView::kWireFrame:
        request.setToken(1);
        switch (status) {
        case V3dView::kActive: request.setColor(15, V3dView::kActiveColors); break;
        case V3dView::kDormant: request.setColor(4, V3dView::kTemplateColor); break;
        case V3dView::kHilite: request.setColor(17, V3dView::kActiveColors); break;
        case V3dView::kLead: request.setColor(18, V3dView::kActiveColors); break;
        case V3dView::kActiveAffected: request.setColor(8, V3dView::kActiveColors); break;
        default: break;
        }
        requests.add(request);
        break;
    default:
        break;
    }
    // Ends here when only the object and its active state are wanted; the point and component
    // requests below are extras.
    if (objectAndActiveOnly) return;
    // A highlighted shape gets its points in any display style, so that there is something to pick
    // components from.
    if (style == V3dView::kPoints || status == V3dView::kHilite) requests.add(extra(0, 8));
    if (shape && shape->hasActiveComponents()) {
        VDrawRequest components = extra(0, 16);
        // Takes the first active component alone; the check above makes index 0 valid.
        components.setComponent(shape->activeComponents()[0]);
        requests.add(components);
    }
}

// The conversion to unsigned turns a negative token into a very large number, so one comparison
// admits exactly 0 to 4. The token decides whether to draw, not what: drawPointCloud does not look
// at it.
void kxrPointCloudShapeUI::draw(const VDrawRequest& request, V3dView& view) const {
    if (static_cast<unsigned>(request.token()) <= 4u) drawPointCloud(request, view);
}

// Draws through a display list kept by the shape. It reads the settings, condenses them into a
// number, the stamp, and replays the stored list while the stamp stays the same; otherwise it
// compiles a new one. GL state is set before the list and put back after it.
void kxrPointCloudShapeUI::drawPointCloud(const VDrawRequest& request, V3dView& view) const {
    // An unchecked cast: the geometry in the draw data has to be the PointCloud that
    // getDrawRequests put there.
    const auto* cloud = static_cast<const PointCloud*>(request.drawData().geometry());
    if (!cloud) return;
    const VDagPath& path = request.multiPath();
    const VFnDependencyNode node(path.node());
    auto* shape = dynamic_cast<kxrPointCloudShape*>(node.userNode());
    if (!shape) shape = dynamic_cast<kxrPointCloudShape*>(surfaceShape());
    if (!shape) return;

    const PointCloudDrawSettings s = readSettings(node);
    const float directionLength = getFloatPlugValue(node, "directionLength", 0.0f);
    const int depth = getIntPlugValue(node, "depth", 0);
    const bool spheres = getBoolPlugValue(node, "shVisualizeAsSpheres", false);
    const int interpretation = getIntPlugValue(node, "faInterpretation", 0);
    // Sums up the inputs of the drawing, as a compiled list has their values frozen in. A new
    // setting that influences the drawing must be added here, or changing it would go on showing
    // the old list. Raising the point size from 1 to 2, for instance, raises the stamp by 1 and
    // forces a rebuild.
    float stamp = directionLength;
    stamp += s.normalLength;
    stamp += s.color[0];
    stamp += s.color[1];
    stamp += s.color[2];
    stamp += static_cast<float>(depth);
    stamp += s.displayGamma;
    stamp += s.displacement;
    // The flag has to move the stamp as well: switching it shifts the sum by 6, far above the
    // tolerance used below.
    stamp += s.usePointColors ? 17.0f : 11.0f;
    stamp += s.pointSize;
    if (cloud->getSampleFactory().getTypeId() == PointSampleTypeFloatArrayPoint) {
        const int coordSys = getIntPlugValue(node, "coordSys", 1);
        // Different factors keep the two small integers apart: coordSys 1 with interpretation 4
        // adds 31 + 148 = 179, and interpretation 5 adds 216.
        stamp += static_cast<float>(coordSys * 31 + interpretation * 37);
        // Lit points have the lights baked into their colours, so turning or dimming a light must
        // change the stamp too. Spheres and the other interpretations do not depend on lights and
        // skip the search.
        if (!spheres && interpretation >= 4 && interpretation <= 6) {
            const ViewportLights lights = gatherViewportLights(view, coordSys, path.inclusiveMatrixInverse());
            stamp += 23.0f;
            for (size_t l = 0; l < lights.directions.size(); ++l) {
                stamp += lights.directions[l].x;
                stamp += lights.directions[l].y;
                stamp += lights.directions[l].z;
                stamp += lights.colors[l].x;
                stamp += lights.colors[l].y;
                stamp += lights.colors[l].z;
            }
        }
    }

    // GL is touched, and endGL called, only in a context beginGL made
    // current: a list made without one would be empty and then replayed.
    if (!view.beginGL()) return;
    glPushAttrib(kAllAttributes);
    glPushClientAttrib(kClientVertexArrays);
    const GLboolean lighting = glIsEnabled(GL_LIGHTING);
    // With lighting on, OpenGL would compute colours from materials and normals and not show the
    // ones set by glColor.
    if (lighting) glDisable(GL_LIGHTING);
    GLfloat pointSize = 1.0f;
    glGetFloatv(GL_POINT_SIZE, &pointSize);
    // Set outside the display list, so it is needed on a replay as well as on a rebuild. Spheres
    // do not use it; they take their radius from the same setting.
    glPointSize(s.pointSize);
    GLint shadeModel = GL_SMOOTH;
    glGetIntegerv(GL_SHADE_MODEL, &shadeModel);
    // Blends the corner colours across the quads of a sphere; flat shading would give each quad
    // one colour.
    glShadeModel(GL_SMOOTH);
    GLint frontFace = GL_CCW;
    glGetIntegerv(GL_FRONT_FACE, &frontFace);
    const GLboolean culling = glIsEnabled(GL_CULL_FACE);
    glEnable(GL_CULL_FACE);
    // Goes with the corner order in drawSHSphere. Points and lines are not polygons and are never
    // culled.
    glFrontFace(GL_CW);
    GLint cullFace = GL_BACK;
    glGetIntegerv(GL_CULL_FACE_MODE, &cullFace);
    glCullFace(GL_BACK);
    const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
    glEnable(GL_DEPTH_TEST);

    float listStamp = 0.0f;
    const int list = shape->getDisplayList(listStamp);
    // A negative list means there is none to replay. The stamps are compared with a small
    // tolerance because they are sums of floats.
    if (list < 0 || std::fabs(listStamp - stamp) >= 0.0001f) {
        const GLuint id = glGenLists(1);
        // Stores the list together with the stamp it is built for, which the next draw compares
        // with its own.
        shape->setDisplayList(static_cast<int>(id), stamp);
        // Draws while recording, so the first frame needs no separate glCallList.
        glNewList(id, GL_COMPILE_AND_EXECUTE);
        drawBySampleType(*cloud, s, node, view, path);
        glEndList();
    } else {
        glCallList(static_cast<GLuint>(list));
    }

    // Undoes the changes by hand before the stacks are popped, the client stack first because it
    // was pushed last. endGL comes at the very end, since the calls before it need the current
    // context.
    if (lighting) glEnable(GL_LIGHTING);
    if (!culling) glDisable(GL_CULL_FACE);
    if (!depthTest) glDisable(GL_DEPTH_TEST);
    glPointSize(pointSize);
    glShadeModel(static_cast<GLenum>(shadeModel));
    glFrontFace(static_cast<GLenum>(frontFace));
    glCullFace(static_cast<GLenum>(cullFace));
    glPopClientAttrib();
    glPopAttrib();
    (void)view.endGL();
}

// Chooses the sample type from the cloud's type id, which is what makes the unchecked casts in
// sampleAt valid. A new sample type needs a case here with its matching class; an id without one
// draws nothing.
void kxrPointCloudShapeUI::drawBySampleType(const PointCloud& cloud, const PointCloudDrawSettings& s,
                                            const VFnDependencyNode& node, V3dView& view, const VDagPath& path) {
    switch (cloud.getSampleFactory().getTypeId()) {
    case PointSampleTypePoint:
    case PointSampleTypeMotionVectorPoint:
    case PointSampleTypeOcclusionPoint:
    case PointSampleTypeSSSPoint:
        // These four types are read through PointSample, so just the position counts and the
        // points keep the uniform colour.
        drawPlainPoints<PointSample>(cloud, s, false);
        break;
    case PointSampleTypeIrradiancePoint: drawIrradianceSamples(cloud, s, node); break;
    case PointSampleTypePhotonPoint: drawPhotonSamples(cloud, s, node); break;
    case PointSampleTypeDoughPoint:
        drawPlainPoints<DoughPointSample>(cloud, s, false);
        drawNormalLines<DoughPointSample>(cloud, s);
        break;
    case PointSampleTypeFloatArrayPoint: {
        // Selects the view of the raw floats: 0 plain points, 1 to 3 direct colours, 4 to 6
        // spherical harmonics. Other numbers draw nothing, and the normals are left out for 0.
        const int interpretation = getIntPlugValue(node, "faInterpretation", 0);
        if (interpretation == 0) {
            drawPlainPoints<FloatArrayPointSample>(cloud, s, true);
        } else if (interpretation >= 1 && interpretation <= 3) {
            drawFloatArrayColors(cloud, s, interpretation);
            drawNormalLines<FloatArrayPointSample>(cloud, s);
        } else if (interpretation >= 4 && interpretation <= 6) {
            drawFloatArraySH(cloud, s, node, view, path);
            drawNormalLines<FloatArrayPointSample>(cloud, s);
        }
        break;
    }
    case PointSampleTypeRGBArrayPoint:
        drawPlainPoints<RGBArrayPointSample>(cloud, s, false);
        drawNormalLines<RGBArrayPointSample>(cloud, s);
        break;
    case PointSampleTypePathTracerPoint: drawPathTracerSamples(cloud, s); break;
    case PointSampleTypeRadiancePoint: drawRadianceSamples(cloud, s); break;
    default: break;
    }
}

void kxrPointCloudShapeUI::drawFloatArraySH(const PointCloud& cloud, const PointCloudDrawSettings& s,
                                            const VFnDependencyNode& node, V3dView& view, const VDagPath& path) {
    const bool spheres = getBoolPlugValue(node, "shVisualizeAsSpheres", false);
    const int interpretation = getIntPlugValue(node, "faInterpretation", 0);
    const int coordSys = getIntPlugValue(node, "coordSys", 1);
    const ShLayout layout = shLayout(arrayLengthOf(cloud), interpretation);
    // Spheres show the whole function and need no lights, so they leave before any are gathered.
    if (spheres) {
        drawSpheres(cloud, s, layout);
        return;
    }
    ViewportLights lights;
    // Lights are looked up only if point colours are on; otherwise drawPoints never asks for a
    // colour and the empty set does no harm.
    if (s.usePointColors) lights = gatherViewportLights(view, coordSys, path.inclusiveMatrixInverse());
    drawLitPoints(cloud, s, layout, lights);
}

// Collects directions and colours in two parallel arrays, index l of one belonging to index l of
// the other. Any failure leads to fewer lights or an empty result, never to an error, and
// drawLitPoints then shows darker or black points. With kLightAll and kLightSelected, only
// directional lights count.
ViewportLights kxrPointCloudShapeUI::gatherViewportLights(V3dView& view, int coordSys, const VMatrix& worldToObject) {
    ViewportLights lights;
    V3dView::LightingMode mode = V3dView::kLightAll;
    if (!view.getLightingMode(mode)) return lights;
    const auto add = [&](const VDagPath& light) {
        VStatus status;
        const VFnDirectionalLight fn(light, &status);
        // Leaves before anything is stored, so a light that fails adds to neither array and they
        // keep equal lengths.
        if (!status) return;
        const VVector d = fn.lightDirection(0, VTransformationMatrix::kWorld, &status);
        if (!status) return;
        // With coordSys 1 the world direction is carried into the shape's object space by the
        // inverse matrix; any other value leaves it in world space.
        Vec3<float> direction = coordSys == 1 ? timesMatrix(d.x, d.y, d.z, worldToObject)
                                              : Vec3<float>(float(d.x), float(d.y), float(d.z));
        const float length2 = direction.lengthSquared();
        // A scaled shape changes the vector's length, while the basis is evaluated for a
        // direction: (0, 0, 2) becomes (0, 0, 1). A zero vector stays as it is, which avoids a
        // division by zero.
        if (length2 > 0.0f) direction = direction * (1.0f / std::sqrt(length2));
        const VColor c = fn.color();
        const float intensity = fn.intensity();
        lights.directions.push_back(direction);
        // Intensity is folded into the colour: (1, 0.5, 0) at intensity 2 is kept as (2, 1, 0).
        lights.colors.emplace_back(c.r * intensity, c.g * intensity, c.b * intensity);
    };
    switch (mode) {
    case V3dView::kLightAll:
        // Walks the whole scene, so lights count whether or not they are selected.
        for (VItDag it(VItDag::kDepthFirst, VFn::kDirectionalLight); !it.isDone(); (void)it.next()) {
            VDagPath light;
            if (it.getPath(light)) add(light);
        }
        break;
    case V3dView::kLightSelected: {
        VSelectionList selection;
        (void)VGlobal::getActiveSelectionList(selection);
        for (unsigned i = 0; i < selection.length(); ++i) {
            VDagPath light;
            // Selected items without a DAG path cannot be lights and are passed over.
            if (!selection.getDagPath(i, light)) continue;
            // A selected light is usually its transform.
            if (!light.hasFn(VFn::kDirectionalLight)) (void)light.extendToShape();
            // Tested again because extendToShape may have changed the path: a transform above some
            // other kind of shape is dropped here.
            if (light.hasFn(VFn::kDirectionalLight)) add(light);
        }
        break;
    }
    case V3dView::kLightDefault: {
        VDagPath camera;
        // Without a camera there is no axis to light along, so the result stays empty.
        if (!view.getCamera(camera)) break;
        // Along the camera's axis, in world space whatever coordSys says.
        lights.directions.push_back(timesMatrix(0.0, 0.0, 1.0, camera.inclusiveMatrix()));
        // White at full strength, so the points show the function's own values for that direction.
        lights.colors.emplace_back(1.0f, 1.0f, 1.0f);
        break;
    }
    default:
        break;
    }
    return lights;
}

} // namespace kx::nodes
