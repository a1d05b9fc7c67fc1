# The window systems the SDL backend runs on, each built only where SDL2 has
# a driver for it: velmora_window_system() adds a window system's files to
# velmora_sdl, and velmora_window_systems_table() writes the table of their
# entries (sdl::MakeWindowSystems), which the backend finds the entry of the
# driver SDL runs in.
include(CheckCXXSymbolExists)

set(_velmora_window_systems "")

# velmora_window_system(NAME MACRO SOURCES file... [LIBRARIES library...]):
# where SDL.h defines MACRO (SDL_VIDEO_DRIVER_X11, say), the files under
# src/platform/NAME/ go into velmora_sdl, linked with the libraries, and the
# table holds NAME's entry, velmora::NAME::MakeWindowSystem() from
# src/platform/NAME/NAME_system.h.
function(velmora_window_system name macro)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;LIBRARIES")
  set(CMAKE_REQUIRED_LIBRARIES ${VELMORA_SDL_LIBRARIES})
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_symbol_exists(${macro} SDL.h VELMORA_SDL_HAS_${name})
  if(NOT VELMORA_SDL_HAS_${name})
    return()
  endif()
  list(TRANSFORM arg_SOURCES PREPEND src/platform/${name}/)
  target_sources(velmora_sdl PRIVATE ${arg_SOURCES} src/platform/${name}/${name}_system.cpp)
  if(arg_LIBRARIES)
    target_link_libraries(velmora_sdl PRIVATE ${arg_LIBRARIES})
  endif()
  list(APPEND _velmora_window_systems ${name})
  set(_velmora_window_systems ${_velmora_window_systems} PARENT_SCOPE)
endfunction()

function(velmora_window_systems_table)
  set(includes "")
  set(entries "")
  foreach(name IN LISTS _velmora_window_systems)
    string(APPEND includes "#include \"platform/${name}/${name}_system.h\"\n")
    string(APPEND entries "    systems.push_back(${name}::MakeWindowSystem());\n")
  endforeach()
  set(table "${PROJECT_BINARY_DIR}/generated/window_systems.cpp")
  file(CONFIGURE OUTPUT "${table}" CONTENT [[
// Written by CMake (cmake/WindowSystems.cmake): one entry of each window
// system SDL2 has a driver for in this build.
#include "platform/sdl/window_system.h"
@includes@
namespace velmora::sdl {

std::vector<std::unique_ptr<WindowSystem>> MakeWindowSystems() {
    std::vector<std::unique_ptr<WindowSystem>> systems;
@entries@    return systems;
}

}  // namespace velmora::sdl
]] @ONLY)
  target_sources(velmora_sdl PRIVATE "${table}")
  string(REPLACE ";" ", " built "${_velmora_window_systems}")
  message(STATUS "The window systems SDL2 has drivers for, whose code is built: ${built}")
endfunction()
