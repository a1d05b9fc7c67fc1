#!/usr/bin/env python3
"""The browser benchmark (`make bench-web`), in headless chromium and in
headless Firefox.

Usage: web_bench.py WEB_BUILD_FOLDER [--chromium PATH] [--firefox PATH]
                    [--against SITE_FOLDER]

In each browser, in one browser run, rounds taken in turn of:
  - the program's page: frames drawn (and presented) per second, frames the
    browser showed per second (its animation frames), and the share of
    those by which the page had shown a new picture;
  - the present-only page: the same SDL layer presenting an unchanged full
    frame, with the same yielding to the page: the floor;
  - both again with SDL's own present instead of the rectangles put into
    the canvas by the program (the benchmark's page, asked in its address:
    the program's page has no such choice);
  - with --against, the page of another build (another version's site
    folder) beside the program's, as its baseline.
The figures are the medians of the rounds, each beside its floor. Then the
sizes of the module (plain and gzipped) and how long SDL2's configure and
build took in this build folder.
"""
import argparse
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
# The share of the browser's frames that should show a new picture.
NEW_TARGET = 0.97

SAMPLE = "[performance.now(), Module.framesShown, velmoraCount.frames, velmoraCount.fresh]"


def measure(page, url):
    """Frames drawn a second, browser frames a second, and the share of
    those with a new picture."""
    page.open(url)
    if not page.wait_for("window.Module && Module.framesShown > 0", 60):
        raise browser.BrowserError(f"{url} showed no frame" + page.why_not())
    page.pump(WARM_UP_S)
    page.evaluate(browser.COUNT_FRAMES)
    # The counting starts at the first animation frame.
    page.wait_for("velmoraCount.shown !== null", 10)
    start = page.evaluate(SAMPLE)
    page.pump(MEASURE_S)
    end = page.evaluate(SAMPLE)
    seconds = (end[0] - start[0]) / 1000
    frames = end[2] - start[2]
    return (end[1] - start[1]) / seconds, frames / seconds, (end[3] - start[3]) / frames if frames else 0.0


def gzipped(path):
    return len(gzip.compress(path.read_bytes(), 9))


def kb(n):
    return f"{n / 1000:.0f} kB" if n >= 10000 else f"{n / 1000:.1f} kB"


def bench_browser(kind, path, pages, servers):
    drawn = {name: [] for name in pages}
    shown = {name: [] for name in pages}
    fresh = {name: [] for name in pages}
    with browser.launch(kind, path) as page:
        for _ in range(ROUNDS):
            for name, (folder, query) in pages.items():
                frames, animation, share = measure(page, servers[folder].url + query)
                drawn[name].append(frames)
                shown[name].append(animation)
                fresh[name].append(share)
        bad = [f"{level}: {text}" for level, text in page.messages if level in ("error", "warning", "exception")]
    med = {name: statistics.median(values) for name, values in drawn.items()}
    med_shown = {name: statistics.median(values) for name, values in shown.items()}
    med_fresh = {name: statistics.median(values) for name, values in fresh.items()}
    print(f"\nbench-web: {kind}: {ROUNDS} rounds of {MEASURE_S:.0f} s each, taken in turn, in one headless {kind}; "
          "medians")
    print("| Page | Frames drawn per second | Floor | Ratio | Browser frames per second | With a new picture |")
    print("|---|---|---|---|---|---|")
    rows = [("program", "present only"), ("program, SDL's present", "present only, SDL's present")]
    if "baseline" in pages:
        rows.append(("program", "baseline"))
    for name, floor in rows:
        print(f"| {name} against {floor} | {med[name]:.0f} | {med[floor]:.0f} | {med[name] / med[floor]:.2f} "
              f"| {med_shown[name]:.1f} | {100 * med_fresh[name]:.1f} % |")
    if "baseline" in pages:
        print(f"| baseline | {med['baseline']:.0f} | | | {med_shown['baseline']:.1f} "
              f"| {100 * med_fresh['baseline']:.1f} % |")
    sdl, own = med["program, SDL's present"], med["program"]
    print(f"| SDL's present against the program's rectangles | {sdl:.0f} | {own:.0f} | {sdl / own:.2f} | | |")
    for name in pages:
        print(f"  {name}: frames drawn per second in each round: " + ", ".join(f"{v:.0f}" for v in drawn[name])
              + "; with a new picture: " + ", ".join(f"{100 * v:.1f} %" for v in fresh[name]))
    if med_fresh["program"] < NEW_TARGET:
        print(f"bench-web: {kind}: the program's page showed a new picture in {100 * med_fresh['program']:.1f} % "
              f"of the browser's frames, short of {100 * NEW_TARGET:.0f} %")
    return bad


def main():
    parser = argparse.ArgumentParser(description="The page's frame rates in headless chromium and Firefox.")
    parser.add_argument("folder", type=pathlib.Path)
    parser.add_argument("--chromium", default=os.environ.get("VELMORA_CHROMIUM") or None)
    parser.add_argument("--firefox", default=os.environ.get("VELMORA_FIREFOX") or None)
    parser.add_argument("--against", type=pathlib.Path, help="the site folder of another build, as a baseline")
    args = parser.parse_args()
    browsers = [(kind, browser.find(kind, setting)) for kind, setting in
                (("chromium", args.chromium), ("firefox", args.firefox))]
    missing = [kind for kind, path in browsers if path is None]
    if missing:
        print(f"bench-web: no {' and no '.join(missing)} found (on Debian, `make bench-web` installs them); "
              "nothing measured", file=sys.stderr)
        return 1
    site, floor_site = args.folder / "site", args.folder / "bench-site"
    needed = [site / "velmora.wasm", floor_site / "velmora_present_only.wasm"]
    if args.against:
        needed.append(args.against / "velmora.wasm")
    for path in needed:
        if not path.is_file():
            print(f"bench-web: {path} is missing (`make bench-web` builds it)", file=sys.stderr)
            return 1
    pages = {
        "program": (site, ""),
        "present only": (floor_site, ""),
        "program, SDL's present": (floor_site, "?present=sdl&loop=program"),
        "present only, SDL's present": (floor_site, "?present=sdl"),
    }
    if args.against:
        pages["baseline"] = (args.against, "")
    servers = {folder: browser.Site(str(folder)) for folder, _ in pages.values()}
    bad = []
    try:
        for kind, path in browsers:
            bad += [f"{kind}: {line}" for line in bench_browser(kind, path, pages, servers)]
    finally:
        for server in servers.values():
            server.close()
    print("\n| File | Size | Gzipped |\n|---|---|---|")
    for path in (site / "velmora.wasm", site / "velmora.js", site / "index.html", site / "page.js"):
        print(f"| {path.name} | {kb(path.stat().st_size)} | {kb(gzipped(path))} |")
    times = args.folder / "sdl2" / "times"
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
