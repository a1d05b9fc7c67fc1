#!/usr/bin/env python3
"""Serves the web build's site on 127.0.0.1 until interrupted.

Usage: serve-web.py SITE_FOLDER [PORT]   (PORT 0 takes any free one)
"""
import functools
import http.server
import os
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm"}


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: serve-web.py SITE_FOLDER [PORT]", file=sys.stderr)
        return 2
    site = sys.argv[1]
    if not os.path.isfile(os.path.join(site, "index.html")):
        print(f"serve-web: {site} has no index.html (`make web` builds it)", file=sys.stderr)
        return 1
    port = int(sys.argv[2]) if len(sys.argv) == 3 else 8080
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Handler, directory=site))
    except OSError as error:
        print(f"serve-web: cannot listen on 127.0.0.1:{port}: {error.strerror} (WEB_PORT=... picks another)",
              file=sys.stderr)
        return 1
    print(f"Velmora is at http://127.0.0.1:{server.server_address[1]}/ (Ctrl+C stops the server)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
