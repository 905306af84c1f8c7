#!/usr/bin/env python3
"""Writes a PDF of N pages, each with text content, an inherited or own /Rotate and a
few annotations (a link, a highlight with its popup, a note): the load the rotation
tool meets in controlled documents. The highlight and the note carry their appearance
streams, as annotations of real documents do; the cost of drawing missing appearances
is measured by bench_appearance.sh.

    gen_pages.py N OUT.pdf
"""
import sys

import pdfgen


def form(width, height, data, extra=b""):
    """A form XObject of the given size holding data."""
    return (b"<< /Type /XObject /Subtype /Form /BBox [0 0 %d %d] %s/Length %d >>\nstream\n"
            % (width, height, extra, len(data)) + data + b"\nendstream")


def main():
    n = int(sys.argv[1])
    out_path = sys.argv[2]
    objs, node_nums, next_num = pdfgen.start(n)
    page_nums = []
    for i in range(n):
        base = next_num
        next_num += 8
        page, content, link, highlight, popup, note, highlight_ap, note_ap = range(base, base + 8)
        page_nums.append(page)
        node = pdfgen.node_of(node_nums, i)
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
                           b"/Contents (checked) /AP << /N %d 0 R >> >>" % (popup, highlight_ap))
        objs[popup] = b"<< /Type /Annot /Subtype /Popup /Rect [300 700 480 820] /Parent %d 0 R /Open false >>" % highlight
        objs[note] = (b"<< /Type /Annot /Subtype /Text /Rect [500 780 520 800] /Contents (note %d) /C [0 1 0] "
                      b"/AP << /N %d 0 R >> >>" % (i, note_ap))
        objs[highlight_ap] = form(228, 20, b"/GS0 gs 1 1 0 rg 0 0 228 20 re f",
                                  b"/Resources << /ExtGState << /GS0 << /BM /Multiply >> >> >> ")
        objs[note_ap] = form(20, 20, b"0 1 0 rg 0.5 0.5 19 19 re f 0 G 1 w 0.5 0.5 19 19 re S")
    pdfgen.write(out_path, objs, node_nums, page_nums, next_num, root_extra=b"/Rotate 90 ")

if __name__ == "__main__":
    main()
