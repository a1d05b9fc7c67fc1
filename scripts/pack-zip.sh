#!/bin/sh
# Packs files into a zip that is the same bytes whenever the files are: the
# members in name order, at the top of the zip, every one with the time
# EPOCH (seconds since 1970, as SOURCE_DATE_EPOCH gives it) and the mode
# 0755 when its owner may run it, else 0644, and nothing of the machine
# that packed them (no owner, no time zone, no extra attributes).
# Usage: scripts/pack-zip.sh ZIP EPOCH FILE...
set -eu

if [ $# -lt 3 ]; then
    echo "usage: $0 ZIP EPOCH FILE..." >&2
    exit 2
fi
zip=$1
epoch=$2
shift 2
case "$epoch" in
    '' | *[!0-9]*) echo "pack-zip: the time '$epoch' is not a number of seconds since 1970" >&2; exit 2 ;;
esac
if ! command -v zip >/dev/null 2>&1; then
    echo "pack-zip: zip not found; Debian's zip package has it" >&2
    exit 1
fi

# The files are copied, so that their own times and modes stay as they are:
# the build compares those.
stage="$zip.stage"
rm -rf "$stage" "$zip"
mkdir -p "$stage"
for file in "$@"; do
    name=$(basename "$file")
    if [ -e "$stage/$name" ]; then
        echo "pack-zip: two files are called $name" >&2
        exit 1
    fi
    cp "$file" "$stage/$name"
    # Executable by its owner, whoever packs it (test -x asks for whoever
    # runs it).
    case $(stat -c %A "$file") in
        ???[xs]*) chmod 0755 "$stage/$name" ;;
        *) chmod 0644 "$stage/$name" ;;
    esac
    touch -d "@$epoch" "$stage/$name"
done

# zip writes each member's time as the local time of the machine: in UTC
# it is the same everywhere. -X leaves out owners and extra time fields.
zip_path=$(cd "$(dirname "$zip")" && pwd -P)/$(basename "$zip")
(cd "$stage" && LC_ALL=C ls | TZ=UTC0 zip -q -X -9 "$zip_path" -@)
rm -rf "$stage"
