/*
 * Gives the process one OpenGL context without a window, drawing into an off-screen pbuffer on
 * EGL's surfaceless platform. The first call that needs the shared Display opens it, and a failure
 * there is remembered and reported by each later makeCurrent. makeCurrent must succeed before the
 * size, extension and capability queries give real answers; without a current context they return
 * zero, false or defaults. An exit handler closes the display, and makeCurrent refuses from then
 * on.
 */
#include "vexagl/GlContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexagl {
namespace {

struct Display {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    // The size of the pbuffer itself, which may be larger than the last size asked for.
    int width = 0, height = 0;
    bool current = false;
    std::string failure; // why the display could not be made; sticky
};

// Must run right after the failing call, because eglGetError reports the latest call and resets
// the code.
std::string eglFailure(const char* call) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04x", static_cast<unsigned>(eglGetError()));
    return std::string(call) + " failed (EGL error " + code + ")";
}

// Stops at the first failing step with its reason in d.failure. Whatever was already made stays in
// d for closeAtExit to release.
bool open(Display& d) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        d.failure = "EGL has no eglGetPlatformDisplayEXT";
        return false;
    }
    d.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d.display == EGL_NO_DISPLAY || !eglInitialize(d.display, &major, &minor)) {
        d.failure = eglFailure("eglInitialize on the surfaceless platform");
        return false;
    }
    // The pbuffer bit is required because makeCurrent creates pbuffers from this config. The sizes
    // are minimums.
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                    EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 24,
                                    EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLint count = 0;
    // eglChooseConfig can succeed with no match, so the count is checked as well.
    if (!eglChooseConfig(d.display, configAttribs, &d.config, 1, &count) || count < 1) {
        d.failure = eglFailure("eglChooseConfig (RGBA8, depth 24, pbuffer, OpenGL)");
        return false;
    }
    // Must come before eglCreateContext, since EGL otherwise creates OpenGL ES contexts.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        d.failure = eglFailure("eglBindAPI(EGL_OPENGL_API)");
        return false;
    }
    // The compatibility profile keeps the old fixed-function calls and the single GL_EXTENSIONS
    // string that hasExtension reads; a core profile has neither.
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    d.context = eglCreateContext(d.display, d.config, EGL_NO_CONTEXT, contextAttribs);
    if (d.context == EGL_NO_CONTEXT) {
        d.failure = eglFailure("eglCreateContext (compatibility profile)");
        return false;
    }
    return true;
}

// Holds every GL driver module loaded so far for the rest of the process,
// so that terminating the display does not unload them: what they keep
// for good stays theirs instead of turning into leaks of an unknown module.
void keepDriversLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) -> int {
            // RTLD_NOLOAD finds the module only if it is already loaded, and RTLD_NODELETE then
            // pins it, so the returned handle can be dropped.
            if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
                (void)dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

// Lets closeAtExit, which can take no argument, reach the display; set before the handler is
// registered.
Display* opened = nullptr;

// At exit: the driver's rasteriser and compute threads end only with its
// screen, that is with the display. Left running, they would still be
// there, in the middle of nothing, when the leak checker stops and scans
// every thread.
void closeAtExit() {
    Display& d = *opened;
    if (d.display == EGL_NO_DISPLAY) return;
    // Released first, because EGL puts off destroying a surface or context that is still current.
    eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (d.surface != EGL_NO_SURFACE) eglDestroySurface(d.display, d.surface);
    if (d.context != EGL_NO_CONTEXT) eglDestroyContext(d.display, d.context);
    eglTerminate(d.display);
    eglReleaseThread();
    d.surface = EGL_NO_SURFACE;
    d.context = EGL_NO_CONTEXT;
    d.display = EGL_NO_DISPLAY;
    d.current = false;
    // Makes a later makeCurrent fail with a reason instead of using the closed display. An earlier
    // failure is kept.
    if (d.failure.empty()) d.failure = "the GL display was closed at exit";
}

// Never deleted; the display is closed at exit (see the header).
Display& display() {
    // A static's initialiser runs once even when several threads arrive together, so there is one
    // display and one exit handler.
    static Display* d = [] {
        auto* made = new Display;
        open(*made);
        // Comes after open, which is what loads the drivers to be pinned.
        keepDriversLoaded();
        opened = made;
        // Registered after the driver's own exit handlers, so it runs first.
        std::atexit(closeAtExit);
        return made;
    }();
    return *d;
}

} // namespace

// Sizes from 1 to 8192 are accepted. The pbuffer is reused while it is large enough: after 640 by
// 480, a request for 320 by 240 keeps it, while 800 by 300 replaces it with one of exactly 800 by
// 300.
bool makeCurrent(int width, int height, std::string& error) {
    Display& d = display();
    if (!d.failure.empty()) {
        error = d.failure;
        return false;
    }
    if (width < 1 || height < 1 || width > 8192 || height > 8192) {
        error = "drawable size out of range";
        return false;
    }
    if (d.surface == EGL_NO_SURFACE || width > d.width || height > d.height) {
        const EGLint attribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        // The new surface is made before the old one is dropped, so a failure here leaves the old
        // one and its size in place.
        EGLSurface surface = eglCreatePbufferSurface(d.display, d.config, attribs);
        if (surface == EGL_NO_SURFACE) {
            error = eglFailure("eglCreatePbufferSurface");
            return false;
        }
        if (d.surface != EGL_NO_SURFACE) {
            eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroySurface(d.display, d.surface);
        }
        d.surface = surface;
        d.width = width;
        d.height = height;
    }
    if (!eglMakeCurrent(d.display, d.surface, d.surface, d.context)) {
        error = eglFailure("eglMakeCurrent");
        d.current = false;
        return false;
    }
    d.current = true;
    return true;
}

// Touches the shared display, so it opens it if nothing has done so yet.
void releaseCurrent() {
    Display& d = display();
    if (d.display != EGL_NO_DISPLAY && d.failure.empty())
        eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    d.current = false;
}

// The flag alone isn't enough: other code, or another thread, may have a different context
// current, so EGL is asked as well.
bool isCurrent() { return display().current && eglGetCurrentContext() == display().context; }
int drawableWidth() { return isCurrent() ? display().width : 0; }
int drawableHeight() { return isCurrent() ? display().height : 0; }

bool hasExtension(const char* name) {
    if (!isCurrent() || !name || !*name) return false;
    const char* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!all) return false;
    size_t n = std::strlen(name);
    // Looks for the name as a whole word in the space-separated list. GL_EXT_texture, for example,
    // also occurs at the start of GL_EXT_texture3D, where the next character is '3', so the search
    // moves on past it.
    for (const char* p = all; (p = std::strstr(p, name)) != nullptr; p += n) {
        bool startsWord = p == all || p[-1] == ' ';
        bool endsWord = p[n] == '\0' || p[n] == ' ';
        if (startsWord && endsWord) return true;
    }
    return false;
}

// A non-null result doesn't prove that the driver supports the function; check hasExtension first.
void* procAddress(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

Capabilities capabilities() {
    Capabilities caps;
    if (!isCurrent()) return caps;
    auto text = [](GLenum what) {
        const char* s = reinterpret_cast<const char*>(glGetString(what));
        // glGetString may return null, which std::string can't be built from.
        return std::string(s ? s : "");
    };
    caps.vendor = text(GL_VENDOR);
    caps.renderer = text(GL_RENDERER);
    caps.version = text(GL_VERSION);
    caps.vertexProgram = hasExtension("GL_ARB_vertex_program");
    caps.fragmentProgram = hasExtension("GL_ARB_fragment_program");
    caps.textureFloat = hasExtension("GL_ARB_texture_float");
    return caps;
}

// Only formats what it is given and needs no current context.
std::string capabilityLine(const Capabilities& caps) {
    auto yes = [](bool b) { return b ? "yes" : "no"; };
    return "GL: " + caps.vendor + ", " + caps.renderer + ", " + caps.version + "; GL_ARB_vertex_program " +
           yes(caps.vertexProgram) + ", GL_ARB_fragment_program " + yes(caps.fragmentProgram) +
           ", GL_ARB_texture_float " + yes(caps.textureFloat);
}

} // namespace vexagl
