/*
 * Holds the Cg source of a two-stage preview shader for baked textures, compiled with defines that
 * pick its features. The vertex stage hands eye-space vectors, three UV sets and a vertex light
 * colour to the fragment stage, which matches them by TEXCOORD semantic, so both signatures must
 * change together. The fragment stage builds a tangent frame per UV set, shifts the coordinates by
 * the height map if there is one, adds the unlit terms and, unless VERTEXSH is defined, runs one
 * light loop. N_LIGHTS must be defined, as must the UVSet index, 0 to 2, of each channel that
 * selects its coordinates by one.
 */
#include "hwshading/BakeVisualizerPrograms.h"

// Declarations stay one per line and spelled out (no macro builds a
// uniform's name): the runtime looks parameters up by these names, and a
// variant declares only what its defines keep.

namespace kx {

// UV sets 0 and 1 travel packed in one float4: (0.25, 0.5) and (0.75, 1) become (0.25, 0.5, 0.75,
// 1), and the fragment stage takes them apart as .xy and .zw. That moves later outputs one
// semantic down from their inputs, so the normal comes in on TEXCOORD3 and leaves on TEXCOORD2.
// Outputs fill TEXCOORD0 to 7, so one more value would have to be packed too. The eye sits at the
// origin of eye space, which lets the fragment stage use -inPoint as the direction to the eye;
// light positions must be given in that space as well.
const char* const bakeVisualizerVertexProgram = R"CG(// Bake visualiser, vertex stage: eye-space frame and position for the
// fragment stage; nothing is normalised here.
uniform float4x4 ufModelViewMatrix;
uniform float4x4 ufModelViewProjMatrix;

void main(in float4 inPosition : POSITION,
          in float2 inTexCoord0 : TEXCOORD0,
          in float2 inTexCoord1 : TEXCOORD1,
          in float2 inTexCoord2 : TEXCOORD2,
          in float3 inNormal : TEXCOORD3,
          in float3 inTangent0 : TEXCOORD4,
          in float3 inTangent1 : TEXCOORD5,
          in float3 inTangent2 : TEXCOORD6,
          in float3 inVtxLight : TEXCOORD7,
          out float4 outPosition : POSITION,
          out float4 outTexCoord0and1 : TEXCOORD0,
          out float2 outTexCoord2 : TEXCOORD1,
          out float3 outNormal : TEXCOORD2,
          out float3 outTangent0 : TEXCOORD3,
          out float3 outTangent1 : TEXCOORD4,
          out float3 outTangent2 : TEXCOORD5,
          out float3 outPoint : TEXCOORD6,
          out float3 outVtxLight : TEXCOORD7)
{
    float3x3 mv = (float3x3)ufModelViewMatrix;
    outPosition = mul(ufModelViewProjMatrix, inPosition);
    outTexCoord0and1 = float4(inTexCoord0, inTexCoord1);
    outTexCoord2 = inTexCoord2;
    outNormal = mul(mv, inNormal);
    outTangent0 = mul(mv, inTangent0);
    outTangent1 = mul(mv, inTangent1);
    outTangent2 = mul(mv, inTangent2);
    outPoint = mul(ufModelViewMatrix, inPosition).xyz;
    outVtxLight = inVtxLight;
}
)CG";

// The height loop approaches its offset by halves: for a constant height 0.25 above
// ufHeightOffset, h runs 0.125, 0.1875, 0.21875. Directional occlusion scales a light by the mean
// of D weighted by p: p = (0.5, 0.5, 0, 0) and D = (1, 0.5, 0, 0) give 0.75. In the PTM loop
// ufTransition fades lights near the horizon: with T = 0.2, L.z = -0.2 is left out, 0 gives ramp
// 0.1 and f = 0.5, and 0.2 upwards gives f = 1. With T = 0 the ramp is not below T, so nothing is
// divided by zero. A light with w = 0 is a direction.
const char* const bakeVisualizerFragmentProgram = R"CG(// Bake visualiser, fragment stage. Every feature is a define, so a
// compiled variant holds only the arithmetic and texture reads it uses.
// A channel's value is K + (texel - B) * S at (t + R.zw) * R.xy, where t is
// its UV set's coordinates after the height-map offset.

uniform float4 ufLightPosition[N_LIGHTS];
uniform float4 ufLightColor[N_LIGHTS];
#ifdef NORMAL
uniform half4x4 ufModelViewMatrix;
uniform half4x4 ufWorldModelMatrix;
#endif

uniform half3 ufColor;
uniform sampler2D ufColorSampler;
uniform half4 ufColorUVRange;
uniform half4 ufColorScale;
uniform half4 ufColorBias;

#ifdef ALPHA
uniform half ufAlpha;
uniform sampler2D ufAlphaSampler;
uniform half4 ufAlphaUVRange;
uniform half4 ufAlphaScale;
uniform half4 ufAlphaBias;
uniform half4 ufAlphaFilter;
#endif

#ifdef INCANDESCENCE
uniform half3 ufIncandescence;
uniform sampler2D ufIncandescenceSampler;
uniform half4 ufIncandescenceUVRange;
uniform half4 ufIncandescenceScale;
uniform half4 ufIncandescenceBias;
#endif

#ifdef AMBIENT
uniform half3 ufAmbient;
uniform sampler2D ufAmbientSampler;
uniform half4 ufAmbientUVRange;
uniform half4 ufAmbientScale;
uniform half4 ufAmbientBias;
#endif

#ifdef DIRECTIONALOCCLUSION
uniform sampler2D ufDirOccSampler;
uniform half4 ufDirOccUVRange;
uniform half4 ufDirOccScale;
uniform half4 ufDirOccBias;
uniform half3 ufDirOccVec1;
uniform half3 ufDirOccVec2;
uniform half3 ufDirOccVec3;
uniform half3 ufDirOccVec4;
#endif

#ifdef RNM
uniform half3 ufRnm1;
uniform sampler2D ufRnm1Sampler;
uniform half4 ufRnm1UVRange;
uniform half4 ufRnm1Scale;
uniform half4 ufRnm1Bias;
uniform half3 ufRnm2;
uniform sampler2D ufRnm2Sampler;
uniform half4 ufRnm2UVRange;
uniform half4 ufRnm2Scale;
uniform half4 ufRnm2Bias;
uniform half3 ufRnm3;
uniform sampler2D ufRnm3Sampler;
uniform half4 ufRnm3UVRange;
uniform half4 ufRnm3Scale;
uniform half4 ufRnm3Bias;
#endif

#ifdef SPECULAR
uniform half3 ufSpecular;
uniform sampler2D ufSpecularSampler;
uniform half4 ufSpecularUVRange;
uniform half4 ufSpecularScale;
uniform half4 ufSpecularBias;
uniform half ufCosinePower;
#endif

#ifdef LIGHTMAP
uniform half3 ufLightMap;
uniform sampler2D ufLightMapSampler;
uniform half4 ufLightMapUVRange;
uniform half4 ufLightMapScale;
uniform half4 ufLightMapBias;
#endif

#ifdef HEIGHTMAP
uniform sampler2D ufHeightMapSampler;
uniform half4 ufHeightMapUVRange;
uniform half4 ufHeightMapScale;
uniform half4 ufHeightMapBias;
uniform half4 ufHeightMapFilter;
uniform half ufHeightOffset;
uniform half ufHeightScale;
#endif

// With VERTEXSH the polynomial maps are not read at all.
#if defined(PTM) && !defined(VERTEXSH)
uniform half ufTransition;
uniform half3 ufPtmABC;
uniform sampler2D ufPtmABCSampler;
uniform half4 ufPtmABCUVRange;
uniform half4 ufPtmABCScale;
uniform half4 ufPtmABCBias;
uniform half3 ufPtmDEF;
uniform sampler2D ufPtmDEFSampler;
uniform half4 ufPtmDEFUVRange;
uniform half4 ufPtmDEFScale;
uniform half4 ufPtmDEFBias;
#ifdef RGB
uniform half3 ufGPtmABC;
uniform sampler2D ufGPtmABCSampler;
uniform half4 ufGPtmABCUVRange;
uniform half4 ufGPtmABCScale;
uniform half4 ufGPtmABCBias;
uniform half3 ufGPtmDEF;
uniform sampler2D ufGPtmDEFSampler;
uniform half4 ufGPtmDEFUVRange;
uniform half4 ufGPtmDEFScale;
uniform half4 ufGPtmDEFBias;
uniform half3 ufBPtmABC;
uniform sampler2D ufBPtmABCSampler;
uniform half4 ufBPtmABCUVRange;
uniform half4 ufBPtmABCScale;
uniform half4 ufBPtmABCBias;
uniform half3 ufBPtmDEF;
uniform sampler2D ufBPtmDEFSampler;
uniform half4 ufBPtmDEFUVRange;
uniform half4 ufBPtmDEFScale;
uniform half4 ufBPtmDEFBias;
#endif
#endif

#if defined(NORMAL) && !(defined(PTM) && defined(EXTRACTNORMAL))
#define USE_NORMAL_MAP 1
uniform half3 ufNormal;
uniform sampler2D ufNormalSampler;
uniform half4 ufNormalUVRange;
uniform half4 ufNormalScale;
uniform half4 ufNormalBias;
uniform half ufNormalCoordSys;
#endif

half4 texel(sampler2D s, half2 t, half4 range, half4 scale, half4 bias)
{
    return (tex2D(s, (t + range.zw) * range.xy) - bias) * scale;
}

// The channel `name` read at coordinates `t`, before its constant.
#define CHANNEL(name, t) texel(name##Sampler, t, name##UVRange, name##Scale, name##Bias)

#ifdef HEIGHTMAP
half height(half2 t)
{
    return dot(CHANNEL(ufHeightMap, t), ufHeightMapFilter);
}
#endif

float3 toLight(int i, float3 P)
{
    float4 p = ufLightPosition[i];
    return normalize(p.w != 0 ? p.xyz - P : p.xyz);
}

#if defined(SPECULAR)
half3 specular(half3 n, half3 l, half3 v, half3 sc)
{
    half3 r = 2 * dot(n, l) * n - l;
    return pow(max(0, dot(r, v)), ufCosinePower) * sc;
}
#endif

#if defined(PTM) && !defined(VERTEXSH)
half ptm(half3 abc, half3 def, half3 l)
{
    return max(0, abc.x * l.x * l.x + abc.y * l.y * l.y + abc.z * l.x * l.y + def.x * l.x + def.y * l.y + def.z);
}
#endif

void main(in half4 inTexCoord0and1 : TEXCOORD0,
          in half2 inTexCoord2 : TEXCOORD1,
          in half3 inNormal : TEXCOORD2,
          in half3 inTangent0 : TEXCOORD3,
          in half3 inTangent1 : TEXCOORD4,
          in half3 inTangent2 : TEXCOORD5,
          in float3 inPoint : TEXCOORD6,
          in half3 inVtxLight : TEXCOORD7,
          out half4 outColor : COLOR)
{
    // Tangent frames: rows T, B, N take eye space into UV set k's tangent
    // space; E[k] points towards the eye in it.
    half3 N = normalize(inNormal);
    half3 tangent[3] = { inTangent0, inTangent1, inTangent2 };
    half3x3 M[3];
    half3 E[3];
    for (int k = 0; k < 3; k++) {
        half3 T = normalize(tangent[k] - dot(N, tangent[k]) * N);
        M[k] = half3x3(T, cross(N, T), N);
        E[k] = normalize(mul(M[k], -inPoint));
    }

    half2 uv[3] = { inTexCoord0and1.xy, inTexCoord0and1.zw, inTexCoord2 };
#ifdef HEIGHTMAP
    // Three-step parallax per UV set.
    for (int k = 0; k < 3; k++) {
        half h = (height(uv[k]) - ufHeightOffset) * 0.5;
        half2 d = E[k].xy * h * ufHeightScale;
        h = (h + height(uv[k] + d) - ufHeightOffset) * 0.5;
        d = E[k].xy * h * ufHeightScale;
        h = (h + height(uv[k] + d) - ufHeightOffset) * 0.5;
        uv[k] += E[k].xy * h * ufHeightScale;
    }
#endif

    half3 C = ufColor + CHANNEL(ufColor, uv[ufColorUVSet]).rgb;
    outColor = half4(0, 0, 0, 1);
#ifdef VERTEXSH
    outColor.rgb += C * inVtxLight;
#endif
#ifdef ALPHA
    outColor.a = ufAlpha + dot(CHANNEL(ufAlpha, uv[ufAlphaUVSet]), ufAlphaFilter);
#endif
#ifdef INCANDESCENCE
    outColor.rgb += ufIncandescence + CHANNEL(ufIncandescence, uv[ufIncandescenceUVSet]).rgb;
#endif
#ifdef AMBIENT
    outColor.rgb += C * (ufAmbient + CHANNEL(ufAmbient, uv[ufAmbientUVSet]).rgb);
#endif
#ifdef DIRECTIONALOCCLUSION
    half4 D = CHANNEL(ufDirOcc, uv[ufDirOccUVSet]);
#endif
#ifdef SPECULAR
    half3 Sc = ufSpecular + CHANNEL(ufSpecular, uv[ufSpecularUVSet]).rgb;
#endif
#ifdef LIGHTMAP
    outColor.rgb += C * (ufLightMap + CHANNEL(ufLightMap, uv[ufLightMapUVSet]).rgb);
#endif

#ifndef PTM
    half3 Ns = N;
#ifdef USE_NORMAL_MAP
    {
        half3 n = 2 * (ufNormal + CHANNEL(ufNormal, uv[ufNormalUVSet]).rgb) - 1;
        half3x3 mv = (half3x3)ufModelViewMatrix;
        if (ufNormalCoordSys == 0)
            Ns = normalize(mul(n, M[ufNormalUVSet]));
        else if (ufNormalCoordSys == 1)
            Ns = normalize(mul(mv, n));
        else
            Ns = normalize(mul(mv, mul((half3x3)ufWorldModelMatrix, n)));
    }
#endif
#ifdef RNM
    {
        half2 r = uv[ufRnm1UVSet];
        half3 rnm1 = ufRnm1 + CHANNEL(ufRnm1, r).rgb;
        half3 rnm2 = ufRnm2 + CHANNEL(ufRnm2, r).rgb;
        half3 rnm3 = ufRnm3 + CHANNEL(ufRnm3, r).rgb;
        half3 t = mul(M[ufRnm1UVSet], Ns);
        outColor.rgb += C * (rnm1 * dot(t, half3(0.8165, 0, 0.577)) + rnm2 * dot(t, half3(-0.408, 0.707, 0.577)) +
                             rnm3 * dot(t, half3(-0.408, -0.707, 0.577)));
    }
#endif
#ifndef VERTEXSH
    half3 V = normalize(-inPoint);
    for (int i = 0; i < N_LIGHTS; i++) {
        float3 L = toLight(i, inPoint);
        half d = dot(Ns, L);
        half lum = max(0, d);
#ifdef DIRECTIONALOCCLUSION
        // A direction that projects onto none of the four occlusion
        // directions gets no light rather than 0 / 0.
        half3 l = mul(M[ufDirOccUVSet], L);
        half4 p = saturate(half4(dot(l, ufDirOccVec1), dot(l, ufDirOccVec2), dot(l, ufDirOccVec3), dot(l, ufDirOccVec4)));
        half sum = p.x + p.y + p.z + p.w;
        lum = sum > 0 ? lum * dot(D, p) / sum : 0;
#endif
#ifdef SPECULAR
        outColor.rgb += ufLightColor[i].rgb * (C * lum + specular(Ns, L, V, Sc));
#else
        outColor.rgb += ufLightColor[i].rgb * C * lum;
#endif
    }
#endif
#endif

#if defined(PTM) && !defined(VERTEXSH)
    {
        int m = ufPtmABCUVSet;
        half2 abcAt = uv[ufPtmABCUVSet];
        half3 abc = ufPtmABC + CHANNEL(ufPtmABC, abcAt).rgb;
        half3 def = ufPtmDEF + CHANNEL(ufPtmDEF, abcAt).rgb;
#ifdef RGB
        half3 gAbc = ufGPtmABC + texel(ufGPtmABCSampler, abcAt, ufPtmABCUVRange, ufGPtmABCScale, ufGPtmABCBias).rgb;
        half3 gDef = ufGPtmDEF + texel(ufGPtmDEFSampler, abcAt, ufPtmDEFUVRange, ufGPtmDEFScale, ufGPtmDEFBias).rgb;
        half3 bAbc = ufBPtmABC + texel(ufBPtmABCSampler, abcAt, ufPtmABCUVRange, ufBPtmABCScale, ufBPtmABCBias).rgb;
        half3 bDef = ufBPtmDEF + texel(ufBPtmDEFSampler, abcAt, ufPtmDEFUVRange, ufBPtmDEFScale, ufBPtmDEFBias).rgb;
#endif
        half3 Ns;
        half3 V = E[m];
#if defined(EXTRACTNORMAL)
        // The polynomial's maximum; a flat or saddle-free degenerate set
        // (q = 0) keeps the tangent-space normal.
        half q = 4 * abc.x * abc.y - abc.z * abc.z;
        half2 n = half2(0, 0);
        if (q != 0)
            n = half2(abc.z * def.y - 2 * abc.y * def.x, abc.z * def.x - 2 * abc.x * def.y) / q;
        half len = length(n);
        if (len > 1)
            n /= len;
        Ns = half3(n, sqrt(max(0, 1 - dot(n, n))));
#elif defined(NORMAL)
        {
            half3 n = 2 * (ufNormal + CHANNEL(ufNormal, uv[ufNormalUVSet]).rgb) - 1;
            V = E[ufNormalUVSet];
            if (ufNormalCoordSys == 0) {
                Ns = normalize(n);
            } else {
                if (ufNormalCoordSys == 2)
                    n = mul((half3x3)ufWorldModelMatrix, n);
                n = mul((half3x3)ufModelViewMatrix, n);
                Ns = normalize(mul(M[ufNormalUVSet], n));
            }
        }
#else
        Ns = mul(M[m], N);
#endif
        half T = ufTransition;
        for (int i = 0; i < N_LIGHTS; i++) {
            half3 L = mul(M[m], toLight(i, inPoint));
            if (L.z > -T) {
                half3 lum = ptm(abc, def, L);
#ifdef RGB
                lum = half3(lum.x, ptm(gAbc, gDef, L), ptm(bAbc, bDef, L));
#endif
                half ramp = 0.5 * (L.z + T);
                half f = ramp < T ? ramp / T : 1;
#ifdef SPECULAR
                half3 highlight = V.z > 0 ? specular(Ns, L, V, Sc) : half3(0, 0, 0);
                outColor.rgb += ufLightColor[i].rgb * (C * lum + highlight) * f;
#else
                outColor.rgb += ufLightColor[i].rgb * C * lum * f;
#endif
            }
        }
    }
#endif
}
)CG";

} // namespace kx
