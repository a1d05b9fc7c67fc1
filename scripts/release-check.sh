#!/bin/sh
# Whether the release in RELEASE_DIR is what its source gives whoever builds
# it, wherever and whenever: builds the release again from a copy of the
# source in CHECK_DIR (so in other folders, and later), with another umask,
# time zone and locale, and compares the two SHA256SUMS. When they differ
# it names the artefacts that do and, where diffoscope is installed, writes
# what differs in each beside the copy.
# Usage: scripts/release-check.sh RELEASE_DIR CHECK_DIR [JOBS]
set -eu

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 RELEASE_DIR CHECK_DIR [JOBS]" >&2
    exit 2
fi
release=$1
check=$2
jobs=${3:-$(nproc 2>/dev/null || echo 2)}
source=$(cd "$(dirname "$0")/.." && pwd -P)
if [ ! -f "$release/SHA256SUMS" ]; then
    echo "release-check: no $release/SHA256SUMS (\`make release\` writes it)" >&2
    exit 1
fi

# The copy is no git checkout, so it cannot take the commit's time itself:
# it is handed the time the release was built with, found as the Makefile
# finds it.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && [ -e "$source/.git" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
fi

rm -rf "$check"
sh "$source/scripts/copy-source.sh" "$source" "$check/velmora"
check=$(cd "$check" && pwd -P)
echo "release-check: building the release again in $check/velmora, with SDL2 for Windows and the browser (several minutes; log: $check/build.log)"
# Nothing of this make reaches the one in the copy, which starts from its
# own defaults.
if ! (cd "$check/velmora" && umask 0002 &&
      env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL TZ=XST-14 LC_ALL=C.UTF-8 \
          make --no-print-directory release JOBS="$jobs") >"$check/build.log" 2>&1; then
    tail -n 40 "$check/build.log" >&2
    echo "release-check: the second build failed; all it wrote is in $check/build.log" >&2
    exit 1
fi

again="$check/velmora/build-release"
if cmp -s "$release/SHA256SUMS" "$again/SHA256SUMS"; then
    echo "release-check: the second build gives the same bytes:"
    cat "$again/SHA256SUMS"
    exit 0
fi

echo "release-check: the second build differs from $release:" >&2
diff "$release/SHA256SUMS" "$again/SHA256SUMS" >&2 || true
while read -r sum name; do
    [ "$(awk -v name="$name" '$2 == name { print $1 }' "$again/SHA256SUMS")" = "$sum" ] && continue
    if [ ! -f "$again/$name" ]; then
        echo "  $name: not in the second build" >&2
    elif command -v diffoscope >/dev/null 2>&1; then
        diffoscope --text "$check/$name.diff" "$release/$name" "$again/$name" >/dev/null 2>&1 || true
        echo "  $name differs: what, in $check/$name.diff" >&2
    else
        echo "  $name differs (Debian's diffoscope package shows what)" >&2
    fi
done <"$release/SHA256SUMS"
exit 1
