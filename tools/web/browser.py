"""Headless chromium driven over the DevTools protocol, and a local web
server, for the browser test and the browser benchmark. Standard library
only.

The browser speaks the protocol over a pair of pipes (--remote-debugging-pipe:
it reads commands from its descriptor 3 and writes replies and events to its
descriptor 4), one JSON message per NUL-terminated chunk.
"""
import base64
import fcntl
import functools
import http.server
import json
import os
import select
import shutil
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


def find_chromium(setting=None):
    """The chromium to drive: SETTING (a path or a name on PATH) when given,
    else the first of Debian's names found on PATH; None when there is none."""
    names = [setting] if setting else ["chromium", "chromium-browser", "google-chrome"]
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    return None


class Site:
    """Serves FOLDER on 127.0.0.1 at a port of its own, quietly, until closed."""

    def __init__(self, folder):
        handler = functools.partial(_QuietHandler, directory=folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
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
        super().end_headers()


class Browser:
    """One headless chromium with a fresh profile, and one page in it.

    Every console message, exception and log entry of the page is kept in
    `messages` as (level, text)."""

    def __init__(self, chromium, extra_flags=()):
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
        self._events = []
        self.messages = []
        self.session = None
        self._not_yet = None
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

    def set_window_state(self, state):
        """Minimises ("minimized") or restores ("normal") the page's window,
        which hides or shows the page as a window system would."""
        window = self.call("Browser.getWindowForTarget")["windowId"]
        session, self.session = self.session, None
        try:
            self.call("Browser.setWindowBounds", windowId=window, bounds={"windowState": state})
        finally:
            self.session = session

    def canvas_bytes(self):
        """The canvas's pixels as its image data has them: red, green, blue
        and opacity for each pixel, row by row."""
        encoded = self.evaluate("""(() => {
            // Read from a copy, so that the page's own canvas is never read
            // back (the browser would warn about repeated reads).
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
            return btoa(text);
        })()""")
        return base64.b64decode(encoded)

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

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

