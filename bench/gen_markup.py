#!/usr/bin/env python3
"""Writes a PDF of N pages, each with a line of text and K markup annotations without
appearance streams and without popups (highlights, underlines, strike-outs, ink and
redactions in turn): the load under which the rotation tool draws an appearance for every
annotation and adds its popup. K = 0 gives the same pages without annotations.

    gen_markup.py N K OUT.pdf
"""
import sys

import pdfgen

QUAD = b"/QuadPoints [%(x0)d %(y1)d %(x1)d %(y1)d %(x0)d %(y0)d %(x1)d %(y0)d]"
KINDS = [
    (b"Highlight", QUAD + b" /C [1 1 0] /CA 0.6"),
    (b"Underline", QUAD + b" /C [0 0 1]"),
    (b"StrikeOut", QUAD + b" /C [1 0 0]"),
    (b"Ink", b"/InkList [[%(x0)d %(y0)d %(xm)d %(y1)d %(x1)d %(y0)d]] /C [0 0.5 0] /BS << /W 2 >>"),
    (b"Redact", QUAD + b" /OC [1 0 0] /IC [0 0 0]"),
]


def main():
    n = int(sys.argv[1])
    per_page = int(sys.argv[2])
    out_path = sys.argv[3]
    objs, node_nums, next_num = pdfgen.start(n)
    page_nums = []
    for i in range(n):
        page, content = next_num, next_num + 1
        next_num += 2
        annots = []
        for j in range(per_page):
            annot = next_num
            next_num += 1
            annots.append(annot)
            x0 = 30 + (j % 12) * 45
            y0 = 60 + (j // 12) % 35 * 20
            pos = {b"x0": x0, b"y0": y0, b"x1": x0 + 40, b"y1": y0 + 12, b"xm": x0 + 20}
            subtype, needs = KINDS[(i + j) % len(KINDS)]
            objs[annot] = (b"<< /Type /Annot /Subtype /%s /Rect [%d %d %d %d] %s /F 4 "
                           b"/T (Reviewer %d) /Contents (comment %d on page %d) >>"
                           % (subtype, x0, y0, x0 + 40, y0 + 12, needs % pos, j % 7, j, i + 1))
        page_nums.append(page)
        rot = b"" if i % 3 == 0 else b"/Rotate %d" % ((i % 4) * 90)
        listed = b" ".join(b"%d 0 R" % a for a in annots)
        objs[page] = (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] %s /Contents %d 0 R "
                      b"/Resources << /Font << /F1 3 0 R >> >> /Annots [%s] >>"
                      % (pdfgen.node_of(node_nums, i), rot, content, listed))
        data = b"BT /F1 12 Tf 72 770 Td (Page %d under review) Tj ET" % (i + 1)
        objs[content] = b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
    pdfgen.write(out_path, objs, node_nums, page_nums, next_num)


if __name__ == "__main__":
    main()
