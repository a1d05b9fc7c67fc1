#!/bin/sh
# `make install` then `make uninstall` (the script both run) in a staging
# folder: every file goes, every folder the install made goes once empty,
# and folders that were there before stay, as does a folder the install
# made that now holds someone else's file.
# Usage: uninstall_test.sh SCRIPT BUILD_DIR
set -eu
script=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
record="$work/installed-files.txt"
prefix=/opt/velmora-test

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The install finds these already there, the first one empty.
mkdir -p "$stage$prefix/share/applications" "$stage$prefix/share/doc"
before=$(cd "$stage" && find . | LC_ALL=C sort)

DESTDIR="$stage" sh "$script" install "$build" "$prefix" "$record" >/dev/null
[ -x "$stage$prefix/bin/velmora" ] || fail "the install put no bin/velmora in place"
grep -q "^folder $stage$prefix/share/metainfo\$" "$record" || fail "the record misses a folder the install made"
grep -q "^folder $stage$prefix/share/doc\$" "$record" && fail "the record claims share/doc, which was there before"

# Installing again over the first install still knows what it made.
DESTDIR="$stage" sh "$script" install "$build" "$prefix" "$record" >/dev/null
echo "someone else's" > "$stage$prefix/share/metainfo/other.metainfo.xml"

sh "$script" uninstall "$record" >/dev/null
[ ! -e "$record" ] || fail "the record outlived the uninstall"
after=$(cd "$stage" && find . | LC_ALL=C sort)
expected=$(printf '%s\n' "$before" "./opt/velmora-test/share/metainfo" \
    "./opt/velmora-test/share/metainfo/other.metainfo.xml" | LC_ALL=C sort)
[ "$after" = "$expected" ] || fail "after uninstalling, the staging folder holds
$after
expected
$expected"
echo "uninstall test: ok"
