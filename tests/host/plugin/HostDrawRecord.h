// What the draw test plug-in's shape UI and hardware shader saw of the
// host's draw loop, read by the tests through hostDrawRecord().
#pragma once

#include <string>
#include <vector>

namespace hostdraw {

struct RequestsCall {
    std::string path;
    int style = -1;
    int status = -1;
    bool objectAndActiveOnly = false;
};

struct DrawCall {
    std::string path;
    int token = -1;
    int style = -1;
    short colorIndex = -1;
    int colorTable = -1;
    bool transparent = false;
    bool hasComponent = false;
    bool materialEvaluated = false;
    const void* geometry = nullptr;
    bool glCurrent = false;
    double modelview[16] = {};
};

// One geometry or glGeometry call with copies of the arrays it was given.
struct GeometryCall {
    std::string path;
    bool glVariant = false;
    int primitive = -1;
    unsigned writable = 0;
    unsigned dirtyMask = 0;
    bool glCurrent = false;
    std::vector<unsigned> indices;
    std::vector<int> vertexIds; // empty when none were given
    std::vector<float> vertices;
    std::vector<std::vector<float>> normals;   // normalCount arrays, 3 floats per vertex
    std::vector<std::vector<float>> colors;    // 4 floats per vertex
    std::vector<std::vector<float>> texCoords; // 2 floats per vertex
    int lightsEnabled = 0;                     // GL lights on, counted from 0
};

struct Record {
    std::vector<RequestsCall> requests;
    std::vector<DrawCall> draws;
    // "bind PATH", "geometry PATH", "unbind PATH", "glBind PATH", ...
    std::vector<std::string> shaderCalls;
    std::vector<GeometryCall> geometry;
    int uiObjects = 0; // live UI objects
    // Set by tests: what the test shader answers.
    bool provideVertexIds = true;
    int texCoordsPerVertex = 16;
    int normalsPerVertex = 3;
    int colorsPerVertex = 0;
    void clear() {
        requests.clear();
        draws.clear();
        shaderCalls.clear();
        geometry.clear();
    }
};

} // namespace hostdraw

extern "C" hostdraw::Record* hostDrawRecord();
