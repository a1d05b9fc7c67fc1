#!/bin/sh
# Builds the Debian package as `make package` does (dpkg-buildpackage on
# debian/, through scripts/build-deb.sh) into a scratch folder and checks
# that nothing else is written, what is in it, what its control fields say,
# that its files carry SOURCE_DATE_EPOCH's time, and, when lintian is
# there, that lintian finds no error and no warning in it.
# Usage: package_test.sh SOURCE_DIR VERSION [LINTIAN]
set -eu
source=$1
version=$2
lintian=${3:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The package's version is the program's with a Debian revision after it.
debian_version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
[ "${debian_version%-*}" = "$version" ] ||
    fail "debian/changelog's newest entry is $debian_version, not of version $version"

# A fixed time, in the past, so that every file of the build is newer than
# it and takes it.
epoch=1700000000
SOURCE_DATE_EPOCH=$epoch sh "$source/scripts/build-deb.sh" "$out/build" 2 >"$out/build-deb.log" 2>&1 || {
    cat "$out/build-deb.log" >&2
    fail "the package could not be built"
}
# Nothing beside the folder it was given, nor in the source.
[ "$(ls -A "$out")" = "build
build-deb.log" ] || fail "the build wrote beside its folder: $(ls -A "$out" | tr '\n' ' ')"
for left in debian/velmora debian/.debhelper debian/files debian/debhelper-build-stamp "$source"/obj-*; do
    [ ! -e "$source/${left#"$source"/}" ] || fail "the build wrote ${left#"$source"/} in the source"
done
arch=$(dpkg --print-architecture)
deb="$out/build/velmora_${debian_version}_${arch}.deb"
[ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$out/build")"

expected="./usr/games/velmora
./usr/share/applications/velmora.desktop
./usr/share/doc/velmora/changelog.Debian.gz
./usr/share/doc/velmora/copyright
./usr/share/icons/hicolor/64x64/apps/velmora.png
./usr/share/icons/hicolor/scalable/apps/velmora.svg
./usr/share/lintian/overrides/velmora
./usr/share/man/man6/velmora.6.gz
./usr/share/metainfo/velmora.metainfo.xml"
# Files only (not folders), each the last field of a listing line.
actual=$(dpkg-deb -c "$deb" | grep -v '^d' | awk '{print $NF}' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "package contents differ
expected:
$expected
packaged:
$actual"
dpkg-deb -c "$deb" | grep '^-rwxr-xr-x .* \./usr/games/velmora$' >/dev/null || fail "usr/games/velmora is not executable"

field() { dpkg-deb -f "$deb" "$1"; }
check_field() {
    value=$(field "$1")
    [ "$value" = "$2" ] || fail "$1 is '$value', not '$2'"
}
check_field Package velmora
check_field Version "$debian_version"
check_field Architecture "$arch"
check_field Section games

maintainer=$(field Maintainer)
echo "$maintainer" | grep -Eq '^[^<]+ <[^@ ]+@[^> ]+>$' || fail "Maintainer '$maintainer' is not 'Name <address>'"

description=$(field Description)
summary=$(echo "$description" | head -n 1)
[ -n "$summary" ] || fail "the description has no summary line"
[ "$(echo "$description" | wc -l)" -ge 2 ] || fail "the description has no long part"
if echo "$description" | tail -n +2 | grep -Eq '^.{81,}'; then
    fail "a line of the long description is wider than 80 columns"
fi

# Computed from the binary by dpkg-shlibdeps: SDL2, and the C library every
# binary needs, each with a lower bound on its version.
depends=$(field Depends)
echo "$depends" | grep -Eq '(^|, )libsdl2-[0-9.]+-[0-9]+ \(>= [^)]+\)' || fail "Depends '$depends' names no libsdl2 with a version"
echo "$depends" | grep -Eq '(^|, )libc6 \(>= [^)]+\)' || fail "Depends '$depends' names no libc6 with a version"

# The copyright file is in Debian's machine-readable form and carries the
# copyright and licence of LICENSE; the changelog is there, compressed as
# Debian wants.
dpkg-deb -x "$deb" "$out/root"
doc="$out/root/usr/share/doc/velmora"
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Expat' "$doc/copyright" || fail "the copyright file names no Expat (MIT) licence"
copyright=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
grep -qx "Copyright: $copyright" "$doc/copyright" || fail "the copyright file has not the copyright of LICENSE ($copyright)"
# The licence text: the lines after "License: Expat", one space in, " ."
# for an empty line; in LICENSE, what follows the copyright line.
sed -n '/^License: Expat$/,/^[^ ]/{/^ /p}' "$doc/copyright" | sed 's/^ //; s/^\.$//' >"$out/licence.packaged"
sed '1,/^Copyright (c) /d' "$source/LICENSE" | sed '/./,$!d' >"$out/licence.source"
cmp -s "$out/licence.source" "$out/licence.packaged" ||
    fail "the copyright file's licence text is not that of LICENSE:
$(diff "$out/licence.source" "$out/licence.packaged" || true)"
gzip -dc "$doc/changelog.Debian.gz" | head -n 1 | grep -q "^velmora ($debian_version) " ||
    fail "changelog.Debian.gz does not begin with version $debian_version"
[ ! -e "$doc/changelog.gz" ] || fail "the package carries a changelog.gz, but the program keeps no changelog of its own"

# Every file has the time SOURCE_DATE_EPOCH gives, none the build's own,
# and the manual page is dated on its day.
newer=$(find "$out/root" -mindepth 1 -newermt "@$epoch" | sed "s|^$out/root||")
[ -z "$newer" ] || fail "these are newer than SOURCE_DATE_EPOCH: $newer"
day=$(date -u -d "@$epoch" +%F)
gzip -dc "$out/root/usr/share/man/man6/velmora.6.gz" | head -n 1 | grep -q "^\.TH VELMORA 6 $day " ||
    fail "the manual page is not dated $day: $(gzip -dc "$out/root/usr/share/man/man6/velmora.6.gz" | head -n 1)"

# Lintian as Debian's own packages are held to it, on all the build made
# (the package, its debug symbols, its .buildinfo): no error and no
# warning. Its informational notes are shown, not failed on. As root it
# warns about that on standard error, which is no finding in the package.
if [ -n "$lintian" ]; then
    "$lintian" --fail-on error,warning --info "$out/build/deb/velmora_${debian_version}_${arch}.changes" \
        >"$out/lintian.log" 2>"$out/lintian.err" || {
        cat "$out/lintian.log" "$out/lintian.err" >&2
        fail "lintian finds fault with the package"
    }
    cat "$out/lintian.log"
    echo "lintian: no errors, no warnings"
fi
echo "package test: ok ($depends)"
