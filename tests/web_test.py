#!/usr/bin/env python3
"""The page in headless chromium, served from a local web server.

Usage: web_test.py SITE_FOLDER FRAME_ANGLE_TOOL [CHROMIUM]

  - the running page: its title, grabbed canvas pictures that are each
    exactly the program's frame for some angle (the program's own frames,
    drawn natively by FRAME_ANGLE_TOOL), several distinct angles over a few
    seconds, and no console error or warning, no exception;
  - hidden (its window minimised), the page draws no frame, and once shown
    again it draws on;
  - without WebAssembly: the page says so, in one line, in the page and on
    the console, and shows no canvas;
  - without the module's .wasm file: likewise;
  - without JavaScript: the page's markup alone says so, in one line.

CHROMIUM (or the VELMORA_CHROMIUM setting) names the browser; else it is
looked for on PATH. Where there is none, the test says so and is skipped.
Prints what it checked; exits 1 on the first failure.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tools" / "web"))
import browser  # noqa: E402

GRABS = 8
GRAB_EVERY_S = 0.4
MIN_ANGLES = 4
START_S = 60
# How long a console line the page has written may take to reach us.
CONSOLE_S = 10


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


def running_page(chromium, site, tool, scratch):
    with browser.Site(site) as server, browser.Browser(chromium) as page:
        page.open(server.url)
        check(page.wait_for("(window.Module && Module.framesShown > 0) || "
                            "!document.getElementById('message').hidden", START_S),
              f"the page showed no frame in {START_S} s" + page.why_not())
        check(message_shown(page) is None, f"the page failed: {message_shown(page)}")
        title = page.evaluate("document.title")
        check(title == "Velmora", f"the title is {title!r}, not 'Velmora'")
        size = page.evaluate("[document.getElementById('canvas').width, document.getElementById('canvas').height]")
        check(size == [640, 480], f"the canvas is {size}, not 640 x 480")
        pictures = []
        for _ in range(GRABS):
            pictures.append(page.canvas_bytes())
            page.pump(GRAB_EVERY_S)
        frames = page.evaluate("Module.framesShown")
        page.pump(0.5)
        found = angles_of(pictures, tool, scratch)
        wrong = [f"grab {i}: {line}" for i, line in enumerate(found) if not line.isdigit()]
        check(not wrong, "grabbed pictures that are not the program's frames: " + "; ".join(wrong))
        distinct = sorted({int(line) for line in found})
        check(len(distinct) >= MIN_ANGLES,
              f"only {len(distinct)} distinct angles in {GRABS} grabs ({distinct}): the triangle is not turning")
        bad = problems(page.messages)
        check(not bad, "the console was not clean: " + "; ".join(bad))
        print(f"web-test: running page: title 'Velmora', {GRABS} grabs exact at angles {distinct}, "
              f"{frames} frames shown, clean console")

        page.set_window_state("minimized")
        check(page.wait_for("document.hidden", 10),
              "the page is not hidden with its window minimised" + page.why_not())
        page.pump(0.5)
        before = page.evaluate("Module.framesShown")
        page.pump(1.0)
        after = page.evaluate("Module.framesShown")
        check(after == before, f"the hidden page went on drawing: {after - before} frames in 1 s")
        page.set_window_state("normal")
        check(page.wait_for(f"!document.hidden && Module.framesShown > {after}", 10),
              "the page did not draw again once shown" + page.why_not())
        bad = problems(page.messages)
        check(not bad, "the console was not clean: " + "; ".join(bad))
        print(f"web-test: hidden page: no frame drawn while hidden ({after} before and after), drawing again once shown")


def failure_page(chromium, site, flags, expected, what):
    with browser.Site(site) as server, browser.Browser(chromium, flags) as page:
        page.open(server.url)
        check(page.wait_for("!document.getElementById('message').hidden", START_S),
              f"{what}: no message in the page in {START_S} s" + page.why_not())
        text = message_shown(page)
        check(expected in text, f"{what}: the page says {text!r}, which does not mention {expected!r}")
        check("\n" not in text.strip(), f"{what}: the message is more than one line: {text!r}")
        hidden = page.evaluate("document.getElementById('canvas').hidden")
        check(hidden, f"{what}: the canvas is still shown beside the message")

        def console():
            return [t for level, t in page.messages if level == "error"]

        # The page writes the console line with the message; its event may
        # still be on its way.
        check(page.pump_until(lambda: text in console(), CONSOLE_S),
              f"{what}: the message is not on the console in {CONSOLE_S} s (it has {console()})")
        page.check_page()
        print(f"web-test: {what}: the page says {text!r}, and so does the console")


def page_without_javascript(chromium, site):
    """Scripts turned off: the page's markup alone shows one line saying so."""
    what = "without JavaScript"
    with browser.Site(site) as server, browser.Browser(chromium, ["--blink-settings=scriptEnabled=false"]) as page:
        page.open(server.url)
        # Evaluated by the browser's inspector, which runs even where the
        # page's own scripts do not; Module is what the page's script sets up.
        check(page.evaluate("typeof window.Module") == "undefined", f"{what}: the page's script ran all the same")
        text = page.evaluate("document.body.innerText").strip()
        check("JavaScript" in text, f"{what}: the page says {text!r}, which does not mention JavaScript")
        check("\n" not in text, f"{what}: the message is more than one line: {text!r}")
        size = page.evaluate("(() => { const r = document.querySelector('noscript p').getBoundingClientRect(); "
                             "return [r.width, r.height]; })()")
        check(size[0] > 0 and size[1] > 0, f"{what}: the line takes no room on the page ({size})")
        print(f"web-test: {what}: the page says {text!r}")


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    site, tool = sys.argv[1], sys.argv[2]
    setting = sys.argv[3] if len(sys.argv) == 4 else os.environ.get("VELMORA_CHROMIUM")
    chromium = browser.find_chromium(setting)
    if chromium is None:
        where = f"'{setting}' was not found" if setting else "no chromium on PATH"
        print(f"web-test: SKIPPED: {where}, and it cannot be installed here (on Debian, `make web-test` installs it)")
        return 0
    for needed in ("index.html", "velmora.js", "velmora.wasm", "favicon.ico"):
        if not os.path.isfile(os.path.join(site, needed)):
            print(f"web-test: {site} has no {needed} (`make web` builds it)", file=sys.stderr)
            return 1
    started = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="velmora-web-test-")
    try:
        running_page(chromium, site, tool, scratch)
        # This chromium's V8 ignores --noexpose-wasm; without its compilers
        # (jitless, as in the browsers' locked-down modes) it has no
        # WebAssembly at all.
        failure_page(chromium, site, ["--js-flags=--jitless"], "no WebAssembly", "without WebAssembly")
        no_wasm = os.path.join(scratch, "site")
        shutil.copytree(site, no_wasm, ignore=shutil.ignore_patterns("*.wasm"))
        failure_page(chromium, no_wasm, [], "velmora.wasm could not be loaded", "without velmora.wasm")
        page_without_javascript(chromium, site)
    except (Failure, browser.BrowserError) as error:
        print(f"web-test: FAILED: {error}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"web-test: passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
