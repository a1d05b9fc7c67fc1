# SDL2 for the Windows build. Debian ships no MinGW build of SDL2, so the
# first configure of a build folder compiles Debian's own SDL2 source, the
# version of the installed libsdl2-dev, with this build's toolchain, and keeps
# it in the build folder; later configures find it there.
if(NOT VELMORA_TOOLCHAIN_FILE)
  message(FATAL_ERROR "the Windows build needs -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake")
endif()
set(VELMORA_WINDOWS_SDL2 "${CMAKE_BINARY_DIR}/sdl2")
execute_process(
  COMMAND sh "${PROJECT_SOURCE_DIR}/scripts/build-sdl2-windows.sh" "${VELMORA_WINDOWS_SDL2}" "${VELMORA_TOOLCHAIN_FILE}"
  RESULT_VARIABLE _velmora_sdl2_result)
if(NOT _velmora_sdl2_result EQUAL 0)
  message(FATAL_ERROR "SDL2 for Windows could not be built (see the messages above)")
endif()
set(SDL2_DIR "${VELMORA_WINDOWS_SDL2}/prefix/lib/cmake/SDL2" CACHE PATH "SDL2 built for Windows" FORCE)
find_package(SDL2 CONFIG REQUIRED)
set(VELMORA_SDL_LIBRARIES SDL2::SDL2)
