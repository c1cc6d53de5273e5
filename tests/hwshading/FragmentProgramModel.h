// A model, on the CPU, of the bake visualiser's fragment stage: the same
// steps in the same order for the features the tests check (no texture
// unit: each channel's texel comes from a function of its coordinates).
// Normal maps, radiosity normal maps and per-colour polynomials are left
// out; the tests check their declarations through the runtime stand-in.
// The runtime stand-in compiles and records programs but runs none, so the
// tests evaluate the program's arithmetic here to check what a GPU would
// show.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace kx::test {

struct V2 {
    float x = 0, y = 0;
};
struct V3 {
    float x = 0, y = 0, z = 0;
};
using V4 = std::array<float, 4>;

inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// Multiplies component by component, as when light tints a surface colour; dot is the scalar
// product.
inline V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Needs a non-zero vector: at length 0 the factor is infinite and the result NaN.
inline V3 normalize(V3 v) { return v * (1.0f / std::sqrt(dot(v, v))); }

// A texture channel: K + (texel(t) - B) * S at (t + R.zw) * R.xy.
struct Channel {
    // In range, the first two entries scale and the last two offset. With these defaults a channel
    // passes its texel through unchanged.
    V4 constant{}, range{1, 1, 0, 0}, scale{1, 1, 1, 1}, bias{};
    std::function<V4(V2)> texel = [](V2) { return V4{}; };
    int uvSet = 0;

    // Leaves out the constant, which rgb and filtered add. The offset goes in before the scale:
    // with range {2, 2, 0.5, 0}, x = 0.25 is read at (0.25 + 0.5) * 2 = 1.5.
    V4 sample(V2 t) const {
        const V4 s = texel({(t.x + range[2]) * range[0], (t.y + range[3]) * range[1]});
        V4 out;
        for (int i = 0; i < 4; ++i) out[i] = (s[i] - bias[i]) * scale[i];
        return out;
    }
    V3 rgb(V2 t) const {
        const V4 s = sample(t);
        return {constant[0] + s[0], constant[1] + s[1], constant[2] + s[2]};
    }
    // Reduces the four components to one number by a weighted sum. Only the first entry of the
    // constant counts.
    float filtered(V2 t, V4 filter) const {
        const V4 s = sample(t);
        return constant[0] + s[0] * filter[0] + s[1] * filter[1] + s[2] * filter[2] + s[3] * filter[3];
    }
};

struct Features {
    bool alpha = false, incandescence = false, ambient = false, lightMap = false, specular = false;
    bool heightMap = false, dirOcc = false, vertexSH = false, ptm = false, extractNormal = false;
};

// lightColor needs an entry for each lightPosition, because the loops take their count from the
// positions and index both. The dirOccVec directions are in tangent space, and each uvSet must be
// 0 to 2.
struct FragmentInputs {
    V2 uv[3];
    V3 normal{0, 0, 1}, tangent[3] = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}, point{0, 0, -1}, vtxLight;
    std::vector<V4> lightPosition, lightColor;
    Channel color, alphaChannel, incandescence, ambient, lightMap, specular, dirOcc, heightMap, ptmABC, ptmDEF;
    V4 alphaFilter{}, heightFilter{};
    float heightOffset = 0, heightScale = 0, cosinePower = 1, transition = 0;
    V3 dirOccVec[4];
};

struct Frame {
    V3 t, b, n;
    // Projects v onto each axis, which is a true change of basis only while the axes are
    // perpendicular and of unit length.
    V3 into(V3 v) const { return {dot(t, v), dot(b, v), dot(n, v)}; }
};

// The normal the polynomial's maximum gives (tangent space).
inline V3 extractedNormal(V3 abc, V3 def) {
    // Setting both slopes of the polynomial to zero gives two linear equations with q as their
    // determinant. When q is 0 there is no single solution, and n stays (0, 0), which yields the
    // normal (0, 0, 1).
    const float q = 4 * abc.x * abc.y - abc.z * abc.z;
    V2 n{};
    if (q != 0) n = {(abc.z * def.y - 2 * abc.y * def.x) / q, (abc.z * def.x - 2 * abc.x * def.y) / q};
    const float len = std::sqrt(n.x * n.x + n.y * n.y);
    if (len > 1) n = {n.x / len, n.y / len};
    return {n.x, n.y, std::sqrt(std::max(0.0f, 1 - n.x * n.x - n.y * n.y))};
}

// The fragment's colour (r, g, b, a).
inline V4 shadeFragment(const Features& f, const FragmentInputs& in) {
    // 1. Tangent frames.
    const V3 N = normalize(in.normal);
    Frame M[3];
    V3 E[3];
    for (int k = 0; k < 3; ++k) {
        // Removes the part of the tangent along N so that the frame is orthogonal even when
        // interpolation has tilted it. A tangent parallel to N leaves nothing to normalise.
        const V3 T = normalize(in.tangent[k] - N * dot(N, in.tangent[k]));
        M[k] = {T, cross(N, T), N};
        // The eye sits at the origin, so the direction to it is the negated point.
        E[k] = normalize(M[k].into(in.point * -1.0f));
    }
    // 2. Parallax.
    V2 uv[3] = {in.uv[0], in.uv[1], in.uv[2]};
    // Shifts all three UV sets, since each channel picks its own later. The height is read at the
    // set being shifted, so heightMap.uvSet plays no part.
    if (f.heightMap) {
        auto H = [&](V2 q) { return in.heightMap.filtered(q, in.heightFilter); };
        for (int k = 0; k < 3; ++k) {
            float h = 0;
            V2 d{};
            for (int step = 0; step < 3; ++step) {
                // Averages the last height with a new sample taken at the shifted position. A
                // constant height of 1 with no offset gives 0.5, 0.75, then 0.875.
                h = ((step ? h : 0) + H({uv[k].x + d.x, uv[k].y + d.y}) - in.heightOffset) * 0.5f;
                // Replaces the shift instead of adding to it, so each pass starts again from the
                // unshifted coordinates.
                d = {E[k].x * h * in.heightScale, E[k].y * h * in.heightScale};
            }
            uv[k] = {uv[k].x + d.x, uv[k].y + d.y};
        }
    }
    // 3-11.
    const V3 C = in.color.rgb(uv[in.color.uvSet]);
    V3 rgb;
    float alpha = 1;
    if (f.vertexSH) rgb = rgb + C * in.vtxLight;
    if (f.alpha) alpha = in.alphaChannel.filtered(uv[in.alphaChannel.uvSet], in.alphaFilter);
    if (f.incandescence) rgb = rgb + in.incandescence.rgb(uv[in.incandescence.uvSet]);
    if (f.ambient) rgb = rgb + C * in.ambient.rgb(uv[in.ambient.uvSet]);
    V4 D{};
    if (f.dirOcc) D = in.dirOcc.sample(uv[in.dirOcc.uvSet]);
    V3 Sc;
    if (f.specular) Sc = in.specular.rgb(uv[in.specular.uvSet]);
    if (f.lightMap) rgb = rgb + C * in.lightMap.rgb(uv[in.lightMap.uvSet]);

    auto toLight = [&](size_t i) {
        const V4& p = in.lightPosition[i];
        const V3 xyz{p[0], p[1], p[2]};
        // With a non-zero fourth component xyz is used as a position as it stands, without
        // dividing by that component.
        return normalize(p[3] != 0 ? xyz - in.point : xyz);
    };
    auto specular = [&](V3 n, V3 l, V3 v) {
        // Mirrors the light direction about the normal. All three vectors must be in the same
        // space: eye space in the first loop, tangent space in the polynomial one.
        const V3 r = n * (2 * dot(n, l)) - l;
        return Sc * std::pow(std::max(0.0f, dot(r, v)), in.cosinePower);
    };
    auto lightColor = [&](size_t i) { return V3{in.lightColor[i][0], in.lightColor[i][1], in.lightColor[i][2]}; };

    if (!f.ptm && !f.vertexSH) {
        // 12, without normal map or radiosity normal map.
        const V3 V = normalize(in.point * -1.0f);
        for (size_t i = 0; i < in.lightPosition.size(); ++i) {
            const V3 L = toLight(i);
            const float d = dot(N, L);
            float lum = std::max(0.0f, d);
            if (f.dirOcc) {
                const V3 l = M[in.dirOcc.uvSet].into(L);
                float sum = 0, weighted = 0;
                for (int j = 0; j < 4; ++j) {
                    const float p = std::clamp(dot(l, in.dirOccVec[j]), 0.0f, 1.0f);
                    sum += p;
                    weighted += D[j] * p;
                }
                // Averages the occlusion values, weighted by how far each direction faces the
                // light: weights 0.5 and 0.5 with values 1 and 0 halve the light. The highlight is
                // not attenuated.
                lum = sum > 0 ? lum * weighted / sum : 0;
            }
            const V3 highlight = f.specular ? specular(N, L, V) : V3{};
            rgb = rgb + lightColor(i) * (C * lum + highlight);
        }
    }
    if (f.ptm && !f.vertexSH) {
        // 13, with the extracted or the interpolated normal.
        const int m = in.ptmABC.uvSet;
        // Both halves of the polynomial are read at ptmABC's UV set; ptmDEF.uvSet is not
        // consulted.
        const V3 abc = in.ptmABC.rgb(uv[m]), def = in.ptmDEF.rgb(uv[m]);
        V3 Ns = M[m].into(N);
        const V3 V = E[m];
        if (f.extractNormal) Ns = extractedNormal(abc, def);
        const float T = in.transition;
        for (size_t i = 0; i < in.lightPosition.size(); ++i) {
            const V3 L = M[m].into(toLight(i));
            // Written as a negated comparison so that a NaN elevation is skipped as well.
            if (!(L.z > -T)) continue;
            const float lum = std::max(0.0f, abc.x * L.x * L.x + abc.y * L.y * L.y + abc.z * L.x * L.y +
                                                 def.x * L.x + def.y * L.y + def.z);
            const float ramp = 0.5f * (L.z + T);
            // For T = 0.2 and z = 0.1 the ramp is 0.15 and the fade 0.75. With T = 0 the ramp is
            // above 0 here, so the test is false and nothing is divided by zero.
            const float fade = ramp < T ? ramp / T : 1;
            const V3 highlight = f.specular && V.z > 0 ? specular(Ns, L, V) : V3{};
            rgb = rgb + lightColor(i) * (C * lum + highlight) * fade;
        }
    }
    // Neither colour nor alpha is clamped, so bright lights can give values above 1.
    return {rgb.x, rgb.y, rgb.z, alpha};
}

} // namespace kx::test
