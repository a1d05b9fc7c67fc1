#!/usr/bin/env python3
"""The browser benchmark (`make bench-web`), in headless chromium.

Usage: web_bench.py WEB_BUILD_FOLDER [CHROMIUM]

In one browser run, rounds taken in turn of:
  - the program's page: frames drawn (and presented) per second, and
    frames the browser showed per second (requestAnimationFrame callbacks);
  - the present-only page: the same SDL layer presenting an unchanged full
    frame, with the same yielding to the page: the floor;
  - both again with SDL's own present instead of the rectangles put into
    the canvas by the program (the benchmark's page, asked in its address:
    the program's page has no such choice).
The figures are the medians of the rounds, each beside its floor. Then the
sizes of the module (plain and gzipped) and how long SDL2's configure and
build took in this build folder.
"""
import gzip
import os
import pathlib
import statistics
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tools" / "web"))
import browser  # noqa: E402

ROUNDS = 5
MEASURE_S = 3.0
WARM_UP_S = 1.0

# Counts the browser's animation frames from now on.
COUNT_SHOWN = """(() => {
    window.velmoraShown = 0;
    const count = () => { window.velmoraShown++; requestAnimationFrame(count); };
    requestAnimationFrame(count);
    return true;
})()"""
SAMPLE = "[performance.now(), Module.framesShown, window.velmoraShown]"


def measure(page, url):
    page.open(url)
    if not page.wait_for("window.Module && Module.framesShown > 0", 60):
        raise browser.BrowserError(f"{url} showed no frame")
    page.pump(WARM_UP_S)
    page.evaluate(COUNT_SHOWN)
    start = page.evaluate(SAMPLE)
    page.pump(MEASURE_S)
    end = page.evaluate(SAMPLE)
    seconds = (end[0] - start[0]) / 1000
    return (end[1] - start[1]) / seconds, (end[2] - start[2]) / seconds


def gzipped(path):
    return len(gzip.compress(path.read_bytes(), 9))


def kb(n):
    return f"{n / 1000:.0f} kB"


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: web_bench.py WEB_BUILD_FOLDER [CHROMIUM]", file=sys.stderr)
        return 2
    folder = pathlib.Path(sys.argv[1])
    setting = sys.argv[2] if len(sys.argv) == 3 else os.environ.get("VELMORA_CHROMIUM")
    chromium = browser.find_chromium(setting)
    if chromium is None:
        print("bench-web: no chromium found (on Debian, `make bench-web` installs it); nothing measured")
        return 1
    site, floor_site = folder / "site", folder / "bench-site"
    for needed in (site / "velmora.wasm", floor_site / "velmora_present_only.wasm"):
        if not needed.is_file():
            print(f"bench-web: {needed} is missing (`make bench-web` builds it)", file=sys.stderr)
            return 1
    loops = {
        "program": (site, ""),
        "present only": (floor_site, ""),
        "program, SDL's present": (floor_site, "?present=sdl&loop=program"),
        "present only, SDL's present": (floor_site, "?present=sdl"),
    }
    drawn = {name: [] for name in loops}
    shown = {name: [] for name in loops}
    servers = {path: browser.Site(str(path)) for path in (site, floor_site)}
    try:
        with browser.Browser(chromium) as page:
            for _ in range(ROUNDS):
                for name, (path, query) in loops.items():
                    frames, animation = measure(page, servers[path].url + query)
                    drawn[name].append(frames)
                    shown[name].append(animation)
            bad = [f"{level}: {text}" for level, text in page.messages if level in ("error", "warning", "exception")]
    finally:
        for server in servers.values():
            server.close()
    med = {name: statistics.median(values) for name, values in drawn.items()}
    med_shown = {name: statistics.median(values) for name, values in shown.items()}
    print(f"\nbench-web: {ROUNDS} rounds of {MEASURE_S:.0f} s each, taken in turn, in one headless chromium; medians")
    print("| Page | Frames drawn per second | Floor (present only) | Ratio | Frames shown per second |")
    print("|---|---|---|---|---|")
    for name, floor in (("program", "present only"), ("program, SDL's present", "present only, SDL's present")):
        print(f"| {name} | {med[name]:.0f} | {med[floor]:.0f} | {med[name] / med[floor]:.2f} | {med_shown[name]:.1f} |")
    print(f"| SDL's present against the program's rectangles | {med['program, SDL' + chr(39) + 's present']:.0f} "
          f"| {med['program']:.0f} | {med['program, SDL' + chr(39) + 's present'] / med['program']:.2f} | |")
    for name in loops:
        print(f"  {name}: frames drawn per second in each round: " + ", ".join(f"{v:.0f}" for v in drawn[name]))
    print("\n| File | Size | Gzipped |\n|---|---|---|")
    for path in (site / "velmora.wasm", site / "velmora.js", site / "index.html"):
        print(f"| {path.name} | {kb(path.stat().st_size)} | {kb(gzipped(path))} |")
    times = folder / "sdl2" / "times"
    if times.is_file():
        took = dict(line.split() for line in times.read_text().splitlines() if line.strip())
        print(f"\nSDL2 for the browser, when this build folder first built it: configure {took.get('configure')} s, "
              f"build {took.get('build')} s")
    if bad:
        print("\nbench-web: the pages were not clean: " + "; ".join(bad), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
