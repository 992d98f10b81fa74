# The dep::* targets for the Windows cross-build, from the static libraries that
# scripts/build-windows builds out of Debian's sources into its cache.
# LUMIVANE_WIN64_DEPS lists the cache's install prefixes (one per dependency).

set(LUMIVANE_WIN64_DEPS "" CACHE STRING "Install prefixes of the cross-built Windows dependencies")
if(NOT LUMIVANE_WIN64_DEPS)
  message(FATAL_ERROR "LUMIVANE_WIN64_DEPS is empty: configure the Windows build through scripts/build-windows")
endif()

# Found paths are not cached: a new dependency version is a new prefix, found again on the
# next configure.

# win64_library(VAR name...): the full path of a static library found in the cache.
function(win64_library var)
  unset(${var} CACHE)
  find_library(${var} NAMES ${ARGN} PATHS ${LUMIVANE_WIN64_DEPS} PATH_SUFFIXES lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE REQUIRED)
  set(${var} "${${var}}" PARENT_SCOPE)
endfunction()

# win64_include(VAR header): the include directory in the cache that holds header.
function(win64_include var header)
  unset(${var} CACHE)
  find_path(${var} NAMES ${header} PATHS ${LUMIVANE_WIN64_DEPS} PATH_SUFFIXES include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH NO_CACHE REQUIRED)
  set(${var} "${${var}}" PARENT_SCOPE)
endfunction()

# win64_target(NAME LIB INCLUDES [LINK...] [DEFINES...]): a static imported target.
function(win64_target name library includes)
  cmake_parse_arguments(T "" "" "LINK;DEFINES" ${ARGN})
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION "${library}"
    INTERFACE_INCLUDE_DIRECTORIES "${includes}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${includes}"
    INTERFACE_LINK_LIBRARIES "${T_LINK}"
    INTERFACE_COMPILE_DEFINITIONS "${T_DEFINES}")
endfunction()

win64_include(WIN64_HEADERS_DIR nlohmann/json.hpp)
add_library(dep::json INTERFACE IMPORTED GLOBAL)
set_target_properties(dep::json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${WIN64_HEADERS_DIR}"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${WIN64_HEADERS_DIR}")

# Debian's stb is used as <stb_image.h> (its pkg-config include) or <stb/stb_image.h>.
win64_library(WIN64_STB_LIB stb)
win64_target(dep::stb "${WIN64_STB_LIB}" "${WIN64_HEADERS_DIR};${WIN64_HEADERS_DIR}/stb")

win64_library(WIN64_WEBP_LIB webp)
win64_include(WIN64_WEBP_INCLUDE webp/decode.h)
win64_target(dep::webp "${WIN64_WEBP_LIB}" "${WIN64_WEBP_INCLUDE}")

win64_library(WIN64_ZLIB_LIB z)
win64_include(WIN64_ZLIB_INCLUDE zlib.h)
win64_target(dep::zlib "${WIN64_ZLIB_LIB}" "${WIN64_ZLIB_INCLUDE}")
win64_library(WIN64_MINIZIP_LIB minizip)
win64_target(dep::minizip "${WIN64_MINIZIP_LIB}" "${WIN64_ZLIB_INCLUDE}" LINK dep::zlib)
win64_library(WIN64_PUGIXML_LIB pugixml)
win64_include(WIN64_PUGIXML_INCLUDE pugixml.hpp)
win64_target(dep::pugixml "${WIN64_PUGIXML_LIB}" "${WIN64_PUGIXML_INCLUDE}")

# Eigen is header-only and portable: the cross build uses Debian's headers (libeigen3-dev) from
# their own directory, nothing else of /usr/include.
set(LUMIVANE_EIGEN_INCLUDE "/usr/include/eigen3" CACHE PATH "Eigen's headers for the cross build")
if(NOT EXISTS "${LUMIVANE_EIGEN_INCLUDE}/Eigen/Core")
  message(FATAL_ERROR "No Eigen headers in ${LUMIVANE_EIGEN_INCLUDE}: install libeigen3-dev")
endif()
add_library(dep::eigen INTERFACE IMPORTED GLOBAL)
set_target_properties(dep::eigen PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${LUMIVANE_EIGEN_INCLUDE}"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${LUMIVANE_EIGEN_INCLUDE}")

if(NOT LUMIVANE_UNIT_TESTS_ONLY)
  # main() stays the program's own entry point: no SDL2main.
  win64_library(WIN64_SDL2_LIB SDL2 SDL2-static)
  win64_include(WIN64_SDL2_INCLUDE SDL2/SDL.h)
  win64_target(dep::sdl2 "${WIN64_SDL2_LIB}" "${WIN64_SDL2_INCLUDE}/SDL2;${WIN64_SDL2_INCLUDE}"
    LINK dinput8 dxguid user32 gdi32 winmm imm32 ole32 oleaut32 shell32 setupapi version uuid advapi32
    DEFINES SDL_MAIN_HANDLED)

  win64_library(WIN64_GLEW_LIB glew32)
  win64_include(WIN64_GLEW_INCLUDE GL/glew.h)
  win64_target(dep::gl "${WIN64_GLEW_LIB}" "${WIN64_GLEW_INCLUDE}" LINK opengl32 DEFINES GLEW_STATIC)

  win64_library(WIN64_IMGUI_LIB imgui)
  win64_include(WIN64_IMGUI_INCLUDE imgui/imgui.h)
  # As Debian's imgui.pc: its include directories and libraries bring stb's along.
  win64_target(dep::imgui "${WIN64_IMGUI_LIB}" "${WIN64_IMGUI_INCLUDE}/imgui;${WIN64_IMGUI_INCLUDE}"
    LINK dep::stb dep::sdl2 dep::gl)
endif()

if(LUMIVANE_BUILD_TESTS)
  win64_include(WIN64_GTEST_INCLUDE gtest/gtest.h)
  win64_library(WIN64_GTEST_LIB gtest)
  win64_library(WIN64_GTEST_MAIN_LIB gtest_main)
  win64_library(WIN64_GMOCK_LIB gmock)
  win64_library(WIN64_GMOCK_MAIN_LIB gmock_main)
  win64_target(GTest::gtest "${WIN64_GTEST_LIB}" "${WIN64_GTEST_INCLUDE}")
  win64_target(GTest::gtest_main "${WIN64_GTEST_MAIN_LIB}" "${WIN64_GTEST_INCLUDE}" LINK GTest::gtest)
  win64_target(GTest::gmock "${WIN64_GMOCK_LIB}" "${WIN64_GTEST_INCLUDE}" LINK GTest::gtest)
  win64_target(GTest::gmock_main "${WIN64_GMOCK_MAIN_LIB}" "${WIN64_GTEST_INCLUDE}" LINK GTest::gmock)
  include(GoogleTest)
endif()
