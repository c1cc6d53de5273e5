// The process's one headless OpenGL context (compatibility profile), the
// stand-in for the GL context of the host's 3D view. Made on first use and
// kept until the process exits, when the display is terminated so that the
// driver's threads end before the leak check stops the threads; the driver
// itself stays loaded (unloading it would turn what it keeps into leaks of
// an unknown module).
#pragma once

#include <string>

namespace vexagl {

struct Capabilities {
    std::string vendor, renderer, version;
    bool vertexProgram = false;   // GL_ARB_vertex_program
    bool fragmentProgram = false; // GL_ARB_fragment_program
    bool textureFloat = false;    // GL_ARB_texture_float
};

// Makes the context current on this thread with a drawable of at least
// width x height pixels (the drawable is remade when it is smaller).
bool makeCurrent(int width, int height, std::string& error);
void releaseCurrent();
bool isCurrent();
// The drawable's size while current.
int drawableWidth();
int drawableHeight();
// Whole-word search of GL_EXTENSIONS; false without a current context.
bool hasExtension(const char* name);
// An extension entry point, or null.
void* procAddress(const char* name);
// Needs a current context.
Capabilities capabilities();
// "GL: vendor, renderer, version; ARB_vertex_program yes, ..." for logs.
std::string capabilityLine(const Capabilities& caps);

} // namespace vexagl
