// The host's own node types, kept as a table of text: a "type" line (name,
// VFn kind, options), then one line per attribute (long and short name,
// kind, defaults, flags) with children indented further.
//
//   type <name> <apiType> [dag] [shape] [transform] [fn=<n>,<n>] [base=<type>]
//     <long> <short> <kind>[[]] [default...] [out] [key] [hidden] [nc] [noindex] [min=<v>] [max=<v>]
//
// Kinds: bool short int float double enum:<label>=<n>,... string matrix
// xform (matrix attribute) msg generic angle dist time, the three-number
// compounds color (R, G, B children) float3 double3 dist3 angle3 (X, Y, Z),
// float2 (X, Y), and compound, whose children follow on deeper lines.
#include "model/Scene.h"

#include <algorithm>
#include <sstream>

namespace vexahost {

namespace {

// Rows are read top to bottom by Parser::parse, so a type has to stand below the type its base=
// names. Two blanks start an attribute of the type and each further two blanks go one compound
// deeper: objectGrpCompList, at six blanks, is a child of objectGroups, which is a child of
// instObjGroups. The string opens with a line break, which the parser skips as an empty line.
const char* const kTable = R"(
type node 4
  message msg msg
  caching cch bool
  nodeState nds enum:normal=0,hasNoEffect=1,blocking=2
type world 4 dag base=node
type dagNode 107 dag base=node
  visibility v bool 1 key
  intermediateObject io bool 0
  template tmp bool 0
  worldMatrix wm matrix[] out
  worldInverseMatrix wim matrix[] out
  instObjGroups iog compound[]
    objectGroups og compound[]
      objectGrpCompList gcl generic
      objectGroupId gid int
  lodVisibility lodv bool 1
  drawOverride dov msg
  boundingBoxMin bbmn double3 0 0 0 out
  boundingBoxMax bbmx double3 0 0 0 out
  boundingBoxSize bbsi double3 0 0 0 out
  center ce double3 0 0 0 out
  parentMatrix pm matrix[] out
  parentInverseMatrix pim matrix[] out
type transform 110 dag transform base=dagNode
  inheritsTransform it bool 1
  translate t dist3 0 0 0 key
  rotate r angle3 0 0 0 key
  scale s double3 1 1 1 key
  rotatePivot rp dist3
  scalePivot sp dist3
  rotatePivotTranslate rpt dist3
  scalePivotTranslate spt dist3
  rotateOrder ro enum:xyz=0,yzx=1,zxy=2,xzy=3,yxz=4,zyx=5
  matrix m matrix out
  inverseMatrix im matrix out
type shape 248 dag shape base=dagNode
  castsShadows csh bool 1
  receiveShadows rcsh bool 1
  primaryVisibility vis bool 1
  visibleInReflections vir bool 1
  visibleInRefractions vif bool 1
  motionBlur mb bool 1
  doubleSided ds bool 1
  opposite op bool 0
type mesh 295 dag shape base=shape
  inMesh i generic
  outMesh o generic out
  currentUVSet cuvs string map1
  uvSet uvst compound[]
    uvSetName uvsn string
  displayColors dcol bool 0
type nurbsSurface 293 dag shape base=shape
  create cr generic
  local l generic out
type subdiv 670 dag shape base=shape
  create cr generic
  outSubdiv os generic out
type imagePlane 361 dag shape base=shape
  imageName imn string
  type t enum:image=0,texture=1 0
  displayMode dm enum:none=0,outline=1,RGB=2,RGBA=3,luminance=4,alpha=5 3
  sourceTexture stx color 0 0 0
  colorGain cg color 1 1 1
  colorOffset cof color 0 0 0
  alphaGain ag float 1
  depth d dist 100
  useFrameExtension ufe bool 0
  frameExtension fe int 1
  visibleInReflections vir bool 0
  visibleInRefractions vif bool 0
  lockedToCamera dic bool 1
  sizeX sx float 1.417
  sizeY sy float 0.945
  fit f enum:fill=0,best=1,horizontal=2,vertical=3,toSize=4 1
  offsetX ox float 0
  offsetY oy float 0
  rotate ro float 0
  center ce double3 0 0 0
  width w double 10
  height h double 10
  coverageX cvx int 1
  coverageY cvy int 1
  coverageOriginX cox int 0
  coverageOriginY coy int 0
type camera 250 dag shape base=shape
  renderable rnd bool 1
  focalLength fl double 35 min=2.5
  horizontalFilmAperture hfa double 1.417
  verticalFilmAperture vfa double 0.945
  lensSqueezeRatio lsr double 1
  filmFit ff enum:fill=0,horizontal=1,vertical=2,overscan=3 1
  horizontalFilmOffset hfo double 0
  verticalFilmOffset vfo double 0
  filmFitOffset ffo double 0
  orthographic o bool 0
  orthographicWidth ow dist 30
  cameraScale cs double 1
  fStop fs double 5.6
  focusDistance fd dist 5
  depthOfField dof bool 0
  nearClipPlane ncp dist 0.1
  farClipPlane fcp dist 10000
  mask ma bool 1
  depth dep bool 0
  imagePlane ip msg[] noindex
  backgroundColor bgc color 0 0 0
type light 301 dag shape base=shape
  color cl color 1 1 1 key
  intensity in float 1 key
  useRayTraceShadows urs bool 0
  shadowColor shc color 0 0 0
  shadowRays shr short 1
  emitDiffuse edi bool 1
  emitSpecular esp bool 1
  rayDepthLimit rdl int 1
  lightDirection ld float3 0 0 -1 out
type ambientLight 302 dag shape fn=301 base=light
  ambientShade as float 0.45
  shadowRadius sr dist 0
type nonAmbientLight 303 dag shape fn=301 base=light
  decayRate de enum:none=0,linear=1,quadratic=2,cubic=3
  useDepthMapShadows dms bool 0
  dmapResolution dr int 512
  dmapBias db float 0.001
  dmapFilterSize df float 1
  useMidDistDmap umd bool 1
  writeDmap wdm bool 0
  reuseDmap rdm bool 0
  dmapName dnm string depthmap
  dmapLightName dln bool 1
type directionalLight 307 dag shape fn=301,303 base=nonAmbientLight
  lightAngle lang angle 0
type nonExtendedLight 305 dag shape fn=301,303 base=nonAmbientLight
  lightRadius lr dist 0
type pointLight 308 dag shape fn=301,303,305 base=nonExtendedLight
type spotLight 309 dag shape fn=301,303,305 base=nonExtendedLight
  coneAngle ca angle 40
  penumbraAngle pa angle 0
  dropoff dro double 0
type areaLight 304 dag shape fn=301,303 base=nonAmbientLight
type volumeLight 882 dag shape fn=301,303,305 base=nonExtendedLight
  lightShape lsh enum:box=0,sphere=1,cylinder=2,cone=3 1
  volumeLightDir vld enum:outward=0,inward=1,downAxis=2
  arc arc angle 360
  coneEndRadius cer float 0
  lightAngle lang angle 0
  colorRange crg compound[]
    colorRange_Position crgp float 0
    colorRange_Color crgc color 1 1 1
    colorRange_Interp crgi int 1
  penumbra pen compound[]
    penumbra_Position penp float 0
    penumbra_FloatValue penfv float 1
    penumbra_Interp peni int 1
type objectSet 320 base=node
  dagSetMembers dsm msg[] noindex
  dnSetMembers dnsm msg[] noindex
  usedBy ub msg[] noindex
type shadingEngine 319 fn=320 base=objectSet
  surfaceShader ss color 0 0 0
  volumeShader vs color 0 0 0
  displacementShader ds float 0
  imageShader is color 0 0 0
type lightLinker 4 base=node
  link lnk compound[]
    light llnk msg
    object olnk msg
  ignore ign compound[]
    lightIgnored lign msg
    objectIgnored oign msg
type renderLayer 772 fn=320 base=node
  identification id short 0
  renderable rndr bool 1
  global g bool 0
  beauty bty bool 1
  diffuse dif bool 0
  specular spc bool 0
  reflection rfl bool 0
  refraction rfr bool 0
  shadow shd bool 0
  occlusion occ bool 0
  depthPass dpt bool 0
  normalPass nrm bool 0
  color clr bool 0
  incandescencePass inc bool 0
  indirectPass ind bool 0
  causticPass cau bool 0
  globalIllumPass gip bool 0
  alphaPass alp bool 0
type renderLayerManager 4 base=node
  renderLayerId rlid short[] out
  currentRenderLayer crl short 0
type displayLayer 719 base=node
  displayOrder do short 0
  visibility v bool 1
  displayType dt int 0
  drawInfo di msg out
type renderGlobals 4 base=node
  renderVersion rver string
  currentRenderer ren string nimbal
  imageFilePrefix ifp string
  animation an bool 0
  startFrame fs time 1
  endFrame ef time 10
  byFrameStep bfs time 1
  imageFormat if int 7
  outFormatControl oft enum:fromFormat=0,none=1,custom=2
  outFormatExt oe string
  putFrameBeforeExt pff bool 1
  periodInExt peie enum:none=0,period=1,underscore=2 1
  extensionPadding pad int 1
  modifyExtension mdfe bool 0
  startExtension se float 1
  byExtension be float 1
  enableDefaultLight edl bool 1
  preRenderVel prv string
  postRenderVel pov string
  preRenderLayerVel prlv string
  postRenderLayerVel polv string
  inputGammaCorrection igc bool 0
  gammaInput gin float 2.2
type resolution 4 base=node
  width w int 640
  height h int 480
  deviceAspectRatio dar float 1.333
  pixelAspect pa float 1
type time 4 base=node
  outTime o time 1
type shadingNode 4 base=node
  outColor oc color 0 0 0 out
  outAlpha oa float 0 out
type animCurve 4 fn=326 base=shadingNode
  input i time
  keyTimeValue ktv compound[]
    keyTime kt time
    keyValue kv double
    keyTanInType kit enum:linear=2,flat=3 2
    keyTanOutType kot enum:linear=2,flat=3 2
type animCurveTL 4 base=animCurve
  output o dist 0 out
type animCurveTA 4 base=animCurve
  output o angle 0 out
type animCurveTU 4 base=animCurve
  output o double 0 out
type surfaceBase 4 base=node
  color c color 0.5 0.5 0.5 key
  transparency it color 0 0 0 key
  ambientColor ambc color 0 0 0 key
  incandescence ic color 0 0 0 key
  diffuse dc float 0.8 key min=0
  translucence tc float 0 key
  translucenceDepth tcd float 0.5
  translucenceFocus tcf float 0.5
  glowIntensity gi float 0
  normalCamera n float3 0 0 0
  matteOpacityMode mom enum:blackHole=0,solidMatte=1,opacityGain=2 2
  matteOpacity mog float 1
  refractions rfc bool 0
  refractiveIndex rfi float 1
  refractionLimit rdl short 6
  lightAbsorbance la float 0
  surfaceThickness thik float 0
  shadowAttenuation fakc float 0.5
  reflectionLimit rll short 1
  chromaticAberration cha bool 0
  hideSource hds bool 0
  outColor oc color 0 0 0 out
  outTransparency ot color 0 0 0 out
  outGlowColor ogc color 0 0 0 out
  outMatteOpacity omo color 0 0 0 out
type lambert 4 base=surfaceBase
type reflectBase 4 base=surfaceBase
  specularColor sc color 0.5 0.5 0.5
  reflectivity rfly float 0.5
  reflectedColor rc color 0 0 0
  reflectionSpecularity rsp float 1
type phong 4 base=reflectBase
  cosinePower cp float 20 min=2
type phongE 4 base=reflectBase
  roughness rn float 0.5
  highlightSize hs float 0.5
  whiteness wn color 0.5 0.5 0.5
type blinn 4 base=reflectBase
  eccentricity ec float 0.3
  specularRollOff sro float 0.7
type anisotropic 4 base=reflectBase
  angle a float 0
  spreadX sx float 13
  spreadY sy float 3
  roughness rn float 0.7
  fresnelRefractiveIndex fri float 6
  anisotropicReflectivity arf bool 1
type layeredShader 4 base=surfaceBase
  inputs cs compound[]
    color c color 0 0 0
    transparency t color 0 0 0
    glowColor g color 0 0 0
  compositingFlag cflg enum:layerShader=0,layerTexture=1
type surfaceShader 4 base=shadingNode
  outColor oc color 0 0 0
  outTransparency ot color 0 0 0
  outGlowColor ogc color 0 0 0
  outMatteOpacity omo color 1 1 1
type hwShader 4 base=node
  outColor oc color 0 0 0 out
  outTransparency ot color 0 0 0 out
type displacementShader 4 base=node
  displacement d float 0
  scale s float 1
  vectorDisplacement vd float3 0 0 0
type texture2d 4 base=shadingNode
  uvCoord uv compound
    uCoord u float 0
    vCoord v float 0
  uvFilterSize fs compound
    uvFilterSizeX fsx float 0
    uvFilterSizeY fsy float 0
  filter f float 1
  filterOffset fo float 0
  defaultColor dc color 0.5 0.5 0.5
  colorGain cg color 1 1 1
  colorOffset co color 0 0 0
  alphaGain ag float 1
  alphaOffset ao float 0
  alphaIsLuminance ail bool 0
  invert i bool 0
type file 488 base=texture2d
  fileTextureName ftn string
  filterType ft enum:off=0,mipmap=1,box=2,quadratic=3,quartic=4,gaussian=5 3
  coverage c compound
    coverageU cu float 1
    coverageV cv float 1
  translateFrame tf compound
    translateFrameU tfu float 0
    translateFrameV tfv float 0
  repeatUV re compound
    repeatU reu float 1
    repeatV rev float 1
  useFrameExtension ufe bool 0
  frameExtension fe int 1
  outTransparency ot color 0 0 0 out
  outSizeX osx float 0 out
  outSizeY osy float 0 out
type psdFileTex 932 base=file
  layerSetName lsn string
  alpha alp string
type movie 4 base=file
type texture3d 4 base=shadingNode
  placementMatrix pm matrix
  filter f float 1
  filterOffset fo float 0
  wrap wr bool 1
  blend b float 0
  local lc bool 0
  defaultColor dc color 0.5 0.5 0.5
  colorGain cg color 1 1 1
  colorOffset co color 0 0 0
  alphaGain ag float 1
  alphaOffset ao float 0
  alphaIsLuminance ail bool 0
  invert i bool 0
type environmentBase 4 base=shadingNode
  placementMatrix pm matrix
  pointCamera p float3 0 0 0
type place2dTexture 4 base=node
  coverage c compound
    coverageU cu float 1
    coverageV cv float 1
  translateFrame tf compound
    translateFrameU tfu float 0
    translateFrameV tfv float 0
  rotateFrame rf angle 0
  repeatUV re compound
    repeatU reu float 1
    repeatV rev float 1
  offset of compound
    offsetU ofu float 0
    offsetV ofv float 0
  rotateUV ro angle 0
  wrapU wu bool 1
  wrapV wv bool 1
  mirrorU mu bool 0
  mirrorV mv bool 0
  stagger s bool 0
  noiseUV n compound
    noiseU nu float 0
    noiseV nv float 0
  uvCoord uv compound
    uCoord u float 0
    vCoord v float 0
  outUV ouv compound out
    outU ou float 0
    outV ov float 0
  outUvFilterSize ofs compound out
    outUvFilterSizeX ofsx float 0
    outUvFilterSizeY ofsy float 0
type place3dTexture 4 base=transform
type utilityColor 4 base=shadingNode
  input ip color 0 0 0
  output o color 0 0 0 out
type plusMinusAverage 4 base=node
  operation op enum:none=0,sum=1,subtract=2,average=3 1
  input1D i1 float[]
  input2D i2 float2[]
  input3D i3 float3[]
  output1D o1 float 0 out
  output2D o2 float2 0 0 out
  output3D o3 float3 0 0 0 out
type multiplyDivide 4 base=node
  operation op enum:none=0,multiply=1,divide=2,power=3 1
  input1 i1 float3 0 0 0
  input2 i2 float3 1 1 1
  output o float3 0 0 0 out
type blendColors 4 base=node
  blender b float 0.5
  color1 c1 color 1 0 0
  color2 c2 color 0 0 1
  output op color 0 0 0 out
type shadingSwitch 604 base=node
  input it compound[]
    inSingle is float 0
    inShape iss msg
  default def float 0
  output out float 0 out
type doubleShadingSwitch 605 base=node
  input it compound[]
    inDouble idl float2 0 0
    inShape iss msg
  default def float2 0 0
  output out float2 0 0 out
type tripleShadingSwitch 606 base=node
  input it compound[]
    inTriple itr float3 0 0 0
    inShape iss msg
  default def float3 0 0 0
  output out float3 0 0 0 out
type uvChooser 4 base=node
  uvSets uvs string[]
  outUv ouv compound out
    outU ou float 0
    outV ov float 0
type samplerInfo 4 base=node
  pointCamera pc float3 0 0 0
  pointWorld pw float3 0 0 0
  rayDirection rd float3 0 0 0
  tangentUWorld tuw float3 0 0 0
  normalCamera n float3 0 0 0
  uvCoord uv compound
    uCoord u float 0
    vCoord v float 0
  facingRatio fr float 0
  flippedNormal fn bool 0
type kxrUtility 4 base=node
  output out float 0 out
)";

// The remaining shading types named by the shading-network conversion, each
// as a row of its base: the attributes the conversion reads come with the
// base until their own rows grow.
const char* const kAliases = R"(
shadingNode: renderSphere renderCone directedDisc
animCurve: animCurveTT animCurveUL animCurveUA animCurveUT animCurveUU
shadingNode: hairSystem FurDescription follicle
shadingSwitch: singleShadingSwitch
)";

// One Parser reads both tables in turn, so types and error carry over from one parse call to the
// next. That lets a row of the second table name a base from the first. Nothing reaches the scene
// from here; addHostNodeTypes hands the finished types over.
struct Parser {
    Scene& scene;
    // Each type has its own heap object, so a NodeType pointer from find, or the current type in
    // parse, stays valid while this vector grows.
    std::vector<std::unique_ptr<NodeType>> types;
    // Text of the failure that stopped parsing. It is set before attribute returns null or parse
    // returns false, and addHostNodeTypes reads it for its message.
    std::string error;

    // Sees only the types read so far, by exact name, and gives null for one that comes later.
    // This is what makes the order of the rows matter.
    NodeType* find(const std::string& name) {
        for (auto& t : types) {
            if (t->name == name) return t.get();
        }
        return nullptr;
    }

    // Builds one component of a number compound. The caller sets the parent and adds it to the
    // children, and passes 0 for whichever of numeric or unit does not apply to the kind.
    static std::shared_ptr<Attribute> numberChild(const std::string& lng, const std::string& shrt, AttrKind kind, int numeric, int unit, double dv) {
        auto c = std::make_shared<Attribute>();
        c->kind = kind;
        c->longName = lng;
        c->shortName = shrt;
        c->numericType = numeric;
        c->unitType = unit;
        c->defaults[0] = dv;
        // Components are keyable whether or not the row says "key"; the flag on the row sets only
        // the compound itself.
        c->keyable = true;
        return c;
    }

    // Turns one row into an attribute not yet tied to any type: names and kind first, then
    // defaults, then flags. The stream skips the indentation, so parse has to work out the depth
    // on its own. An unknown kind or flag sets error and returns null, which ends the whole parse.
    std::shared_ptr<Attribute> attribute(std::istringstream& in) {
        auto a = std::make_shared<Attribute>();
        std::string kind;
        in >> a->longName >> a->shortName >> kind;
        // "matrix[]" becomes an array of kind "matrix". The brackets must be gone before the
        // comparisons below, which match the bare kind, and an array of an enum or a compound
        // works the same way.
        if (kind.size() > 2 && kind.compare(kind.size() - 2, 2, "[]") == 0) {
            a->array = true;
            kind.resize(kind.size() - 2);
        }
        std::vector<double> defaults;
        std::string word;
        std::vector<std::string> flags;
        // Defaults come first and the first flag ends them. "diffuse dc float 0.8 key min=0" gives
        // the default 0.8 and the flags "key" and "min=0". A number after a flag is taken as a
        // flag too and is then rejected as unknown.
        while (in >> word) {
            double v = 0;
            // On a string row the first word that is not a number, holds no '=' and is not out,
            // key or hidden becomes the default text, as "map1" does for currentUVSet. Later words
            // are flags.
            if (flags.empty() && parseNumber(word, v)) defaults.push_back(v);
            else if (flags.empty() && kind == "string" && a->defaultString.empty() && word.find('=') == std::string::npos &&
                     word != "out" && word != "key" && word != "hidden")
                a->defaultString = word;
            else flags.push_back(word);
        }
        const char* suffixes = "XYZ";
        // Makes the attribute a compound and builds its components from the defaults of the row.
        // "color cl color 1 1 1" gets colorR/clr, colorG/clg and colorB/clb, each with default 1;
        // other compounds end in X, Y, Z and x, y, z, and a count of 2 stops after Y.
        auto numbers = [&](AttrKind childKind, int numeric, int unit, bool color, int count = 3) {
            a->kind = AttrKind::Compound;
            a->usedAsColor = color;
            for (int i = 0; i < count; ++i) {
                std::string s = color ? std::string(1, "RGB"[i]) : std::string(1, suffixes[i]);
                std::string lower = color ? std::string(1, "rgb"[i]) : std::string(1, "xyz"[i]);
                // Defaults left out count as 0, so "rotatePivot rp dist3" starts at 0 0 0.
                double dv = static_cast<size_t>(i) < defaults.size() ? defaults[static_cast<size_t>(i)] : 0;
                auto c = numberChild(a->longName + s, a->shortName + lower, childKind, numeric, unit, dv);
                // The parent is a plain pointer while the compound owns its children through
                // shared pointers, so the two do not keep each other alive in a cycle.
                c->parent = a.get();
                a->children.push_back(c);
            }
        };
        // The five plain number kinds set only numericType and leave kind as a new Attribute has
        // it. The kinds further down set kind themselves.
        if (kind == "bool") { a->numericType = VFnNumericData::kBoolean; }
        else if (kind == "short") { a->numericType = VFnNumericData::kShort; }
        else if (kind == "int") { a->numericType = VFnNumericData::kInt; }
        else if (kind == "float") { a->numericType = VFnNumericData::kFloat; }
        else if (kind == "double") { a->numericType = VFnNumericData::kDouble; }
        else if (kind.rfind("enum:", 0) == 0) {
            // The kind was read as one word, so the list of labels can hold no blanks. substr(5)
            // drops "enum:" and the rest is split at the commas.
            a->kind = AttrKind::Enum;
            std::istringstream fields(kind.substr(5));
            std::string field;
            while (std::getline(fields, field, ',')) {
                size_t eq = field.find('=');
                // Values need not start at 0 or follow each other, and the default on the row is a
                // value, not a position: "enum:linear=2,flat=3 2" starts as linear. Each label
                // needs its number, since std::stoi throws on text that does not start with one.
                a->fields.emplace_back(field.substr(0, eq), static_cast<short>(std::stoi(field.substr(eq + 1))));
            }
        }
        else if (kind == "string") { a->kind = AttrKind::Typed; a->dataType = VFnData::kString; }
        else if (kind == "matrix") { a->kind = AttrKind::Typed; a->dataType = VFnData::kMatrix; }
        else if (kind == "xform") { a->kind = AttrKind::Matrix; }
        else if (kind == "msg") { a->kind = AttrKind::Message; }
        else if (kind == "generic") { a->kind = AttrKind::Generic; }
        else if (kind == "angle") { a->kind = AttrKind::Unit; a->unitType = VFnUnitAttribute::kAngle; }
        else if (kind == "dist") { a->kind = AttrKind::Unit; a->unitType = VFnUnitAttribute::kDistance; }
        else if (kind == "time") { a->kind = AttrKind::Unit; a->unitType = VFnUnitAttribute::kTime; }
        else if (kind == "color") { numbers(AttrKind::Numeric, VFnNumericData::kFloat, 0, true); }
        else if (kind == "float2") { numbers(AttrKind::Numeric, VFnNumericData::kFloat, 0, false, 2); }
        else if (kind == "float3") { numbers(AttrKind::Numeric, VFnNumericData::kFloat, 0, false); }
        else if (kind == "double3") { numbers(AttrKind::Numeric, VFnNumericData::kDouble, 0, false); }
        else if (kind == "dist3") { numbers(AttrKind::Unit, 0, VFnUnitAttribute::kDistance, false); }
        else if (kind == "angle3") { numbers(AttrKind::Unit, 0, VFnUnitAttribute::kAngle, false); }
        else if (kind == "compound") { a->kind = AttrKind::Compound; }
        else { error = "unknown kind " + kind + " of " + a->longName; return nullptr; }
        // Angles are kept in radians.
        double scale = a->kind == AttrKind::Unit && a->unitType == VFnUnitAttribute::kAngle ? 3.14159265358979323846 / 180.0 : 1.0;
        // For a single angle the table holds degrees: coneAngle 40 is stored as 40 * pi / 180,
        // about 0.698. Compounds are left out because numbers() has already given their defaults
        // to the children. Numbers after the third are ignored.
        for (size_t i = 0; i < defaults.size() && i < 3 && a->kind != AttrKind::Compound; ++i) a->defaults[i] = defaults[i] * scale;
        for (const std::string& f : flags) {
            // An output is computed by its node, so it can be neither set from outside nor stored.
            if (f == "out") { a->writable = false; a->storable = false; }
            else if (f == "key") { a->keyable = true; }
            else if (f == "hidden") { a->hidden = true; }
            else if (f == "nc") { a->connectable = false; }
            else if (f == "noindex") { a->indexMatters = false; }
            else if (f.rfind("min=", 0) == 0) { a->hasMin = true; a->minimum[0] = std::stod(f.substr(4)); }
            else if (f.rfind("max=", 0) == 0) { a->hasMax = true; a->maximum[0] = std::stod(f.substr(4)); }
            else { error = "unknown flag " + f + " of " + a->longName; return nullptr; }
        }
        // Runs after the flags so that "out" on a float3 row also reaches its X, Y and Z. Only
        // number compounds have children at this point; children on deeper rows are read later and
        // take their flags from their own row.
        for (auto& c : a->children) {
            c->writable = a->writable;
            c->storable = a->storable;
        }
        return a;
    }

    // The type keeps one flat list holding parents and children alike, each parent before its
    // children. A color row therefore adds four entries: the compound and its R, G and B.
    static void addWithChildren(NodeType& type, const std::shared_ptr<Attribute>& a) {
        a->inType = true;
        type.attributes.push_back(a);
        for (auto& c : a->children) addWithChildren(type, c);
    }

    // Reads one table, appending to types. It stops at the first bad row with error set and
    // returns false; the types read before that row stay in the list, so the caller has to check
    // the result before using them.
    bool parse(const char* text) {
        std::istringstream lines(text);
        std::string line;
        // The type that attribute rows belong to. It starts as null on each call, so a table
        // cannot go on with the last type of the table before it.
        NodeType* type = nullptr;
        // The compounds open at each depth of indentation (2 blanks a level).
        std::vector<std::shared_ptr<Attribute>> open;
        while (std::getline(lines, line)) {
            if (line.empty()) continue;
            size_t indent = line.find_first_not_of(' ');
            std::istringstream in(line);
            // A line without indentation starts a new type and so ends the one before it.
            if (indent == 0) {
                std::string word;
                auto t = std::make_unique<NodeType>();
                in >> word >> t->name >> t->apiType;
                while (in >> word) {
                    if (word == "dag") t->dag = true;
                    else if (word == "shape") t->shape = true;
                    else if (word == "transform") t->transform = true;
                    else if (word.rfind("fn=", 0) == 0) {
                        // These ids go in as the word is met. With fn= before base= in the row,
                        // the type's own ids come ahead of those inherit appends. An id may be
                        // listed twice: ambientLight gets 301 from fn= and again from its base
                        // light.
                        std::istringstream fns(word.substr(3));
                        std::string n;
                        while (std::getline(fns, n, ',')) t->fns.push_back(std::stoi(n));
                    } else if (word.rfind("base=", 0) == 0) {
                        // The base is complete by now, since its rows ended when the next type
                        // line began. Its attribute list is copied at this moment, before any row
                        // of the new type is read, and the rows that follow add to that copy or
                        // replace parts of it.
                        NodeType* base = find(word.substr(5));
                        if (!base) { error = "unknown base of " + t->name; return false; }
                        inherit(*t, *base);
                    }
                }
                // The type joins the list before its attributes are read, so the pointer is taken
                // from the list after the move, when t is empty.
                types.push_back(std::move(t));
                type = types.back().get();
                // No compound stays open across types. Rows can therefore add children only to a
                // compound that the same type declares, not to an inherited one.
                open.clear();
                continue;
            }
            if (!type) { error = "attribute before a type"; return false; }
            auto a = attribute(in);
            if (!a) return false;
            // Two blanks give depth 0, an attribute of the type itself; four give 1 and six give
            // 2.
            size_t depth = indent / 2 - 1;
            // Closes the compounds that this row is no longer inside. After objectGroupId at depth
            // 2, open has three entries; lodVisibility at depth 0 drops them all, while a sibling
            // at depth 2 would keep the first two.
            open.resize(std::min(open.size(), depth));
            if (depth > 0) {
                // Fails when a row is indented more than one level past the row above, which
                // leaves open too short, or when the row it would belong to cannot take children
                // and so left a null entry.
                if (open.size() != depth || !open.back()) { error = "child without a compound: " + a->longName; return false; }
                a->parent = open.back().get();
                open.back()->children.push_back(a);
                // The compound was added to the type while it still had no children, so adding
                // only the new child here lists it once. Adding the compound again would list its
                // whole subtree twice.
                addWithChildren(*type, a);
                // Every row leaves an entry so that the size of open matches the depth. Only a
                // plain compound can take child rows; a color or float3 already has its children
                // and leaves null, as a simple attribute does.
                open.push_back(a->kind == AttrKind::Compound && a->children.empty() ? a : nullptr);
                continue;
            }
            // A row overriding an inherited attribute replaces it.
            auto& attrs = type->attributes;
            // Must run before the new attribute is added, or it would find and remove that one.
            // Only top-level attributes are compared, by long name. The center row of imagePlane
            // drops the output center from dagNode, and the new one goes to the end of the list,
            // not to the old place.
            for (size_t i = 0; i < attrs.size(); ++i) {
                if (attrs[i]->longName == a->longName && !attrs[i]->parent) {
                    std::vector<std::shared_ptr<Attribute>> kept;
                    for (auto& x : attrs) {
                        bool inside = false;
                        // Walks up the parents, so the replaced attribute goes together with
                        // everything below it, such as centerX, centerY and centerZ. Left in,
                        // those would still point to the old compound.
                        for (Attribute* p = x.get(); p; p = p->parent) inside = inside || p == attrs[i].get();
                        if (!inside) kept.push_back(x);
                    }
                    // Only this type's list changes. The attribute objects are shared with the
                    // base, so the old one is dropped from the list, not altered, and the base
                    // keeps it. The loop has to end here because i no longer fits the new list.
                    attrs = kept;
                    break;
                }
            }
            open.push_back(a->kind == AttrKind::Compound && a->children.empty() ? a : nullptr);
            addWithChildren(*type, a);
        }
        return true;
    }

    // Attributes are shared with the base type: the objects are the same.
    static void inherit(NodeType& type, const NodeType& base) {
        // Replaces the whole list, so it has to come before the type's own rows. Changing an
        // attribute object later would change it for every type that shares it.
        type.attributes = base.attributes;
        // A type can add these three traits but not drop one its base has, which is why
        // place3dTexture is a DAG transform without saying so in its row.
        type.dag = type.dag || base.dag;
        type.shape = type.shape || base.shape;
        type.transform = type.transform || base.transform;
        for (int f : base.fns) type.fns.push_back(f);
        // The base's own type id is added to the ids it already has, so the list gathers the whole
        // chain of bases. The plain dependency node id is left out.
        if (base.apiType != VFn::kDependencyNode) type.fns.push_back(base.apiType);
    }
};

} // namespace

// Reads both tables and the alias rows completely before the scene gets its first type, so an
// error in either table leaves the scene with none of them. The failure is reported as a host
// message, and the caller gets no return value.
void addHostNodeTypes(Scene& scene) {
    Parser parser{scene, {}, {}};
    // The order matters: the second table may build on types of the first. When the first fails,
    // the second is not read, so error still names the first problem.
    if (!parser.parse(kTable) || !parser.parse(shadingNodeTypeTable())) {
        scene.message(HostMessage::kError, "host node-type table: " + parser.error);
        return;
    }
    std::istringstream aliases(kAliases);
    std::string line;
    while (std::getline(aliases, line)) {
        size_t colon = line.find(':');
        // Skips the empty line at the start of the string.
        if (colon == std::string::npos) continue;
        NodeType* base = parser.find(line.substr(0, colon));
        std::istringstream names(line.substr(colon + 1));
        std::string name;
        // Each name after the colon becomes a type of its own that shares the base's attributes.
        // When the base is not found, the row adds nothing.
        while (base && names >> name) {
            auto t = std::make_unique<NodeType>();
            t->name = name;
            Parser::inherit(*t, *base);
            // inherit puts the base's id only into fns, so the type's own apiType has to be set
            // here. singleShadingSwitch thus reports 604 like shadingSwitch.
            t->apiType = base->apiType;
            parser.types.push_back(std::move(t));
        }
    }
    // Ids follow the order of reading: node gets 0x48000001, world 0x48000002, dagNode 0x48000003,
    // with the second table and then the aliases after this one. A type inserted in the middle
    // moves the id of every type behind it.
    unsigned id = 0x48000001;
    for (auto& t : parser.types) {
        t->id = id++;
        // A refused type is reported and the loop goes on, so the others are still added; its id
        // is used up all the same. Types sharing its attributes keep them through the shared
        // pointers. After the move the entries may be empty, so parser.find must not be called
        // from here on.
        if (!scene.addType(std::move(t))) scene.message(HostMessage::kError, "host node-type table: a name is listed twice");
    }
}

} // namespace vexahost
