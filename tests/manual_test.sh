#!/bin/sh
# The manual page renders at 80 columns with no warning from man or groff,
# and has the sections and names a reader looks for.
# Usage: manual_test.sh PAGE
set -eu
page=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

MANWIDTH=80 man --warnings -l "$page" >"$out/text" 2>"$out/warnings" || fail "man could not render $page"
[ ! -s "$out/warnings" ] || fail "man warns about $page:
$(cat "$out/warnings")"
for wanted in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES \
    DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER SDL_FRAMEBUFFER_ACCELERATION \
    velmora.desktop velmora.metainfo.xml; do
    grep -q -- "$wanted" "$out/text" || fail "the rendered page does not mention $wanted"
done
echo "manual test: ok"
