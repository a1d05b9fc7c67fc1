# Cross-building for 64-bit Windows with Debian's MinGW-w64 toolchain, in its
# POSIX-threads variant (the one whose C++ runtime has std::thread).
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# SDL2 is built with this same file.
set(VELMORA_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_FILE}")

set(VELMORA_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${VELMORA_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${VELMORA_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${VELMORA_MINGW_TRIPLET}-windres REQUIRED)

# The target's headers and libraries sit beside the compiler's bin folder,
# under the triplet's own name; look for libraries and packages only there
# (and in the prefixes the build adds), never among the build machine's own.
get_filename_component(_velmora_mingw_bin "${CMAKE_C_COMPILER}" DIRECTORY)
get_filename_component(_velmora_mingw_root "${_velmora_mingw_bin}/../${VELMORA_MINGW_TRIPLET}" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH "${_velmora_mingw_root}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
