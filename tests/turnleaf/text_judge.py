#!/usr/bin/python3
"""Independent judge of free-text, text-field and choice-field appearances, for the
rotation tool's tests.

Reads PDFs with pikepdf (qpdf), renders with poppler, places text with qpdf's flattening
and poppler's pdftotext, and works out line breaks from the font file with fontTools;
nothing here uses the system's own engine.

  text_judge.py make OUT
      Writes a two-page document (the second page turned) whose free texts (plain,
      callout, typewriter), text fields (left, centred and right aligned, comb, multiline,
      password, Korean) and choice fields (combo, list) have no appearance streams.
  text_judge.py check PDF WORKDIR
      Prints one line per problem found, then "checked N annotations".
"""
import os
import subprocess
import sys

import pikepdf
from fontTools.ttLib import TTFont

sys.dont_write_bytecode = True  # nothing is written beside the judges
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import form_judge  # noqa: E402  (the content-stream check and the page geometry are shared)
import judging  # noqa: E402

LIBERATION = '/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf'
KOREAN_VALUE = '\ud55c\uae00 \uac12'   # 한글 값
MULTILINE_VALUE = 'Multiline values wrap between any two characters of the line'


def utf16(text):
    return '<FEFF' + ''.join('%04X' % ord(c) for c in text) + '>'


# ---------------------------------------------------------------------------------------
# The document.

def make(path):
    font = TTFont(LIBERATION)
    cmap, hmtx, upem = font.getBestCmap(), font['hmtx'], font['head'].unitsPerEm
    widths = ' '.join(str(round(hmtx[cmap[c]][0] * 1000 / upem)) for c in range(32, 127))
    with open(LIBERATION, 'rb') as f:
        ttf = f.read()

    objs = []

    def add(body):
        objs.append(body)
        return len(objs)

    add(b'<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>')
    add(b'<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>')
    add(b'')   # pages and the form, written at the end
    add(b'')
    add(b'')
    add(('<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /Encoding /WinAnsiEncoding /FirstChar 32 '
         '/LastChar 126 /Widths [%s] /FontDescriptor 7 0 R >>' % widths).encode())
    add(b'<< /Type /FontDescriptor /FontName /LiberationSans /Flags 32 /FontBBox [-203 -303 1050 910] '
        b'/ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 716 /StemV 80 /FontFile2 8 0 R >>')
    add(b'<< /Length %d /Length1 %d >>\nstream\n' % (len(ttf), len(ttf)) + ttf + b'\nendstream')
    add(b'<< /Type /Font /Subtype /Type0 /BaseFont /KorFont /Encoding /KSCms-UHC-H /DescendantFonts [10 0 R] >>')
    add(b'<< /Type /Font /Subtype /CIDFontType2 /BaseFont /KorFont /CIDSystemInfo << /Registry (Adobe) '
        b'/Ordering (Korea1) /Supplement 1 >> /FontDescriptor 11 0 R /DW 1000 >>')
    add(b'<< /Type /FontDescriptor /FontName /KorFont /Flags 32 /FontBBox [0 -200 1000 800] /ItalicAngle 0 '
        b'/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>')
    fonts = '/Font << /Lib 6 0 R /Kor 9 0 R >>'

    pages = ([], [])
    fields = []

    def annot(page, body, field=False):
        num = add(('<< /Type /Annot /F 4 %s >>' % body).encode('latin-1'))
        pages[page].append(num)
        if field:
            fields.append(num)

    # Page 1: free texts.
    annot(0, '/Subtype /FreeText /T (plain) /Rect [40 700 260 760] /DA (/Lib 12 Tf 0 0 1 rg) '
             '/Contents (Plain free text words)')
    annot(0, '/Subtype /FreeText /T (callout) /IT /FreeTextCallout /Rect [300 600 560 760] /RD [10 60 10 10] '
             '/CL [540 620 400 650 400 690] /LE [/OpenArrow /None] /BS << /W 2 >> /C [1 1 0.6] '
             '/Contents (Callout words here) /DA (/Lib 10 Tf 0 g)')
    annot(0, '/Subtype /FreeText /T (typewriter) /IT /FreeTextTypeWriter /Rect [40 620 260 660] /C [0.9 0.9 1] '
             '/Contents %s /DA (/Kor 14 Tf 0 g)' % utf16(KOREAN_VALUE))
    # Page 1: text fields.
    tx = '/Subtype /Widget /FT /Tx '
    annot(0, tx + '/T (left) /Rect [40 540 240 560] /V (Left aligned) /DA (/Lib 0 Tf 0 g) /MK << /BC [0] >>', True)
    annot(0, tx + '/T (right) /Rect [300 540 500 560] /V (1,234.56) /Q 2 /DA (/Lib 10 Tf 0 g) '
                  '/BS << /W 2 >> /MK << /BC [0] >>', True)
    annot(0, tx + '/T (centre) /Rect [40 500 240 520] /V (Centre) /Q 1 /DA (/Lib 10 Tf 0 g)', True)
    annot(0, tx + '/T (comb) /Rect [300 500 500 520] /V (12345) /MaxLen 5 /Ff 16777216 /DA (/Lib 12 Tf 0 g) '
                  '/MK << /BC [0] >>', True)
    annot(0, tx + '/T (multi) /Rect [40 400 240 480] /Ff 4096 /V (%s) /DA (/Lib 10 Tf 0 g) '
                  '/MK << /BC [0] >>' % MULTILINE_VALUE, True)
    annot(0, tx + '/T (automulti) /Rect [300 340 500 400] /Ff 4096 /V (Sized to fit the box) '
                  '/DA (/Lib 0 Tf 0 0.5 0 rg)', True)
    annot(0, tx + '/T (password) /Rect [300 460 500 480] /Ff 8192 /V (secret) /DA (/Lib 12 Tf 0 g)', True)
    annot(0, tx + '/T (korean) /Rect [300 420 500 440] /V %s /DA (/Kor 12 Tf 0 g)' % utf16(KOREAN_VALUE), True)
    # Page 1: choice fields.
    ch = '/Subtype /Widget /FT /Ch '
    annot(0, ch + '/T (combo) /Ff 131072 /Rect [40 360 240 380] /V (Choice B) /Opt [(Choice A) (Choice B)] '
                  '/DA (/Lib 12 Tf 0 g) /MK << /BC [0] >>', True)
    annot(0, ch + '/T (list) /Rect [40 280 240 340] /V [(Two)] /Opt [(One) (Two)] /DA (/Lib 12 Tf 0 g) '
                  '/MK << /BC [0] /BG [0.9] >>', True)
    # Page 2, turned: a free text and a field.
    annot(1, '/Subtype /FreeText /T (turned) /Rect [40 300 260 340] /DA (/Lib 12 Tf 0 g) /Contents (Turned text)')
    annot(1, tx + '/T (turnedfield) /Rect [40 200 240 220] /V (Turned value) /DA (/Lib 0 Tf 0 g)', True)

    def refs(nums):
        return ' '.join('%d 0 R' % n for n in nums)

    objs[2] = ('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << %s >> /Annots [%s] >>'
               % (fonts, refs(pages[0]))).encode()
    objs[3] = ('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Resources << %s >> '
               '/Annots [%s] >>' % (fonts, refs(pages[1]))).encode()
    objs[4] = ('<< /Fields [%s] /DR << %s >> /DA (/Lib 0 Tf 0 g) >>' % (refs(fields), fonts)).encode()

    out = bytearray(b'%PDF-1.7\n')
    offsets = []
    for i, body in enumerate(objs):
        offsets.append(len(out))
        out += b'%d 0 obj\n' % (i + 1) + body + b'\nendobj\n'
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1)
    for o in offsets:
        out += b'%010d 00000 n \n' % o
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, xref)
    with open(path, 'wb') as f:
        f.write(out)


# ---------------------------------------------------------------------------------------
# What each annotation should show.

def field_entry(annot, key):
    return form_judge.field_entry(annot, key)


def kind(annot):
    if annot.get('/Subtype') == '/FreeText':
        return 'freetext'
    if annot.get('/Subtype') == '/Widget' and field_entry(annot, '/FT') in ('/Tx', '/Ch'):
        return 'field'
    return None


def text_of(obj):
    return str(obj) if obj is not None else ''


def shown_text(annot):
    """The text the annotation's appearance should show."""
    if kind(annot) == 'freetext':
        return text_of(annot.get('/Contents'))
    value = field_entry(annot, '/V')
    if isinstance(value, pikepdf.Array):
        value = value[0] if len(value) else None
    text = text_of(value)
    flags = int(field_entry(annot, '/Ff') or 0)
    if field_entry(annot, '/FT') == '/Tx' and flags & 0x2000:
        return '*' * len(text)
    return text


def text_box(annot):
    """The box the text must lie in: /Rect, less /RD for a callout."""
    r = [float(v) for v in annot.Rect]
    if kind(annot) == 'freetext' and '/IT' in annot and '/RD' in annot:
        d = [float(v) for v in annot.RD]
        r = [r[0] + d[0], r[1] + d[1], r[2] - d[2], r[3] - d[3]]
    return r


def expected_lines(text, width, size, border):
    """The lines a multiline field of the given width breaks its text into. The border
    ring lies over the inner box (border + 1 inside the box), the border wide; glyphs are
    placed by their font-file advances from 2 inside the ring, a new line before the glyph
    whose end passes 2 inside the ring's right side (compared as whole units)."""
    font = TTFont(LIBERATION)
    cmap, hmtx, upem = font.getBestCmap(), font['hmtx'], font['head'].unitsPerEm
    left, right = 2 * border + 3, width - 2 * border - 3
    lines, line, x = [], '', left
    for c in text:
        a = hmtx[cmap.get(ord(c), '.notdef')][0] * size / upem
        if int(x + a) > int(right):
            lines.append(line)
            line, x = '', left
        line += c
        x += a
    lines.append(line)
    return lines


# ---------------------------------------------------------------------------------------
# Checks.

def check_streams(pdf, problems):
    count = 0
    for pno, page in enumerate(pdf.pages):
        for index, annot in enumerate(page.obj.get('/Annots', [])):
            if not kind(annot):
                continue
            count += 1
            where = 'page %d annot %d %s' % (pno + 1, index, text_of(annot.get('/T')))
            normal = annot.get('/AP', {}).get('/N')
            if not isinstance(normal, pikepdf.Stream):
                problems.append('%s: no /AP /N' % where)
                continue
            form_judge.check_stream(normal, where, problems)
            if kind(annot) == 'freetext' and '/Popup' not in annot:
                problems.append('%s: no popup' % where)
    return count


def check_placement(path, work, problems):
    flat = os.path.join(work, 'flat.pdf')
    if not judging.flatten(path, flat, problems):
        return
    pages = judging.words_of(flat)
    pdf = pikepdf.open(path)
    for pno, page in enumerate(pdf.pages):
        for index, annot in enumerate(page.obj.get('/Annots', [])):
            if not kind(annot) or pno >= len(pages):
                continue
            where = 'page %d annot %d %s' % (pno + 1, index, text_of(annot.get('/T')))
            want = shown_text(annot)
            left, top, right, bottom = form_judge.display_rect(page, text_box(annot), 1.0)
            found = [w for w in pages[pno]
                     if left <= (w[0] + w[2]) / 2 <= right and top <= (w[1] + w[3]) / 2 <= bottom]
            got = ''.join(w[4] for w in found)
            if got != want.replace(' ', ''):
                problems.append('%s: shows %r, not %r' % (where, got, want))
                continue
            # Multiline text starts a size below the inner box's top: with an automatic size
            # that fills the box, the last line's descent reaches below it (and is clipped).
            slack = 1
            if kind(annot) == 'field' and int(field_entry(annot, '/Ff') or 0) & 0x1000:
                slack += max(w[3] - w[1] for w in found) * 0.25 if found else 0
            for w in found:
                if w[0] < left - 1 or w[2] > right + 1 or w[1] < top - 1 or w[3] > bottom + slack:
                    problems.append('%s: word %r at %s outside %s' % (where, w[4], w[:4], (left, top, right, bottom)))
            if int(page.obj.get('/Rotate', 0)) % 360 == 0 and kind(annot) == 'field':
                check_alignment(annot, where, found, (left, top, right, bottom), problems)


def check_alignment(annot, where, words, box, problems):
    left, _, right, _ = box
    border = float(annot.get('/BS', {}).get('/W', 1))
    inset = 2 * border + 2
    q = int(field_entry(annot, '/Q') or 0)
    flags = int(field_entry(annot, '/Ff') or 0)
    if not words:
        return
    if flags & 0x1000:   # multiline: the lines, top to bottom
        rows = {}
        for w in words:
            rows.setdefault(round(w[1], 1), []).append(w[4])
        got = [''.join(rows[y]) for y in sorted(rows)]
        da = bytes(field_entry(annot, '/DA')).split()
        size = float(da[da.index(b'Tf') - 1])
        if size > 0:
            want = [l.replace(' ', '') for l in expected_lines(shown_text(annot), right - left, size, border)]
            if got != want:
                problems.append('%s: lines %r, not %r' % (where, got, want))
        return
    if flags & 0x1000000 and field_entry(annot, '/MaxLen'):   # comb: one character a cell
        cells = int(field_entry(annot, '/MaxLen'))
        width = (right - left) / cells
        for i, w in enumerate(sorted(words)):
            if not (left + i * width <= w[0] and w[2] <= left + (i + 1) * width):
                problems.append('%s: %r not in cell %d' % (where, w[4], i))
        return
    start, end = min(w[0] for w in words), max(w[2] for w in words)
    if q == 0 and abs(start - (left + inset)) > 0.5:
        problems.append('%s: starts at %.2f, not %.2f' % (where, start, left + inset))
    if q == 2 and abs(end - (right - inset)) > 0.5:
        problems.append('%s: ends at %.2f, not %.2f' % (where, end, right - inset))
    if q == 1 and abs((start + end) / 2 - (left + right) / 2) > border + 1.5:
        problems.append('%s: centred at %.2f, box centre %.2f' % (where, (start + end) / 2, (left + right) / 2))


def check_korean(path, problems):
    text = subprocess.run(['pdftotext', path, '-'], capture_output=True).stdout.decode('utf-8', 'replace')
    for word in KOREAN_VALUE.split():
        if text.count(word) != 2:
            problems.append('pdftotext finds %r %d times, not twice' % (word, text.count(word)))
    if 'secret' in text:
        problems.append('the password shows')


def check(path, work):
    problems = []
    count = check_streams(pikepdf.open(path), problems)
    form_judge.render(path, os.path.join(work, 'page'), problems, 'as stored')
    check_placement(path, work, problems)
    check_korean(path, problems)
    judging.report(problems, count)


if __name__ == '__main__':
    judging.main(__doc__, make, check)
