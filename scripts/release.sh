#!/bin/sh
# Gathers the release: the Debian package, the Windows zip and the web zip,
# as `make package`, `make windows` and `make web` built them, into OUT,
# with SHA256SUMS of them beside them. Whoever rebuilds the same commit
# gets the same sums (see README.md).
# Usage: scripts/release.sh OUT BUILD_DIR WINDOWS_ZIP WEB_ZIP
set -eu

if [ $# -ne 4 ]; then
    echo "usage: $0 OUT BUILD_DIR WINDOWS_ZIP WEB_ZIP" >&2
    exit 2
fi
out=$1
build=$2
windows_zip=$3
web_zip=$4
source=$(cd "$(dirname "$0")/.." && pwd -P)

version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
version=${version#*:}
upstream=${version%-*}
deb="$build/velmora_${version}_$(dpkg --print-architecture).deb"
for artefact in "$deb" "$windows_zip" "$web_zip"; do
    if [ ! -f "$artefact" ]; then
        echo "release: $artefact is missing (\`make release\` builds it)" >&2
        exit 1
    fi
done

rm -rf "$out"
mkdir -p "$out"
cp "$deb" "$out/"
cp "$windows_zip" "$out/"
# The web zip's own name has no version; in a release it has.
cp "$web_zip" "$out/velmora-$upstream-web.zip"
sums=$(cd "$out" && LC_ALL=C ls | xargs sha256sum)
printf '%s\n' "$sums" > "$out/SHA256SUMS"
echo "release: $out, SHA256SUMS:"
cat "$out/SHA256SUMS"
