// The host's own node types: every shading type the conversion names
// exists, and carries the attributes the conversion reads by name.
#include "HostTestSupport.h"

#include "vexa/VAttributes.h"
#include "vexa/VGlobal.h"
#include "vexa/VRender.h"

#include <fstream>
#include <sstream>

namespace {

using hosttest::HostTest;

// Splits one string of type names at whitespace and runs a nested command for each: the backquoted
// createNode replies with the new node's name, and nodeType must give back exactly the type that
// was asked for. The nodes stay in the scene while the loop runs, so the names are left to the
// host.
TEST_F(HostTest, ConvertedHostTypesCanBeCreated) {
    // The adjacent literals are joined into one string, so each piece but the last must end in a
    // space. Without it, the names on either side of a seam would merge, as in "psdFileTexbump2d",
    // and be tried as one type.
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

// Creates one node for each row and asks for every listed attribute by name, then checks how a
// ramp's elements store and report their values.
TEST_F(HostTest, ShadingTypesCarryTheAttributesReadByName) {
    struct Case {
        const char* type;
        const char* attributes;
    };
    // A row lists what is looked up on that type, not everything the type has: "phong" names its
    // specular attributes but not the colour ones listed for "lambert". The pieces of a long row
    // need the same space at the seams as the type list above.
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
        // The node's name is taken from the reply, because the host picks it by adding a number to
        // the type's name.
        std::string node = vel(std::string("createNode ") + c.type);
        std::istringstream in(c.attributes);
        std::string attribute;
        while (in >> attribute) EXPECT_EQ(vel("attributeExists " + attribute + " " + node), "1") << c.type << "." << attribute;
    }
    // Ramps are compound arrays of position, value and interpolation.
    vel("createNode rampShader -n rs; setAttr rs.color[2].color_Position 0.5; setAttr rs.color[2].color_Color 1 0 0");
    // The size counts the elements that exist, not the highest index plus one: only index 2 was
    // written, so the answer is 1 and not 3.
    EXPECT_EQ(vel("getAttr -size rs.color"), "1");
    EXPECT_EQ(vel("getAttr rs.color[2].color_Color"), "1 0 0");
    // Element 0 was never written, yet its child's type can still be asked for.
    EXPECT_EQ(vel("getAttr -type rs.reflectivity[0].reflectivity_FloatValue"), "float");
    // Values the renderer supplies itself are no host attributes.
    EXPECT_EQ(vel("attributeExists normalWorld rs"), "0");
}

// A UV chooser's "outUv" has the U and V children of a placement's
// coordinate, so it feeds one.
TEST_F(HostTest, AUVChooserFeedsAPlacementsCoordinate) {
    vel("createNode uvChooser -n ch; createNode place2dTexture -n place; connectAttr ch.outUv place.uvCoord");
    // With -s 1 -d 0 only the incoming side is listed, so the reply names the node that feeds the
    // placement.
    EXPECT_EQ(vel("listConnections -s 1 -d 0 place.uvCoord"), "ch");
    EXPECT_EQ(vel("attributeExists outU ch"), "1");
    EXPECT_EQ(vel("attributeExists outV ch"), "1");
    // velError gives the error text of a command, so a text that is not empty means the host
    // refused to set the attribute.
    EXPECT_FALSE(velError("setAttr ch.outUv 1 1").empty()) << "an output";
}

// What decides whether a DAG node is shown: its own switches and the
// display layer that drives its draw override.
TEST_F(HostTest, DisplayLayersDriveTheDrawOverrideOfDagNodes) {
    // The cube brings two nodes into play, the transform "box" and its shape "boxShape"; the
    // checks below need both, since some attributes belong to every DAG node and others to
    // transforms alone.
    vel("createNode transform -n t; polyCube -n box; createNode displayLayer -n layer1");
    EXPECT_EQ(vel("getAttr t.lodVisibility"), "1");
    EXPECT_EQ(vel("getAttr boxShape.lodVisibility"), "1");
    EXPECT_EQ(vel("getAttr t.inheritsTransform"), "1");
    EXPECT_EQ(vel("attributeExists inheritsTransform boxShape"), "0") << "transforms only";
    EXPECT_EQ(vel("getAttr layer1.displayType"), "0");
    // The whole compound is connected in one step. The display type is set on the layer
    // afterwards, which must still be possible because only drawInfo is the output, while
    // displayType stays an input.
    vel("connectAttr layer1.drawInfo box.drawOverride; setAttr layer1.displayType 1");
    EXPECT_EQ(vel("listConnections -s 1 -d 0 box.drawOverride"), "layer1");
    EXPECT_EQ(vel("getAttr layer1.displayType"), "1");
    EXPECT_FALSE(velError("setAttr layer1.drawInfo 1").empty()) << "the layer's side is an output";
}

} // namespace

namespace {

using hosttest::HostTest;

// Covers three kinds of source: values a DAG node computes about itself, the attributes of an
// image plane, and the function sets by which time nodes and animation curves are told apart.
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
    // Two different values are written in turn, so the pair of reads cannot both pass on a default
    // that the writes failed to change.
    vel("setAttr ip.displayMode 5");
    EXPECT_EQ(vel("getAttr ip.displayMode"), "5");
    vel("setAttr ip.displayMode 4");
    EXPECT_EQ(vel("getAttr ip.displayMode"), "4");

    // A time node is a block of its own in a network; an animation curve
    // stands for the value it has at the current time.
    EXPECT_FALSE(hosttest::nodeNamed("clock").hasFn(VFn::kUnnamed7));
    // This is the one node of the three expected to have this function set; the transform below
    // must lack it, which shows that the answer depends on the node type.
    EXPECT_TRUE(hosttest::nodeNamed("curve").hasFn(VFn::kUnnamed326));
    EXPECT_FALSE(hosttest::nodeNamed("t").hasFn(VFn::kUnnamed7));
    EXPECT_FALSE(hosttest::nodeNamed("t").hasFn(VFn::kUnnamed326));
}

// Looks attributes up through the function set of their node and checks that a compound of like
// numbers answers as one numeric attribute, with a unit type that covers all its components.
TEST_F(HostTest, CompoundsOfNumbersAreNumericAttributesOfTwoOrThreeComponents) {
    vel("createNode transform -n t; createNode file -n tex");
    const VFnDependencyNode t(hosttest::nodeNamed("t"));
    const VFnDependencyNode tex(hosttest::nodeNamed("tex"));
    struct Case {
        VObject attribute;
        int unitType;
    };
    // The unit type describes the whole attribute: "uvCoord" must report k2Float rather than the
    // kFloat of one component, while the plain scalar "alphaGain" does report kFloat. "translate"
    // and "scale" both have three components but differ in kind, so the two rows are not
    // interchangeable.
    for (const Case& c : {Case{t.attribute("translate"), VFnNumericData::k3Float},
                          Case{t.attribute("scale"), VFnNumericData::k3Double},
                          Case{tex.attribute("colorGain"), VFnNumericData::k3Float},
                          Case{tex.attribute("uvCoord"), VFnNumericData::k2Float},
                          Case{tex.attribute("alphaGain"), VFnNumericData::kFloat}}) {
        EXPECT_TRUE(c.attribute.hasFn(VFn::kNumericAttribute)) << VFnAttribute(c.attribute).name().str();
        EXPECT_EQ(VFnNumericAttribute(c.attribute).unitType(), c.unitType) << VFnAttribute(c.attribute).name().str();
    }
    // Being numeric does not replace being a compound: the same attribute must accept both
    // function sets, so code that walks children keeps working on it.
    EXPECT_TRUE(t.attribute("translate").hasFn(VFn::kCompoundAttribute)) << "still a compound";
    EXPECT_FALSE(t.attribute("worldMatrix").hasFn(VFn::kNumericAttribute));
    vel("createNode remapValue -n remap");
    EXPECT_FALSE(VFnDependencyNode(hosttest::nodeNamed("remap")).attribute("value").hasFn(VFn::kNumericAttribute))
        << "a compound of numbers of different kinds is a plain compound";
}

// Every pair of floats of the host's tables is a compound of two float
// children: the pair and its children are set, read and connected as one
// value, and a plug-in reads it through child 0 and child 1.
TEST_F(HostTest, PairsOfFloatsHaveTwoChildrenThatAgreeWithThePair) {
    const struct {
        const char* type;
        const char* pair; // with its element, for arrays
        // The child names serve twice, as the path given to commands after "n." and as the exact
        // text expected from partialName(true). So a plain child is written without its parent,
        // "depthX", while a child of an array element needs the full path, "input2D[1].input2DX".
        const char* first;
        const char* second;
        // Written as getAttr prints a pair, with one space between the numbers, because it is
        // compared as text.
        const char* initial;
    } cases[] = {
        {"solidFractal", "depth", "depthX", "depthY", "0 8"},
        {"marble", "depth", "depthX", "depthY", "0 20"},
        {"cloud", "depth", "depthX", "depthY", "0 8"},
        {"wood", "depth", "depthX", "depthY", "0 8"},
        {"wood", "center", "centerX", "centerY", "0.5 -0.5"},
        {"noise", "implodeCenter", "implodeCenterX", "implodeCenterY", "0.5 0.5"},
        {"doubleShadingSwitch", "default", "defaultX", "defaultY", "0 0"},
        {"doubleShadingSwitch", "input[2].inDouble", "input[2].inDouble.inDoubleX", "input[2].inDouble.inDoubleY", "0 0"},
        {"plusMinusAverage", "input2D[1]", "input2D[1].input2DX", "input2D[1].input2DY", "0 0"},
        {"samplerInfo", "uvCoord", "uCoord", "vCoord", "0 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "." + c.pair);
        // Every row reuses the name "n", which works only because the previous row's nodes are
        // deleted at the end of the loop body.
        vel(std::string("createNode ") + c.type + " -n n;");
        const std::string pair = std::string("n.") + c.pair, first = std::string("n.") + c.first,
                          second = std::string("n.") + c.second;
        EXPECT_EQ(vel("getAttr " + pair), c.initial);
        EXPECT_EQ(vel("getAttr -type " + pair), "float2");
        // The pair is written with two different numbers, so that swapped children would show: the
        // first must read 1 and the second 3.
        vel("setAttr " + pair + " 1 3");
        EXPECT_EQ(vel("getAttr " + pair), "1 3");
        EXPECT_EQ(vel("getAttr " + first), "1");
        EXPECT_EQ(vel("getAttr " + second), "3");
        // Writing one child must change the pair in place and leave the other child alone, so "1
        // 3" becomes "1 5".
        vel("setAttr " + second + " 5");
        EXPECT_EQ(vel("getAttr " + pair), "1 5");

        // As the plug-in reads it: two children, taken by position.
        const VPlug plug = hosttest::plugNamed(pair);
        // Stops the test if the count is wrong, since child(0) and child(1) are taken by position
        // just below.
        ASSERT_EQ(plug.numChildren(), 2u);
        EXPECT_EQ(plug.child(0).partialName(true).str(), c.first);
        EXPECT_EQ(plug.child(1).partialName(true).str(), c.second);
        // The 1 comes from setting the pair and the 5 from setting the child, so both ways of
        // writing must reach the values a plug reads.
        EXPECT_FLOAT_EQ(plug.child(0).asFloat(), 1.0f);
        EXPECT_FLOAT_EQ(plug.child(1).asFloat(), 5.0f);

        // A child fed by a connection, and the pair fed by another pair.
        vel("createNode solidFractal -n m; setAttr m.amplitude 9; connectAttr m.amplitude " + first);
        // Only the first child is driven, by the amplitude of 9; the second keeps the 5 stored
        // earlier, so a pair can mix a connected and a stored value.
        EXPECT_EQ(vel("getAttr " + pair), "9 5");
        // The child's connection is removed first, so that the pair's connection made next is the
        // only source of both children.
        vel("disconnectAttr m.amplitude " + first + "; createNode place2dTexture -n p; setAttr p.uvCoord 0.25 0.5;");
        vel("connectAttr p.uvCoord " + pair);
        // The connection is on the pair but the read is on its child: 0.5 is the second component
        // of p.uvCoord and must replace the stored 5.
        EXPECT_EQ(vel("getAttr " + second), "0.5");
        // Frees the names for the next row. If "n" were still taken, the host would give the new
        // node a numbered name, and the commands on "n" would reach the old node of another type.
        vel("delete n m p;");
    }
}

// The texture walks of hardware shading: a switch per shape, a file texture
// with its placement and layer names, a placement fed by a UV-set chooser
// whose sets come from a mesh's UV sets.
TEST_F(HostTest, TextureWalkNodesCarryWhatTheWalksRead) {
    const std::string image = ::testing::TempDir() + "walk.iff";
    // The temporary stream closes at the end of this statement, so the file is on disk before any
    // command names it. Its content is not an image; the checks below use only its path.
    std::ofstream(image) << "a texture";
    // Builds one chain: the mesh's second UV set names the chooser's set, the chooser feeds the
    // placement, the placement feeds the file texture, and the texture feeds both switches. The
    // copied set "second" is at index 1, after "map1". The mesh is also linked to the triple
    // switch, beside the colour chosen for it.
    vel("polyPlane -n pl; polyUVSet -copy -uvSet map1 -newUVSet second pl;"
        "createNode file -n tex; setAttr -type \"string\" tex.fileTextureName \"" + image + "\";"
        "setAttr tex.coverage 0 2; setAttr tex.translateFrame 0.25 0.5;"
        "addAttr -ln kxrLayerR -dt \"string\" tex; setAttr -type \"string\" tex.kxrLayerR \"diffuse\";"
        "createNode place2dTexture -n pt; connectAttr pt.outUV tex.uvCoord;"
        "createNode uvChooser -n uc; connectAttr plShape.uvSet[1].uvSetName uc.uvSets[0];"
        "connectAttr uc.outUv pt.uvCoord;"
        "createNode tripleShadingSwitch -n sw; connectAttr tex.outColor sw.input[0].inTriple;"
        "connectAttr plShape.instObjGroups[0] sw.input[0].inShape;"
        "createNode singleShadingSwitch -n ssw; connectAttr tex.outColorG ssw.input[0].inSingle;"
        "connectAttr tex.outAlpha ssw.default");
    VObject tex = hosttest::nodeNamed("tex");
    EXPECT_TRUE(tex.hasFn(VFn::kFileTexture));
    EXPECT_TRUE(hosttest::nodeNamed("sw").hasFn(VFn::kTripleShadingSwitch));
    EXPECT_TRUE(hosttest::nodeNamed("ssw").hasFn(VFn::kSingleShadingSwitch));
    EXPECT_FALSE(hosttest::nodeNamed("pt").hasFn(VFn::kFileTexture));
    vel("createNode psdFileTex -n psd; createNode shadingSwitch -n plainSwitch");
    // A function set can cover several node types: the PSD texture must count as a file texture,
    // and the plain "shadingSwitch" as a single switch.
    EXPECT_TRUE(hosttest::nodeNamed("psd").hasFn(VFn::kFileTexture));
    EXPECT_TRUE(hosttest::nodeNamed("plainSwitch").hasFn(VFn::kSingleShadingSwitch));

    // The switch: the shape link of an element and the value it selects.
    VFnDependencyNode sw(hosttest::nodeNamed("sw"));
    // The physical index counts existing elements, so 0 is the first one whatever its logical
    // index. In that element child 0 is the value, inTriple, and child 1 is the shape link,
    // inShape.
    VPlug element = sw.findPlug("input").elementByPhysicalIndex(0);
    VPlugArray sources;
    // The flags true, false ask for what feeds the plug and not for what it feeds. The same array
    // is filled again by each such call, and the asserted count guards the sources[0] that
    // follows.
    ASSERT_EQ(element.child(1).connectedTo(sources, true, false), 1u);
    EXPECT_EQ(sources[0].node(), hosttest::nodeNamed("plShape"));
    ASSERT_EQ(element.child(0).connectedTo(sources, true, false), 1u);
    EXPECT_EQ(sources[0].node(), tex);
    // Nothing is connected to this attribute, but it must still be found, so a walk can fall back
    // to it for shapes without an element.
    EXPECT_FALSE(sw.findPlug("default").isNull());
    // A channel's short name tells which one feeds a scalar.
    VFnDependencyNode ssw(hosttest::nodeNamed("ssw"));
    ASSERT_EQ(ssw.findPlug("input").elementByPhysicalIndex(0).child(0).connectedTo(sources, true, false), 1u);
    // The source plug is the single channel, not its parent colour: outColorG answers "ocg", which
    // differs from the "oa" of outAlpha below.
    EXPECT_EQ(VFnAttribute(sources[0].attribute()).shortName().str(), "ocg");
    ASSERT_EQ(ssw.findPlug("default").connectedTo(sources, true, false), 1u);
    EXPECT_EQ(VFnAttribute(sources[0].attribute()).shortName().str(), "oa");

    // The file texture's placement, layers and file name.
    VFnDependencyNode file(tex);
    EXPECT_EQ(file.findPlug("coverage").child(1).asFloat(), 2.0f);
    EXPECT_EQ(file.findPlug("translateFrame").child(0).asFloat(), 0.25f);
    EXPECT_EQ(file.findPlug("kxrLayerR").asString().str(), "diffuse");
    VStatus s;
    // Only "kxrLayerR" was added to the node. Asking for a name that does not exist must give a
    // null plug and a failed status, which is how a walk can probe for optional layers.
    EXPECT_TRUE(file.findPlug("kxrLayerG", false, &s).isNull());
    EXPECT_FALSE(s);
    VString path;
    ASSERT_TRUE(VRenderUtil::exactFileTextureName(tex, path));
    EXPECT_EQ(path.str(), image);

    // uvCoord links: file <- placement <- chooser <- the mesh's second set.
    ASSERT_EQ(file.findPlug("uvCoord").connectedTo(sources, true, false), 1u);
    EXPECT_EQ(sources[0].node(), hosttest::nodeNamed("pt"));
    // Each step starts from the node found by the step before: sources[0] is read to build the
    // function set before the call overwrites the array.
    ASSERT_EQ(VFnDependencyNode(sources[0].node()).findPlug("uvCoord").connectedTo(sources, true, false), 1u);
    VFnDependencyNode chooser(sources[0].node());
    EXPECT_EQ(chooser.name().str(), "uc");
    VPlug sets = chooser.findPlug("uvSets");
    ASSERT_EQ(sets.evaluateNumElements(), 1u);
    VPlug set = sets.elementByLogicalIndex(0);
    // No string was ever set on the chooser, so "second" can only arrive through the connection
    // from the mesh.
    EXPECT_EQ(set.asString().str(), "second");
    ASSERT_EQ(set.connectedTo(sources, true, false), 1u);
    EXPECT_EQ(sources[0].node(), hosttest::nodeNamed("plShape"));
}

// Names of files read by nodes resolve against the workspace root.
TEST_F(HostTest, FileObjectResolvesRelativeNamesAgainstTheWorkspace) {
    // The file name is appended directly, which relies on TempDir ending in a path separator.
    const std::string root = ::testing::TempDir();
    std::ofstream(root + "resolved.pts") << "points";
    vel("workspace -o \"" + root + "\"");
    // The expected path is built from the directory the host reports, not from the string passed
    // in, so a difference in how the host writes that directory does not matter.
    std::string rd = vel("workspace -q -rd");
    VFileObject file;
    ASSERT_TRUE(file.setRawFullName("resolved.pts"));
    // Resolving must not alter the raw name, which still reads as it was given.
    EXPECT_EQ(file.rawFullName().str(), "resolved.pts");
    EXPECT_EQ(file.resolvedFullName().str(), rd + "resolved.pts");
    EXPECT_TRUE(file.exists());
    // Setting a name succeeds even when no such file exists; only exists() tells. An absolute name
    // is resolved to itself, without the workspace root in front.
    ASSERT_TRUE(file.setRawFullName("/no/such/file.pts"));
    EXPECT_EQ(file.resolvedFullName().str(), "/no/such/file.pts");
    EXPECT_FALSE(file.exists());
}

} // namespace
