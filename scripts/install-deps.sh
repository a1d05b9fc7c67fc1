#!/bin/sh
# Installs the Debian packages a make target needs, and only those that are
# missing. Usage: scripts/install-deps.sh GROUP...
#   build      compiler, CMake and the SDL2, X11 (Xlib, and xcb with its
#              MIT-SHM, DAMAGE and XFIXES libraries) and Wayland headers
#   test       GoogleTest and the servers the end-to-end tests start: the
#              virtual X server, the openbox window manager (with wmctrl to
#              close through it), the picom compositing manager, the sway
#              compositor (with grim to grab its output and jq to read its
#              window tree), and Mesa's software
#              GL, through which SDL draws where X11 shared memory does not;
#              and the other compositors the program is tried on: weston
#              with its Xwayland, cage, KWin and mutter (with dbus-daemon
#              for the session bus they want), and libdecor's plugin that
#              draws the title bar where the compositor draws none; and
#              waypipe, the link to a compositor whose drop is tested
#   bench      Google Benchmark
#   fuzz       clang with its fuzzing and sanitizer runtimes
#   soak       the XTEST extension the soak run drives the window with
#   package    dpkg-buildpackage, debhelper and the rest of Debian's
#              build-essential set, which build the Debian package from
#              debian/, and lintian to check it
#   docs       man and appstreamcli, which check the manual page and the
#              AppStream entry
#   desktop    desktop-file-validate, and libpng and Xvfb for the icon and
#              screenshot tools
#   windows    the MinGW-w64 cross compiler, Wine, zip, and the tools to fetch
#              Debian's SDL2 source; adds a deb-src entry for Debian's archive
#              when apt has none
#   web        Debian's emscripten, the tools to fetch Debian's SDL2 source,
#              zip, and python3 to serve the page; adds a deb-src entry for
#              Debian's archive when apt has none
#   web-test   chromium and firefox-esr, which the browser test and
#              benchmark drive headless, and python3, which drives them
set -eu

packages_for() {
    case "$1" in
        build)   echo "cmake make g++ pkg-config libsdl2-dev libx11-dev libx11-xcb-dev libxext-dev libxcb1-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev libwayland-dev" ;;
        test)    echo "python3 libgtest-dev xvfb libxtst-dev openbox wmctrl picom sway grim jq libgl1-mesa-dri libegl-mesa0 weston xwayland cage kwin-wayland mutter dbus-daemon libdecor-0-plugin-1-cairo waypipe" ;;
        bench)   echo "libbenchmark-dev xvfb sway" ;;
        fuzz)    echo "clang libclang-rt-dev" ;;
        soak)    echo "libxtst-dev xvfb" ;;
        package) echo "dpkg-dev debhelper build-essential lintian" ;;
        docs)    echo "man-db appstream" ;;
        desktop) echo "desktop-file-utils libpng-dev xvfb" ;;
        windows) echo "cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libsdl2-dev dpkg-dev wine wine64 xvfb zip unzip" ;;
        web)     echo "cmake make emscripten libsdl2-dev dpkg-dev zip python3" ;;
        web-test) echo "python3 chromium firefox-esr" ;;
        *) echo "install-deps: unknown group '$1'" >&2; exit 2 ;;
    esac
}

# Whether any enabled apt source, one-line or deb822, is a deb-src one.
has_deb_src() {
    grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list && return 0
    grep -qsE '^[[:space:]]*Types:.*deb-src' /etc/apt/sources.list.d/*.sources && return 0
    return 1
}

# A deb-src twin of the machine's entry for Debian's main archive of this
# release, in a file of its own, so nothing already there is rewritten.
add_deb_src() {
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    if [ -z "$codename" ]; then
        echo "install-deps: cannot tell the Debian release, so cannot add a deb-src entry" >&2
        exit 1
    fi
    stanza=$(awk -v suite="$codename" '
        BEGIN { RS = ""; FS = "\n" }
        $0 ~ ("Suites:[^\n]*(^|[ \t])" suite "([ \t]|$)") && $0 ~ /Types:[^\n]*deb/ && $0 ~ /URIs:[^\n]*\/debian\/?([ \t]|\n|$)/ {
            for (i = 1; i <= NF; i++) {
                if ($i ~ /^[ \t]*#/) continue
                if ($i ~ /^Types:/) $i = "Types: deb-src"
                print $i
            }
            exit
        }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
    if [ -n "$stanza" ]; then
        target=/etc/apt/sources.list.d/debian-src.sources
    else
        stanza=$(grep -hE "^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?[^[:space:]]*/debian/?[[:space:]]+$codename[[:space:]]" \
                     /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n 1 | sed 's/^[[:space:]]*deb/deb-src/' || true)
        target=/etc/apt/sources.list.d/debian-src.list
    fi
    if [ -z "$stanza" ]; then
        echo "install-deps: found no apt entry for Debian's $codename archive to add a deb-src twin of" >&2
        exit 1
    fi
    echo "install-deps: adding a deb-src entry for Debian's $codename archive in $target"
    printf '%s\n' "$stanza" | $as_root tee "$target" >/dev/null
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

# The Windows and browser builds compile SDL2 from Debian's own source
# package, which `apt-get source` can only fetch when apt knows a deb-src
# entry.
need_sources=false
case " $* " in *" windows "* | *" web "*) has_deb_src || need_sources=true ;; esac

[ -z "$missing" ] && [ "$need_sources" = false ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "install-deps: root or sudo is needed for:${missing:+ installing$missing}$([ "$need_sources" = true ] && echo ' adding a deb-src entry')" >&2
    exit 1
fi

if [ "$need_sources" = true ]; then
    add_deb_src
fi

if [ -n "$missing" ]; then
    echo "install-deps: installing missing packages:$missing"
    # A fresh machine may have no package lists yet; refresh them once.
    $as_root apt-get update -q
    # shellcheck disable=SC2086
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
    echo "install-deps: installed:$missing"
elif [ "$need_sources" = true ]; then
    $as_root apt-get update -q
fi
