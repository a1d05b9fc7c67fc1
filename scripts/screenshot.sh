#!/bin/sh
# Takes docs/screenshot.png: the real program in a virtual X server of its
# own, grabbed once its window shows a frame, then closed the way a close box
# closes it. Usage: scripts/screenshot.sh [OUTPUT.png]
# BUILD_DIR (default build, relative to the repository) holds velmora and
# velmora_grab_window; `make screenshot` builds both first.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
output=${1:-"$root/docs/screenshot.png"}
program="$build/velmora"
grab="$build/velmora_grab_window"

fail() {
    echo "screenshot: $*" >&2
    exit 1
}

for tool in "$program" "$grab"; do
    [ -x "$tool" ] || fail "$tool is missing; run 'make screenshot', which builds it"
done
command -v Xvfb >/dev/null 2>&1 || fail "Xvfb is not installed; run 'make screenshot', which installs it"

work=$(mktemp -d)
xvfb_pid=""
program_pid=""
cleanup() {
    if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
        kill "$program_pid" 2>/dev/null || true
        wait "$program_pid" 2>/dev/null || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Xvfb picks a display number nobody uses and writes it on descriptor 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
tries=0
until [ -s "$work/display" ] && grep -q . "$work/display"; do
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb ended at start-up: $(tail -n 3 "$work/xvfb.log")"
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || fail "Xvfb did not report a display within 20 seconds"
    sleep 0.1
done
display=":$(head -n 1 "$work/display")"

DISPLAY="$display" "$program" 2>"$work/program.log" &
program_pid=$!

DISPLAY="$display" "$grab" --close Velmora "$work/screenshot.png" ||
    fail "could not grab the window; the program said: $(cat "$work/program.log")"

# The close request must end the program, and end it well. A watchdog
# stops it if it does not; a zombie would pass any "still running" poll.
(
    sleep 10 &
    sleep_pid=$!
    trap 'kill "$sleep_pid"; exit 0' TERM
    wait "$sleep_pid"
    kill "$program_pid"
) >/dev/null 2>&1 &
watchdog_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=""
kill "$watchdog_pid" 2>/dev/null || true
wait "$watchdog_pid" 2>/dev/null || true
[ "$status" -ne 143 ] || fail "the program did not close within 10 seconds of the close request"
[ "$status" -eq 0 ] || fail "the program exited with status $status: $(cat "$work/program.log")"

mkdir -p "$(dirname "$output")"
mv "$work/screenshot.png" "$output"
echo "screenshot: wrote $output"
