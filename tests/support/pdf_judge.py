#!/usr/bin/python3
"""An independent reading of content streams for the tests: pikepdf (over qpdf) parses
the stream and prints one instruction a line, its operands then its operator. Numbers are
printed as pikepdf reads them (0.7, -0.25, 12), names with their slash, strings as hex
in angle brackets (<B0A141>), arrays in brackets.

    pdf_judge.py ops FILE NUM        the stream of object NUM
    pdf_judge.py page-ops FILE PAGE  the content of page PAGE (counted from 0)
    pdf_judge.py ap-ops FILE         for every annotation of every page with a stream as
                                     /AP /N: a line "# page P annot A /Subtype NUM", then
                                     its instructions
    pdf_judge.py annots FILE         one line per annotation of every page: "P A /Subtype
                                     rect=[..] ap=NUM popup=NUM", where ap is the /AP /N
                                     stream's object number and popup that of /Popup (-
                                     for none), then "sha=" and the SHA-256 of the /AP /N
                                     stream's stored bytes

A stream that does not parse prints "ERROR" and the reason, and the exit status is 2.
Run it with Debian's own /usr/bin/python3, whose modules python3-pikepdf belongs to.
"""
import hashlib
import sys

import pikepdf


def operand(o):
    if isinstance(o, pikepdf.String):
        return "<" + bytes(o).hex().upper() + ">"
    if isinstance(o, pikepdf.Array):
        return "[" + " ".join(operand(x) for x in o) + "]"
    return str(o)


def print_ops(stream):
    for operands, op in pikepdf.parse_content_stream(stream):
        print(" ".join([operand(o) for o in operands] + [str(op)]))


def main():
    cmd, path = sys.argv[1], sys.argv[2]
    pdf = pikepdf.open(path)
    try:
        if cmd == "ops":
            print_ops(pdf.get_object(int(sys.argv[3]), 0))
        elif cmd == "page-ops":
            print_ops(pdf.pages[int(sys.argv[3])])
        elif cmd == "ap-ops":
            for p, page in enumerate(pdf.pages):
                for a, annot in enumerate(page.obj.get("/Annots", [])):
                    ap = annot.get("/AP")
                    n = ap.get("/N") if isinstance(ap, pikepdf.Dictionary) else None
                    if not isinstance(n, pikepdf.Stream):
                        continue
                    print("# page %d annot %d %s %d" % (p, a, annot.get("/Subtype"), n.objgen[0]))
                    print_ops(n)
        elif cmd == "annots":
            for p, page in enumerate(pdf.pages):
                for a, annot in enumerate(page.obj.get("/Annots", [])):
                    ap = annot.get("/AP")
                    n = ap.get("/N") if isinstance(ap, pikepdf.Dictionary) else None
                    popup = annot.get("/Popup")
                    rect = annot.get("/Rect")
                    print("%d %d %s rect=%s ap=%s popup=%s sha=%s" % (
                        p, a, annot.get("/Subtype"),
                        operand(rect) if rect is not None else "-",
                        n.objgen[0] if isinstance(n, pikepdf.Stream) else "-",
                        popup.objgen[0] if popup is not None and popup.is_indirect else "-",
                        hashlib.sha256(n.read_raw_bytes()).hexdigest()[:16]
                        if isinstance(n, pikepdf.Stream) else "-"))
        else:
            raise SystemExit("unknown command " + cmd)
    except pikepdf.PdfError as e:
        print("ERROR", e)
        sys.exit(2)


if __name__ == "__main__":
    main()
