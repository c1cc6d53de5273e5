// What the stand-in runtime was asked, for tests (plug-ins never include
// this header): compiles with their exact arguments, each program's
// declared parameters, the last value set per parameter, bind and profile
// state, live handle counts, and an injected compile failure.
#pragma once

#include "Cg/cgGL.h"

#include <string>
#include <vector>

namespace cghost {

struct Compile {
    std::string source, entry;
    CGprofile profile = CG_PROFILE_UNKNOWN;
    std::vector<std::string> args;
    bool succeeded = false;
};

// A parameter left in the source after preprocessing with the -D options.
struct Declared {
    std::string name, type, semantic;
    bool uniform = false;
};

struct Value {
    int sets = 0;                // calls that set it
    std::vector<float> floats;   // 1f/3f/4f, or the array's float4s
    long arrayOffset = 0, arrayCount = 0;
    bool stateMatrix = false;
    CGGLenum matrix = CG_GL_MODELVIEW_MATRIX, transform = CG_GL_MATRIX_IDENTITY;
    bool hasMatrix = false;
    double rows[16] = {};
    GLuint texture = 0;
    bool textureEnabled = false;
    bool clientState = false;
    const void* pointer = nullptr;
    int components = 0;
    GLenum pointerType = 0;
    int stride = 0;
};

struct LiveCounts {
    int contexts = 0, programs = 0, parameters = 0;
};

const std::vector<Compile>& compiles();
std::vector<Declared> declared(CGprogram program);
// Null for an unknown handle.
const Value* value(CGparameter parameter);
const Value* value(CGprogram program, const std::string& name);
LiveCounts liveCounts();
bool loaded(CGprogram program);
CGprogram boundProgram(CGprofile profile);
bool profileEnabled(CGprofile profile);
// The next compile fails with this text as CG_COMPILER_ERROR's string.
void failNextCompile(const std::string& text);
// Forgets the records and the injection; live handles stay.
void clearRecords();

} // namespace cghost
