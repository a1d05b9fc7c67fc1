#!/usr/bin/env python3
"""Checks that the includes under src/ point one way.

  app      may include app, platform, canvas, raster
  platform may include platform (any of its folders), canvas and raster/colour.h
  canvas   may include canvas and raster
  raster   may include raster only

Besides: no two folders include each other, no two files include each other,
and the window systems' headers (SDL, X11, Wayland, Windows, the browser's)
are included under src/platform/ only. Nothing under src/ reaches the tests'
and benchmarks' own support in tools/ or bench/: an include that is not
under src/ is reported. Prints every
include that breaks a rule and exits 1, or prints a summary and exits 0.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
SRC = ROOT / "src"
OURS = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SYSTEM = re.compile(r'^\s*#\s*include\s+<([^>]+)>', re.M)
WINDOW_SYSTEMS = ("SDL", "X11/", "wayland-", "windows.h", "emscripten")


def allowed(source, target):
    top = source.parts[0]
    if top == "app":
        return target.parts[0] in ("app", "platform", "canvas", "raster")
    if top == "platform":
        return target.parts[0] in ("platform", "canvas") or target.as_posix() == "raster/colour.h"
    if top == "canvas":
        return target.parts[0] in ("canvas", "raster")
    if top == "raster":
        return target.parts[0] == "raster"
    return False


def folder(path):
    return path.parent.as_posix()


def main():
    problems = []
    edges = set()
    folders = set()
    files = sorted(p for p in SRC.rglob("*") if p.suffix in (".h", ".cpp"))
    for path in files:
        source = path.relative_to(SRC)
        text = path.read_text()
        for name in OURS.findall(text):
            target = pathlib.PurePosixPath(name)
            if not (SRC / target).exists():
                problems.append(f"{source}: includes {name}, which is not under src/")
                continue
            if not allowed(source, target):
                problems.append(f"{source}: includes {name} against the direction of the layers")
            edges.add((source.as_posix(), target.as_posix()))
            if folder(source) != folder(target):
                folders.add((folder(source), folder(target)))
        for name in SYSTEM.findall(text):
            if name.startswith(WINDOW_SYSTEMS) and source.parts[0] != "platform":
                problems.append(f"{source}: includes <{name}> outside src/platform/")
    for a, b in sorted(edges):
        stem_a = a.rsplit(".", 1)[0]
        stem_b = b.rsplit(".", 1)[0]
        if stem_a != stem_b and (b, a) in edges:
            problems.append(f"{a} and {b} include each other")
    for a, b in sorted(folders):
        if (b, a) in folders and a < b:
            problems.append(f"src/{a} and src/{b} include each other")
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{len(files)} files, {len(edges)} includes, {len(folders)} folder links: all point one way")
    return 0


if __name__ == "__main__":
    sys.exit(main())
