#!/bin/sh
# Builds the Debian package as Debian builds its own, dpkg-buildpackage on
# debian/, in a copy of the source in OUT/deb: dpkg-buildpackage writes
# into the source it builds and puts its results in the folder above it,
# so nothing lands beside this source or above it. Leaves the .deb in OUT,
# and in OUT/deb the copy, the build log and the other results (the debug
# symbols, .buildinfo and .changes).
# Usage: scripts/build-deb.sh OUT [JOBS]
# The files in the package get the time SOURCE_DATE_EPOCH when it is set
# (`make package` sets it to the commit's time), else dpkg-buildpackage
# takes it from debian/changelog.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 OUT [JOBS]" >&2
    exit 2
fi
out=$1
jobs=${2:-$(nproc 2>/dev/null || echo 2)}
source=$(cd "$(dirname "$0")/.." && pwd -P)
for tool in dpkg-buildpackage dpkg-parsechangelog dh; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "build-deb: $tool not found; Debian's dpkg-dev and debhelper packages have it (\`make package\` installs them)" >&2
        exit 1
    fi
done

version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
version=${version#*:}
upstream=${version%-*}
arch=$(dpkg --print-architecture)
deb="velmora_${version}_${arch}.deb"

mkdir -p "$out"
work="$out/deb"
rm -rf "$work"
sh "$source/scripts/copy-source.sh" "$source" "$work/velmora-$upstream"
work=$(cd "$work" && pwd -P)
echo "build-deb: building $deb with dpkg-buildpackage in $work (log: $work/build.log)"
if ! (cd "$work/velmora-$upstream" && dpkg-buildpackage --no-sign -b -J"$jobs") >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log" >&2
    echo "build-deb: dpkg-buildpackage failed; all it wrote is in $work/build.log" >&2
    exit 1
fi
cp "$work/$deb" "$out/$deb"
echo "build-deb: wrote $out/$deb"
