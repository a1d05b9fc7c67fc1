#!/usr/bin/env python3
"""The page in headless chromium and in headless Firefox, served from a
local web server.

Usage: web_test.py SITE_FOLDER FRAME_ANGLE_TOOL [--chromium PATH] [--firefox PATH]

In each browser, one running page, checked at every viewport of the table
in turn (so each is also a resize of the one before):
  - the whole canvas inside the viewport, centred, on whole device pixels,
    with the most whole device pixels to a picture pixel that fit, or
    shrunk to fit with its shape kept where not even one does;
  - grabbed canvas pictures that are each exactly the program's frame (the
    program's own frames, drawn natively by FRAME_ANGLE_TOOL) for the
    number of frames the page has shown: one degree a picture;
  - a new picture in the browser's frames, at least MIN_NEW of them;
  - no console error or warning, no exception.
Then, once in each browser: its title, the canvas named for what it shows;
hidden (its window minimised), the page draws no frame, and once shown
again it draws on; its content policy is in force. And the failure page,
one line that says why, in the page and on the console, with no canvas:
without JavaScript, without WebAssembly, without the module's .wasm file,
and where the policy the page is served with refuses WebAssembly.

PATH (or the VELMORA_CHROMIUM and VELMORA_FIREFOX settings) names a
browser; else it is looked for on PATH. A browser that is not there is
skipped, and said so. Prints what it checked; exits 1 on the first failure.
"""
import argparse
import math
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tools" / "web"))
import browser  # noqa: E402

PICTURE = (640, 480)
# The viewports each browser is checked at, in this order, each of another
# size than the one before, as a window resized, zoomed or turned is:
# (what, width and height in CSS pixels, device pixels to a CSS pixel, a phone's).
VIEWPORTS = [
    ("a desktop window", 1280, 800, 1, False),
    ("the window zoomed to 125 %", 1024, 640, 1.25, False),
    ("a screen at 2 device pixels a pixel", 1440, 900, 2, False),
    ("a 600 x 500 window", 600, 500, 1, False),
    ("a phone upright, 390 x 844 at 3", 390, 844, 3, True),
    ("the phone turned", 844, 390, 3, True),
]
GRABS = 3
GRAB_EVERY_S = 0.3
# Over all viewports of a browser: the triangle turns.
MIN_ANGLES = 4
# The share of the browser's frames that show a new picture, counted over
# COUNT_FRAMES_S.
MIN_NEW = 0.95
COUNT_FRAMES_S = 1.5
START_S = 60
FIT_S = 5
# How long a console line the page has written may take to reach us.
CONSOLE_S = 10
# The page's name for its canvas says what it shows.
CANVAS_NAME_WORDS = ("green", "triangle", "black")
# A policy the page may be served with that lets no WebAssembly compile.
NO_WASM_POLICY = "script-src 'self'"

CANVAS_BOX = """(() => {
    const canvas = document.getElementById("canvas");
    const box = canvas.getBoundingClientRect();
    return [box.left, box.top, box.width, box.height, canvas.width, canvas.height];
})()"""


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def problems(messages):
    return [f"{level}: {text}" for level, text in messages if level in ("error", "warning", "exception", "assert")]


def message_shown(page):
    return page.evaluate("""(() => {
        const m = document.getElementById("message");
        return m.hidden ? null : m.textContent;
    })()""")


def angles_of(pictures, tool, folder):
    paths = []
    for i, picture in enumerate(pictures):
        path = os.path.join(folder, f"grab-{i}.rgba")
        with open(path, "wb") as out:
            out.write(picture)
        paths.append(path)
    result = subprocess.run([tool] + paths, capture_output=True, text=True)
    check(result.returncode == 0, f"the frame tool failed: {result.stderr.strip()}")
    return result.stdout.split("\n")[:len(paths)]


def fit_problem(box, width, height, ratio):
    """What is wrong with the canvas's box (left, top, width, height in CSS
    pixels) in a viewport of WIDTH x HEIGHT at RATIO; None when nothing."""
    left, top, across, down = box
    # Layout rounds to a 64th of a CSS pixel; a device pixel is 1 / RATIO.
    slack = 1 / 32
    device = 1 / ratio + slack
    if left < -slack or top < -slack or left + across > width + slack or top + down > height + slack:
        return "not wholly inside the viewport"
    if abs(left - (width - left - across)) > device or abs(top - (height - top - down)) > device:
        return "not centred"
    if any(abs(v * ratio - round(v * ratio)) > slack * ratio for v in (left, top)):
        return "not on whole device pixels"
    fits = min(math.floor(width * ratio + 1e-6) / PICTURE[0], math.floor(height * ratio + 1e-6) / PICTURE[1])
    if fits >= 1:
        scale = across * ratio / PICTURE[0]
        if abs(scale - math.floor(fits)) > slack or abs(down * ratio / PICTURE[1] - math.floor(fits)) > slack:
            return f"{scale:.3f} device pixels to a picture pixel, not {math.floor(fits)}"
        return None
    if abs(across * PICTURE[1] - down * PICTURE[0]) > device * PICTURE[0]:
        return "shrunk out of shape"
    if abs(across - width) > device and abs(down - height) > device:
        return "shrunk more than it has to be"
    return None


def count_new_pictures(page):
    page.evaluate(browser.COUNT_FRAMES)
    page.pump(COUNT_FRAMES_S)
    counted = page.evaluate("[velmoraCount.frames, velmoraCount.fresh]")
    page.evaluate("delete window.velmoraCount")
    return counted


def check_viewport(page, case, tool, scratch):
    """One row of the table in one browser; the angles it saw."""
    what, width, height, ratio, mobile = case
    where = f"{page.name}, {what}"
    page.set_viewport(width, height, ratio, mobile)
    deadline = time.monotonic() + FIT_S
    while True:
        *box, canvas_width, canvas_height = page.evaluate(CANVAS_BOX)
        wrong = fit_problem(box, width, height, ratio)
        if wrong is None or time.monotonic() > deadline:
            break
        page.pump(0.1)
    shown = "(" + ", ".join(f"{v:.2f}" for v in box[:2]) + f") {box[2]:.2f} x {box[3]:.2f}"
    check(wrong is None, f"{where}: the canvas at {shown} CSS px is {wrong}")
    check([canvas_width, canvas_height] == list(PICTURE),
          f"{where}: the canvas is {canvas_width} x {canvas_height}, not {PICTURE[0]} x {PICTURE[1]}")

    grabs = []
    for i in range(GRABS):
        if i:
            page.pump(GRAB_EVERY_S)
        grabs.append(page.canvas_bytes())
    found = angles_of([picture for picture, _ in grabs], tool, scratch)
    wrong = [f"grab {i}: {line}" for i, line in enumerate(found) if not line.isdigit()]
    check(not wrong, f"{where}: grabbed pictures that are not the program's frames: " + "; ".join(wrong))
    # The triangle looks the same a third of a turn on.
    late = [f"grab {i}: the frame at {line} degrees after {frames} frames" for i, (line, (_, frames)) in
            enumerate(zip(found, grabs)) if (int(line) - (frames - 1)) % 120 != 0]
    check(not late, f"{where}: not one degree a picture: " + "; ".join(late))

    frames, fresh = count_new_pictures(page)
    check(frames > 0, f"{where}: the browser showed no frame in {COUNT_FRAMES_S} s")
    check(fresh >= MIN_NEW * frames,
          f"{where}: only {fresh} of the browser's {frames} frames showed a new picture")
    bad = problems(page.messages)
    check(not bad, f"{where}: the console was not clean: " + "; ".join(bad))
    print(f"web-test: {where}: the canvas at {shown} CSS px; {GRABS} pictures exact, one degree each; "
          f"{fresh} of {frames} browser frames with a new picture; clean console")
    return {int(line) for line in found}


def running_page(kind, path, site, tool, scratch):
    with browser.Site(site) as server, browser.launch(kind, path) as page:
        page.open(server.url)
        check(page.wait_for("(window.Module && Module.framesShown > 0) || "
                            "!document.getElementById('message').hidden", START_S),
              f"{kind}: the page showed no frame in {START_S} s" + page.why_not())
        check(message_shown(page) is None, f"{kind}: the page failed: {message_shown(page)}")
        title = page.evaluate("document.title")
        check(title == "Velmora", f"{kind}: the title is {title!r}, not 'Velmora'")
        role, name = page.evaluate("['role', 'aria-label'].map(a => document.getElementById('canvas').getAttribute(a))")
        check(role == "img" and name and all(w in name.lower() for w in CANVAS_NAME_WORDS),
              f"{kind}: the canvas is a {role!r} named {name!r}, not an image named for what it shows")

        angles = set()
        for case in VIEWPORTS:
            angles |= check_viewport(page, case, tool, scratch)
        check(len(angles) >= MIN_ANGLES, f"{kind}: only {len(angles)} distinct angles ({sorted(angles)}): "
              "the triangle is not turning")

        page.hide()
        check(page.wait_for("document.hidden", 10), f"{kind}: the page is not hidden with its window minimised"
              + page.why_not())
        page.pump(0.5)
        before = page.evaluate("Module.framesShown")
        page.pump(1.0)
        after = page.evaluate("Module.framesShown")
        check(after == before, f"{kind}: the hidden page went on drawing: {after - before} frames in 1 s")
        page.show()
        check(page.wait_for(f"!document.hidden && Module.framesShown > {after}", 10),
              f"{kind}: the page did not draw again once shown" + page.why_not())
        bad = problems(page.messages)
        check(not bad, f"{kind}: the console was not clean: " + "; ".join(bad))
        print(f"web-test: {kind}, hidden: no frame drawn while hidden ({after} before and after), "
              "drawing again once shown")

        # Last, since the browser may report what it refused on the console.
        policy = page.evaluate("(document.querySelector('meta[http-equiv=Content-Security-Policy]') || {}).content")
        check(policy, f"{kind}: the page has no content policy of its own")
        loose = [word for word in ("'unsafe-inline'", "'unsafe-eval'") if word in policy]
        check(not loose, f"{kind}: the page's policy allows {' and '.join(loose)}: {policy!r}")
        refused = page.evaluate("""new Promise(done => {
            const tag = document.createElement("script");
            tag.textContent = "window.velmoraInline = true;";
            document.body.appendChild(tag);
            setTimeout(() => done(window.velmoraInline !== true), 100);
        })""")
        check(refused, f"{kind}: the page's policy let an inline script run: {policy!r}")
        print(f"web-test: {kind}, policy in force (an inline script refused): {policy}")


def failure_page(kind, path, site, what, expected, without=None, headers=None):
    where = f"{kind}, {what}"
    with browser.Site(site, headers) as server, browser.launch(kind, path, without) as page:
        page.open(server.url)
        check(page.wait_for("!document.getElementById('message').hidden", START_S),
              f"{where}: no message in the page in {START_S} s" + page.why_not())
        text = message_shown(page)
        check(expected in text, f"{where}: the page says {text!r}, which does not mention {expected!r}")
        check("\n" not in text.strip(), f"{where}: the message is more than one line: {text!r}")
        role = page.evaluate("document.getElementById('message').getAttribute('role')")
        check(role == "alert", f"{where}: the message is a {role!r}, not an alert")
        hidden = page.evaluate("document.getElementById('canvas').hidden")
        check(hidden, f"{where}: the canvas is still shown beside the message")

        def console():
            return [t for level, t in page.messages if level == "error"]

        # The page writes the console line with the message; its event may
        # still be on its way.
        check(page.pump_until(lambda: text in console(), CONSOLE_S),
              f"{where}: the message is not on the console in {CONSOLE_S} s (it has {console()})")
        page.check_page()
        print(f"web-test: {where}: the page says {text!r}, and so does the console")


def page_without_javascript(kind, path, site):
    """Scripts turned off: the page's markup alone shows one line saying so."""
    where = f"{kind}, without JavaScript"
    with browser.Site(site) as server, browser.launch(kind, path, "JavaScript") as page:
        page.open(server.url)
        # Evaluated by the browser's own client, which runs even where the
        # page's scripts do not; Module is what the page's script sets up.
        check(page.evaluate("typeof window.Module") == "undefined", f"{where}: the page's script ran all the same")
        text = page.evaluate("document.body.innerText").strip()
        check("JavaScript" in text, f"{where}: the page says {text!r}, which does not mention JavaScript")
        check("\n" not in text, f"{where}: the message is more than one line: {text!r}")
        role, room = page.evaluate("(() => { const p = document.querySelector('noscript p'); "
                                   "const r = p.getBoundingClientRect(); "
                                   "return [p.getAttribute('role'), r.width > 0 && r.height > 0]; })()")
        check(role == "alert", f"{where}: the message is a {role!r}, not an alert")
        check(room, f"{where}: the line takes no room on the page")
        print(f"web-test: {where}: the page says {text!r}")


def one_browser(kind, path, site, tool, scratch):
    running_page(kind, path, site, tool, scratch)
    page_without_javascript(kind, path, site)
    failure_page(kind, path, site, "without WebAssembly", "no WebAssembly", without="WebAssembly")
    no_wasm = os.path.join(scratch, "site-without-wasm")
    if not os.path.isdir(no_wasm):
        shutil.copytree(site, no_wasm, ignore=shutil.ignore_patterns("*.wasm"))
    failure_page(kind, path, no_wasm, "without velmora.wasm", "velmora.wasm could not be loaded")
    failure_page(kind, path, site, f"served with {NO_WASM_POLICY!r}", "will not compile WebAssembly",
                 headers={"Content-Security-Policy": NO_WASM_POLICY})


def main():
    parser = argparse.ArgumentParser(description="The page in headless chromium and Firefox.")
    parser.add_argument("site")
    parser.add_argument("tool")
    parser.add_argument("--chromium", default=os.environ.get("VELMORA_CHROMIUM") or None)
    parser.add_argument("--firefox", default=os.environ.get("VELMORA_FIREFOX") or None)
    args = parser.parse_args()
    for needed in ("index.html", "page.js", "page.css", "velmora.js", "velmora.wasm", "favicon.ico"):
        if not os.path.isfile(os.path.join(args.site, needed)):
            print(f"web-test: {args.site} has no {needed} (`make web` builds it)", file=sys.stderr)
            return 1
    browsers = []
    for kind, setting in (("chromium", args.chromium), ("firefox", args.firefox)):
        path = browser.find(kind, setting)
        if path is None:
            where = f"'{setting}' was not found" if setting else f"no {kind} on PATH"
            print(f"web-test: {kind} SKIPPED: {where}, and it cannot be installed here "
                  "(on Debian, `make web-test` installs it)")
        else:
            browsers.append((kind, path))
    if not browsers:
        print("web-test: SKIPPED: no browser to test in")
        return 0
    started = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="velmora-web-test-")
    try:
        for kind, path in browsers:
            one_browser(kind, path, args.site, args.tool, scratch)
    except (Failure, browser.BrowserError) as error:
        print(f"web-test: FAILED: {error}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"web-test: passed in {time.monotonic() - started:.1f} s in " + " and ".join(k for k, _ in browsers))
    return 0


if __name__ == "__main__":
    sys.exit(main())
