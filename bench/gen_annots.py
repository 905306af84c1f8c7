#!/usr/bin/env python3
"""Writes a PDF of N pages, each with a line of text and K markup annotations of the
kinds reviewers leave (notes, shapes, lines, text markup, stamps, ink), each with its own
appearance stream and none with a popup: the load under which the rotation tool adds a
popup to every markup annotation.

    gen_annots.py N K OUT.pdf
"""
import sys

# Subtype and the entries it needs besides /Rect, for an annotation at (x, y), 40 x 20.
KINDS = [
    (b"Text", b""),
    (b"Square", b"/IC [1 1 0]"),
    (b"Circle", b""),
    (b"Line", b"/L [%(x0)d %(y0)d %(x1)d %(y1)d]"),
    (b"Highlight", b"/QuadPoints [%(x0)d %(y1)d %(x1)d %(y1)d %(x0)d %(y0)d %(x1)d %(y0)d]"),
    (b"Underline", b"/QuadPoints [%(x0)d %(y1)d %(x1)d %(y1)d %(x0)d %(y0)d %(x1)d %(y0)d]"),
    (b"StrikeOut", b"/QuadPoints [%(x0)d %(y1)d %(x1)d %(y1)d %(x0)d %(y0)d %(x1)d %(y0)d]"),
    (b"FreeText", b"/DA (0 g /Helv 10 Tf)"),
    (b"Polygon", b"/Vertices [%(x0)d %(y0)d %(x1)d %(y0)d %(x0)d %(y1)d]"),
    (b"Ink", b"/InkList [[%(x0)d %(y0)d %(x1)d %(y1)d]]"),
    (b"Stamp", b"/Name /Approved"),
]


def main():
    n = int(sys.argv[1])
    per_page = int(sys.argv[2])
    out_path = sys.argv[3]
    objs = {}
    objs[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objs[3] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    per_node = 50
    nodes = (n + per_node - 1) // per_node
    next_num = 4
    node_nums = list(range(next_num, next_num + nodes))
    next_num += nodes
    page_nums = []
    for i in range(n):
        page, content = next_num, next_num + 1
        next_num += 2
        annots = []
        for j in range(per_page):
            annot, form = next_num, next_num + 1
            next_num += 2
            annots.append(annot)
            x0 = 30 + (j % 12) * 45
            y0 = 60 + (j // 12) % 35 * 20
            pos = {b"x0": x0, b"y0": y0, b"x1": x0 + 40, b"y1": y0 + 18}
            subtype, needs = KINDS[(i + j) % len(KINDS)]
            objs[annot] = (b"<< /Type /Annot /Subtype /%s /Rect [%d %d %d %d] %s /C [1 0 0] /F 4 "
                           b"/T (Reviewer %d) /Contents (comment %d on page %d) /AP << /N %d 0 R >> >>"
                           % (subtype, x0, y0, x0 + 40, y0 + 18, needs % pos, j % 7, j, i + 1, form))
            data = b"1 0 0 RG 1 w 0.5 0.5 39 17 re S"
            objs[form] = (b"<< /Type /XObject /Subtype /Form /BBox [0 0 40 18] /Length %d >>\nstream\n"
                          % len(data) + data + b"\nendstream")
        page_nums.append(page)
        rot = b"" if i % 3 == 0 else b"/Rotate %d" % ((i % 4) * 90)
        objs[page] = (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] %s /Contents %d 0 R "
                      b"/Resources << /Font << /F1 3 0 R >> >> /Annots [%s] >>"
                      % (node_nums[i // per_node], rot, content, b" ".join(b"%d 0 R" % a for a in annots)))
        data = b"BT /F1 12 Tf 72 770 Td (Page %d under review) Tj ET" % (i + 1)
        objs[content] = b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
    objs[2] = (b"<< /Type /Pages /Kids [%s] /Count %d >>"
               % (b" ".join(b"%d 0 R" % k for k in node_nums), n))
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
