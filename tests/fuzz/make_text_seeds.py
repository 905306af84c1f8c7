#!/usr/bin/python3
"""Writes the seeds of fuzz_envelope, fuzz_status_reply and fuzz_da: the replies, status
lines and default-appearance strings the test suites use. The envelope is the test
server's (tests/server/dcserver.py) with the shipped key. (The seeds of fuzz_document are
PDF files the suites build, reduced to those that add coverage with the fuzzer's -merge.)

    /usr/bin/python3 tests/fuzz/make_text_seeds.py
"""
import hashlib
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "tests" / "server"))
import dcserver  # noqa: E402

env = dcserver.Envelope(dcserver.read_key_text(ROOT / "Tarnwick" / "res" / "envelope.key"))
frame = b"ABCDEFGHIJ^%s^KLMNOPQRST"

STATUS_LINES = [b"STAMPS:1:1", b" STAMPS : 1 : 1 ", b"STAMPS::1", b"STAMPS:1:2|2024-05-01", b"STAMPS:1:a:b",
                b"STAMPS:2:1", b"STAMPF:-3:gone", b"STAMPF:5:busy", b"STAMPF::z", b"STAMPF:abc:v", b"STAMPSX:1:1",
                b"\r\nSTAMPS:1:3\t"]

DA_STRINGS = [b"/Helv 12.7 Tf 0 0 1 rg", b"0 g /Helv Tf", b"/Helv 10 Tf 0 0 0 1 k", b"/F1 9 Tf /F2 Tf",
              b"/A /B 7 Tf", b"/Helv -12.7 Tf", b"(x) /Helv (y) 14 <414243> [ ] Tf", b"/Helv 12 Tf 0 g (abc",
              b"/Helv 12 Tf\0/Cour 9 Tf", b"/Helv#20Bold 8 Tf", b"/ 5 Tf", b"/Helv 12 Tf % 1 g",
              b" ".join(str(i).encode() for i in range(40)) + b" rg /TiRo 11 Tf",
              b"/KR 10 Tf 0 g\\ \xb0\xa1\xb0\xa2 AB1\r\nCD", b"/Arial 36 Tf 1 0 0 rg\\ \x00A\x00B\x00\r\x00\n\x00C",
              b"/Broken 9 Tf", b"/Cour 0 Tf 0.5 g"]


def write(target, items):
    folder = HERE / "seeds" / target
    folder.mkdir(parents=True, exist_ok=True)
    for data in items:
        (folder / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)


def status_seed(flags0, flags1, *fields):
    return bytes([flags0, flags1]) + b"\xff".join(fields)


envelope = [env.encrypt(frame % v).encode() for v in [b"TRUE", b"FALSE", b"STAMPS:1:1", b"\xb0\xa1^x"]]
envelope += [env.encrypt(b"ABCDEFGHIJ^TRUE").encode(), env.encrypt(b"ABCDEFGHIJ^").encode(),
             env.encrypt(b"A" * 16).encode(), b"not base64!", b"QUJD\nREVG", b"QUJDRA==trailing", b"QQ=A"]
write("fuzz_envelope", envelope)

status = []
for line in STATUS_LINES:
    # External network, every server answers; server 1's body enveloped by the target.
    status.append(status_seed(0b00111110, 0x20, b"TOKEN-7", line, b"", b"127.0.0.1", b"127.0.0.1",
                              b"Vrel/status.do", b"DOC", b"8080", b"8081"))
# Internal network, server 1 unreachable, server 2 answers an envelope the server made.
status.append(status_seed(0b11000001, 0x01, b"", b"", b"STAMPS:1:1", b"127.0.0.1", b"127.0.0.1"))
status.append(status_seed(0b11011000, 0x00, b"", b"x", env.wrap_encode(b"STAMPF:-3:gone").encode()))
# Login replies: refused, with line breaks inside, not 200.
status.append(status_seed(0b00111110, 0x03, b"false\r\n", b"STAMPS:1:1"))
status.append(status_seed(0b00111110, 0x03, b"TOK\r\nX-Other: 1", b"STAMPS:1:1"))
status.append(status_seed(0b00111010, 0x03, b"TOKEN", b"STAMPS:1:1"))
write("fuzz_status_reply", status)

write("fuzz_da", DA_STRINGS)
