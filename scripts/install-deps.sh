#!/bin/sh
# Installs the Debian packages a make target needs, and only those that are
# missing. Usage: scripts/install-deps.sh GROUP...
#   build      compiler, CMake and the SDL2 headers
#   test       GoogleTest and the servers the end-to-end tests start: the
#              virtual X server, the openbox window manager (with wmctrl to
#              close through it), the sway compositor (with grim to grab its
#              output and jq to read its window tree), and Mesa's software
#              GL, through which SDL draws where X11 shared memory does not
#   bench      Google Benchmark
#   fuzz       clang with its fuzzing and sanitizer runtimes
#   soak       the XTEST extension the soak run drives the window with
#   package    dpkg tools CPack needs to build and inspect the Debian package
#   desktop    desktop-file-validate, and zlib and Xvfb for the icon and
#              screenshot tools
set -eu

packages_for() {
    case "$1" in
        build)   echo "cmake make g++ pkg-config libsdl2-dev libx11-dev" ;;
        test)    echo "libgtest-dev xvfb libxtst-dev openbox wmctrl sway grim jq libgl1-mesa-dri libegl-mesa0" ;;
        bench)   echo "libbenchmark-dev xvfb" ;;
        fuzz)    echo "clang libclang-rt-dev" ;;
        soak)    echo "libxtst-dev xvfb" ;;
        package) echo "dpkg-dev file" ;;
        desktop) echo "desktop-file-utils zlib1g-dev xvfb" ;;
        *) echo "install-deps: unknown group '$1'" >&2; exit 2 ;;
    esac
}

wanted=""
for group in "$@"; do
    wanted="$wanted $(packages_for "$group")"
done

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
    echo "install-deps: not a Debian system; make sure these are installed:$wanted" >&2
    exit 0
fi

missing=""
for pkg in $wanted; do
    case " $missing " in *" $pkg "*) continue ;; esac
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $pkg" ;;
    esac
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "install-deps: these packages are missing and neither root nor sudo is available:$missing" >&2
    exit 1
fi

echo "install-deps: installing missing packages:$missing"
# A fresh machine may have no package lists yet; refresh them once.
$as_root apt-get update -q
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
echo "install-deps: installed:$missing"
