#!/usr/bin/env python3
"""Writes a PDF of N pages, each with text content, an inherited or own /Rotate and a
few annotations (a link, a highlight with its popup, a note): the load the rotation
tool meets in controlled documents.

    gen_pages.py N OUT.pdf
"""
import sys


def main():
    n = int(sys.argv[1])
    out_path = sys.argv[2]
    objs = {}
    objs[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objs[3] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    # Page tree: inner nodes of 50 pages each.
    per_node = 50
    nodes = (n + per_node - 1) // per_node
    next_num = 4
    node_nums = []
    for _ in range(nodes):
        node_nums.append(next_num)
        next_num += 1
    page_nums = []
    for i in range(n):
        base = next_num
        next_num += 6
        page, content, link, highlight, popup, note = range(base, base + 6)
        page_nums.append(page)
        node = node_nums[i // per_node]
        rot = b"" if i % 4 == 0 else b"/Rotate %d" % ((i % 4) * 90)
        objs[page] = (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] %s /Contents %d 0 R "
                      b"/Resources << /Font << /F1 3 0 R >> >> /Annots [%d 0 R %d 0 R %d 0 R %d 0 R] >>"
                      % (node, rot, content, link, highlight, popup, note))
        text = b"BT /F1 12 Tf 72 770 Td (Page %d of a generated controlled document) Tj ET" % (i + 1)
        data = text + b"\n0 0 1 RG 72 700 m 520 700 l S"
        objs[content] = b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
        objs[link] = (b"<< /Type /Annot /Subtype /Link /Rect [72 760 300 780] /Border [0 0 0] "
                      b"/A << /S /URI /URI (https://example.invalid/doc/%d) >> >>" % i)
        objs[highlight] = (b"<< /Type /Annot /Subtype /Highlight /Rect [72 765 300 785] /C [1 1 0] "
                           b"/QuadPoints [72 785 300 785 72 765 300 765] /Popup %d 0 R /T (Reviewer) "
                           b"/Contents (checked) >>" % popup)
        objs[popup] = b"<< /Type /Annot /Subtype /Popup /Rect [300 700 480 820] /Parent %d 0 R /Open false >>" % highlight
        objs[note] = (b"<< /Type /Annot /Subtype /Text /Rect [500 780 520 800] /Contents (note %d) /C [0 1 0] >>"
                      % i)
    kids_root = b" ".join(b"%d 0 R" % k for k in node_nums)
    objs[2] = b"<< /Type /Pages /Kids [%s] /Count %d /Rotate 90 >>" % (kids_root, n)
    for j, node in enumerate(node_nums):
        kids = page_nums[j * per_node:(j + 1) * per_node]
        objs[node] = (b"<< /Type /Pages /Parent 2 0 R /Kids [%s] /Count %d >>"
                      % (b" ".join(b"%d 0 R" % k for k in kids), len(kids)))
    size = next_num
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = [0] * size
    for num in range(1, size):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    with open(out_path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
