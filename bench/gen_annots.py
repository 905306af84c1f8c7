#!/usr/bin/env python3
"""Writes a PDF of N pages, each with a line of text and K markup annotations of the
kinds reviewers leave (notes, shapes, lines, text markup, stamps, ink), each with its own
appearance stream and none with a popup: the load under which the rotation tool adds a
popup to every markup annotation.

With --without-appearances the annotations are highlights, underlines, strike-outs, ink
and redactions in turn, none with an appearance stream: the load under which the tool
draws an appearance for every annotation and then adds its popup.

    gen_annots.py N K OUT.pdf [--without-appearances]
"""
import sys

import pdfgen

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

QUAD = b"/QuadPoints [%(x0)d %(y1)d %(x1)d %(y1)d %(x0)d %(y0)d %(x1)d %(y0)d]"
# The kinds whose appearance the tool draws, with the entries it draws them from.
DRAWN_KINDS = [
    (b"Highlight", QUAD + b" /CA 0.6"),
    (b"Underline", QUAD),
    (b"StrikeOut", QUAD),
    (b"Ink", b"/InkList [[%(x0)d %(y0)d %(x1)d %(y1)d %(x1)d %(y0)d]] /BS << /W 2 >>"),
    (b"Redact", QUAD + b" /OC [1 0 0] /IC [0 0 0]"),
]


def main():
    n = int(sys.argv[1])
    per_page = int(sys.argv[2])
    out_path = sys.argv[3]
    with_ap = "--without-appearances" not in sys.argv[4:]
    kinds = KINDS if with_ap else DRAWN_KINDS
    objs, node_nums, next_num = pdfgen.start(n)
    page_nums = []
    for i in range(n):
        page, content = next_num, next_num + 1
        next_num += 2
        annots = []
        for j in range(per_page):
            annot, form = next_num, next_num + 1
            next_num += 2 if with_ap else 1
            annots.append(annot)
            x0 = 30 + (j % 12) * 45
            y0 = 60 + (j // 12) % 35 * 20
            pos = {b"x0": x0, b"y0": y0, b"x1": x0 + 40, b"y1": y0 + 18}
            subtype, needs = kinds[(i + j) % len(kinds)]
            ap = b"/AP << /N %d 0 R >>" % form if with_ap else b""
            objs[annot] = (b"<< /Type /Annot /Subtype /%s /Rect [%d %d %d %d] %s /C [1 0 0] /F 4 "
                           b"/T (Reviewer %d) /Contents (comment %d on page %d) %s >>"
                           % (subtype, x0, y0, x0 + 40, y0 + 18, needs % pos, j % 7, j, i + 1, ap))
            if with_ap:
                data = b"1 0 0 RG 1 w 0.5 0.5 39 17 re S"
                objs[form] = (b"<< /Type /XObject /Subtype /Form /BBox [0 0 40 18] /Length %d >>\nstream\n"
                              % len(data) + data + b"\nendstream")
        page_nums.append(page)
        rot = b"" if i % 3 == 0 else b"/Rotate %d" % ((i % 4) * 90)
        objs[page] = (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] %s /Contents %d 0 R "
                      b"/Resources << /Font << /F1 3 0 R >> >> /Annots [%s] >>"
                      % (pdfgen.node_of(node_nums, i), rot, content, b" ".join(b"%d 0 R" % a for a in annots)))
        data = b"BT /F1 12 Tf 72 770 Td (Page %d under review) Tj ET" % (i + 1)
        objs[content] = b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
    pdfgen.write(out_path, objs, node_nums, page_nums, next_num)

if __name__ == "__main__":
    main()
