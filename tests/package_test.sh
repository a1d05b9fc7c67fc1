#!/bin/sh
# Builds the Debian package into a scratch folder and checks what is in it,
# what its control fields say, and, when lintian is there, that lintian
# finds no error and no warning in it.
# Usage: package_test.sh CPACK_CONFIG VERSION [LINTIAN]
set -eu
config=$1
version=$2
lintian=${3:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack --config "$config" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || {
    cat "$out/cpack.log" >&2
    fail "cpack could not build the package"
}
arch=$(dpkg --print-architecture)
deb="$out/velmora_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$out")"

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
dpkg-deb -c "$deb" | grep -q '^-rwxr-xr-x .* \./usr/games/velmora$' || fail "usr/games/velmora is not executable"

field() { dpkg-deb -f "$deb" "$1"; }
check_field() {
    value=$(field "$1")
    [ "$value" = "$2" ] || fail "$1 is '$value', not '$2'"
}
check_field Package velmora
check_field Version "$version"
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
# licence of LICENSE; the changelog is there, compressed as Debian wants.
dpkg-deb -x "$deb" "$out/root"
doc="$out/root/usr/share/doc/velmora"
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Expat' "$doc/copyright" || fail "the copyright file names no Expat (MIT) licence"
grep -qx 'Copyright: 2026 The Velmora developers' "$doc/copyright" || fail "the copyright file has not the copyright of LICENSE"
gzip -dc "$doc/changelog.Debian.gz" | head -n 1 | grep -q "^velmora ($version) " ||
    fail "changelog.Debian.gz does not begin with version $version"

# Lintian as Debian's own packages are held to it: no error and no
# warning. Its informational notes are shown, not failed on. As root it
# warns about that on standard error, which is no finding in the package.
if [ -n "$lintian" ]; then
    "$lintian" --fail-on error,warning --info "$deb" >"$out/lintian.log" 2>"$out/lintian.err" || {
        cat "$out/lintian.log" "$out/lintian.err" >&2
        fail "lintian finds fault with the package"
    }
    cat "$out/lintian.log"
    echo "lintian: no errors, no warnings"
fi
echo "package test: ok ($depends)"
