#!/bin/sh
# Builds SDL2 for Windows from Debian's own source package, the same version
# as the libsdl2-dev the Linux build uses, with the project's MinGW-w64
# toolchain. Usage: scripts/build-sdl2-windows.sh FOLDER TOOLCHAIN_FILE
# The source, the build and the installed result live in FOLDER; a second run
# with the same version finds them there and does nothing.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 FOLDER TOOLCHAIN_FILE" >&2
    exit 2
fi
folder=$1
toolchain=$(realpath "$2")
sdl2_who=build-sdl2-windows
sdl2_target=windows
. "$(dirname "$0")/sdl2-source.sh"

# The same SDL2.dll wherever and whenever it is built: the file names the
# compiler keeps (SDL's assertions keep some) are relative to FOLDER, and
# the PE header's time stamp is left at 0.
mkdir -p "$folder"
where=$(realpath "$folder")
cflags="-ffile-prefix-map=$where=."
ldflags="-Wl,--no-insert-timestamp"

version=$(sdl2_source_version) || exit 1
# A build with other flags is not the one wanted.
stamp="$version $cflags $ldflags"
if sdl2_is_built "$folder" "$stamp"; then
    exit 0
fi

echo "build-sdl2-windows: building SDL2 $version for Windows from Debian's source, once for this build folder"
started=$(date +%s)
source=$(sdl2_fetch_source "$folder" "$version") || exit 1

# Only the library itself: no tests, no static copy, no SDL2main (the program
# has its own main and needs no argument conversion).
cmake -S "$source" -B "$folder/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$where/prefix" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
    -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=ON -DSDL_INSTALL_TESTS=OFF \
    >"$folder/configure.log" 2>&1 || { cat "$folder/configure.log" >&2; exit 1; }
cmake --build "$folder/build" --parallel "${JOBS:-$(nproc 2>/dev/null || echo 2)}" >"$folder/build.log" 2>&1 \
    || { tail -n 50 "$folder/build.log" >&2; exit 1; }
cmake --install "$folder/build" >"$folder/install.log" 2>&1 || { cat "$folder/install.log" >&2; exit 1; }
echo "$stamp" > "$folder/version"
echo "build-sdl2-windows: SDL2 $version built in $(( $(date +%s) - started )) s"
