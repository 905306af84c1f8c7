#!/usr/bin/env python3
"""A tiny HTTP server for the HTTP client's tests.

Listens on 127.0.0.1 (port 0: the system picks one) and prints "PORT <n>" once ready.
Every request whose path does not start with "/__" is recorded (method, path, headers and
raw bytes as they arrived) and answered as configured. Control endpoints:

  GET /__last           the last recorded request as JSON:
                        {"seq", "method", "path", "headers": [[name, value], ...],
                         "body_hex", "raw_hex"}; {"seq": 0} before the first one
  GET /__config?...     sets the answer for the requests that follow:
                          status=<code>        (200)
                          reason=<text>        (the standard phrase)
                          body_hex=<hex>       (empty body)
                          ctype=<type>         ("text/plain")
                          cookie=<text>        (a Set-Cookie header when given)
                          delay=<seconds>      (0; wait before answering)
                          close=1              (close the connection without answering)
                          size=<bytes>         (a body of that many bytes of the pattern
                                                "0123456789abcdef" instead of body_hex)
                          trickle=<seconds>    (the answer, status line to body, goes out
                                                one byte at a time with this pause)
                          endless=<seconds>    (a chunked body of 16 KiB chunks that never
                                                ends, with this pause between chunks)
  GET /__quit           stops the server

Only the Python standard library is used.
"""

import binascii
import http.server
import json
import sys
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True  # nothing is written beside the servers
import serving  # noqa: E402  (beside this file)


class Recorder:
    """Keeps the raw bytes that the request handler reads from the socket."""

    def __init__(self, rfile):
        self._rfile = rfile
        self.data = bytearray()

    def readline(self, *args):
        line = self._rfile.readline(*args)
        self.data += line
        return line

    def read(self, *args):
        chunk = self._rfile.read(*args)
        self.data += chunk
        return chunk

    def __getattr__(self, name):
        return getattr(self._rfile, name)


STATE_LOCK = threading.Lock()
STATE = {
    "last": {"seq": 0},
    "seq": 0,
    "config": {},
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.rfile = Recorder(self.rfile)

    def log_message(self, fmt, *args):  # quiet
        pass

    def _reply(self, status, body, ctype="text/plain", reason=None, cookie=None):
        self.send_response(status, reason)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        if cookie:
            self.send_header("Set-Cookie", cookie)
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def _control(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/__last":
            with STATE_LOCK:
                body = json.dumps(STATE["last"]).encode()
            self._reply(200, body, "application/json")
        elif url.path == "/__config":
            query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
            config = {k: v[-1] for k, v in query.items()}
            with STATE_LOCK:
                STATE["config"] = config
            self._reply(200, b"OK")
        elif url.path == "/__quit":
            self._reply(200, b"BYE")
            threading.Thread(target=self.server.shutdown, daemon=True).start()
        else:
            self._reply(404, b"unknown control")

    def _handle(self):
        if self.path.startswith("/__"):
            self._control()
            return
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        with STATE_LOCK:
            STATE["seq"] += 1
            STATE["last"] = {
                "seq": STATE["seq"],
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body_hex": binascii.hexlify(body).decode(),
                "raw_hex": binascii.hexlify(bytes(self.rfile.data)).decode(),
            }
            config = dict(STATE["config"])
        self.rfile.data = bytearray()
        delay = float(config.get("delay") or 0)
        if delay > 0:
            time.sleep(delay)
        if config.get("close") == "1":
            serving.hang_up(self)
            return
        status = int(config.get("status") or 200)
        reason = config.get("reason") or None
        answer = binascii.unhexlify(config.get("body_hex") or "")
        if config.get("size"):
            size = int(config["size"])
            answer = (b"0123456789abcdef" * (size // 16 + 1))[:size]
        ctype = config.get("ctype") or "text/plain"
        try:
            if config.get("trickle"):
                serving.send_trickled(self, status, answer, ctype, float(config["trickle"]))
            elif config.get("endless"):
                serving.send_endless(self, ctype, float(config["endless"]))
            else:
                self._reply(status, answer, ctype, reason, config.get("cookie") or None)
        except OSError:
            pass  # the client gave up

    do_GET = _handle
    do_POST = _handle
    do_PUT = _handle
    do_HEAD = _handle


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    return serving.serve(server)


if __name__ == "__main__":
    sys.exit(main())
