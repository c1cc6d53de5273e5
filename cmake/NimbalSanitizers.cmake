# Sanitizers apply to everything built, so that library code is instrumented as well as tests.
if(NIMBAL_SANITIZERS)
  add_compile_options(-fsanitize=${NIMBAL_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${NIMBAL_SANITIZERS})
endif()
