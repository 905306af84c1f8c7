#!/usr/bin/env python3
"""Writes a one-page PDF form with one radio group of N kids, none with an appearance
stream: the load under which the rotation tool names every kid's on state and draws its
two states. With --opt the field has an /Opt of N export values (every tenth a repeat of
an earlier one), so each kid's state is named by the first /Opt entry equal to its own;
without it the kids are named by the field's value.

    gen_radio_group.py N OUT.pdf [--opt]
"""
import sys

import pdfgen


def main():
    n = int(sys.argv[1])
    out = sys.argv[2]
    with_opt = "--opt" in sys.argv[3:]
    objs, nodes, free = pdfgen.start(1)
    page = free
    field = free + 1
    zadb = free + 2
    first_kid = free + 3
    kids = list(range(first_kid, first_kid + n))
    per_row = 100
    for i, num in enumerate(kids):
        x = 4 + 6 * (i % per_row)
        y = 4 + 6 * (i // per_row)
        objs[num] = (b"<< /Type /Annot /Subtype /Widget /F 4 /Parent %d 0 R /Rect [%d %d %d %d] "
                     b"/MK << /CA (l) /BC [0] /BG [1] >> >>" % (field, x, y, x + 5, y + 5))
    opt = b""
    value = b"/Yes"
    if with_opt:
        # Every tenth entry repeats one twenty places earlier.
        opt = b"/Opt [%s]" % b" ".join(b"(v%d)" % (i - 20 if i % 10 == 9 and i >= 20 else i) for i in range(n))
        value = b"/%d" % (n // 2)
    objs[field] = (b"<< /FT /Btn /Ff 49152 /T (group) /V %s %s /DA (/ZaDb 0 Tf 0 g) /Kids [%s] >>"
                   % (value, opt, b" ".join(b"%d 0 R" % k for k in kids)))
    objs[zadb] = b"<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats /Name /ZaDb >>"
    side = 8 + 6 * per_row
    objs[page] = (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] /Annots [%s] >>"
                  % (pdfgen.node_of(nodes, 0), side, side, b" ".join(b"%d 0 R" % k for k in kids)))
    objs[1] = (b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [%d 0 R] /DR << /Font << /ZaDb %d 0 R >> >> >> >>"
               % (field, zadb))
    pdfgen.write(out, objs, nodes, [page], first_kid + n)


if __name__ == "__main__":
    main()
