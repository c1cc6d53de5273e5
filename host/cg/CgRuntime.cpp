// The stand-in runtime: handles in registries (so a stale handle is caught,
// not followed), compiles recorded with their exact arguments, and each
// program's declared parameters read from its preprocessed source.
#include "CgPreprocessor.h"
#include "cghost/CgRecord.h"

#include <cctype>
#include <map>
#include <memory>
#include <set>

// A CGparameter is the address of one of these. The program holds it through a unique_ptr, so the
// address stays the same while the vector grows.
struct CgParameterHandle {
    CGprogram program = nullptr;
    cghost::Declared declared;
    cghost::Value value;
};

// Owns its parameters, so erasing the program frees them and ends their handles. context is kept
// so that destruction can remove the program from its context's set.
struct CgProgramHandle {
    CGcontext context = nullptr;
    CGprofile profile = CG_PROFILE_UNKNOWN;
    bool loaded = false;
    std::vector<std::unique_ptr<CgParameterHandle>> parameters;
};

// Lists the programs to destroy with the context. These are plain handles; the owning pointers are
// in Runtime::programs.
struct CgContextHandle {
    std::set<CGprogram> programs;
};

namespace cghost {
namespace {

struct Runtime {
    std::map<CGcontext, std::unique_ptr<CgContextHandle>> contexts;
    std::map<CGprogram, std::unique_ptr<CgProgramHandle>> programs;
    // Holds the address of each parameter owned by a program in programs. cgCreateProgram adds
    // them and cgDestroyProgram removes them, and the two must stay in step, since parameterOf
    // trusts this set before following a handle.
    std::set<CGparameter> parameters;
    std::vector<Compile> compiles;
    // Holds one error: a later failure replaces an earlier unread one, and successful calls leave
    // it alone.
    CGerror error = CG_NO_ERROR;
    std::string compilerText;     // CG_COMPILER_ERROR's text
    std::string injected;         // the next compile's failure, when set
    bool injectionPending = false;
    // A profile may map to null after its bound program was destroyed.
    std::map<CGprofile, CGprogram> bound;
    std::set<CGprofile> enabled;
};

// Built on first use, so it is ready even for a call made during static initialisation.
Runtime& runtime() {
    static Runtime r;
    return r;
}

// Returns void so that void calls can write return fail(...), while calls with a result use the
// comma form and return null.
void fail(CGerror error) { runtime().error = error; }

// The gate for the parameter setters: an unregistered handle sets the error and gives null, and
// the setter must then change nothing.
CgParameterHandle* parameterOf(CGparameter p) {
    if (!runtime().parameters.count(p)) {
        fail(CG_INVALID_PARAM_HANDLE_ERROR);
        return nullptr;
    }
    return p;
}

bool validProfile(CGprofile profile) { return profile == CG_PROFILE_ARBVP1 || profile == CG_PROFILE_ARBFP1; }

// Removes comments so that braces, semicolons and parentheses inside them can't mislead the scan
// in declarations.
std::string withoutComments(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n') ++i;
            // The loop's ++i steps over the newline the scan stopped at, so it is added back here.
            if (i < text.size()) out += '\n';
        } else if (text.compare(i, 2, "/*") == 0) {
            size_t end = text.find("*/", i + 2);
            // end + 1 is the closing slash, which the loop's ++i then passes. An unclosed comment
            // swallows the rest of the text.
            i = end == std::string::npos ? text.size() : end + 1;
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        if (identChar(text[i])) {
            size_t start = i;
            while (i < text.size() && identChar(text[i])) ++i;
            out.push_back(text.substr(start, i - start));
        } else {
            ++i;
        }
    }
    return out;
}

// "uniform float4 lightDir[N] : C0" or "in float2 uv : TEXCOORD0".
bool readDeclaration(const std::string& text, bool uniformScope, Declared& out) {
    size_t colon = text.find(':');
    // Cuts before the array size or the semantic, whichever comes first, so that N in
    // "lightDir[N]" isn't taken for the name. A missing mark gives npos, the largest value, so min
    // picks the other one.
    std::string head = text.substr(0, std::min(colon, text.find('[')));
    if (colon != std::string::npos) {
        std::vector<std::string> semantic = words(text.substr(colon + 1));
        if (!semantic.empty()) out.semantic = semantic.front();
    }
    std::vector<std::string> w = words(head);
    out.uniform = uniformScope;
    std::vector<std::string> kept;
    for (const std::string& word : w) {
        if (word == "uniform") out.uniform = true;
        else if (word != "in" && word != "out" && word != "inout" && word != "const") kept.push_back(word);
    }
    // An empty list or a lone "void" has no type and name pair and declares nothing. out may be
    // partly filled by then, so callers drop it on false.
    if (kept.size() < 2) return false;
    // After the qualifiers are dropped, the last word is the name and the one before it the type:
    // "uniform float4 lightDir" gives lightDir and float4.
    out.name = kept.back();
    out.type = kept[kept.size() - 2];
    return true;
}

// The entry's parameters and the top-level uniforms.
std::vector<Declared> declarations(const std::string& text, const std::string& entry) {
    std::vector<Declared> out;
    int depth = 0;
    // Start of the current top-level statement, moved past each top-level ';' and each '}' so that
    // a function body never becomes part of the next statement.
    size_t statement = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '{') ++depth;
        else if (c == '}') {
            --depth;
            statement = i + 1;
        } else if (depth == 0 && c == ';') {
            std::string s = text.substr(statement, i - statement);
            std::vector<std::string> w = words(s);
            Declared d;
            // A '(' marks a function or an initialiser call rather than a plain uniform, so such a
            // statement is passed over.
            if (!w.empty() && w.front() == "uniform" && s.find('(') == std::string::npos && readDeclaration(s, true, d))
                out.push_back(d);
            statement = i + 1;
        } else if (depth == 0 && c == '(' && i >= entry.size() && !entry.empty()) {
            // Steps back over spaces so that "main (" matches as well as "main(".
            size_t nameEnd = i;
            while (nameEnd > 0 && std::isspace(static_cast<unsigned char>(text[nameEnd - 1]))) --nameEnd;
            // The length test comes first because the subtraction would wrap below zero.
            if (nameEnd < entry.size() || text.compare(nameEnd - entry.size(), entry.size(), entry) != 0) continue;
            // The entry must be a whole word: with entry "main", "domain(" is passed over here.
            if (nameEnd > entry.size() && identChar(text[nameEnd - entry.size() - 1])) continue;
            int parens = 1;
            size_t start = i + 1, j = i + 1;
            for (; j < text.size() && parens > 0; ++j) {
                if (text[j] == '(') ++parens;
                else if (text[j] == ')' && --parens == 0) break;
                else if (text[j] == ',' && parens == 1) {
                    Declared d;
                    if (readDeclaration(text.substr(start, j - start), false, d)) out.push_back(d);
                    start = j + 1;
                }
            }
            // The last parameter has no comma after it, so it is read here, up to the closing
            // parenthesis.
            Declared d;
            if (readDeclaration(text.substr(start, j - start), false, d)) out.push_back(d);
            // Resumes after the list, so its contents aren't scanned again as top-level text.
            i = j;
        }
    }
    return out;
}

} // namespace

// Refers to the live list: a later compile may move its elements and clearRecords empties it, so
// copy what must last.
const std::vector<Compile>& compiles() { return runtime().compiles; }

// Returns copies in source order, which stay usable after the program is destroyed. An unknown
// handle gives an empty list.
std::vector<Declared> declared(CGprogram program) {
    std::vector<Declared> out;
    auto it = runtime().programs.find(program);
    if (it == runtime().programs.end()) return out;
    for (const auto& p : it->second->parameters) out.push_back(p->declared);
    return out;
}

// Points into the live parameter, so later sets show through it and destroying the program ends
// it.
const Value* value(CGparameter parameter) {
    return runtime().parameters.count(parameter) ? &parameter->value : nullptr;
}

// With several parameters of one name, the first in source order answers, as in
// cgGetNamedParameter.
const Value* value(CGprogram program, const std::string& name) {
    auto it = runtime().programs.find(program);
    if (it == runtime().programs.end()) return nullptr;
    for (const auto& p : it->second->parameters)
        if (p->declared.name == name) return &p->value;
    return nullptr;
}

LiveCounts liveCounts() {
    const Runtime& r = runtime();
    return {int(r.contexts.size()), int(r.programs.size()), int(r.parameters.size())};
}

bool loaded(CGprogram program) {
    auto it = runtime().programs.find(program);
    return it != runtime().programs.end() && it->second->loaded;
}

// Null both for a profile never bound and for one whose program has been destroyed.
CGprogram boundProgram(CGprofile profile) {
    auto it = runtime().bound.find(profile);
    return it == runtime().bound.end() ? nullptr : it->second;
}

bool profileEnabled(CGprofile profile) { return runtime().enabled.count(profile) != 0; }

// Works once. A cgCreateProgram call refused for its context, type, source or profile doesn't use
// it up.
void failNextCompile(const std::string& text) {
    runtime().injected = text;
    runtime().injectionPending = true;
}

// Bindings and enabled profiles stay too, so a test that needs them reset must do so itself.
void clearRecords() {
    Runtime& r = runtime();
    r.compiles.clear();
    r.injectionPending = false;
    r.injected.clear();
    r.error = CG_NO_ERROR;
    r.compilerText.clear();
}

} // namespace cghost

using cghost::runtime;

extern "C" {

CGcontext cgCreateContext(void) {
    auto context = std::make_unique<CgContextHandle>();
    // The address is read before the move, which leaves context empty.
    CGcontext handle = context.get();
    runtime().contexts.emplace(handle, std::move(context));
    return handle;
}

CGbool cgIsContext(CGcontext context) { return runtime().contexts.count(context) ? CG_TRUE : CG_FALSE; }

void cgDestroyContext(CGcontext context) {
    auto it = runtime().contexts.find(context);
    if (it == runtime().contexts.end()) return cghost::fail(CG_INVALID_CONTEXT_HANDLE_ERROR);
    // Iterates over a copy, because cgDestroyProgram erases each program from the context's own
    // set. The context goes last, since that call still looks it up.
    std::set<CGprogram> programs = it->second->programs;
    for (CGprogram p : programs) cgDestroyProgram(p);
    runtime().contexts.erase(it);
}

// Checks the handle, type, source and profile first; a call refused there leaves no Compile
// record. A null entry means "main" and null args means no options.
CGprogram cgCreateProgram(CGcontext context, CGenum programType, const char* source, CGprofile profile,
                          const char* entry, const char** args) {
    cghost::Runtime& r = runtime();
    auto owner = r.contexts.find(context);
    if (owner == r.contexts.end()) return cghost::fail(CG_INVALID_CONTEXT_HANDLE_ERROR), nullptr;
    if (programType != CG_SOURCE || !source) return cghost::fail(CG_INVALID_ENUMERANT_ERROR), nullptr;
    if (!cghost::validProfile(profile)) return cghost::fail(CG_INVALID_PROFILE_ERROR), nullptr;
    cghost::Compile compile;
    compile.source = source;
    compile.entry = entry ? entry : "main";
    compile.profile = profile;
    for (const char** a = args; a && *a; ++a) compile.args.emplace_back(*a);

    std::string failure, text;
    bool hasLights = false;
    // rfind with position 0 tests for a prefix: "-DN_LIGHTS=2" passes, a bare "-DN_LIGHTS"
    // doesn't.
    for (const std::string& a : compile.args) hasLights = hasLights || a.rfind("-DN_LIGHTS=", 0) == 0;
    // The first failure found is the one reported: an injected one wins over a missing N_LIGHTS,
    // which wins over a preprocessing error.
    if (r.injectionPending) {
        failure = r.injected;
        r.injectionPending = false;
    } else if (profile == CG_PROFILE_ARBFP1 && !hasLights) {
        failure = "(0) : error: N_LIGHTS is not defined (the fragment program needs -DN_LIGHTS=)";
    } else if (std::string error; !cghost::preprocess(compile.source, cghost::macrosFromArgs(compile.args), text, error)) {
        failure = "(0) : error: " + error;
    }
    compile.succeeded = failure.empty();
    // Recorded before the failure return, so failed compiles are listed too. succeeded is set
    // first because the list stores a copy.
    r.compiles.push_back(compile);
    if (!failure.empty()) {
        r.compilerText = failure;
        cghost::fail(CG_COMPILER_ERROR);
        return nullptr;
    }
    auto program = std::make_unique<CgProgramHandle>();
    CGprogram handle = program.get();
    program->context = context;
    program->profile = profile;
    // Only text that survived preprocessing is scanned, so a uniform under "#if N_LIGHTS > 1" gets
    // no handle when compiled with "-DN_LIGHTS=1".
    for (const cghost::Declared& d : cghost::declarations(cghost::withoutComments(text), compile.entry)) {
        auto parameter = std::make_unique<CgParameterHandle>();
        parameter->program = handle;
        parameter->declared = d;
        r.parameters.insert(parameter.get());
        program->parameters.push_back(std::move(parameter));
    }
    owner->second->programs.insert(handle);
    r.programs.emplace(handle, std::move(program));
    return handle;
}

CGbool cgIsProgram(CGprogram program) { return runtime().programs.count(program) ? CG_TRUE : CG_FALSE; }

// The program is erased last, because that frees the parameters and the context handle the earlier
// steps read.
void cgDestroyProgram(CGprogram program) {
    cghost::Runtime& r = runtime();
    auto it = r.programs.find(program);
    if (it == r.programs.end()) return cghost::fail(CG_INVALID_PROGRAM_HANDLE_ERROR);
    for (const auto& p : it->second->parameters) r.parameters.erase(p.get());
    auto owner = r.contexts.find(it->second->context);
    if (owner != r.contexts.end()) owner->second->programs.erase(program);
    for (auto& [profile, bound] : r.bound)
        if (bound == program) bound = nullptr;
    r.programs.erase(it);
}

CGerror cgGetError(void) {
    CGerror e = runtime().error;
    runtime().error = CG_NO_ERROR;
    return e;
}

// The compiler's text is returned as a pointer into the runtime, good until the next failed
// compile or clearRecords. It stays readable after cgGetError has cleared the code.
const char* cgGetErrorString(CGerror error) {
    switch (error) {
    case CG_NO_ERROR: return "no error";
    case CG_COMPILER_ERROR: return runtime().compilerText.empty() ? "compiler error" : runtime().compilerText.c_str();
    case CG_INVALID_PARAMETER_ERROR: return "invalid parameter";
    case CG_INVALID_PROFILE_ERROR: return "invalid profile";
    case CG_INVALID_CONTEXT_HANDLE_ERROR: return "invalid context handle";
    case CG_INVALID_PROGRAM_HANDLE_ERROR: return "invalid program handle";
    case CG_INVALID_PARAM_HANDLE_ERROR: return "invalid parameter handle";
    case CG_INVALID_ENUMERANT_ERROR: return "invalid enumerant";
    case CG_PROGRAM_NOT_LOADED_ERROR: return "program not loaded";
    }
    return "unknown error";
}

// A name that isn't declared, or a null name, gives null without setting an error; only an unknown
// program sets one.
CGparameter cgGetNamedParameter(CGprogram program, const char* name) {
    auto it = runtime().programs.find(program);
    if (it == runtime().programs.end()) return cghost::fail(CG_INVALID_PROGRAM_HANDLE_ERROR), nullptr;
    for (const auto& p : it->second->parameters)
        if (name && p->declared.name == name) return p.get();
    return nullptr;
}

CGbool cgIsParameter(CGparameter parameter) { return runtime().parameters.count(parameter) ? CG_TRUE : CG_FALSE; }

// Only the profile is checked; nothing is recorded.
void cgGLSetOptimalOptions(CGprofile profile) {
    if (!cghost::validProfile(profile)) cghost::fail(CG_INVALID_PROFILE_ERROR);
}

void cgGLLoadProgram(CGprogram program) {
    auto it = runtime().programs.find(program);
    if (it == runtime().programs.end()) return cghost::fail(CG_INVALID_PROGRAM_HANDLE_ERROR);
    it->second->loaded = true;
}

// Needs cgGLLoadProgram first. The program replaces the one bound for its own profile, and a
// refused call leaves the earlier binding in place. Enabling the profile is a separate step.
void cgGLBindProgram(CGprogram program) {
    auto it = runtime().programs.find(program);
    if (it == runtime().programs.end()) return cghost::fail(CG_INVALID_PROGRAM_HANDLE_ERROR);
    if (!it->second->loaded) return cghost::fail(CG_PROGRAM_NOT_LOADED_ERROR);
    runtime().bound[it->second->profile] = program;
}

void cgGLEnableProfile(CGprofile profile) {
    if (!cghost::validProfile(profile)) return cghost::fail(CG_INVALID_PROFILE_ERROR);
    runtime().enabled.insert(profile);
}

void cgGLDisableProfile(CGprofile profile) {
    if (!cghost::validProfile(profile)) return cghost::fail(CG_INVALID_PROFILE_ERROR);
    runtime().enabled.erase(profile);
}

void cgGLSetParameter1f(CGparameter parameter, float x) {
    // The whole update hangs on the handle check, so a refused call neither changes the value nor
    // counts as a set.
    if (auto* p = cghost::parameterOf(parameter)) p->value.floats = {x}, ++p->value.sets;
}

void cgGLSetParameter3f(CGparameter parameter, float x, float y, float z) {
    if (auto* p = cghost::parameterOf(parameter)) p->value.floats = {x, y, z}, ++p->value.sets;
}

void cgGLSetParameter4f(CGparameter parameter, float x, float y, float z, float w) {
    if (auto* p = cghost::parameterOf(parameter)) p->value.floats = {x, y, z, w}, ++p->value.sets;
}

void cgGLSetParameterArray4f(CGparameter parameter, long offset, long count, const float* values) {
    auto* p = cghost::parameterOf(parameter);
    if (!p) return;
    // A count of 0 may come with null values and records an empty array.
    if (offset < 0 || count < 0 || (count > 0 && !values)) return cghost::fail(CG_INVALID_PARAMETER_ERROR);
    // Four floats per element, read from the start of values: offset 2 and count 3 copy values[0]
    // to values[11], and the offset is only recorded.
    p->value.floats.assign(values, values + count * 4);
    p->value.arrayOffset = offset;
    p->value.arrayCount = count;
    ++p->value.sets;
}

// Records which matrix and transform were asked for; no matrix is fetched, so rows and hasMatrix
// stay as they were.
void cgGLSetStateMatrixParameter(CGparameter parameter, CGGLenum matrix, CGGLenum transform) {
    auto* p = cghost::parameterOf(parameter);
    if (!p) return;
    p->value.stateMatrix = true;
    p->value.matrix = matrix;
    p->value.transform = transform;
    ++p->value.sets;
}

// Reads exactly 16 doubles, so the caller must supply them all; null is refused.
void cgGLSetMatrixParameterdr(CGparameter parameter, const double* matrix) {
    auto* p = cghost::parameterOf(parameter);
    if (!p) return;
    if (!matrix) return cghost::fail(CG_INVALID_PARAMETER_ERROR);
    std::copy(matrix, matrix + 16, p->value.rows);
    p->value.hasMatrix = true;
    ++p->value.sets;
}

void cgGLSetTextureParameter(CGparameter parameter, GLuint texture) {
    if (auto* p = cghost::parameterOf(parameter)) p->value.texture = texture, ++p->value.sets;
}

// Flips only the flag; the texture name and the count of sets stay as they were. The client state
// calls treat their flag the same way.
void cgGLEnableTextureParameter(CGparameter parameter) {
    if (auto* p = cghost::parameterOf(parameter)) p->value.textureEnabled = true;
}

void cgGLDisableTextureParameter(CGparameter parameter) {
    if (auto* p = cghost::parameterOf(parameter)) p->value.textureEnabled = false;
}

void cgGLEnableClientState(CGparameter parameter) {
    if (auto* p = cghost::parameterOf(parameter)) p->value.clientState = true;
}

void cgGLDisableClientState(CGparameter parameter) {
    if (auto* p = cghost::parameterOf(parameter)) p->value.clientState = false;
}

// Stores the address without reading or copying the array, so later changes to the caller's data
// are not recorded.
void cgGLSetParameterPointer(CGparameter parameter, GLint components, GLenum type, GLsizei stride,
                             const GLvoid* pointer) {
    auto* p = cghost::parameterOf(parameter);
    if (!p) return;
    p->value.pointer = pointer;
    p->value.components = components;
    p->value.pointerType = type;
    p->value.stride = stride;
    ++p->value.sets;
}

} // extern "C"
