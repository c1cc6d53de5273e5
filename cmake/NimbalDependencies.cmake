# Every library the renderer calls is required: a missing one is a configure error.
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
find_package(JPEG REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(Imath CONFIG REQUIRED)
find_package(OpenEXR CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1)
# The host stand-in's headless view: EGL, the GLVND OpenGL library and GLU.
find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)
if(NOT TARGET OpenGL::GLU)
  message(FATAL_ERROR "GLU not found: run scripts/install-deps.sh (libglu1-mesa-dev)")
endif()
# Loaded at run time only, so looked for here: Mesa's EGL and its software driver.
find_file(NIMBAL_MESA_EGL libEGL_mesa.so.0
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib64 /usr/lib NO_DEFAULT_PATH)
find_file(NIMBAL_MESA_SWRAST swrast_dri.so
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri /usr/lib64/dri /usr/lib/dri NO_DEFAULT_PATH)
if(NOT NIMBAL_MESA_EGL OR NOT NIMBAL_MESA_SWRAST)
  message(FATAL_ERROR "Mesa's EGL or software GL driver not found: run scripts/install-deps.sh "
                      "(libegl-mesa0, libgl1-mesa-dri)")
endif()

if(NIMBAL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(NIMBAL_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# Adds a subsystem library: nimbal_add_library(kx_core SOURCES ... DEPS ...)
function(nimbal_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${name} PUBLIC _FILE_OFFSET_BITS=64)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE nimbal_warnings)
  nimbal_record_library(${name})
endfunction()

include(NimbalLibraryGraph)

# Adds one test executable per subsystem: nimbal_add_test(core_tests SOURCES ... DEPS ...)
function(nimbal_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main nimbal_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
