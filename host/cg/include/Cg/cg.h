// The shading-language runtime's core calls, as the host stand-in offers
// them: a runtime that records what it is asked and compiles nothing. The
// calls and types keep the platform's names; their values are this
// stand-in's own, except the two profile codes, which callers store.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CgContextHandle* CGcontext;
typedef struct CgProgramHandle* CGprogram;
typedef struct CgParameterHandle* CGparameter;
typedef int CGbool;

#define CG_FALSE 0
#define CG_TRUE 1

typedef enum {
    CG_PROFILE_UNKNOWN = 6145,
    CG_PROFILE_ARBVP1 = 6150,
    CG_PROFILE_ARBFP1 = 7000
} CGprofile;

typedef enum {
    CG_UNKNOWN = 4096,
    CG_SOURCE = 4112,
    CG_OBJECT = 4113
} CGenum;

typedef enum {
    CG_NO_ERROR = 0,
    CG_COMPILER_ERROR = 1,
    CG_INVALID_PARAMETER_ERROR = 2,
    CG_INVALID_PROFILE_ERROR = 3,
    CG_INVALID_CONTEXT_HANDLE_ERROR = 4,
    CG_INVALID_PROGRAM_HANDLE_ERROR = 5,
    CG_INVALID_PARAM_HANDLE_ERROR = 6,
    CG_INVALID_ENUMERANT_ERROR = 7,
    CG_PROGRAM_NOT_LOADED_ERROR = 8
} CGerror;

CGcontext cgCreateContext(void);
CGbool cgIsContext(CGcontext context);
// Destroys the context's programs and their parameters with it.
void cgDestroyContext(CGcontext context);

// Compiles `source` for `profile` with `args` (a null-terminated list of
// options such as "-DN_LIGHTS=2"); null with CG_COMPILER_ERROR on failure.
CGprogram cgCreateProgram(CGcontext context, CGenum programType, const char* source, CGprofile profile,
                          const char* entry, const char** args);
CGbool cgIsProgram(CGprogram program);
void cgDestroyProgram(CGprogram program);

// The error of the last failed call, cleared by reading it.
CGerror cgGetError(void);
const char* cgGetErrorString(CGerror error);

// A parameter the program declares (an input of its entry or a uniform),
// or null.
CGparameter cgGetNamedParameter(CGprogram program, const char* name);
CGbool cgIsParameter(CGparameter parameter);

#ifdef __cplusplus
}
#endif
