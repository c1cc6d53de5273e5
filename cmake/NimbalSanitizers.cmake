# Sanitizers apply to everything built, so that library code is instrumented as well as tests.
if(NIMBAL_SANITIZERS)
  set(nimbalSanitizers ${NIMBAL_SANITIZERS})
  set(nimbalNoRecover undefined)
  # gcc leaves float-to-integer overflow out of "undefined"; clang has it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NIMBAL_SANITIZERS MATCHES "undefined")
    string(APPEND nimbalSanitizers ",float-cast-overflow")
    string(APPEND nimbalNoRecover ",float-cast-overflow")
  endif()
  add_compile_options(-fsanitize=${nimbalSanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=${nimbalNoRecover})
  add_link_options(-fsanitize=${nimbalSanitizers})
endif()
