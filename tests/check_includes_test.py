#!/usr/bin/env python3
"""The include checker (scripts/check-includes.py) on small trees of its own:
it must pass a tree whose includes point one way and find each kind of knot
in trees that have one.

Every tree also holds the knots the checker lists as known, so that only
what a case adds decides whether it passes.
"""
import pathlib
import runpy
import subprocess
import sys
import tempfile

CHECKER = pathlib.Path(sys.argv[1])


def known_knots():
    checker = runpy.run_path(str(CHECKER), run_name="check_includes")
    return [sorted(knot) for knot in checker.get("KNOWN_KNOTS", [])]


def ring(modules):
    """Headers that include one another round `modules`."""
    return {f"{m}.h": f'#include "{modules[(i + 1) % len(modules)]}.h"\n' for i, m in enumerate(modules)}


KNOWN = known_knots()

# One way: app over platform over canvas over raster, and the known knots.
BASE = {
    "raster/colour.h": "",
    "canvas/picture.h": '#include "raster/colour.h"\n',
    "canvas/picture.cpp": '#include "canvas/picture.h"\n',
    "canvas/run_canvas.h": '#include "canvas/picture.h"\n',
    "canvas/run_canvas.cpp": '#include "canvas/run_canvas.h"\n',
    "platform/present.h": '#include "canvas/run_canvas.h"\n',
    "app/main.cpp": '#include "platform/present.h"\n',
}
for knot in KNOWN:
    BASE.update(ring(knot))

# What each case adds to (or takes from) the tree, and what the checker must
# say: None for a pass, else a piece of the line it prints.
CASES = [
    ("the tree as it is", {}, None),
    ("a module's .cpp including another that includes it back",
     {"canvas/run_canvas.h": '#include "canvas/picture.h"\n',
      "canvas/picture.cpp": '#include "canvas/picture.h"\n#include "canvas/run_canvas.h"\n'},
     "modules include each other: src/canvas/picture <-> src/canvas/run_canvas"),
    ("three modules in a ring",
     {"canvas/bands.h": '#include "canvas/rows.h"\n',
      "canvas/rows.h": '#include "canvas/store.h"\n',
      "canvas/store.h": "",
      "canvas/store.cpp": '#include "canvas/store.h"\n#include "canvas/bands.h"\n'},
     "src/canvas/bands <-> src/canvas/rows <-> src/canvas/store"),
    ("two folders including each other",
     {"raster/fill.h": '#include "canvas/picture.h"\n'},
     "src/canvas and src/raster include each other"),
]
if KNOWN:
    # The last module of the first knot no longer includes the first.
    CASES.append(("a known knot untangled", {f"{KNOWN[0][-1]}.h": ""}, "no longer a knot"))


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = pathlib.Path(root, "src", name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(CHECKER), root], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


def main():
    failures = []
    for name, change, expected in CASES:
        code, output = run({**BASE, **change})
        if expected is None and code != 0:
            failures.append(f"{name}: failed, saying:\n{output}")
        elif expected is not None and (code != 1 or expected not in output):
            failures.append(f"{name}: exit {code} without '{expected}'; it said:\n{output}")
    for failure in failures:
        print(failure)
    print(f"{len(CASES) - len(failures)} of {len(CASES)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
