#!/usr/bin/python3
"""Forms made the ways real producers make them, written with pikepdf, for the rotation
tool's tests: default appearances that name fonts /DR does not hold.

  producer_forms.py OUTDIR
      Writes no-dr.pdf, other-dr.pdf and plain.pdf into OUTDIR:
      - no-dr.pdf: an AcroForm without /DR (as some generators write it); fields whose DA
        names /Helvetica, /Helv, the empty name (as Scribus writes it), /Cour and /HeBo;
        text, multiline, combo, list, push button, check box, and a radio group whose kids
        carry appearances named after their export values (/b on).
      - other-dr.pdf: /DR holds only a Times font under /F1 while the DAs name /Arial,
        /TimesNewRoman and /F1; a text field whose two widget kids share its value, a field
        that takes the form's /DA, a radio group whose kids have neither /AP nor /AS (its
        value /Choice2), and a group of radios in unison.
      - plain.pdf: /DR holding /Helv and /ZaDb as the DA names them.
The appearances are what a producer wrote; the tests take them away (form_judge.py
prepare-ap) and let the tool draw them again.
"""
import os
import sys

import pikepdf
from pikepdf import Array, Dictionary, Name, String

RADIO = 1 << 15
PUSH = 1 << 16
UNISON = 1 << 25
MULTILINE = 1 << 12
COMBO = 1 << 17


def font(pdf, base):
    return pdf.make_indirect(Dictionary(Type=Name.Font, Subtype=Name.Type1, BaseFont=Name('/' + base),
                                        Encoding=Name.WinAnsiEncoding))


def form_xobject(pdf, w, h, content=b''):
    return pdf.make_stream(content, Type=Name.XObject, Subtype=Name.Form, BBox=[0, 0, w, h])


class Form:
    def __init__(self, acroform_extra):
        self.pdf = pikepdf.new()
        self.page = self.pdf.add_blank_page(page_size=(400, 400))
        self.page.obj.Annots = self.pdf.make_indirect(Array())
        self.fields = Array()
        acroform = Dictionary(Fields=self.fields)
        for key, value in acroform_extra.items():
            acroform[key] = value
        self.pdf.Root.AcroForm = self.pdf.make_indirect(acroform)

    def widget(self, rect, **entries):
        w = self.pdf.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Widget, F=4, Rect=rect, **entries))
        self.page.obj.Annots.append(w)
        return w

    def field(self, rect, **entries):
        w = self.widget(rect, **entries)
        self.fields.append(w)
        return w

    def parent(self, kids, **entries):
        node = self.pdf.make_indirect(Dictionary(Kids=Array(), **entries))
        for kid_rect, kid_entries in kids:
            kid = self.widget(kid_rect, Parent=node, **kid_entries)
            node.Kids.append(kid)
        self.fields.append(node)
        return node

    def box_states(self, on, w=14, h=14):
        """Appearances as a producer writes them: the on state and Off."""
        return Dictionary(N=Dictionary({'/' + on: form_xobject(self.pdf, w, h, b'0 g 3 3 8 8 re f'),
                                        '/Off': form_xobject(self.pdf, w, h)}))

    def save(self, path):
        self.pdf.save(path, static_id=True)


def no_dr(path):
    f = Form({'/DA': String('/Helv 0 Tf 0 g')})
    f.field([20, 350, 200, 370], FT=Name.Tx, T=String('helvetica'), DA=String('/Helvetica 12 Tf 0 g'),
            V=String('Alpha'))
    f.field([20, 320, 200, 340], FT=Name.Tx, T=String('scribus'), DA=String('/ 11 Tf 0 g'), V=String('Bravo'))
    f.field([20, 250, 200, 310], FT=Name.Tx, T=String('notes'), Ff=MULTILINE, DA=String('/Helv 10 Tf 0 0 1 rg'),
            V=String('Charlie delta\recho foxtrot golf hotel india juliett kilo'))
    f.field([20, 220, 200, 240], FT=Name.Ch, T=String('combo'), Ff=COMBO, DA=String('/Cour 10 Tf 0 g'),
            Opt=Array([String('Lima'), String('Mike')]), V=String('Mike'))
    f.field([20, 150, 200, 210], FT=Name.Ch, T=String('list'), DA=String('/Helv 9 Tf 0 g'),
            Opt=Array([String('November'), String('Oscar')]), V=String('Oscar'))
    f.field([220, 350, 320, 375], FT=Name.Btn, T=String('send'), Ff=PUSH, DA=String('/HeBo 10 Tf 0 g'),
            MK=Dictionary(BG=[0.8], CA=String('Submit')))
    f.field([220, 320, 234, 334], FT=Name.Btn, T=String('agree'), DA=String('/ZaDb 0 Tf 0 g'), V=Name('/Yes'),
            AS=Name('/Yes'), AP=f.box_states('Yes'))
    kids = []
    for i, name in enumerate(['a', 'b', 'c']):
        kids.append(([220 + 20 * i, 290, 234 + 20 * i, 304],
                     dict(AS=Name('/' + name if name == 'b' else '/Off'), AP=f.box_states(name),
                          MK=Dictionary(CA=String('l')))))
    f.parent(kids, FT=Name.Btn, T=String('pick'), Ff=RADIO, DA=String('/ZaDb 0 Tf 0 g'), V=Name('/b'))
    f.save(path)


def other_dr(path):
    times = None
    f = Form({})
    times = font(f.pdf, 'Times-Roman')
    f.pdf.Root.AcroForm.DR = Dictionary(Font=Dictionary(F1=times))
    f.pdf.Root.AcroForm.DA = String('/F1 10 Tf 0 g')
    f.field([20, 350, 200, 370], FT=Name.Tx, T=String('arial'), DA=String('/Arial 12 Tf 0 g'), V=String('Papa'))
    f.field([20, 320, 200, 340], FT=Name.Tx, T=String('tnr'), DA=String('/TimesNewRoman 0 Tf 0 g'),
            V=String('Quebec'))
    f.field([20, 290, 200, 310], FT=Name.Tx, T=String('form-da'), V=String('Romeo'))
    f.parent([([20, 260, 200, 280], {}), ([20, 230, 200, 250], {})], FT=Name.Tx, T=String('shared'),
             DA=String('/Arial 10 Tf 0 g'), V=String('Sierra'))
    kids = [([220 + 20 * i, 350, 234 + 20 * i, 364], {}) for i in range(3)]
    f.parent(kids, FT=Name.Btn, T=String('bare'), Ff=RADIO, DA=String('/ZaDb 0 Tf 0 g'), V=Name('/Choice2'))
    kids = [([220 + 20 * i, 320, 234 + 20 * i, 334], {}) for i in range(2)]
    f.parent(kids, FT=Name.Btn, T=String('unison'), Ff=RADIO | UNISON, DA=String('/ZaDb 0 Tf 0 g'),
             V=Name('/Same'))
    f.save(path)


def plain(path):
    f = Form({})
    helv = font(f.pdf, 'Helvetica')
    zadb = f.pdf.make_indirect(Dictionary(Type=Name.Font, Subtype=Name.Type1, BaseFont=Name.ZapfDingbats))
    f.pdf.Root.AcroForm.DR = Dictionary(Font=Dictionary(Helv=helv, ZaDb=zadb))
    f.pdf.Root.AcroForm.DA = String('/Helv 0 Tf 0 g')
    f.field([20, 350, 200, 370], FT=Name.Tx, T=String('name'), V=String('Tango'))
    f.field([20, 320, 200, 340], FT=Name.Ch, T=String('pick'), Ff=COMBO, Opt=Array([String('Uniform')]),
            V=String('Uniform'))
    f.save(path)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    out = sys.argv[1]
    no_dr(os.path.join(out, 'no-dr.pdf'))
    other_dr(os.path.join(out, 'other-dr.pdf'))
    plain(os.path.join(out, 'plain.pdf'))


if __name__ == '__main__':
    sys.dont_write_bytecode = True
    main()
