"""Headless chromium and headless Firefox, each driven by a small client of
our own, and a local web server, for the browser test and the browser
benchmark. Standard library only.

Chromium speaks its DevTools protocol over a pair of pipes
(--remote-debugging-pipe: it reads commands from its descriptor 3 and writes
replies and events to its descriptor 4), one JSON message per NUL-terminated
chunk.

Firefox speaks Marionette over TCP on loopback: each message is its length
in bytes, a colon and a JSON array, [0, id, command, parameters] from us and
[1, id, error, result] back. It listens on a free port of its own choosing
and writes the port into its profile folder. It has no console events: with
devtools.console.stdout.content it writes the page's console calls to its
standard output, and its own errors and warnings about the page go there
too, which is where they are read from.

Both have the same methods: open, evaluate, wait_for, pump, pump_until,
set_viewport, hide, show, canvas_bytes, and `messages`, the page's console
and errors as (level, text).
"""
import base64
import fcntl
import functools
import http.server
import json
import os
import re
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time


class BrowserError(Exception):
    pass


class CommandError(BrowserError):
    """The browser refused a command (as it refuses an evaluation while the
    page's document is being replaced)."""


class EvaluationError(BrowserError):
    """An expression evaluated in the page threw."""


class PageError(BrowserError):
    """The page's own script threw an exception nobody caught."""


# What each kind of browser is called on PATH, in the order looked for.
NAMES = {
    "chromium": ["chromium", "chromium-browser", "google-chrome"],
    "firefox": ["firefox-esr", "firefox"],
}


def find(kind, setting=None):
    """The browser of KIND ("chromium" or "firefox") to drive: SETTING (a path
    or a name on PATH) when given, else the first of Debian's names found on
    PATH; None when there is none."""
    for name in [setting] if setting else NAMES[kind]:
        found = shutil.which(name)
        if found:
            return found
    return None


def launch(kind, path, without=None):
    """A fresh headless browser of KIND at PATH with one page; WITHOUT, when
    given, is "JavaScript" or "WebAssembly", which the browser then lacks."""
    return {"chromium": Chromium, "firefox": Firefox}[kind](path, without)


class Site:
    """Serves FOLDER on 127.0.0.1 at a port of its own, quietly, until
    closed; HEADERS are sent with every answer."""

    def __init__(self, folder, headers=None):
        handler = functools.partial(_QuietHandler, directory=folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.extra_headers = dict(headers or {})
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm"}

    def log_message(self, *args):
        pass

    def end_headers(self):
        # Every load of the page is a fresh one: nothing cached between runs.
        self.send_header("Cache-Control", "no-store")
        for name, value in self.server.extra_headers.items():
            self.send_header(name, value)
        super().end_headers()


# For the test and the benchmark: counts the browser's animation frames
# from the next one on, and those among them by which the page had shown a
# new picture. A counter put in again retires the one before it.
COUNT_FRAMES = """(() => {
    const count = window.velmoraCount = {frames: 0, fresh: 0, shown: null};
    const frame = () => {
        if (window.velmoraCount !== count) return;
        if (count.shown !== null) {
            count.frames++;
            if (Module.framesShown !== count.shown) count.fresh++;
        }
        count.shown = Module.framesShown;
        requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    return true;
})()"""

# Reads the canvas's pixels from a copy, so that the page's own canvas is
# never read back (chromium would warn about repeated reads).
_CANVAS_BYTES = """(() => {
    const canvas = document.getElementById("canvas");
    const copy = document.createElement("canvas");
    copy.width = canvas.width;
    copy.height = canvas.height;
    const context = copy.getContext("2d", {willReadFrequently: true});
    context.drawImage(canvas, 0, 0);
    const data = context.getImageData(0, 0, copy.width, copy.height).data;
    let text = "";
    for (let i = 0; i < data.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    }
    return [btoa(text), window.Module ? Module.framesShown : null];
})()"""


class _Page:
    """What both browsers share: waiting on the page, reading its canvas and
    the messages it left. A browser provides name, evaluate, pump, open and
    close."""

    name = "browser"

    def __init__(self):
        self.messages = []
        self._not_yet = None

    def pump_until(self, condition, timeout):
        """Reads events until CONDITION() holds, for at most TIMEOUT seconds;
        whether it came to hold."""
        deadline = time.monotonic() + timeout
        while not condition():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self.pump(min(left, 0.1))
        return True

    def wait_for(self, expression, timeout=30):
        """Waits until EXPRESSION is true in the page; False when it never
        was within TIMEOUT. An expression that throws, or that the browser
        will not evaluate while a document is replaced, is not true yet. An
        exception the page's own script throws meanwhile ends the wait with
        a PageError."""
        deadline = time.monotonic() + timeout
        self._not_yet = None
        while True:
            self.check_page()
            try:
                if self.evaluate(expression):
                    return True
                self._not_yet = None
            except (EvaluationError, CommandError) as error:
                self._not_yet = str(error)
            left = deadline - time.monotonic()
            if left <= 0:
                self.check_page()
                return False
            self.pump(min(left, 0.1))

    def why_not(self):
        """What the last wait's expression last threw, for a message."""
        return f" (the last try: {self._not_yet})" if self._not_yet else ""

    def check_page(self):
        """Raises PageError if the page's own script has thrown."""
        thrown = [text for level, text in self.messages if level == "exception"]
        if thrown:
            raise PageError("the page threw: " + "; ".join(thrown))

    def canvas_bytes(self):
        """The canvas's pixels as its image data has them (red, green, blue
        and opacity for each pixel, row by row), and how many frames the page
        had shown then (None before the program runs): both read at once."""
        encoded, frames = self.evaluate(_CANVAS_BYTES)
        return base64.b64decode(encoded), frames

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Chromium(_Page):
    """One headless chromium with a fresh profile, and one page in it.

    Every console message, exception and log entry of the page is kept in
    `messages` as (level, text)."""

    name = "chromium"

    def __init__(self, chromium, without=None, extra_flags=()):
        super().__init__()
        self.profile = tempfile.mkdtemp(prefix="velmora-chromium-")
        flags = [
            "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-extensions", "--no-default-browser-check", "--mute-audio",
            f"--user-data-dir={self.profile}", "--remote-debugging-pipe",
        ]
        # Chromium refuses to run as root inside its sandbox.
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        if without == "JavaScript":
            flags.append("--blink-settings=scriptEnabled=false")
        elif without == "WebAssembly":
            # This chromium's V8 ignores --noexpose-wasm; without its
            # compilers (jitless, as in the browsers' locked-down modes) it
            # has no WebAssembly at all.
            flags.append("--js-flags=--jitless")
        elif without is not None:
            raise ValueError(f"chromium cannot be started without {without}")
        flags.extend(extra_flags)
        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()
        # The browser's ends, given to it as its descriptors 3 and 4. Copies
        # above those first, so that setting one up cannot close the other;
        # the copies close at exec, as every descriptor Python makes does.
        ends = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 5) for fd in (to_browser_read, from_browser_write)]
        os.close(to_browser_read)
        os.close(from_browser_write)

        def give_pipes():
            os.dup2(ends[0], 3)
            os.dup2(ends[1], 4)

        self.log = tempfile.TemporaryFile()
        try:
            self.process = subprocess.Popen([chromium] + flags + ["about:blank"], stdin=subprocess.DEVNULL,
                                            stdout=self.log, stderr=self.log, close_fds=False,
                                            preexec_fn=give_pipes)
        finally:
            for fd in ends:
                os.close(fd)
        self._buffer = b""
        self._next_id = 0
        self.session = None
        try:
            targets = self.call("Target.getTargets")["targetInfos"]
            page = next((t for t in targets if t["type"] == "page"), None)
            target = page["targetId"] if page else self.call("Target.createTarget", url="about:blank")["targetId"]
            self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
            for domain in ("Page", "Runtime", "Log"):
                self.call(f"{domain}.enable")
        except BaseException:
            self.close()
            raise

    def _send(self, method, params, session):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self._to_browser, data):]
        return self._next_id

    def _receive(self, deadline):
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError("chromium did not answer in time")
            ready, _, _ = select.select([self._from_browser], [], [], left)
            if not ready:
                continue
            chunk = os.read(self._from_browser, 1 << 20)
            if not chunk:
                raise BrowserError("chromium closed its end of the pipe: " + self.output())
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def _note(self, event):
        method = event.get("method")
        params = event.get("params", {})
        if method == "Runtime.consoleAPICalled":
            text = " ".join(str(a.get("value", a.get("description", ""))) for a in params.get("args", []))
            self.messages.append((params.get("type", "log"), text))
        elif method == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            text = details.get("exception", {}).get("description") or details.get("text", "")
            self.messages.append(("exception", text))
        elif method == "Log.entryAdded":
            entry = params.get("entry", {})
            self.messages.append((entry.get("level", "info"), entry.get("text", "") + " " + entry.get("url", "")))

    def call(self, method, timeout=30, **params):
        """Sends one command (to the page once attached) and returns its result."""
        wanted = self._send(method, params, self.session)
        deadline = time.monotonic() + timeout
        while True:
            message = self._receive(deadline)
            if message.get("id") == wanted:
                if "error" in message:
                    raise CommandError(f"{method}: {message['error'].get('message')}")
                return message.get("result", {})
            if "method" in message:
                self._note(message)

    def pump(self, seconds):
        """Reads events for SECONDS."""
        deadline = time.monotonic() + seconds
        try:
            while True:
                self._note(self._receive(deadline))
        except BrowserError as error:
            if "in time" not in str(error):
                raise

    def evaluate(self, expression, timeout=30):
        """The value of a JavaScript expression in the page (promises awaited)."""
        result = self.call("Runtime.evaluate", timeout=timeout, expression=expression,
                           returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise EvaluationError("the page threw: " + (details.get("exception", {}).get("description")
                                                        or details.get("text", "")))
        return result.get("result", {}).get("value")

    def open(self, url, timeout=60):
        """Loads URL and returns once its document is parsed, so that every
        element the page's markup has is there."""
        result = self.call("Page.navigate", url=url)
        if result.get("errorText"):
            raise BrowserError(f"{url} could not be opened: {result['errorText']}")
        # Until the navigation commits, the blank page is still the one
        # evaluated in; its location tells the two apart.
        if not self.wait_for(f"location.href === {json.dumps(url)} && document.readyState !== 'loading'", timeout):
            raise BrowserError(f"{url} was not loaded in {timeout} s" + self.why_not())

    def set_viewport(self, width, height, ratio, mobile=False):
        """Makes the page's viewport WIDTH x HEIGHT CSS pixels at RATIO device
        pixels to each, as a phone's when MOBILE; returns once the page sees it."""
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=ratio,
                  mobile=mobile)
        _wait_for_viewport(self, width, height, ratio)

    def _set_window_state(self, state):
        window = self.call("Browser.getWindowForTarget")["windowId"]
        session, self.session = self.session, None
        try:
            self.call("Browser.setWindowBounds", windowId=window, bounds={"windowState": state})
        finally:
            self.session = session

    def hide(self):
        """Minimises the page's window, which hides the page as a window
        system would."""
        self._set_window_state("minimized")

    def show(self):
        """Restores the page's window."""
        self._set_window_state("normal")

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")[-2000:]

    def close(self):
        if self.process.poll() is None:
            try:
                if self.session is not None:
                    self.session = None
                    self._send("Browser.close", {}, None)
                self.process.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        for fd in (self._to_browser, self._from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


def _wait_for_viewport(page, width, height, ratio, timeout=10):
    if not page.wait_for(f"innerWidth === {width} && innerHeight === {height} && devicePixelRatio === {ratio}",
                         timeout):
        seen = page.evaluate("[innerWidth, innerHeight, devicePixelRatio]")
        raise BrowserError(f"{page.name} did not make the viewport {width} x {height} at {ratio}: it is {seen}")


# A fresh profile: Marionette on a free port, the page's console on standard
# output, and nothing that starts by itself beside the page.
_FIREFOX_PREFS = {
    "marionette.port": 0,
    "devtools.console.stdout.content": True,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.startup.page": 0,
    "browser.aboutwelcome.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.disabledForTesting": True,
    "app.normandy.enabled": False,
    "app.shield.optoutstudies.enabled": False,
    "extensions.update.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
}

# How Firefox writes the page's console calls and its errors about the page.
# A console line of its own has a name and a colon before the message where
# a page's has the value it was given (a string in quotes, a number, an
# object); its errors name where they come from, a page's at an http address.
_CONSOLE_LINE = re.compile(r"console\.(\w+): (.*)")
_OWN_CONSOLE = re.compile(r"[A-Za-z_$][\w$.\-]*: ")
_ERROR_LINE = re.compile(r"JavaScript (error|warning): (\S+), line \d+: (.*)")
_LEVELS = {"warn": "warning"}


class Firefox(_Page):
    """One headless Firefox with a fresh profile and home, over Marionette,
    and one page in it.

    The page's console calls and Firefox's errors and warnings about it are
    kept in `messages` as (level, text), an exception that nobody caught as
    ("exception", text)."""

    name = "firefox"

    def __init__(self, firefox, without=None):
        super().__init__()
        self.profile = tempfile.mkdtemp(prefix="velmora-firefox-")
        self.home = tempfile.mkdtemp(prefix="velmora-firefox-home-")
        prefs = dict(_FIREFOX_PREFS)
        if without == "JavaScript":
            prefs["javascript.enabled"] = False
        elif without == "WebAssembly":
            prefs["javascript.options.wasm"] = False
        elif without is not None:
            raise ValueError(f"Firefox cannot be started without {without}")
        with open(os.path.join(self.profile, "user.js"), "w") as out:
            for name, value in prefs.items():
                out.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        # Run as root, Firefox wants a home of root's own; a fresh one also
        # keeps it from what any other run left there. System access lets
        # the client size the page's viewport from the browser's window.
        environment = dict(os.environ, HOME=self.home, MOZ_CRASHREPORTER_DISABLE="1")
        self._output = []
        self.process = subprocess.Popen(
            [firefox, "-headless", "-no-remote", "-marionette", "-remote-allow-system-access",
             "-profile", self.profile, "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=environment)
        self._reader = threading.Thread(target=self._read_output, daemon=True)
        self._reader.start()
        self._socket = None
        self._buffer = b""
        self._next_id = 0
        self._context = "content"
        try:
            self._connect(time.monotonic() + 60)
            self._command("WebDriver:NewSession", capabilities={"pageLoadStrategy": "eager"})
        except BaseException:
            self.close()
            raise

    def _read_output(self):
        last = None
        for raw in self.process.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            self._output.append(line)
            # A message of several lines goes on indented.
            if line.startswith((" ", "\t")) and last is not None:
                level, text = self.messages[last]
                self.messages[last] = (level, text + "\n" + line.strip())
                continue
            last = None
            console = _CONSOLE_LINE.fullmatch(line)
            if console and not _OWN_CONSOLE.match(console.group(2)):
                text = console.group(2)
                if re.fullmatch(r'"(?:[^"\\]|\\.)*"', text):
                    text = json.loads(text)
                self.messages.append((_LEVELS.get(console.group(1), console.group(1)), text))
                last = len(self.messages) - 1
                continue
            error = _ERROR_LINE.fullmatch(line)
            if error and error.group(2).startswith(("http:", "https:")):
                uncaught = error.group(1) == "error" and re.match(r"(uncaught exception|\w*Error\b)", error.group(3))
                self.messages.append(("exception" if uncaught else error.group(1), error.group(3)))
                last = len(self.messages) - 1

    def _connect(self, deadline):
        port_file = os.path.join(self.profile, "MarionetteActivePort")
        while True:
            if self.process.poll() is not None:
                raise BrowserError(f"Firefox ended with {self.process.returncode}: " + self.output())
            try:
                with open(port_file) as f:
                    port = int(f.read().strip())
                self._socket = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except (OSError, ValueError):
                if time.monotonic() > deadline:
                    raise BrowserError("Firefox did not start Marionette in time: " + self.output())
                time.sleep(0.1)
        hello = self._receive(deadline)
        if not isinstance(hello, dict) or hello.get("marionetteProtocol") != 3:
            raise BrowserError(f"Firefox greeted with {hello!r}, not Marionette's protocol 3")

    def _receive(self, deadline):
        while True:
            head, colon, rest = self._buffer.partition(b":")
            if colon:
                if not head.isdigit():
                    raise BrowserError(f"Marionette sent {self._buffer[:40]!r}")
                if len(rest) >= int(head):
                    self._buffer = rest[int(head):]
                    return json.loads(rest[:int(head)])
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError("Firefox did not answer in time")
            self._socket.settimeout(left)
            try:
                chunk = self._socket.recv(1 << 20)
            except socket.timeout:
                continue
            if not chunk:
                raise BrowserError("Firefox closed the Marionette connection: " + self.output())
            self._buffer += chunk

    def _command(self, name, timeout=30, **params):
        self._next_id += 1
        data = json.dumps([0, self._next_id, name, params]).encode()
        self._socket.sendall(str(len(data)).encode() + b":" + data)
        deadline = time.monotonic() + timeout
        while True:
            reply = self._receive(deadline)
            if reply[0] == 1 and reply[1] == self._next_id:
                break
        if reply[2]:
            error = reply[2]
            kind = EvaluationError if error.get("error") == "javascript error" else CommandError
            raise kind(f"{name}: {error.get('error')}: {error.get('message')}")
        return reply[3]

    def _in_context(self, context):
        if context != self._context:
            self._command("Marionette:SetContext", value=context)
            self._context = context

    def _run(self, script, context, args, timeout):
        self._in_context(context)
        result = self._command("WebDriver:ExecuteScript", timeout=timeout + 5, script=script, args=list(args))
        return result.get("value") if isinstance(result, dict) else result

    def evaluate(self, expression, timeout=30):
        """The value of a JavaScript expression in the page (promises awaited)."""
        return self._run(f"return ({expression});", "content", (), timeout)

    def pump(self, seconds):
        """Lets SECONDS go by; the page's messages come in meanwhile."""
        time.sleep(seconds)
        if self.process.poll() is not None:
            raise BrowserError(f"Firefox ended with {self.process.returncode}: " + self.output())

    def open(self, url, timeout=60):
        """Loads URL and returns once its document is parsed."""
        self._in_context("content")
        self._command("WebDriver:Navigate", timeout=timeout, url=url)
        if not self.wait_for(f"location.href === {json.dumps(url)} && document.readyState !== 'loading'", timeout):
            raise BrowserError(f"{url} was not loaded in {timeout} s" + self.why_not())

    def set_viewport(self, width, height, ratio, mobile=False):
        """Makes the page's viewport WIDTH x HEIGHT CSS pixels at RATIO device
        pixels to each (the page's browser element given that size, whatever
        the window's); returns once the page sees it. Firefox for desktops
        has no phone's mode: MOBILE changes nothing."""
        self._run("""const [width, height, ratio] = arguments;
            const browser = gBrowser.selectedBrowser;
            for (const [side, size] of [["width", width], ["height", height]]) {
                for (const bound of ["", "min-", "max-"]) browser.style.setProperty(bound + side, size + "px");
            }
            browser.browsingContext.overrideDPPX = ratio;""", "chrome", (width, height, ratio), 30)
        _wait_for_viewport(self, width, height, ratio)

    def hide(self):
        """Minimises the window, which hides the page."""
        self._in_context("content")
        self._window = self._command("WebDriver:GetWindowRect")
        self._command("WebDriver:MinimizeWindow")

    def show(self):
        """Restores the window to its size before hide."""
        self._in_context("content")
        self._command("WebDriver:SetWindowRect", width=self._window["width"], height=self._window["height"])

    def output(self):
        return "\n".join(self._output)[-2000:]

    def close(self):
        if self.process.poll() is None:
            try:
                if self._socket is not None:
                    self._command("Marionette:Quit", timeout=10)
                self.process.wait(timeout=20)
            except (OSError, BrowserError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        if self._socket is not None:
            self._socket.close()
        self._reader.join(timeout=5)
        shutil.rmtree(self.profile, ignore_errors=True)
        shutil.rmtree(self.home, ignore_errors=True)
