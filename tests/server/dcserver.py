#!/usr/bin/env python3
"""Local document-control server for testing the reader.

Run it from the repository root:

    python3 tests/server/dcserver.py --port 0 --key-file Tarnwick/res/envelope.key \
        [--log /tmp/requests.jsonl] [--internal FALSE] [--account user01 --password pass01]

It listens on 127.0.0.1 only. The first line it prints on standard output is "PORT <n>"
(the port it listens on; with --port 0 the system picks it). Stop it with SIGTERM or Ctrl-C.

Requests it answers (all POST, form bodies of URL-encoded name=value pairs):

    /Vrel/reqIntnIp.do    arg1 = enveloped IP text. Reply: the envelope of the frame
                          (ten letters "^" TEXT "^" ten letters) of "TRUE" or "FALSE"
                          (--internal; any text can be configured).
    /Vrel/requestAuth.do  arg1 = enveloped id, arg2 = enveloped password (CP949 bytes).
                          Reply in plain text: "false" when they do not match the account,
                          else the authorisation value (default "AUTH-TOKEN-1").
    any other path        the status request: docid = enveloped document id, header
                          x-korvex-data. Reply: the envelope of "STAMPS:1:<status>", the
                          status configured for that docid (default "1"); --status-reply
                          replaces the whole reply text (e.g. "STAMPF:-3:gone").

Test endpoints (not recorded):

    GET  /__requests      the recorded requests as a JSON list
    GET  /__control       the current settings as JSON
    POST /__control       JSON object: settings to change (the keys of DEFAULTS below),
                          plus "reset": true (back to the start-up settings) and
                          "clear_requests": true. Answers the new settings.

Fault switches (command line and /__control): "garbage" (answer text that is no envelope),
"http_status" (e.g. 500), "delay" (seconds before answering), "close" (close the connection
without answering), "trickle" (seconds between the bytes of the answer, status line
included), "endless" (a chunked body that never ends); "fault_kinds" limits them to some of
"intn", "auth", "status" and "fault_count" to the next n matching requests.

Every request is recorded (method, path, headers, raw body, parameters, decoded parameters,
the answer) and, with --log, appended to that file as one JSON line.

The envelope here is written on the "cryptography" package (AES-128-ECB, PKCS#7, Base64),
independently of the reader's own code. The key is the first 16 bytes of the first line of
--key-file. `--selftest` checks this envelope and a round of requests, then exits 0.
"""

import argparse
import base64
import binascii
import codecs
import copy
import json
import random
import sys
import threading
import time
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.dont_write_bytecode = True  # nothing is written beside the servers
import serving  # noqa: E402  (beside this file)

INTERNAL_PATH = "Vrel/reqIntnIp.do"
AUTH_PATH = "Vrel/requestAuth.do"
LETTERS = b"ABCDEFGHIJKLMNOPQRSTUVWXYZ"

DEFAULTS = {
    "internal": "TRUE",            # text framed into the internal-network reply
    "account_id": "user01",
    "account_password": "pass01",
    "auth_value": "AUTH-TOKEN-1",  # plain reply of an accepted login
    "statuses": {},                # docid -> status text
    "default_status": "1",
    "status_replies": {},          # docid (or "*") -> whole reply text, enveloped as it is
    "trailer": "",                 # appended to every reply body (e.g. "\r\n")
    "garbage": False,
    "http_status": 200,
    "delay": 0.0,
    "close": False,
    "trickle": 0.0,                # seconds between the bytes of the answer
    "endless": False,              # a chunked body without end
    "fault_kinds": None,           # None: every kind; else a list of "intn", "auth", "status"
    "fault_count": None,           # None: always; n: the next n matching requests only
}


# ---- Envelope ----------------------------------------------------------------------------

def read_key_text(path):
    """The first line of the key file, without CR/LF, as bytes."""
    data = Path(path).read_bytes()
    line = data.split(b"\n", 1)[0].rstrip(b"\r")
    if len(line) < 16:
        raise ValueError("the key file's first line is shorter than 16 bytes")
    return line


def find_caret(data):
    """Index of the first "^" reading the bytes as CP949 (a lead byte 0x81-0xFE owns the
    next byte), or -1."""
    i = 0
    while i < len(data):
        c = data[i]
        if c == 0x5E:
            return i
        i += 2 if 0x81 <= c <= 0xFE and i + 1 < len(data) else 1
    return -1


class Envelope:
    def __init__(self, key_text):
        self.key = bytes(key_text[:16])

    def encrypt(self, plain):
        padder = padding.PKCS7(128).padder()
        data = padder.update(plain) + padder.finalize()
        enc = Cipher(algorithms.AES(self.key), modes.ECB()).encryptor()
        return base64.b64encode(enc.update(data) + enc.finalize()).decode("ascii")

    def decrypt(self, text):
        """Plain bytes of enveloped text, or None when it is not valid Base64 of whole
        blocks with good padding."""
        if isinstance(text, str):
            text = text.encode("latin-1", "replace")
        try:
            raw = base64.b64decode(text, validate=True)
        except (binascii.Error, ValueError):
            return None
        if not raw or len(raw) % 16:
            return None
        dec = Cipher(algorithms.AES(self.key), modes.ECB()).decryptor()
        data = dec.update(raw) + dec.finalize()
        unpadder = padding.PKCS7(128).unpadder()
        try:
            return unpadder.update(data) + unpadder.finalize()
        except ValueError:
            return None

    @staticmethod
    def frame(value):
        letters = bytes(random.choice(LETTERS) for _ in range(20))
        return letters[:10] + b"^" + value + b"^" + letters[10:]

    def wrap_encode(self, value):
        return self.encrypt(self.frame(value))

    def unwrap(self, text):
        """The value inside an enveloped text, or None."""
        plain = self.decrypt(text)
        if plain is None or len(plain) <= 11:
            return None
        body = plain[11:]
        i = find_caret(body)
        return None if i < 0 else body[:i]


# ---- Server ------------------------------------------------------------------------------

def cp949(text):
    return text.encode("cp949")


class State:
    def __init__(self, envelope, settings, log_path):
        self.envelope = envelope
        self.start_settings = copy.deepcopy(settings)
        self.settings = copy.deepcopy(settings)
        self.requests = []
        self.lock = threading.Lock()
        self.log_path = log_path

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def take_fault(self, kind):
        """The fault switches that apply to this request (and count it), or None."""
        with self.lock:
            s = self.settings
            active = (s["garbage"] or s["http_status"] != 200 or s["delay"] > 0 or s["close"]
                      or s["trickle"] > 0 or s["endless"])
            if not active:
                return None
            if s["fault_kinds"] is not None and kind not in s["fault_kinds"]:
                return None
            if s["fault_count"] is not None:
                if s["fault_count"] <= 0:
                    return None
                s["fault_count"] -= 1
            return {k: s[k] for k in ("garbage", "http_status", "delay", "close", "trickle",
                                      "endless")}

    def update(self, changes):
        with self.lock:
            if changes.get("reset"):
                self.settings = copy.deepcopy(self.start_settings)
            if changes.get("clear_requests"):
                self.requests = []
            for key, value in changes.items():
                if key in ("reset", "clear_requests"):
                    continue
                if key not in DEFAULTS:
                    raise ValueError("unknown setting " + key)
                self.settings[key] = value
            return copy.deepcopy(self.settings)


def decode_params(envelope, pairs):
    decoded, decoded_hex = {}, {}
    for name, value in pairs:
        if name in decoded:
            continue
        raw = envelope.unwrap(value.encode("latin-1"))
        decoded[name] = None if raw is None else raw.decode("cp949", "replace")
        decoded_hex[name] = None if raw is None else raw.hex()
    return decoded, decoded_hex


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "dcserver/1"
    state = None  # set by make_server
    verbose = False

    def log_message(self, fmt, *args):
        if self.verbose:
            sys.stderr.write("dcserver: " + (fmt % args) + "\n")

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, status, body, content_type="text/plain; charset=x-windows-949"):
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def send_json(self, status, obj):
        self.send(status, json.dumps(obj, ensure_ascii=False).encode("utf-8"),
                  "application/json; charset=utf-8")

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/__requests":
            with self.state.lock:
                self.send_json(200, list(self.state.requests))
        elif path == "/__control":
            with self.state.lock:
                self.send_json(200, copy.deepcopy(self.state.settings))
        else:
            self.handle_service("GET")

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/__control":
            body = self.read_body()
            try:
                changes = json.loads(body.decode("utf-8") or "{}")
                if not isinstance(changes, dict):
                    raise ValueError("a JSON object is expected")
                self.send_json(200, self.state.update(changes))
            except ValueError as e:
                self.send_json(400, {"error": str(e)})
            return
        self.handle_service("POST")

    def answer(self, kind, pairs):
        """(status, plain reply text before enveloping, body bytes)."""
        env = self.state.envelope
        params = dict(reversed(pairs))  # the first of a name counts
        with self.state.lock:
            s = copy.deepcopy(self.state.settings)
        if kind == "intn":
            text = cp949(s["internal"])
            return 200, text, env.wrap_encode(text).encode("ascii")
        if kind == "auth":
            ident = env.unwrap(params.get("arg1", "").encode("latin-1"))
            password = env.unwrap(params.get("arg2", "").encode("latin-1"))
            ok = ident == cp949(s["account_id"]) and password == cp949(s["account_password"])
            text = cp949(s["auth_value"]) if ok else b"false"
            return 200, text, text
        raw_docid = params.get("docid", "")
        docid_bytes = env.unwrap(raw_docid.encode("latin-1"))
        # A docid that does not decode is looked up as it came.
        docid = raw_docid if docid_bytes is None else docid_bytes.decode("cp949", "replace")
        replies = s["status_replies"]
        if docid in replies or "*" in replies:
            text = cp949(replies.get(docid, replies.get("*")))
        else:
            text = b"STAMPS:1:" + cp949(str(s["statuses"].get(docid, s["default_status"])))
        return 200, text, env.wrap_encode(text).encode("ascii")

    def handle_service(self, method):
        split = urllib.parse.urlsplit(self.path)
        body = self.read_body()
        pairs = urllib.parse.parse_qsl(body.decode("latin-1"), keep_blank_values=True,
                                       encoding="latin-1")
        route = split.path.lstrip("/")
        kind = {INTERNAL_PATH: "intn", AUTH_PATH: "auth"}.get(route, "status")
        decoded, decoded_hex = decode_params(self.state.envelope, pairs)
        entry = {
            "time": time.time(),
            "method": method,
            "path": self.path,
            "kind": kind,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("latin-1"),
            "params": [[n, v] for n, v in pairs],
            "decoded": decoded,
            "decoded_hex": decoded_hex,
        }
        if method != "POST":
            entry["answer"] = {"status": 405}
            self.state.record(entry)
            self.send(405, b"method not allowed")
            return
        status, text, reply = self.answer(kind, pairs)
        fault = self.state.take_fault(kind)
        if fault:
            if fault["garbage"]:
                text, reply = None, b"<<not an envelope>>"
            if fault["http_status"] != 200:
                status, text, reply = fault["http_status"], None, b"server error"
        with self.state.lock:
            trailer = self.state.settings["trailer"]
        reply += cp949(trailer)
        entry["fault"] = fault
        entry["answer"] = {
            "status": None if fault and fault["close"] else status,
            "text": None if text is None else text.decode("cp949", "replace"),
            "body": reply.decode("latin-1"),
        }
        self.state.record(entry)
        if fault and fault["delay"] > 0:
            time.sleep(float(fault["delay"]))
        if fault and fault["close"]:
            serving.hang_up(self)
            return
        if fault and fault["trickle"] > 0:
            serving.send_trickled(self, status, reply, "text/plain", float(fault["trickle"]))
            return
        if fault and fault["endless"]:
            serving.send_endless(self, "text/plain")
            return
        self.send(status, reply)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_server(port, state, verbose=False):
    handler = type("BoundHandler", (Handler,), {"state": state, "verbose": verbose})
    return Server(("127.0.0.1", port), handler)


# ---- Command line ------------------------------------------------------------------------

def pair_list(values):
    result = {}
    for item in values or []:
        name, sep, value = item.partition("=")
        if not sep:
            raise SystemExit("expected NAME=VALUE, got " + item)
        result[name] = value
    return result


def settings_from_args(args):
    s = copy.deepcopy(DEFAULTS)
    s["internal"] = args.internal
    s["account_id"] = args.account
    s["account_password"] = args.password
    s["auth_value"] = args.auth_value
    s["statuses"] = pair_list(args.status)
    s["default_status"] = args.default_status
    s["status_replies"] = pair_list(args.status_reply)
    s["trailer"] = codecs.decode(args.trailer, "unicode_escape")
    s["garbage"] = args.garbage
    s["http_status"] = args.http_status
    s["delay"] = args.delay
    s["close"] = args.close
    s["trickle"] = args.trickle
    s["endless"] = args.endless
    s["fault_kinds"] = args.fault_kinds.split(",") if args.fault_kinds else None
    s["fault_count"] = args.fault_count
    return s


def selftest(envelope):
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    # The library as used here against the FIPS-197 appendix C.1 vector.
    enc = Cipher(algorithms.AES(bytes(range(16))), modes.ECB()).encryptor()
    block = enc.update(bytes.fromhex("00112233445566778899aabbccddeeff")) + enc.finalize()
    check(block.hex() == "69c4e0d86a7b0430d8cdb78070b4c55a", "AES-128 vector")
    for value, wire_len, tail in ((b"10.0.0.1", 44, "="), (b"0123456789", 64, ""),
                                  (b"", 44, "="), (cp949("홍길동"), 44, "=")):
        frame = Envelope.frame(value)
        check(len(frame) == len(value) + 22 and frame[10:11] == b"^"
              and frame[11 + len(value):12 + len(value)] == b"^", "frame of %r" % value)
        wire = envelope.encrypt(frame)
        check(len(wire) == wire_len and wire.endswith(tail)
              and not wire[:len(wire) - len(tail)].endswith("="), "wire length of %r" % value)
        check(envelope.unwrap(wire) == value, "round trip of %r" % value)
    check(envelope.unwrap(envelope.encrypt(b"ABCDEFGHIJ^a^b^KLMNOPQRST")) == b"a", "cut at ^")
    check(envelope.unwrap(envelope.encrypt(b"ABCDEFGHIJ^\xb0\xa1\x81^x^Z")) == b"\xb0\xa1\x81^x",
          "CP949 trail byte")
    check(envelope.unwrap(envelope.encrypt(b"ABCDEFGHIJ^TRUE")) is None, "no second ^")
    check(envelope.unwrap("not an envelope") is None, "garbage")
    check(envelope.unwrap(envelope.encrypt(b"ABCDEFGHIJ^TRUE^KLMNOPQRST") + "\n") is None,
          "line end")

    # One round of requests against a server of this process.
    state = State(envelope, copy.deepcopy(DEFAULTS), None)
    state.settings["statuses"] = {"DOC-7": "3|2024-05-01"}
    server = make_server(0, state)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    base = "http://127.0.0.1:%d/" % server.server_address[1]

    def post(path, fields, headers=None):
        data = urllib.parse.urlencode(fields).encode("ascii")
        req = urllib.request.Request(base + path, data=data, headers=headers or {})
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status, r.read()

    try:
        _, body = post(INTERNAL_PATH, {"arg1": envelope.wrap_encode(b"10.0.0.1")})
        check(envelope.unwrap(body.decode("ascii")) == b"TRUE", "internal-network reply")
        _, body = post(AUTH_PATH, {"arg1": envelope.wrap_encode(b"user01"),
                                   "arg2": envelope.wrap_encode(b"pass01")})
        check(body == b"AUTH-TOKEN-1", "accepted login")
        _, body = post(AUTH_PATH, {"arg1": envelope.wrap_encode(b"user01"),
                                   "arg2": envelope.wrap_encode(b"wrong")})
        check(body == b"false", "refused login")
        _, body = post("docs/status.do", {"docid": envelope.wrap_encode(b"DOC-7")},
                       {"x-korvex-data": "AcceptOK"})
        check(envelope.unwrap(body.decode("ascii")) == b"STAMPS:1:3|2024-05-01", "status reply")
        recorded = state.requests
        check(len(recorded) == 4 and recorded[0]["decoded"]["arg1"] == "10.0.0.1"
              and recorded[3]["decoded"]["docid"] == "DOC-7"
              and any(k.lower() == "x-korvex-data" and v == "AcceptOK"
                      for k, v in recorded[3]["headers"]), "recorded requests")
    finally:
        server.shutdown()
        server.server_close()

    for f in failures:
        print("selftest failed: " + f, file=sys.stderr)
    if not failures:
        print("selftest ok")
    return 0 if not failures else 1


def main(argv=None):
    default_key = Path(__file__).resolve().parents[2] / "Tarnwick" / "res" / "envelope.key"
    p = argparse.ArgumentParser(description="Local document-control test server.")
    p.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: any free port)")
    p.add_argument("--key-file", default=str(default_key), help="the reader's envelope.key")
    p.add_argument("--log", help="append every request to this file as a JSON line")
    p.add_argument("--internal", default="TRUE", help="text of the internal-network reply")
    p.add_argument("--account", default=DEFAULTS["account_id"], help="login id")
    p.add_argument("--password", default=DEFAULTS["account_password"], help="login password")
    p.add_argument("--auth-value", default=DEFAULTS["auth_value"], help="reply of a login")
    p.add_argument("--status", action="append", metavar="DOCID=STATUS", help="a docid's status")
    p.add_argument("--default-status", default=DEFAULTS["default_status"])
    p.add_argument("--status-reply", action="append", metavar="DOCID=TEXT",
                   help='whole status reply text for a docid ("*" for every docid)')
    p.add_argument("--trailer", default="", help="appended to every reply body (\\r\\n escapes)")
    p.add_argument("--garbage", action="store_true", help="answer text that is no envelope")
    p.add_argument("--http-status", type=int, default=200, help="HTTP status of the answers")
    p.add_argument("--delay", type=float, default=0.0, help="seconds before answering")
    p.add_argument("--close", action="store_true", help="close connections without answering")
    p.add_argument("--trickle", type=float, default=0.0,
                   help="seconds between the bytes of each answer")
    p.add_argument("--endless", action="store_true", help="answer with a body that never ends")
    p.add_argument("--fault-kinds", help="comma list of intn,auth,status the faults apply to")
    p.add_argument("--fault-count", type=int, help="faults apply to the next N requests only")
    p.add_argument("--verbose", action="store_true", help="log requests to standard error")
    p.add_argument("--selftest", action="store_true", help="check the envelope and exit")
    args = p.parse_args(argv)

    try:
        envelope = Envelope(read_key_text(args.key_file))
    except (OSError, ValueError) as e:
        print("dcserver: cannot read the key file: %s" % e, file=sys.stderr)
        return 2
    if args.selftest:
        return selftest(envelope)

    state = State(envelope, settings_from_args(args), args.log)
    return serving.serve(make_server(args.port, state, args.verbose))


if __name__ == "__main__":
    sys.exit(main())
