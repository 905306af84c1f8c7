#!/usr/bin/python3
"""Hostile font files for bench_fonts.sh: collections that cost the system-font list the
most it may spend on one file.

    gen_hostile_fonts.py DIR FACE_FILE

writes into DIR/<kind>/ one file each:
    offsets/   a collection of 1,000,000 faces, every offset naming the one face of
               FACE_FILE (4 MB of offsets in front of it)
    faces/     the same with 65,536 offsets, the most a collection may have
    names/     64 faces sharing one naming table of 65,535 family-name records
    scattered/ one face whose 65,535 family-name records name strings 64 KB apart, in turn
"""
import os
import struct
import sys


def collection(face, count):
    """A collection of count faces, all the one face placed after the offsets."""
    at = 12 + 4 * count
    tables = struct.unpack(">H", face[4:6])[0]
    moved = bytearray(face)
    for i in range(tables):
        rec = 12 + 16 * i
        offset = struct.unpack(">I", moved[rec + 8:rec + 12])[0]
        moved[rec + 8:rec + 12] = struct.pack(">I", offset + at)
    return b"ttcf" + struct.pack(">II", 0x00010000, count) + struct.pack(">I", at) * count + bytes(moved)


def named_face(records, at):
    """A face at file offset at with one table, a naming table of the records
    (platform, encoding, language, id, length, offset) whose strings lie in the records
    themselves (the storage begins where the records do)."""
    head = struct.pack(">IHHHH", 0x00010000, 1, 16, 0, 0)
    name_at = at + 12 + 16
    table = struct.pack(">HHH", 0, len(records), 6)
    table += b"".join(struct.pack(">HHHHHH", *r) for r in records)
    return head + b"name" + struct.pack(">III", 0, name_at, len(table)) + table


def shared_names(faces):
    at = 12 + 4 * faces
    face = named_face([(3, 1, 0x409, 1, 2, 0)] * 65535, at)
    return b"ttcf" + struct.pack(">II", 0x00010000, faces) + struct.pack(">I", at) * faces + face


def scattered():
    at = 12 + 4
    records = [(3, 1, 0x409, 1, 2, 0 if i % 2 == 0 else 65000) for i in range(65535)]
    return b"ttcf" + struct.pack(">II", 0x00010000, 1) + struct.pack(">I", at) + named_face(records, at)


def main():
    out, face_file = sys.argv[1], sys.argv[2]
    face = open(face_file, "rb").read()
    files = {
        "offsets": collection(face, 1000000),
        "faces": collection(face, 65536),
        "names": shared_names(64),
        "scattered": scattered(),
    }
    for kind, data in files.items():
        os.makedirs(os.path.join(out, kind), exist_ok=True)
        with open(os.path.join(out, kind, kind + ".ttc"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
