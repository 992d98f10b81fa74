# Third-party libraries, all from Debian packages (scripts/setup installs them).
# Every dependency is exposed as an imported target named dep::<name> so that
# the Windows cross-build can supply the same names from its own builds.

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-deps.cmake)
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
add_library(dep::json ALIAS nlohmann_json::nlohmann_json)

pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
add_library(dep::stb ALIAS PkgConfig::STB)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
add_library(dep::webp ALIAS PkgConfig::WEBP)
# Cameras: MJPEG decoding, and the linear algebra of the simulated camera (header-only).
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
add_library(dep::turbojpeg ALIAS PkgConfig::TURBOJPEG)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
add_library(dep::eigen ALIAS Eigen3::Eigen)

if(NOT LUMIVANE_UNIT_TESTS_ONLY)
  find_package(OpenGL REQUIRED)
  find_package(SDL2 REQUIRED)
  pkg_check_modules(GLEW REQUIRED IMPORTED_TARGET glew)
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
  add_library(dep::sdl2 INTERFACE IMPORTED)
  target_link_libraries(dep::sdl2 INTERFACE SDL2::SDL2)
  add_library(dep::gl INTERFACE IMPORTED)
  target_link_libraries(dep::gl INTERFACE PkgConfig::GLEW OpenGL::GL)
  add_library(dep::imgui INTERFACE IMPORTED)
  target_link_libraries(dep::imgui INTERFACE PkgConfig::IMGUI dep::sdl2 dep::gl)
  if(LUMIVANE_PLATFORM STREQUAL "x11")
    find_package(X11 REQUIRED)
    add_library(dep::x11 INTERFACE IMPORTED)
    target_link_libraries(dep::x11 INTERFACE X11::X11 X11::Xrandr X11::Xext X11::Xcomposite X11::Xfixes)
  endif()
endif()

if(LUMIVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(LUMIVANE_BUILD_BENCH AND NOT LUMIVANE_UNIT_TESTS_ONLY)
  find_package(benchmark REQUIRED)
endif()
