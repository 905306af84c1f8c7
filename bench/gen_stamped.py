#!/usr/bin/env python3
"""Writes a PDF of N pages for the opening benchmark: each page has text content, its own
or an inherited /Rotate (0, 90, 180 and 270 in turn, so every stamp position is met) and
a few annotations, and the catalog carries a /StampDate pointing at the local
document-control server (tests/server/dcserver.py) for document DOCID.

    gen_stamped.py N DOCID PORT OUT.pdf
"""
import sys

import pdfgen

STATUS_PATH = b"/docs/status.do"


def stamp_date(docid, port):
    return (b"host1=127.0.0.1|port1=%d|scheme1=http|host2=127.0.0.1|port2=%d|scheme2=http|docid=%s|path=%s"
            % (port, port, docid, STATUS_PATH))


def main():
    n = int(sys.argv[1])
    docid = sys.argv[2].encode("ascii")
    port = int(sys.argv[3])
    out_path = sys.argv[4]
    objs, node_nums, next_num = pdfgen.start(n)
    objs[1] = b"<< /Type /Catalog /Pages 2 0 R /StampDate (%s) >>" % stamp_date(docid, port)
    page_nums = []
    for i in range(n):
        page, content, link, note = range(next_num, next_num + 4)
        next_num += 4
        page_nums.append(page)
        # Pages 0, 4, 8... inherit the root's /Rotate 90; the others have their own.
        rot = b"" if i % 4 == 0 else b"/Rotate %d" % ((i % 4) * 90)
        # Letter and A4 sheets alternate every few pages.
        box = b"[0 0 595 842]" if (i // 3) % 2 == 0 else b"[0 0 612 792]"
        objs[page] = (b"<< /Type /Page /Parent %d 0 R /MediaBox %s %s /Contents %d 0 R "
                      b"/Resources << /Font << /F1 3 0 R >> >> /Annots [%d 0 R %d 0 R] >>"
                      % (pdfgen.node_of(node_nums, i), box, rot, content, link, note))
        data = (b"BT /F1 12 Tf 72 770 Td (Page %d of a generated controlled document) Tj ET"
                b"\n0 0 1 RG 72 700 m 520 700 l S" % (i + 1))
        objs[content] = b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
        objs[link] = (b"<< /Type /Annot /Subtype /Link /Rect [72 760 300 780] /Border [0 0 0] "
                      b"/A << /S /URI /URI (https://example.invalid/doc/%d) >> >>" % i)
        objs[note] = (b"<< /Type /Annot /Subtype /Text /Rect [500 780 520 800] /Contents (note %d) /C [0 1 0] >>"
                      % i)
    pdfgen.write(out_path, objs, node_nums, page_nums, next_num, root_extra=b"/Rotate 90 ")


if __name__ == "__main__":
    main()
