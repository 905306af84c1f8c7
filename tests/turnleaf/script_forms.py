#!/usr/bin/python3
"""Forms whose /DR fonts are of the kinds real producers write, filled in Latin-1, Korean,
Greek and CJK, for the rotation tool's tests; and the judge of what the tool draws for
them. Written with pikepdf, embedded fonts subset with fontTools; judged with pikepdf,
qpdf's flattening, poppler's pdftotext and pdftoppm. Nothing here uses the system's own
engine.

  script_forms.py make OUT
      Writes a form without any appearance streams: a text field for every /DR font kind
      (Acrobat's /Helv, InDesign's /Helv without /Encoding in a widget's own /DR, the Korean
      form fonts HYGoThic-Medium on UniKS-UCS2-H and HYSMyeongJo-Medium on KSCms-UHC-H, an
      embedded subset Type0 font on Identity-H, an embedded subset TrueType simple font)
      and every value; a multiline and a comb field in Korean; combo and list boxes whose
      /Opt pairs export values with display texts; fields whose /MK colours are empty or
      malformed arrays.
  script_forms.py check PDF WORKDIR
      PDF is the form given appearances. Prints one line per problem found, then
      "checked N fields": each field reads back (pdftotext of the page with the
      appearances flattened by qpdf) as the text it should show, inside its box, where a
      character no font holds reads as "?"; it is drawn in the font expected (the DA's own
      font where that can show the value, else the font the document made); its stream
      parses; poppler renders the page without complaint; no field is a black box.
"""
import io
import logging
import os
import re
import subprocess
import sys

import pikepdf
from fontTools import subset
from fontTools.ttLib import TTFont
from pikepdf import Array, Dictionary, Name, String

sys.dont_write_bytecode = True  # nothing is written beside the judges
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import form_judge  # noqa: E402  (stream check, page geometry, rendering)
import judging  # noqa: E402

LIBERATION = '/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf'
NANUM = '/usr/share/fonts/truetype/nanum/NanumGothic.ttf'
MULTILINE = 1 << 12
COMB = 1 << 24
COMBO = 1 << 17
PUSH = 1 << 16

# The values, and the glyphs the embedded subsets hold (as a producer's subset holds the
# glyphs of what the form showed when it was made).
VALUES = [
    ('ascii', 'Name'),
    ('latin1', '\u00c4\u00e9 \u00f1'),               # Äé ñ
    ('korean', '\ud55c\uad6d\uc5b4 \uac12'),         # 한국어 값
    ('greek', '\u03a9\u03c0'),                        # Ωπ
    ('cjk', '\u6f22\u5b57 \u304b\u306a'),            # 漢字 かな
    ('mixed', 'salad \u00f7\u03c0\u02ac'),          # salad ÷πʬ: no font holds ʬ
]
SUBSET_TEXT = 'Name \ud55c\uad6d\uc5b4\uac12'
NO_FONT_HOLDS = '\u02ac'
KOREAN = 'DroidSansFallback'   # the Korean font the tool makes
SIMPLE = 'Helvetica'           # the WinAnsi font the tool makes

# The /DR font kinds: the DA's name, and by value the font the value must be drawn in
# ('dr': the DA's own font; otherwise the BaseFont of the font the tool makes).
FONT_KINDS = [
    ('Helv', {'ascii': 'dr', 'latin1': 'dr', 'korean': KOREAN, 'greek': KOREAN, 'cjk': KOREAN, 'mixed': KOREAN}),
    ('HelvStd', {'ascii': 'dr', 'latin1': SIMPLE, 'korean': KOREAN, 'greek': KOREAN, 'cjk': KOREAN,
                 'mixed': KOREAN}),
    ('HYGoThic-Medium', {'ascii': 'dr', 'latin1': SIMPLE, 'korean': 'dr', 'greek': 'dr', 'cjk': 'dr', 'mixed': 'dr'}),
    ('HYSMyeongJo-Medium', {'ascii': 'dr', 'latin1': SIMPLE, 'korean': 'dr', 'greek': 'dr', 'cjk': 'dr',
                            'mixed': 'dr'}),
    ('F0', {'ascii': 'dr', 'latin1': SIMPLE, 'korean': 'dr', 'greek': KOREAN, 'cjk': KOREAN, 'mixed': KOREAN}),
    ('F1', {'ascii': 'dr', 'latin1': SIMPLE, 'korean': KOREAN, 'greek': KOREAN, 'cjk': KOREAN, 'mixed': KOREAN}),
]


def utf16(text):
    return String(text)   # pikepdf writes text outside PDFDocEncoding as UTF-16


# ---------------------------------------------------------------------------------------
# Fonts.

def subset_program(path, text):
    """A TrueType subset holding the glyphs of text (and .notdef): the font and its bytes."""
    logging.getLogger('fontTools.subset').setLevel(logging.ERROR)   # the tables it drops
    font = TTFont(path)
    options = subset.Options()
    options.notdef_outline = True
    options.name_IDs = ['*']
    subsetter = subset.Subsetter(options)
    subsetter.populate(text=text)
    subsetter.subset(font)
    out = io.BytesIO()
    font.save(out)
    return TTFont(io.BytesIO(out.getvalue())), out.getvalue()


def to_unicode(pdf, pairs, width):
    """A ToUnicode CMap of (code, character) pairs, codes of width bytes."""
    lines = ['/CIDInit /ProcSet findresource begin', '12 dict begin', 'begincmap',
             '/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def',
             '/CMapName /Adobe-Identity-UCS def', '/CMapType 2 def', '1 begincodespacerange',
             '<%s> <%s>' % ('00' * width, 'FF' * width), 'endcodespacerange', '%d beginbfchar' % len(pairs)]
    for code, char in pairs:
        lines.append('<%0*X> <%s>' % (2 * width, code, char.encode('utf-16-be').hex().upper()))
    lines += ['endbfchar', 'endcmap', 'CMapName currentdict /CMap defineresource pop', 'end', 'end']
    return pdf.make_stream('\n'.join(lines).encode())


def identity_font(pdf):
    """An embedded subset Type0 font on Identity-H, as Scribus and LibreOffice write them."""
    font, data = subset_program(NANUM, SUBSET_TEXT)
    cmap, hmtx, upem = font.getBestCmap(), font['hmtx'], font['head'].unitsPerEm
    widths, pairs = Array(), []
    for char in sorted(set(SUBSET_TEXT)):
        gid = font.getGlyphID(cmap[ord(char)])
        widths.extend([gid, Array([round(hmtx[cmap[ord(char)]][0] * 1000 / upem)])])
        pairs.append((gid, char))
    descriptor = pdf.make_indirect(Dictionary(
        Type=Name.FontDescriptor, FontName=Name('/AAAAAA+NanumGothic'), Flags=4, FontBBox=[-100, -250, 1100, 900],
        ItalicAngle=0, Ascent=900, Descent=-250, CapHeight=700, StemV=80,
        FontFile2=pdf.make_stream(data, Length1=len(data))))
    cid_font = pdf.make_indirect(Dictionary(
        Type=Name.Font, Subtype=Name.CIDFontType2, BaseFont=Name('/AAAAAA+NanumGothic'),
        CIDSystemInfo=Dictionary(Registry=String('Adobe'), Ordering=String('Identity'), Supplement=0),
        FontDescriptor=descriptor, CIDToGIDMap=Name.Identity, DW=1000, W=widths))
    return pdf.make_indirect(Dictionary(
        Type=Name.Font, Subtype=Name.Type0, BaseFont=Name('/AAAAAA+NanumGothic'), Encoding=Name('/Identity-H'),
        DescendantFonts=Array([cid_font]), ToUnicode=to_unicode(pdf, pairs, 2)))


def simple_subset_font(pdf):
    """An embedded subset TrueType simple font on WinAnsi, as LibreOffice writes /DR fonts."""
    font, data = subset_program(LIBERATION, 'Name ')
    cmap, hmtx, upem = font.getBestCmap(), font['hmtx'], font['head'].unitsPerEm
    widths = [round(hmtx[cmap[c]][0] * 1000 / upem) if c in cmap else 0 for c in range(32, 127)]
    descriptor = pdf.make_indirect(Dictionary(
        Type=Name.FontDescriptor, FontName=Name('/BAAAAA+LiberationSans'), Flags=32,
        FontBBox=[-203, -303, 1050, 910], ItalicAngle=0, Ascent=905, Descent=-212, CapHeight=716, StemV=80,
        FontFile2=pdf.make_stream(data, Length1=len(data))))
    return pdf.make_indirect(Dictionary(
        Type=Name.Font, Subtype=Name.TrueType, BaseFont=Name('/BAAAAA+LiberationSans'),
        Encoding=Name.WinAnsiEncoding, FirstChar=32, LastChar=126, Widths=widths, FontDescriptor=descriptor))


def korean_form_font(pdf, name, cmap):
    """A Korean form font as Acrobat names it: non-embedded Type0 over Adobe-Korea1."""
    descriptor = pdf.make_indirect(Dictionary(
        Type=Name.FontDescriptor, FontName=Name('/' + name), Flags=6, FontBBox=[-6, -145, 1003, 880], ItalicAngle=0,
        Ascent=880, Descent=-120, CapHeight=880, StemV=93))
    cid_font = pdf.make_indirect(Dictionary(
        Type=Name.Font, Subtype=Name.CIDFontType0, BaseFont=Name('/' + name),
        CIDSystemInfo=Dictionary(Registry=String('Adobe'), Ordering=String('Korea1'), Supplement=1),
        FontDescriptor=descriptor, DW=1000, W=Array([1, 95, 500])))
    return pdf.make_indirect(Dictionary(Type=Name.Font, Subtype=Name.Type0, BaseFont=Name('/' + name),
                                        Encoding=Name('/' + cmap), DescendantFonts=Array([cid_font])))


def dr_fonts(pdf):
    def helv(**encoding):
        return pdf.make_indirect(Dictionary(Type=Name.Font, Subtype=Name.Type1, BaseFont=Name.Helvetica, **encoding))
    return {
        'Helv': helv(Encoding=Name.WinAnsiEncoding),
        'HelvStd': helv(),   # no /Encoding: Helvetica's StandardEncoding
        'HYGoThic-Medium': korean_form_font(pdf, 'HYGoThic-Medium', 'UniKS-UCS2-H'),
        'HYSMyeongJo-Medium': korean_form_font(pdf, 'HYSMyeongJo-Medium', 'KSCms-UHC-H'),
        'F0': identity_font(pdf),
        'F1': simple_subset_font(pdf),
    }


# ---------------------------------------------------------------------------------------
# The form. Each field's /T says what it should show: the judge reads its expectations
# from the tables above by that name.

def field_name(font, value_key):
    return '%s.%s' % (font, value_key)


# Fields beyond the table: (name, entries, shown text, font expected or None).
def extra_fields():
    long_korean = '\ud55c\uad6d\uc5b4 \ubb38\uc11c \uad00\ub9ac \uc2dc\uc2a4\ud15c\uc758 \uac12\uc740 ' \
                  '\uc77d\uc744 \uc218 \uc788\uc5b4\uc57c \ud569\ub2c8\ub2e4'   # 한국어 문서 관리 시스템의 값은 ...
    pairs = Array([Array([String('AB'), String('Alberta')]), Array([String('BC'), String('British Columbia')]),
                   Array([String('kr'), utf16('\ud55c\uad6d')])])
    return [
        ('multiline', dict(FT=Name.Tx, Ff=MULTILINE, DA=String('/Helv 0 Tf 0 g'), V=utf16(long_korean)),
         long_korean, KOREAN, [10, 330, 200, 410]),
        ('comb', dict(FT=Name.Tx, Ff=COMB, MaxLen=5, DA=String('/HYGoThic-Medium 12 Tf 0 g'),
                      V=utf16('\uac00\ub098\ub2e4')), '\uac00\ub098\ub2e4', 'dr', [210, 380, 330, 410]),
        ('combo', dict(FT=Name.Ch, Ff=COMBO, DA=String('/Helv 10 Tf 0 g'), Opt=pairs, V=String('AB')),
         'Alberta', 'dr', [340, 380, 460, 405]),
        ('combo-korean', dict(FT=Name.Ch, Ff=COMBO, DA=String('/Helv 10 Tf 0 g'), Opt=pairs, V=String('kr')),
         '\ud55c\uad6d', KOREAN, [470, 380, 600, 405]),
        ('list', dict(FT=Name.Ch, DA=String('/Helv 10 Tf 0 g'), Opt=pairs, V=Array([String('BC')])),
         'British Columbia', 'dr', [340, 330, 460, 370]),
        ('plain-opt', dict(FT=Name.Ch, Ff=COMBO, DA=String('/Helv 10 Tf 0 g'),
                           Opt=Array([String('oracle'), String('mysql')]), V=String('oracle')),
         'oracle', 'dr', [470, 340, 600, 365]),
        ('no-pair', dict(FT=Name.Ch, Ff=COMBO, DA=String('/Helv 10 Tf 0 g'), Opt=pairs, V=String('zz')),
         'zz', 'dr', [470, 300, 600, 325]),
        ('clear', dict(FT=Name.Tx, DA=String('/Helv 12 Tf 0 g'), V=String('Clear'),
                       MK=Dictionary(BG=Array(), BC=Array())), 'Clear', 'dr', [10, 280, 130, 310]),
        ('odd-colours', dict(FT=Name.Tx, DA=String('/Helv 12 Tf 0 g'), V=String('Odd'),
                             MK=Dictionary(BG=Array([0, 0]), BC=Array([0, 0, 0, 0, 0]))), 'Odd', 'dr',
         [140, 280, 260, 310]),
        ('clear-comb', dict(FT=Name.Tx, Ff=COMB, MaxLen=4, DA=String('/Helv 12 Tf 0 g'), V=String('1234'),
                            MK=Dictionary(BG=Array(), BC=Array())), '1234', 'dr', [270, 280, 390, 310]),
        ('clear-button', dict(FT=Name.Btn, Ff=PUSH, DA=String('/Helv 12 Tf 0 g'),
                              MK=Dictionary(BG=Array(), BC=Array(), CA=String('Go'))), 'Go', 'dr',
         [400, 280, 520, 310]),
    ]


def make(path):
    pdf = pikepdf.new()
    page = pdf.add_blank_page(page_size=(612, 792))
    page.obj.Annots = pdf.make_indirect(Array())
    fonts = dr_fonts(pdf)
    dr_font_dict = Dictionary({'/' + name: font for name, font in fonts.items() if name != 'HelvStd'})
    fields = Array()
    pdf.Root.AcroForm = pdf.make_indirect(Dictionary(Fields=fields, DR=Dictionary(Font=dr_font_dict),
                                                     DA=String('/Helv 0 Tf 0 g')))

    def add(name, rect, entries):
        widget = pdf.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Widget, F=4, Rect=rect,
                                              T=String(name), **entries))
        page.obj.Annots.append(widget)
        fields.append(widget)
        return widget

    for row, (font, _) in enumerate(FONT_KINDS):
        for column, (key, value) in enumerate(VALUES):
            x, y = 10 + 100 * column, 740 - 45 * row
            entries = dict(FT=Name.Tx, DA=String('/%s 0 Tf 0 g' % font), V=utf16(value),
                           MK=Dictionary(BC=Array([0])))
            if font == 'HelvStd':
                # InDesign writes the font in the widget's own /DR, without /Encoding.
                entries['DA'] = String('/Helv 0 Tf 0 g')
                entries['DR'] = Dictionary(Font=Dictionary(Helv=fonts['HelvStd']))
            add(field_name(font, key), [x, y, x + 95, y + 24], entries)
    for name, entries, _, _, rect in extra_fields():
        add(name, rect, entries)
    pdf.save(path, static_id=True)


# ---------------------------------------------------------------------------------------
# The judge.

def expectations():
    """By field name: (the text it should read back as, the font it should be drawn in)."""
    want = {}
    for font, drawn in FONT_KINDS:
        for key, value in VALUES:
            want[field_name(font, key)] = (value, drawn[key])
    for name, _, shown, drawn, _ in extra_fields():
        want[name] = (shown, drawn)
    return want


def read_back(text):
    """What pdftotext should read of a value: its words joined, "?" for what no font holds."""
    for c in NO_FONT_HOLDS:
        text = text.replace(c, '?')
    return text.replace(' ', '')


def drawn_font(annot):
    """The font dictionary the field's normal appearance shows its text in (its last Tf)."""
    normal = annot.get('/AP', {}).get('/N')
    if not isinstance(normal, pikepdf.Stream):
        return None
    name = None
    for ins in pikepdf.parse_content_stream(normal):
        if not isinstance(ins, pikepdf.ContentStreamInlineImage) and str(ins.operator) == 'Tf':
            name = str(ins.operands[0])
    fonts = normal.get('/Resources', {}).get('/Font', {})
    return fonts.get(name) if name else None


def da_font(pdf, annot):
    da = bytes(annot.get('/DA', pdf.Root.AcroForm.DA))
    name = '/' + da.split(b'/')[1].split()[0].decode()
    dr = annot.get('/DR', pdf.Root.AcroForm.DR)
    return dr.Font.get(name)


def inked_fraction(page_image, box):
    width, height, pixels = page_image
    left, top, right, bottom = box
    dark = total = 0
    for y in range(int(top) + 1, int(bottom) - 1):
        for x in range(int(left) + 1, int(right) - 1):
            if 0 <= x < width and 0 <= y < height:
                total += 1
                dark += pixels[y * width + x] < 96
    return dark / total if total else 0


def check(path, work):
    problems = []
    want = expectations()
    pdf = pikepdf.open(path)
    flat = os.path.join(work, 'flat.pdf')
    pages = judging.words_of(flat) if judging.flatten(path, flat, problems) else []
    images = form_judge.render(flat, os.path.join(work, 'flat'), problems, 'flattened')
    count = 0
    for pno, page in enumerate(pdf.pages):
        for annot in page.obj.get('/Annots', []):
            name = str(annot.get('/T', ''))
            if name not in want:
                continue
            count += 1
            shown, drawn = want[name]
            normal = annot.get('/AP', {}).get('/N')
            if not isinstance(normal, pikepdf.Stream):
                problems.append('%s: no /AP /N' % name)
                continue
            form_judge.check_stream(normal, name, problems)
            font = drawn_font(annot)
            if font is None:
                problems.append('%s: no font drawn with' % name)
            elif drawn == 'dr':
                if font.objgen != da_font(pdf, annot).objgen:
                    problems.append('%s: drawn in %s, not in its DA font' % (name, font.get('/BaseFont')))
            elif str(font.get('/BaseFont')) != '/' + drawn or font.objgen == da_font(pdf, annot).objgen:
                problems.append('%s: drawn in %s, not in the made %s' % (name, font.get('/BaseFont'), drawn))
            box = form_judge.display_rect(page, annot.Rect, 1.0)
            # An automatic size is rounded to the nearest whole size, which may take the end
            # of a line a little past the box.
            slack = 1 + 0.05 * (box[2] - box[0])
            words = [w for w in (pages[pno] if pno < len(pages) else [])
                     if box[0] - 1 <= w[0] and w[2] <= box[2] + slack and box[1] - 1 <= w[1] and w[3] <= box[3] + 1]
            got = ''.join(w[4] for w in words)
            if got != read_back(shown):
                problems.append('%s: reads back as %r, not %r' % (name, got, read_back(shown)))
            if pno in images:
                scale = form_judge.DPI / 72.0
                fraction = inked_fraction(images[pno], [v * scale for v in box])
                if fraction > 0.5:
                    problems.append('%s: %.0f%% of its box is dark' % (name, 100 * fraction))
    judging.report(problems, count, 'fields')


if __name__ == '__main__':
    judging.main(__doc__, make, check)
