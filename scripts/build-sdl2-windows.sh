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
prefix="$folder/prefix"

# The source package's version, which a binary-only rebuild of libsdl2-dev
# (a +bN suffix) does not change.
version=$(dpkg-query -W -f='${source:Version}' libsdl2-dev 2>/dev/null || true)
if [ -z "$version" ]; then
    echo "build-sdl2-windows: libsdl2-dev is not installed, so there is no version to match (\`make windows\` installs it)" >&2
    exit 1
fi

if [ -f "$prefix/lib/cmake/SDL2/SDL2Config.cmake" ] && [ "$(cat "$folder/version" 2>/dev/null)" = "$version" ]; then
    exit 0
fi

echo "build-sdl2-windows: building SDL2 $version for Windows from Debian's source, once for this build folder"
started=$(date +%s)
rm -rf "$folder"
mkdir -p "$folder/source"
# apt-get source unpacks into the current folder and applies Debian's patches.
if ! (cd "$folder/source" && apt-get source -q --only-source "libsdl2=$version" >../fetch.log 2>&1); then
    cat "$folder/fetch.log" >&2
    echo "build-sdl2-windows: could not fetch Debian's libsdl2 $version source; apt needs a deb-src entry (\`make windows\` adds one) and the archive must still carry that version" >&2
    exit 1
fi
source=$(find "$folder/source" -mindepth 1 -maxdepth 1 -type d -name 'libsdl2-*' | head -n 1)
if [ -z "$source" ] || [ ! -f "$source/CMakeLists.txt" ]; then
    echo "build-sdl2-windows: the fetched source has no CMakeLists.txt" >&2
    exit 1
fi

# Only the library itself: no tests, no static copy, no SDL2main (the program
# has its own main and needs no argument conversion).
cmake -S "$source" -B "$folder/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$(realpath "$folder")/prefix" \
    -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=ON -DSDL_INSTALL_TESTS=OFF \
    >"$folder/configure.log" 2>&1 || { cat "$folder/configure.log" >&2; exit 1; }
cmake --build "$folder/build" --parallel "${JOBS:-$(nproc 2>/dev/null || echo 2)}" >"$folder/build.log" 2>&1 \
    || { tail -n 50 "$folder/build.log" >&2; exit 1; }
cmake --install "$folder/build" >"$folder/install.log" 2>&1 || { cat "$folder/install.log" >&2; exit 1; }
echo "$version" > "$folder/version"
echo "build-sdl2-windows: SDL2 $version built in $(( $(date +%s) - started )) s"
