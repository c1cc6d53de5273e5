// The runtime's OpenGL binding calls, as the host stand-in offers them:
// each records its arguments; nothing reaches GL.
#pragma once

#include "Cg/cg.h"

#include <GL/gl.h>

#ifdef __cplusplus
extern "C" {
#endif

// Values 0 to 3 are transforms and 4 to 7 are matrices. Both share one type, so the compiler won't
// notice swapped arguments to cgGLSetStateMatrixParameter.
typedef enum {
    CG_GL_MATRIX_IDENTITY = 0,
    CG_GL_MATRIX_TRANSPOSE = 1,
    CG_GL_MATRIX_INVERSE = 2,
    CG_GL_MATRIX_INVERSE_TRANSPOSE = 3,
    CG_GL_MODELVIEW_MATRIX = 4,
    CG_GL_PROJECTION_MATRIX = 5,
    CG_GL_TEXTURE_MATRIX = 6,
    CG_GL_MODELVIEW_PROJECTION_MATRIX = 7
} CGGLenum;

void cgGLSetOptimalOptions(CGprofile profile);
void cgGLLoadProgram(CGprogram program);
// The program must have been loaded with cgGLLoadProgram, or the call fails with
// CG_PROGRAM_NOT_LOADED_ERROR.
void cgGLBindProgram(CGprogram program);
void cgGLEnableProfile(CGprofile profile);
void cgGLDisableProfile(CGprofile profile);

void cgGLSetParameter1f(CGparameter parameter, float x);
void cgGLSetParameter3f(CGparameter parameter, float x, float y, float z);
void cgGLSetParameter4f(CGparameter parameter, float x, float y, float z, float w);
// Elements offset .. offset + count - 1 of an array of float4.
void cgGLSetParameterArray4f(CGparameter parameter, long offset, long count, const float* values);
// The matrix comes first, then the transform to apply to it.
void cgGLSetStateMatrixParameter(CGparameter parameter, CGGLenum matrix, CGGLenum transform);
// 16 doubles, row after row.
void cgGLSetMatrixParameterdr(CGparameter parameter, const double* matrix);
// Setting a texture doesn't enable it; cgGLEnableTextureParameter does that, and the two may come
// in either order.
void cgGLSetTextureParameter(CGparameter parameter, GLuint texture);
void cgGLEnableTextureParameter(CGparameter parameter);
void cgGLDisableTextureParameter(CGparameter parameter);
void cgGLEnableClientState(CGparameter parameter);
void cgGLDisableClientState(CGparameter parameter);
// Doesn't turn the client state on; cgGLEnableClientState does that separately.
void cgGLSetParameterPointer(CGparameter parameter, GLint components, GLenum type, GLsizei stride,
                             const GLvoid* pointer);

#ifdef __cplusplus
}
#endif
