// The host's shading node types whose attributes the shading-network
// conversion reads by name: materials, utilities and textures, in the same
// text form as the main node-type table (NodeTypeTable.cpp), parsed after
// it so that its types serve as bases. Inputs the renderer supplies from
// the shading context when unconnected (points, normals, ray values,
// tangents, matrices) are left out.
#include "model/Scene.h"

namespace vexahost {

// Hands back one string literal, so the pointer stays valid for the whole run, every call yields
// the same text, and the caller must not free or change it. Nothing is checked here: a misspelt
// row still compiles and only matters once the text is parsed. A type row opens each type and
// names its base, and the rows indented below it are its attributes. Bases such as surfaceBase,
// texture2d and environmentBase are not declared in this text, while unitConversion is, ahead of
// the two types that build on it; keep a base above its users.
const char* shadingNodeTypeTable() {
    // Everything up to the closing parenthesis and quote is data, so a C++ comment placed inside
    // would become table text, and a row must not contain that pair of characters. An attribute
    // row gives long name, short name, kind and defaults, one number per component: depth in
    // solidFractal is a float2 with 0 and 8. An enum lists its fields first and its default last,
    // so colorInput in rampShader starts at 1, facingAngle. Rows indented one step further are
    // children of the compound above them, and brackets after compound mark an array. Outputs end
    // in out.
    return R"(
type rampShader 4 base=surfaceBase
  color clr compound[]
    color_Position clrp float 0
    color_Color clrc color 0.5 0.5 0.5
    color_Interp clri int 1
  transparency it compound[]
    transparency_Position itp float 0
    transparency_Color itc color 0 0 0
    transparency_Interp iti int 1
  incandescence ic compound[]
    incandescence_Position icp float 0
    incandescence_Color icc color 0 0 0
    incandescence_Interp ici int 1
  specularColor sc compound[]
    specularColor_Position scp float 0
    specularColor_Color scc color 0.5 0.5 0.5
    specularColor_Interp sci int 1
  environment env compound[]
    environment_Position envp float 0
    environment_Color envc color 0 0 0
    environment_Interp envi int 1
  reflectivity rfl compound[]
    reflectivity_Position rflp float 0
    reflectivity_FloatValue rflv float 0.5
    reflectivity_Interp rfli int 1
  specularRollOff sro compound[]
    specularRollOff_Position srop float 0
    specularRollOff_FloatValue srov float 1
    specularRollOff_Interp sroi int 1
  colorInput cin enum:lightAngle=0,facingAngle=1,brightness=2,normalizedBrightness=3 1
  specularity spl float 0
  eccentricity ecc float 0.3
  specularGlow spg bool 0
  forwardScatter fsc float 0
  reflectedColor rc color 0 0 0
  reflectionSpecularity rsp float 1
type ocean 4 base=texture2d
  time ti float 0
  scale sc float 1
  windUV wi compound
    windU wiu float 1
    windV wiv float 0
  observerSpeed os float 0
  waveDirSpread wds float 0.2
  numFrequencies nf float 8
  waveLengthMin wlm float 0.3
  waveLengthMax wlx float 4
  waveHeight wh compound[]
    waveHeight_Position whp float 0
    waveHeight_FloatValue whfv float 1
    waveHeight_Interp whi int 1
  waveTurbulence wtb compound[]
    waveTurbulence_Position wtbp float 0
    waveTurbulence_FloatValue wtbfv float 1
    waveTurbulence_Interp wtbi int 1
  wavePeaking wp compound[]
    wavePeaking_Position wpp float 0
    wavePeaking_FloatValue wpfv float 0
    wavePeaking_Interp wpi int 1
  foamEmission fe float 0
  foamThreshold ft float 0.5
  colorMode cm enum:grey=0,foam=1,blend=2 0
  outFoam ofm float 0 out
type oceanShader 4 base=surfaceBase
  time ti float 0
  scale sca float 1
  windUV wi compound
    windU wiu float 1
    windV wiv float 0
  observerSpeed os float 0
  waveDirSpread wds float 0.2
  numFrequencies nf float 8
  waveLengthMin wlm float 0.3
  waveLengthMax wlx float 4
  waveHeight wh compound[]
    waveHeight_Position whp float 0
    waveHeight_FloatValue whfv float 1
    waveHeight_Interp whi int 1
  waveTurbulence wtb compound[]
    waveTurbulence_Position wtbp float 0
    waveTurbulence_FloatValue wtbfv float 1
    waveTurbulence_Interp wtbi int 1
  wavePeaking wp compound[]
    wavePeaking_Position wpp float 0
    wavePeaking_FloatValue wpfv float 0
    wavePeaking_Interp wpi int 1
  foamEmission fe float 0
  foamThreshold ft float 0.5
  waveHeightOffset who float 0
  waveSpeed wsp float 1
  troughShadowing trs float 0
  foamColor fmc color 1 1 1
  foamOffset fo float 0
  bumpBlur bb float 0.5
  refPointCamera rpc float3 0 0 0
  waterColor wc color 0.1 0.3 0.5
  specularColor spc color 0.5 0.5 0.5
  specularity spl float 0.5
  eccentricity ecc float 0.1
  reflectivity rfl float 0.5
  reflectionSpecularity rsp float 1
  environment env compound[]
    environment_Position envp float 0
    environment_Color envc color 0 0 0
    environment_Interp envi int 1
  displacement dsp float 0 out
  outFoam ofm float 0 out
type useBackground 4 base=node
  specularColor sc color 1 1 1
  reflectivity rfl float 0.5
  reflectionLimit rl short 1
  shadowMask sm float 1
  matteOpacityMode mom enum:blackHole=0,solidMatte=1,opacityGain=2 2
  matteOpacity mog float 1
  outColor oc color 0 0 0 out
  outTransparency ot color 0 0 0 out
  outMatteOpacity omo color 0 0 0 out
type shadingMap 4 base=node
  color c color 0 0 0
  shadingMapColor smc color 0 0 0
  transparency it color 0 0 0
  mapFunctionU mu enum:hue=0,saturation=1,value=2,red=3,green=4,blue=5,luminance=6 1
  mapFunctionV mv enum:hue=0,saturation=1,value=2,red=3,green=4,blue=5,luminance=6 0
  glowColor gc color 0 0 0
  matteOpacityMode mom enum:blackHole=0,solidMatte=1,opacityGain=2 2
  matteOpacity mog float 1
  outColor oc color 0 0 0 out
  outTransparency ot color 0 0 0 out
  outGlowColor ogc color 0 0 0 out
  outMatteOpacity omo color 0 0 0 out
type clearCoat 4 base=node
  index ix float 1.8
  scale s float 1.55
  bias b float -0.1
  outValue ov float 0 out
type unitConversion 4 base=node
  input i generic
  conversionFactor cf double 1
  output o generic out
type unitToTimeConversion 4 base=unitConversion
type timeToUnitConversion 4 base=unitConversion
type distanceBetween 4 base=node
  point1 p1 float3 0 0 0
  point2 p2 float3 0 0 0
  inMatrix1 im1 xform
  inMatrix2 im2 xform
  distance d float 0 out
type reverse 4 base=node
  input i float3 0 0 0
  output o float3 0 0 0 out
type clamp 4 base=node
  min mn float3 0 0 0
  max mx float3 0 0 0
  input ip float3 0 0 0
  output op float3 0 0 0 out
type setRange 4 base=node
  value v float3 0 0 0
  min n float3 0 0 0
  max m float3 0 0 0
  oldMin on float3 0 0 0
  oldMax om float3 0 0 0
  outValue ov float3 0 0 0 out
type condition 4 base=node
  operation op enum:equal=0,notEqual=1,greaterThan=2,greaterOrEqual=3,lessThan=4,lessOrEqual=5 0
  firstTerm ft float 0
  secondTerm st float 0
  colorIfTrue ct color 0 1 0
  colorIfFalse cf color 0 0 1
  outColor oc color 0 0 0 out
type contrast 4 base=node
  value v float3 0 0 0
  contrast c float3 2 2 2
  bias b float3 0.5 0.5 0.5
  outValue ov float3 0 0 0 out
type gammaCorrect 4 base=node
  value v float3 0 0 0
  gamma g float3 1 1 1
  outValue ov float3 0 0 0 out
type vectorProduct 4 base=node
  operation op enum:noOperation=0,dotProduct=1,crossProduct=2,vectorMatrixProduct=3,pointMatrixProduct=4 1
  input1 i1 float3 0 0 0
  input2 i2 float3 0 0 0
  matrix m xform
  normalizeOutput no bool 0
  output o float3 0 0 0 out
type remapValue 4 base=node
  inputValue i float 0
  inputMin imn float 0
  inputMax imx float 1
  outputMin omn float 0
  outputMax omx float 1
  value vl compound[]
    value_Position vlp float 0
    value_FloatValue vlfv float 0
    value_Interp vli int 1
  color cl compound[]
    color_Position clp float 0
    color_Color clc color 0 0 0
    color_Interp cli int 1
  outValue ov float 0 out
  outColor oc color 0 0 0 out
type remapHsv 4 base=node
  color c color 0 0 0
  inputMin imn float 0
  inputMax imx float 1
  outputMin omn float 0
  outputMax omx float 1
  hue h compound[]
    hue_Position hp float 0
    hue_FloatValue hfv float 0
    hue_Interp hi int 1
  saturation s compound[]
    saturation_Position sp float 0
    saturation_FloatValue sfv float 0
    saturation_Interp si int 1
  value v compound[]
    value_Position vp float 0
    value_FloatValue vfv float 0
    value_Interp vi int 1
  outColor oc color 0 0 0 out
type remapColor 4 base=node
  color c color 0 0 0
  inputMin imn float 0
  inputMax imx float 1
  outputMin omn float 0
  outputMax omx float 1
  red r compound[]
    red_Position rp float 0
    red_FloatValue rfv float 0
    red_Interp ri int 1
  green g compound[]
    green_Position gp float 0
    green_FloatValue gfv float 0
    green_Interp gi int 1
  blue b compound[]
    blue_Position bp float 0
    blue_FloatValue bfv float 0
    blue_Interp bi int 1
  outColor oc color 0 0 0 out
type rgbToHsv 4 base=node
  inRgb ir float3 0 0 0
  outHsv oh float3 0 0 0 out
type hsvToRgb 4 base=node
  inHsv ih float3 0 0 0
  outRgb or float3 0 0 0 out
type luminance 4 base=node
  value v float3 0 0 0
  outValue ov float 0 out
type surfaceLuminance 4 base=node
  outValue ov float 0 out
type bump2d 4 base=node
  bumpValue bv float 0
  bumpDepth bd float 1
  bumpInterp bi enum:bump=0,tangentSpaceNormals=1,objectSpaceNormals=2 0
  bumpFilter bf float 1
  bumpFilterOffset bfo float 0
  provide3dInfo p3d bool 0
  adjustEdges ae bool 0
  outNormal o float3 0 0 0 out
type bump3d 4 base=node
  bumpValue bv float 0
  bumpDepth bd float 1
  bumpFilter bf float 1
  bumpFilterOffset bfo float 0
  outNormal o float3 0 0 0 out
type bulge 4 base=texture2d
  uWidth uw float 0.1
  vWidth vw float 0.1
type stencil 4 base=texture2d
  image im color 0.5 0.5 0.5
  edgeBlend eb float 0
  mask m float 1
  keyMasking km bool 0
  positiveKey pk bool 0
  colorKey ck color 1 1 1
  hueRange hr float 0.5
  saturationRange sr float 0.5
  valueRange vr float 0.5
  threshold th float 0.5
type water 4 base=texture2d
  numberOfWaves nw int 8
  waveTime wt float 0
  waveVelocity wv float 1
  waveAmplitude wa float 0.05
  fast fst bool 0
  waveFrequency wf float 4
  subWaveFrequency swf float 0.125
  smoothness sm float 2
  windUV wi compound
    windU wiu float 1
    windV wiv float 0
  rippleTime rt float 0
  rippleFrequency rf float 25
  rippleAmplitude ra float 0.05
  dropSize ds float 0.3
  rippleOrigin ro compound
    rippleOriginU rou float 0.5
    rippleOriginV rov float 0.5
  groupVelocity gv float 1
  phaseVelocity pv float 2.5
  spreadStart ss float 0.005
  spreadRate sr float 0.3
  reflectionBox rb bool 0
  boxMin bmn compound
    boxMinU bmnu float 0
    boxMinV bmnv float 0
  boxMax bmx compound
    boxMaxU bmxu float 0
    boxMaxV bmxv float 0
type ramp 4 base=texture2d
  type t enum:vRamp=0,uRamp=1,diagonalRamp=2,radialRamp=3,circularRamp=4,boxRamp=5,uvRamp=6,fourCornerRamp=7,tartanRamp=8 0
  interpolation in enum:none=0,linear=1,exponentialUp=2,exponentialDown=3,smooth=4,bump=5,spike=6 1
  colorEntryList cel compound[]
    position ep float 0
    color ec color 0 0 0
  uWave uw float 0
  vWave vw float 0
  noise n float 0
  noiseFreq nf float 0.5
  hueNoise hn float 0
  satNoise sn float 0
  valNoise vn float 0
  hueNoiseFreq hnf float 0.5
  satNoiseFreq snf float 0.5
  valNoiseFreq vnf float 0.5
type mountain 4 base=texture2d
  snowColor sc color 1 1 1
  rockColor rc color 0.5 0.35 0.2
  amplitude a float 1
  snowRoughness sr float 0.4
  rockRoughness rr float 0.707
  boundary b float 1
  snowAltitude sa float 0.5
  snowDropoff sd float 2
  snowSlope ss float 0.8
  depthMax dm float 20
type fractal 4 base=texture2d
  amplitude a float 1
  ratio ra float 0.707
  threshold th float 0
  levelMin lmn float 0
  levelMax lmx float 9
  frequencyRatio fr float 2
  bias b float 0
  inflection in bool 0
  animated an bool 0
  timeRatio tr float 2
  time ti float 0
type noise 4 base=texture2d
  amplitude a float 1
  ratio ra float 0.707
  threshold th float 0
  depthMax dm int 3
  frequency fq float 8
  frequencyRatio fr float 2
  inflection in bool 0
  time ti float 0
  noiseType nty enum:perlinNoise=0,billow=1,wave=2,wispy=3,spaceTime=4 1
  density de float 1
  spottyness sp float 0.1
  sizeRand sr float 0
  randomness rn float 1
  falloff fof enum:linear=0,smooth=1,fast=2,bubble=3 2
  numWaves nw int 5
  implode imp float 0
  implodeCenter imc float2 0.5 0.5
type grid 4 base=texture2d
  fillerColor fc color 0 0 0
  lineColor lc color 1 1 1
  contrast ct float 1
  uWidth uw float 0.1
  vWidth vw float 0.1
type checker 4 base=texture2d
  color1 c1 color 1 1 1
  color2 c2 color 0 0 0
  contrast ct float 1
type cloth 4 base=texture2d
  gapColor gc color 0 0 0
  uColor uc color 1 1 1
  vColor vc color 0.5 0.5 0.5
  uWidth uw float 0.75
  vWidth vw float 0.75
  uWave uwa float 0
  vWave vwa float 0
  randomness rn float 0
  widthSpread ws float 0
  brightSpread bs float 0
type layeredTexture 4 base=shadingNode
  inputs cs compound[]
    color c color 0 0 0
    alpha a float 1
    blendMode bm int 1
    isVisible iv bool 1
  alphaIsLuminance ail bool 0
  outTransparency ot color 0 0 0 out
type volumeNoise 4 base=texture3d
  amplitude a float 1
  ratio ra float 0.707
  threshold th float 0
  scale sc float3 1 1 1
  origin or float3 0 0 0
  depthMax dm int 3
  frequency fq float 8
  frequencyRatio fr float 2
  inflection in bool 0
  time ti float 0
  noiseType nty enum:perlinNoise=0,billow=1,wave=2,wispy=3,spaceTime=4 1
  density de float 1
  spottyness sp float 0.1
  sizeRand sr float 0
  randomness rn float 1
  falloff fof enum:linear=0,smooth=1,fast=2,bubble=3 2
  numWaves nw int 5
  implode imp float 0
  implodeCenter imc float3 0 0 0
type solidFractal 4 base=texture3d
  amplitude a float 1
  ratio ra float 0.707
  threshold th float 0
  ripples r float3 1 1 1
  depth d float2 0 8
  bias b float 0
  inflection in bool 0
  animated an bool 0
  timeRatio tr float 2
  time ti float 0
  frequencyRatio fr float 2
type brownian 4 base=texture3d
  lacunarity lac float 4
  increment inc float 0.5
  octaves oct float 3
  weight3d w3d float3 1 1 1
type leather 4 base=texture3d
  cellColor cc color 0.36 0.18 0.06
  creaseColor crc color 0.24 0.12 0.04
  cellSize cs float 0.5
  density d float 1
  spottyness sp float 0.1
  randomness rn float 0.5
  threshold th float 0.83
  creases cr bool 1
type granite 4 base=texture3d
  color1 c1 color 0 0 0
  color2 c2 color 0.549 0.784 0.627
  color3 c3 color 0.392 0.392 0.392
  fillerColor fc color 0.588 0.588 0.588
  cellSize cs float 0.15
  density dy float 1
  mixRatio mr float 0.5
  spottyness sp float 0.3
  randomness rn float 1
  threshold th float 0.5
  creases cr bool 1
type rock 4 base=texture3d
  color1 c1 color 0.235 0.275 0.235
  color2 c2 color 0.784 0.706 0.627
  grainSize gs float 0.01
  diffusion di float 1
  mixRatio mr float 0.5
type marble 4 base=texture3d
  fillerColor fc color 0.8 0.8 0.8
  veinColor vc color 0.298 0.392 0.306
  veinWidth vw float 0.1
  diffusion di float 0.5
  contrast c float 0.5
  amplitude a float 1.5
  ratio ra float 0.707
  ripples r float3 1 1 1
  depth d float2 0 20
type cloud 4 base=texture3d
  color1 c1 color 0 0 0
  color2 c2 color 1 1 1
  contrast c float 0.5
  amplitude a float 1
  ratio ra float 0.707
  depth d float2 0 8
  ripples r float3 1 1 1
  softEdges se bool 1
  transpRange tr float 0.5
  centerThresh ct float 0
  edgeThresh et float 1
type wood 4 base=texture3d
  fillerColor fc color 0.522 0.294 0.106
  veinColor vc color 0.298 0.157 0.055
  veinSpread vs float 0.25
  layerSize ls float 0.05
  randomness rn float 0.5
  age ag float 20
  grainColor gc color 0.212 0.106 0.039
  grainContrast gx float 1
  grainSpacing gs float 0.01
  center c float2 0.5 -0.5
  amplitudeX ax float 0.1
  amplitudeY ay float 0.1
  ratio ra float 0.35
  ripples r float3 1 1 1
  depth d float2 0 8
type stucco 4 base=texture3d
  channel1 c1 color 0 0 0
  channel2 c2 color 1 1 1
  shaker sh float 20
  normalMelt nm float 0
  normalDepth nd float 1
  outNormal ono float3 0 0 0 out
  outNormalWorld onw float3 0 0 0 out
type crater 4 base=texture3d
  channel1 c1 color 1 0 0
  channel2 c2 color 0 1 0
  channel3 c3 color 0 0 1
  shaker sh float 1.5
  melt mlt float 0
  balance bal float 0
  frequency fr float 2
  normDepth nd float 5
  normMelt nm float 0
  normBalance nb float 1
  normFrequency nf float 1
  outNormal ono float3 0 0 0 out
  outNormalWorld onw float3 0 0 0 out
type snow 4 base=texture3d
  snowColor sc color 1 1 1
  surfaceColor su color 0.5 0 0
  threshold th float 0.5
  depthDecay dd float 5
  thickness tk float 1
type projection 4 base=texture3d
  projType pt enum:off=0,planar=1,spherical=2,cylindrical=3,ball=4,cubic=5,triplanar=6,concentric=7,perspective=8 1
  image im color 0.5 0.5 0.5
  linkedCamera lc msg
  uAngle ua angle 180
  vAngle va angle 90
  fitType ft enum:none=0,filmGate=1,resolution=2 1
  fitFill ff enum:fill=0,horizontal=1,vertical=2 0
type envSky 4 base=environmentBase
  totalBrightness tb float 1
  sunBrightness sb color 0.5 0.5 0.5
  haloBrightness hb color 0.5 0.5 0.5
  elevation e angle 45
  azimuth az angle 100
  size sz float 0.531
  blur bl float 1
  skyBrightness skb color 1 1 1
  skyRadius sr float 50
  floorAltitude fa float 0
  cloudBrightness cb color 0.5 0.5 0.5
  density de float 1
  useTexture ut bool 0
  threshold th float 0
  power pw float 1
  altitude alt float 0.2
  haloSize hs float 20
  skySamples ss float 5
  cloudSamples cs float 5
  floorSamples fs float 5
  floorColor fc color 1 1 1
  cloudTexture ct float 0.5
  hasFloor hf bool 1
  skyThickness st float 1000
  airDensity ad float 1
  dustDensity dd float 0
type envCube 4 base=environmentBase
  infiniteSize is bool 0
  right rgt color 0 0 0
  left lft color 0 0 0
  top tp color 0 0 0
  bottom bot color 0 0 0
  front frn color 0 0 0
  back bck color 0 0 0
type envChrome 4 base=environmentBase
  lightWidth lw float 0.15
  lightWidthGain lwg float 1
  lightWidthOffset lwo float 0
  lightDepth ld float 0.15
  lightDepthGain ldg float 1
  lightDepthOffset ldo float 0
  skyColor sc color 0.5 0.5 0.5
  zenithColor zc color 0.4 0.5 0.6
  lightColor lc color 1 1 1
  gridWidth gw float 0.1
  gridWidthGain gwg float 1
  gridWidthOffset gwo float 0
  gridDepth gd float 0.1
  gridDepthGain gdg float 1
  gridDepthOffset gdo float 0
  floorAltitude fa float -1
  realFloor rf bool 0
  gridColor gc color 0.8 0.8 0.8
  floorColor fc color 0.2 0.2 0.2
  horizonColor hc color 0.5 0.5 0.5
type envBall 4 base=environmentBase
  image i color 0.5 0.5 0.5
  eyeSpace es bool 0
  inclination inc angle 0
  elevation el angle 0
  skyRadius sr float 0
  bottom bot float 0
  top tp float 0
  left lft float 0
  right rgt float 0
  front frn float 0
  back bck float 0
  reflect ref bool 1
type envSphere 4 base=environmentBase
  image i color 0.5 0.5 0.5
  shearUV suv compound
    shearU su float 0
    shearV sv float 0
  flip fl bool 0
type lightInfo 4 base=node
  worldMatrix wm matrix
  lightDirectionOnly ldo bool 0
  sampleDistance sd float 0 out
  lightPosition lp float3 0 0 0 out
  lightDirection ld float3 0 0 0 out
type lightFog 4 base=shadingNode
  color c color 1 1 1
  density d float 0.5
  colorBasedTransparency cbt bool 1
  fastDropOff fdo bool 0
)";
}

} // namespace vexahost
