// The host's own node types: every shading type the conversion names
// exists, and carries the attributes the conversion reads by name.
#include "HostTestSupport.h"

#include "vexa/VAttributes.h"

#include <sstream>

namespace {

using hosttest::HostTest;

TEST_F(HostTest, ConvertedHostTypesCanBeCreated) {
    const char* const types =
        "phong phongE blinn checker grid noise cloth fractal ocean place2dTexture anisotropic lambert file psdFileTex "
        "bump2d ramp mountain layeredTexture place3dTexture brownian snow samplerInfo reverse blendColors "
        "multiplyDivide hsvToRgb rgbToHsv luminance vectorProduct setRange clamp surfaceLuminance gammaCorrect "
        "condition contrast remapColor remapHsv remapValue plusMinusAverage stencil water bulge displacementShader "
        "surfaceShader layeredShader rampShader useBackground shadingMap oceanShader bump3d distanceBetween time "
        "unitConversion unitToTimeConversion timeToUnitConversion crater marble cloud envCube envSky envChrome "
        "envSphere envBall solidFractal volumeNoise granite leather wood stucco rock projection animCurveTL "
        "animCurveTA animCurveTT animCurveTU animCurveUL animCurveUA animCurveUT animCurveUU dagNode renderSphere "
        "renderCone directedDisc transform clearCoat tripleShadingSwitch doubleShadingSwitch singleShadingSwitch "
        "pointLight spotLight directionalLight areaLight ambientLight volumeLight camera imagePlane lightInfo "
        "lightFog movie uvChooser hairSystem FurDescription follicle";
    std::istringstream in(types);
    std::string type;
    while (in >> type) EXPECT_EQ(vel("nodeType `createNode " + type + "`"), type);
}

TEST_F(HostTest, ShadingTypesCarryTheAttributesReadByName) {
    struct Case {
        const char* type;
        const char* attributes;
    };
    const Case cases[] = {
        {"lambert", "color diffuse transparency refractiveIndex refractions incandescence ambientColor translucence "
                    "translucenceDepth translucenceFocus matteOpacityMode matteOpacity lightAbsorbance "
                    "surfaceThickness shadowAttenuation chromaticAberration refractionLimit outColor outTransparency "
                    "outGlowColor outMatteOpacity"},
        {"phong", "cosinePower specularColor reflectivity reflectedColor reflectionSpecularity reflectionLimit"},
        {"phongE", "roughness highlightSize whiteness"},
        {"blinn", "eccentricity specularRollOff"},
        {"anisotropic", "angle anisotropicReflectivity fresnelRefractiveIndex hideSource roughness spreadX spreadY"},
        {"rampShader", "color color_Position color_Color color_Interp reflectivity reflectivity_FloatValue "
                       "specularRollOff environment transparency incandescence specularColor colorInput "
                       "specularity eccentricity specularGlow forwardScatter reflectedColor glowIntensity"},
        {"useBackground", "specularColor reflectivity reflectionLimit shadowMask outColor outMatteOpacity"},
        {"shadingMap", "color shadingMapColor transparency mapFunctionU mapFunctionV outGlowColor"},
        {"clearCoat", "index scale bias outValue"},
        {"projection", "projType image linkedCamera uAngle vAngle fitType fitFill placementMatrix wrap blend "
                       "defaultColor outColor outAlpha"},
        {"distanceBetween", "point1 point2 inMatrix1 inMatrix2 distance"},
        {"unitConversion", "input output conversionFactor"},
        {"plusMinusAverage", "operation input1D input2D input3D output1D output2D output3D"},
        {"place2dTexture", "uvCoord coverage translateFrame rotateFrame mirrorU mirrorV stagger wrapU wrapV repeatUV "
                           "offset rotateUV noiseUV outUV"},
        {"setRange", "value min max oldMin oldMax outValue"},
        {"condition", "operation firstTerm secondTerm colorIfTrue colorIfFalse outColor"},
        {"vectorProduct", "operation input1 input2 matrix normalizeOutput output"},
        {"remapValue", "inputValue inputMin inputMax outputMin outputMax value color outValue outColor"},
        {"remapHsv", "color hue saturation value outColor"},
        {"remapColor", "color red green blue outColor"},
        {"checker", "uvCoord uvFilterSize filter filterOffset invert alphaIsLuminance colorGain colorOffset alphaGain "
                    "alphaOffset defaultColor color1 color2 contrast outColor outAlpha"},
        {"file", "fileTextureName filterType coverage translateFrame"},
        {"ramp", "type interpolation colorEntryList uWave vWave noise noiseFreq hueNoise satNoise valNoise"},
        {"noise", "amplitude ratio threshold depthMax frequency noiseType density spottyness falloff numWaves "
                  "implode implodeCenter"},
        {"water", "numberOfWaves waveTime windUV rippleOrigin boxMin boxMax"},
        {"bump2d", "bumpValue bumpDepth bumpFilter bumpFilterOffset provide3dInfo adjustEdges outNormal"},
        {"layeredTexture", "inputs alphaIsLuminance outColor outAlpha outTransparency"},
        {"marble", "placementMatrix filter filterOffset blend local wrap fillerColor veinColor veinWidth ripples depth"},
        {"wood", "fillerColor veinColor veinSpread layerSize age grainColor center amplitudeX amplitudeY"},
        {"crater", "channel1 channel2 channel3 shaker melt balance frequency normDepth normMelt normBalance"},
        {"snow", "snowColor surfaceColor threshold depthDecay thickness"},
    };
    for (const Case& c : cases) {
        std::string node = vel(std::string("createNode ") + c.type);
        std::istringstream in(c.attributes);
        std::string attribute;
        while (in >> attribute) EXPECT_EQ(vel("attributeExists " + attribute + " " + node), "1") << c.type << "." << attribute;
    }
    // Ramps are compound arrays of position, value and interpolation.
    vel("createNode rampShader -n rs; setAttr rs.color[2].color_Position 0.5; setAttr rs.color[2].color_Color 1 0 0");
    EXPECT_EQ(vel("getAttr -size rs.color"), "1");
    EXPECT_EQ(vel("getAttr rs.color[2].color_Color"), "1 0 0");
    EXPECT_EQ(vel("getAttr -type rs.reflectivity[0].reflectivity_FloatValue"), "float");
    // Values the renderer supplies itself are no host attributes.
    EXPECT_EQ(vel("attributeExists normalWorld rs"), "0");
}

// A UV chooser's "outUv" has the U and V children of a placement's
// coordinate, so it feeds one.
TEST_F(HostTest, AUVChooserFeedsAPlacementsCoordinate) {
    vel("createNode uvChooser -n ch; createNode place2dTexture -n place; connectAttr ch.outUv place.uvCoord");
    EXPECT_EQ(vel("listConnections -s 1 -d 0 place.uvCoord"), "ch");
    EXPECT_EQ(vel("attributeExists outU ch"), "1");
    EXPECT_EQ(vel("attributeExists outV ch"), "1");
    EXPECT_FALSE(velError("setAttr ch.outUv 1 1").empty()) << "an output";
}

// What decides whether a DAG node is shown: its own switches and the
// display layer that drives its draw override.
TEST_F(HostTest, DisplayLayersDriveTheDrawOverrideOfDagNodes) {
    vel("createNode transform -n t; polyCube -n box; createNode displayLayer -n layer1");
    EXPECT_EQ(vel("getAttr t.lodVisibility"), "1");
    EXPECT_EQ(vel("getAttr boxShape.lodVisibility"), "1");
    EXPECT_EQ(vel("getAttr t.inheritsTransform"), "1");
    EXPECT_EQ(vel("attributeExists inheritsTransform boxShape"), "0") << "transforms only";
    EXPECT_EQ(vel("getAttr layer1.displayType"), "0");
    vel("connectAttr layer1.drawInfo box.drawOverride; setAttr layer1.displayType 1");
    EXPECT_EQ(vel("listConnections -s 1 -d 0 box.drawOverride"), "layer1");
    EXPECT_EQ(vel("getAttr layer1.displayType"), "1");
    EXPECT_FALSE(velError("setAttr layer1.drawInfo 1").empty()) << "the layer's side is an output";
}

} // namespace

namespace {

using hosttest::HostTest;

TEST_F(HostTest, ShadingNetworksCanReachDagValuesImagePlaneSourcesAndConstantSources) {
    vel("createNode transform -n t; createNode imagePlane -n ip; createNode time -n clock; createNode animCurveTL -n curve");
    for (const char* output : {"boundingBoxMin", "boundingBoxMax", "boundingBoxSize", "center", "parentMatrix",
                               "parentInverseMatrix"}) {
        EXPECT_EQ(vel(std::string("attributeExists ") + output + " t"), "1") << output;
        EXPECT_FALSE(velError(std::string("setAttr t.") + output + "X 1").empty() &&
                     velError(std::string("setAttr t.") + output + " 1").empty())
            << output << " is an output";
    }
    EXPECT_EQ(vel("getAttr ip.sourceTexture"), "0 0 0");
    vel("setAttr ip.displayMode 5");
    EXPECT_EQ(vel("getAttr ip.displayMode"), "5");
    vel("setAttr ip.displayMode 4");
    EXPECT_EQ(vel("getAttr ip.displayMode"), "4");

    EXPECT_TRUE(hosttest::nodeNamed("clock").hasFn(VFn::kUnnamed7));
    EXPECT_TRUE(hosttest::nodeNamed("curve").hasFn(VFn::kUnnamed326));
    EXPECT_FALSE(hosttest::nodeNamed("t").hasFn(VFn::kUnnamed7));
    EXPECT_FALSE(hosttest::nodeNamed("t").hasFn(VFn::kUnnamed326));
}

TEST_F(HostTest, CompoundsOfNumbersAreNumericAttributesOfTwoOrThreeComponents) {
    vel("createNode transform -n t; createNode file -n tex");
    const VFnDependencyNode t(hosttest::nodeNamed("t"));
    const VFnDependencyNode tex(hosttest::nodeNamed("tex"));
    struct Case {
        VObject attribute;
        int unitType;
    };
    for (const Case& c : {Case{t.attribute("translate"), VFnNumericData::k3Float},
                          Case{t.attribute("scale"), VFnNumericData::k3Double},
                          Case{tex.attribute("colorGain"), VFnNumericData::k3Float},
                          Case{tex.attribute("uvCoord"), VFnNumericData::k2Float},
                          Case{tex.attribute("alphaGain"), VFnNumericData::kFloat}}) {
        EXPECT_TRUE(c.attribute.hasFn(VFn::kNumericAttribute)) << VFnAttribute(c.attribute).name().str();
        EXPECT_EQ(VFnNumericAttribute(c.attribute).unitType(), c.unitType) << VFnAttribute(c.attribute).name().str();
    }
    EXPECT_TRUE(t.attribute("translate").hasFn(VFn::kCompoundAttribute)) << "still a compound";
    EXPECT_FALSE(t.attribute("worldMatrix").hasFn(VFn::kNumericAttribute));
    vel("createNode remapValue -n remap");
    EXPECT_FALSE(VFnDependencyNode(hosttest::nodeNamed("remap")).attribute("value").hasFn(VFn::kNumericAttribute))
        << "a compound of numbers of different kinds is a plain compound";
}

} // namespace
