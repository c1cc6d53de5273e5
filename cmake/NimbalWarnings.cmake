# Warning flags live on one INTERFACE target that every Nimbal target links PRIVATE.
add_library(nimbal_warnings INTERFACE)
target_compile_options(nimbal_warnings INTERFACE -Wall -Wextra)
if(NIMBAL_WARNINGS_AS_ERRORS)
  target_compile_options(nimbal_warnings INTERFACE -Werror)
endif()
