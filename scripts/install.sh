#!/bin/sh
# What `make install` and `make uninstall` run.
#   scripts/install.sh install BUILD_DIR PREFIX RECORD
#       installs the build under $DESTDIR$PREFIX and writes to RECORD every
#       file it put in place and every folder it had to create;
#   scripts/install.sh uninstall RECORD
#       removes those files, then those folders that are left empty.
# CMake's own install_manifest.txt is no record: every install from the
# build folder rewrites it, packaging and the tests included, and it does
# not say which folders were there before.
set -eu

fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# The paths find prints under the current folder ("./usr/..."), with
# $destdir in place of the dot.
under_destdir() {
    while IFS= read -r path; do
        printf '%s%s\n' "$destdir" "${path#.}"
    done
}

install_tree() {
    build=$1 prefix=$2 record=$3
    destdir=${DESTDIR:-}
    case "$prefix" in /*) ;; *) fail "PREFIX must be an absolute path, not '$prefix'" ;; esac
    plan=$(mktemp -d)
    trap 'rm -rf "$plan"' EXIT
    # The files and folders this install will make, tried out in a scratch
    # folder first.
    DESTDIR="$plan" cmake --install "$build" --prefix "$prefix" >/dev/null

    # Folders made by an earlier install that are still wanted stay ours.
    made_before=""
    [ -f "$record" ] && made_before=$(sed -n 's/^folder //p' "$record")
    folders=$( (cd "$plan" && find . -mindepth 1 -type d) | under_destdir | while IFS= read -r folder; do
        if [ ! -d "$folder" ] || printf '%s\n' "$made_before" | grep -qxF "$folder"; then
            echo "$folder"
        fi
    done)

    DESTDIR="$destdir" cmake --install "$build" --prefix "$prefix"

    {
        (cd "$plan" && find . ! -type d) | under_destdir | LC_ALL=C sort | sed 's/^/file /'
        # Deepest first, so each folder is emptied before its parent.
        [ -z "$folders" ] || printf '%s\n' "$folders" | LC_ALL=C sort -r | sed 's/^/folder /'
    } > "$record"
}

uninstall_tree() {
    record=$1
    [ -f "$record" ] || fail "nothing installed from this build folder (no $record)"
    while IFS= read -r line || [ -n "$line" ]; do
        path=${line#* }
        case "$line" in
            file\ *)
                if [ -e "$path" ] || [ -L "$path" ]; then echo "removing $path"; rm -f "$path";
                else echo "uninstall: $path is already gone"; fi ;;
            folder\ *)
                if [ -d "$path" ]; then
                    if rmdir "$path" 2>/dev/null; then echo "removing folder $path";
                    else echo "uninstall: keeping $path, which holds files of others"; fi
                fi ;;
        esac
    done < "$record"
    rm -f "$record"
}

case "${1:-}" in
    install) [ $# -eq 4 ] || fail "usage: $0 install BUILD_DIR PREFIX RECORD"; install_tree "$2" "$3" "$4" ;;
    uninstall) [ $# -eq 2 ] || fail "usage: $0 uninstall RECORD"; uninstall_tree "$2" ;;
    *) fail "usage: $0 install BUILD_DIR PREFIX RECORD | uninstall RECORD" ;;
esac
