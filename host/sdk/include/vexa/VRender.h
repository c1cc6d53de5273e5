// Render layers, the render view, the common render settings and the
// host's own shading sampler.
#pragma once

#include "vexa/VSelection.h"

// A render-layer node. The default layer holds every object; another layer
// holds its members and everything below them in the DAG. Its bool pass
// switches ("beauty", "shadow", ...) are read as plugs.
class VFnRenderLayer : public VFnDependencyNode {
public:
    VFnRenderLayer() = default;
    explicit VFnRenderLayer(const VObject& layer, VStatus* status = nullptr);
    VStatus setObject(const VObject& layer);
    // The layer "editRenderLayerGlobals -currentRenderLayer" chose.
    static VObject currentLayer(VStatus* status = nullptr);
    static VObject defaultRenderLayer(VStatus* status = nullptr);
    // The render-layer node of that name, or null.
    static VObject findLayerByName(const VString& name, VStatus* status = nullptr);
    // Every render layer in the order of renderLayerManager.renderLayerId.
    static VStatus listAllRenderLayers(VObjectArray& layers);
    bool inLayer(const VDagPath& path, VStatus* status = nullptr) const;
    // Whether the path is in the current layer (whichever layer this set holds).
    bool inCurrentRenderLayer(const VDagPath& path, VStatus* status = nullptr) const;
    // The shape paths of the layer, in DAG order.
    VStatus layerMembers(VDagPathArray& shapes) const;
};

// One render-view pixel: r, g, b, a, each 0 to 255 (0 to 1 for HDR pixels).
struct VRenderPixel {
    float r = 0, g = 0, b = 0, a = 0;
};

// The interactive render view: an RGBA8 image whose row 0 is the bottom.
// Under --batch there is none and every call fails.
class VRenderView {
public:
    static bool doesRenderEditorExist();
    // Starts a new image, cleared to black with alpha 0.
    static VStatus startRender(unsigned width, unsigned height, bool doNotClearBackground = false,
                               bool immediateFeedback = false);
    // The same, keeping only [left, right] x [bottom, top] (inclusive) writable.
    static VStatus startRegionRender(unsigned width, unsigned height, unsigned left, unsigned right,
                                     unsigned bottom, unsigned top, bool doNotClearBackground = false,
                                     bool immediateFeedback = false);
    // Writes (right - left + 1) x (top - bottom + 1) pixels, rows from the
    // bottom up, each row left to right; values are clamped to 0..255
    // (HDR values to 0..1, then scaled). Fails outside the started region.
    static VStatus updatePixels(unsigned left, unsigned right, unsigned bottom, unsigned top,
                                const VRenderPixel* pixels, bool isHdr = false);
    static VStatus refresh(unsigned left, unsigned right, unsigned bottom, unsigned top);
    static VStatus endRender();
    // The region marked in the view, else the whole image of the render
    // resolution; inclusive corners.
    static VStatus getRenderRegion(unsigned& left, unsigned& right, unsigned& bottom, unsigned& top);
};

// The render settings every renderer shares, read from defaultRenderGlobals
// and defaultResolution.
class VCommonRenderSettingsData {
public:
    enum PathType { kNameOnly = 0, kRelativePath = 1, kFullImagePath = 2 };
    // How a frame number joins the name: name, name.ext, name.#.ext,
    // name.ext.#, name.#, name#.ext, name_#.ext.
    enum NamingScheme { kName = 0, kNameExt = 1, kNameFrameExt = 2, kNameExtFrame = 3, kNameFrame = 4,
                        kNameFrameGluedExt = 5, kNameUnderscoreFrameExt = 6 };
    bool isAnimated() const { return animation; }
    // The image name of one frame. The prefix (or, when it is empty, the
    // scene name) has its tokens <Scene> %s, <Camera> %c, <RenderLayer> %l
    // and <Version> %v replaced; the frame is renumbered and padded, then
    // joined by the naming scheme. kRelativePath puts "images/" before it,
    // kFullImagePath the project's images folder, whose folders are made
    // when createFolder is on. A null layer means the current one; the
    // default layer is written "masterLayer".
    VString getImageName(PathType pathType, double frame, const VString& sceneName, const VString& cameraName,
                         const VString& extension, const VObject& layer, bool createFolder = true,
                         VStatus* status = nullptr) const;

    unsigned width = 640, height = 480;
    float deviceAspectRatio = 1.333f, pixelAspectRatio = 1;
    bool enableDefaultLight = true;
    bool animation = false;
    VTime frameStart{1.0}, frameEnd{10.0};
    double frameBy = 1;
    VString name;
    int namingScheme = kNameExt;
    unsigned framePadding = 1;
    bool renumberFrames = false;
    double renumberStart = 1, renumberBy = 1;
    bool useCustomExtension = false;
    VString customExtension;
    int imageFormat = 7;
    VString renderVersion;
    VString preFrameScript, postFrameScript, preLayerScript, postLayerScript;
};

class VRenderUtil {
public:
    static VStatus getCommonRenderSettings(VCommonRenderSettingsData& data);
    // The image a file texture (file, movie, psdFileTex) reads at the current
    // frame: "fileTextureName" against the project root, with the frame
    // number put in when "useFrameExtension" is on.
    static VStatus exactFileTextureName(const VObject& fileNode, VString& path);
    // The same for an image plane's "imageName".
    static VStatus exactImagePlaneFileName(const VObject& imagePlane, VString& path);
    // Recorded; the percentage -1111 starts a task.
    static void sendRenderProgressInfo(const VString& text, int percent);
    // Evaluates "node.attr" at n points given by u and v (the other inputs
    // are accepted and not needed by the networks this host evaluates).
    // Colours and transparencies come back in sample order, unlit. Known
    // networks: any constant plug; surface shaders and the lambert family
    // (colour and transparency, following connections); file textures
    // (their image through the host's image library, else the default
    // colour, with colour gain and offset); a place2dTexture's uv.
    static VStatus sampleShadingNetwork(const VString& plugName, int numSamples, bool useShadowMaps,
                                        bool reuseMaps, const VFloatMatrix& cameraMatrix,
                                        const VPointArray* points, const VFloatArray* u, const VFloatArray* v,
                                        const VFloatVectorArray* normals, const VPointArray* refPoints,
                                        const VFloatVectorArray* tangentUs, const VFloatVectorArray* tangentVs,
                                        const VFloatArray* filterSizes, VFloatVectorArray& colors,
                                        VFloatVectorArray& transparencies);
};
