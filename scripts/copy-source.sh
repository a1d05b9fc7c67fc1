#!/bin/sh
# Copies the project's source, without any build folder, into a new folder:
# what the Debian package and the release check build from. In a git
# checkout that is every file git tracks or would track (all that is not
# ignored), as it is in the working tree; elsewhere, everything but the
# build folders (build/, build-*/). Either way the folder DEST is in is
# left out.
# Usage: scripts/copy-source.sh SOURCE DEST
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 SOURCE DEST" >&2
    exit 2
fi
source=$(cd "$1" && pwd -P)
if [ -e "$2" ]; then
    echo "copy-source: $2 is there already; it must be a new folder" >&2
    exit 1
fi
mkdir -p "$2"
dest=$(cd "$2" && pwd -P)

# The top folder of SOURCE that DEST is in, if it is in one, is left out.
inside=${dest#"$source"/}
skip=
if [ "$inside" != "$dest" ]; then
    skip=${inside%%/*}
fi

if [ -e "$source/.git" ] && git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
    # A file deleted in the working tree, though git still has it, is left out.
    (cd "$source" && git ls-files -z --cached --others --exclude-standard) | tr '\0' '\n' |
        while IFS= read -r file; do
            case "$file" in "$skip"/*) [ -n "$skip" ] && continue ;; esac
            if [ -e "$source/$file" ] || [ -L "$source/$file" ]; then
                printf '%s\n' "$file"
            fi
        done | LC_ALL=C sort -u | tar -C "$source" --no-recursion -T - -cf - | tar -C "$dest" -xf -
else
    set -- --exclude=./build --exclude='./build-*'
    if [ -n "$skip" ]; then
        set -- "$@" --exclude="./$skip"
    fi
    tar -C "$source" "$@" -cf - . | tar -C "$dest" -xf -
fi
