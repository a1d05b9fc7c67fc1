# SDL2 for the browser build. Debian's emscripten cannot fetch its own port
# of SDL2 (its cache is frozen), so the first configure of a build folder
# compiles Debian's own SDL2 source, the version of the installed
# libsdl2-dev, as a static library with emscripten, and keeps it in the
# build folder; later configures find it there.
set(VELMORA_WEB_SDL2 "${CMAKE_BINARY_DIR}/sdl2")
execute_process(
  COMMAND sh "${PROJECT_SOURCE_DIR}/scripts/build-sdl2-web.sh" "${VELMORA_WEB_SDL2}"
  RESULT_VARIABLE _velmora_sdl2_result)
if(NOT _velmora_sdl2_result EQUAL 0)
  message(FATAL_ERROR "SDL2 for the browser could not be built (see the messages above)")
endif()
set(SDL2_DIR "${VELMORA_WEB_SDL2}/prefix/lib/cmake/SDL2" CACHE PATH "SDL2 built for the browser" FORCE)
find_package(SDL2 CONFIG REQUIRED)
set(VELMORA_SDL_LIBRARIES SDL2::SDL2-static)

# What the browser's C++ library lacks of the program's C++20.
target_compile_options(velmora_options INTERFACE -include "${PROJECT_SOURCE_DIR}/cmake/web-bit-cast.h")
