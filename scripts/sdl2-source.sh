# Fetching Debian's own SDL2 source, shared by the scripts that build SDL2
# for another platform (build-sdl2-windows.sh, build-sdl2-web.sh). Sourced,
# not run; each function reports its failure on standard error under the
# name in $sdl2_who and returns non-zero.

# The source package's version of the installed libsdl2-dev, which a
# binary-only rebuild (a +bN suffix) does not change. Prints it.
sdl2_source_version() {
    version=$(dpkg-query -W -f='${source:Version}' libsdl2-dev 2>/dev/null || true)
    if [ -z "$version" ]; then
        echo "$sdl2_who: libsdl2-dev is not installed, so there is no SDL2 version to match (\`make $sdl2_target\` installs it)" >&2
        return 1
    fi
    echo "$version"
}

# Whether FOLDER holds an installed SDL2 of VERSION from an earlier run.
# Usage: sdl2_is_built FOLDER VERSION
sdl2_is_built() {
    [ -f "$1/prefix/lib/cmake/SDL2/SDL2Config.cmake" ] && [ "$(cat "$1/version" 2>/dev/null)" = "$2" ]
}

# Empties FOLDER, fetches and unpacks the source of VERSION in FOLDER/source
# (with Debian's patches applied) and prints the unpacked source folder.
# Usage: sdl2_fetch_source FOLDER VERSION
sdl2_fetch_source() {
    rm -rf "$1"
    mkdir -p "$1/source"
    if ! (cd "$1/source" && apt-get source -q --only-source "libsdl2=$2" >../fetch.log 2>&1); then
        cat "$1/fetch.log" >&2
        echo "$sdl2_who: could not fetch Debian's libsdl2 $2 source; apt needs a deb-src entry (\`make $sdl2_target\` adds one) and the archive must still carry that version" >&2
        return 1
    fi
    source=$(find "$1/source" -mindepth 1 -maxdepth 1 -type d -name 'libsdl2-*' | head -n 1)
    if [ -z "$source" ] || [ ! -f "$source/CMakeLists.txt" ]; then
        echo "$sdl2_who: the fetched source has no CMakeLists.txt" >&2
        return 1
    fi
    echo "$source"
}
