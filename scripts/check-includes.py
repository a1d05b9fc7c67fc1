#!/usr/bin/env python3
"""Checks that the includes under src/ point one way.

  app      may include app, platform, canvas, raster
  platform may include platform (any of its folders), canvas and raster/colour.h
  canvas   may include canvas and raster
  raster   may include raster only

Besides: no two folders include each other, and no two modules (a module is a
.h file and its .cpp, named alike) include each other, directly or through
other modules, except the knots listed in KNOWN_KNOTS; and the window systems' headers (SDL, X11, Wayland, Windows, the browser's)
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

# Modules known to include each other today, each knot the set of its
# modules. A knot found that is not listed fails the check, and so does a
# listed one that is no longer there: untangling a knot takes it off this
# list.
KNOWN_KNOTS = [
]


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


def module(path):
    return pathlib.PurePosixPath(path).with_suffix("").as_posix()


def knots(links):
    """The sets of two or more modules that reach one another through
    `links` (Tarjan's strongly connected components), each sorted."""
    graph = {}
    for a, b in links:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index = {}
    low = {}
    stack = []
    on_stack = set()
    found = []

    def visit(start):
        # Depth first without recursion: each frame is a module and the
        # links from it still to follow.
        frames = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while frames:
            node, rest = frames[-1]
            step = next(rest, None)
            if step is not None:
                if step not in index:
                    index[step] = low[step] = len(index)
                    stack.append(step)
                    on_stack.add(step)
                    frames.append((step, iter(sorted(graph[step]))))
                elif step in on_stack:
                    low[node] = min(low[node], index[step])
                continue
            frames.pop()
            if frames:
                parent = frames[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(found)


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
    modules = {(module(a), module(b)) for a, b in edges if module(a) != module(b)}
    found = knots(modules)
    for knot in found:
        if set(knot) not in KNOWN_KNOTS:
            problems.append("modules include each other: " + " <-> ".join(f"src/{m}" for m in knot))
    for knot in KNOWN_KNOTS:
        if sorted(knot) not in found:
            problems.append("no longer a knot, take it off KNOWN_KNOTS: " + ", ".join(sorted(knot)))
    for a, b in sorted(folders):
        if (b, a) in folders and a < b:
            problems.append(f"src/{a} and src/{b} include each other")
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{len(files)} files, {len(edges)} includes, {len(modules)} module links, {len(folders)} folder links: "
          f"all point one way, but for {len(KNOWN_KNOTS)} known knot(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
