#!/bin/sh
# Installs the build into a staging folder, the way `make install DESTDIR=...`
# does, and checks exactly which files land where and that the desktop entry
# names the program and icon that are installed.
# Usage: install_test.sh BUILD_DIR VERSION
set -eu
build=$1
version=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/opt/velmora-test

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null

expected="$prefix/bin/velmora
$prefix/share/applications/velmora.desktop
$prefix/share/doc/velmora/changelog.Debian.gz
$prefix/share/doc/velmora/copyright
$prefix/share/icons/hicolor/64x64/apps/velmora.png
$prefix/share/icons/hicolor/scalable/apps/velmora.svg
$prefix/share/man/man6/velmora.6.gz
$prefix/share/metainfo/velmora.metainfo.xml"
actual=$(cd "$stage" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed files differ
expected:
$expected
installed:
$actual"

root="$stage$prefix"
[ -x "$root/bin/velmora" ] || fail "bin/velmora is not executable"
entry="$root/share/applications/velmora.desktop"
exec_name=$(sed -n 's/^Exec=//p' "$entry")
icon_name=$(sed -n 's/^Icon=//p' "$entry")
[ "$exec_name" = velmora ] || fail "the desktop entry runs '$exec_name', not the installed velmora"
# The window's class is the program's name with a capital, so that is what
# ties it to the entry.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ "$wm_class" = Velmora ] || fail "the desktop entry expects windows of class '$wm_class', not Velmora"
for icon in "$root"/share/icons/hicolor/*/apps/*; do
    base=$(basename "$icon")
    [ "${base%.*}" = "$icon_name" ] || fail "icon $base is not found by Icon=$icon_name"
done

# The AppStream entry launches the installed desktop entry, and the manual
# and the AppStream entry give the project's version.
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$root/share/metainfo/velmora.metainfo.xml")
[ -f "$root/share/applications/$launchable" ] || fail "the AppStream entry launches '$launchable', which is not installed"
gzip -dc "$root/share/man/man6/velmora.6.gz" | grep -q "^\.TH VELMORA 6 .* \"velmora $version\"" ||
    fail "the manual page does not give version $version"
grep -q "<release version=\"$version\"" "$root/share/metainfo/velmora.metainfo.xml" ||
    fail "the AppStream entry does not give release $version"
echo "install test: ok"
