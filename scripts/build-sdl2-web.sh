#!/bin/sh
# Builds SDL2 for the browser from Debian's own source package, the same
# version as the libsdl2-dev the Linux build uses, as a static library with
# Debian's emscripten. Usage: scripts/build-sdl2-web.sh FOLDER
# The source, the build and the installed result live in FOLDER; a second run
# with the same version finds them there and does nothing. The seconds the
# configure and the build took are kept in FOLDER/times for the benchmarks.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 FOLDER" >&2
    exit 2
fi
folder=$1
sdl2_who=build-sdl2-web
sdl2_target=web
. "$(dirname "$0")/sdl2-source.sh"

if ! command -v emcmake >/dev/null 2>&1; then
    echo "build-sdl2-web: emcmake not found; Debian's emscripten package has it (\`make web\` installs it)" >&2
    exit 1
fi
# Only the static library: no shared copy, no tests. Its configure makes a
# few hundred serial checks; compiling them without linking each into a
# page saves about a third of its time, but then every check for a library
# passes, so SDL's search for a separate iconv library (which emscripten
# does not have) is switched off: SDL uses its own.
options="-DCMAKE_BUILD_TYPE=Release -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
-DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_INSTALL_TESTS=OFF -DSDL_SYSTEM_ICONV=OFF"
# The same library wherever it is built: the file names the compiler keeps
# (SDL's assertions keep some) are relative to FOLDER.
mkdir -p "$folder"
where=$(realpath "$folder")
cflags="-ffile-prefix-map=$where=."

version=$(sdl2_source_version) || exit 1
# A build with other options is not the one wanted.
stamp="$version $options $cflags"
if sdl2_is_built "$folder" "$stamp"; then
    exit 0
fi

echo "build-sdl2-web: building SDL2 $version for the browser from Debian's source, once for this build folder (a few minutes)"
started=$(date +%s)
source=$(sdl2_fetch_source "$folder" "$version") || exit 1

configure_start=$(date +%s)
# shellcheck disable=SC2086
emcmake cmake -S "$source" -B "$folder/build" -DCMAKE_INSTALL_PREFIX="$where/prefix" -DCMAKE_C_FLAGS="$cflags" $options \
    >"$folder/configure.log" 2>&1 || { cat "$folder/configure.log" >&2; exit 1; }
build_start=$(date +%s)
cmake --build "$folder/build" --parallel "${JOBS:-$(nproc 2>/dev/null || echo 2)}" >"$folder/build.log" 2>&1 \
    || { tail -n 50 "$folder/build.log" >&2; exit 1; }
cmake --install "$folder/build" >"$folder/install.log" 2>&1 || { cat "$folder/install.log" >&2; exit 1; }
finished=$(date +%s)
printf 'configure %s\nbuild %s\n' "$(( build_start - configure_start ))" "$(( finished - build_start ))" > "$folder/times"
echo "$stamp" > "$folder/version"
echo "build-sdl2-web: SDL2 $version built in $(( finished - started )) s"
