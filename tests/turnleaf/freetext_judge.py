#!/usr/bin/python3
"""Independent judge of the free texts and notes the rotation tool draws.

Builds its documents with pikepdf, flattens with qpdf, renders with poppler's pdftoppm
(pixels read with PIL) and reads text with pdftotext; nothing here uses the system's
own engine.

  freetext_judge.py make DIR
      Writes page.pdf, dr.pdf, annotdr.pdf and nowhere.pdf into DIR: free texts, callouts
      and typewriter texts without appearances whose /DA names /Helv, /Helvetica, /F1 or
      /Cour, with those fonts in the page's resources, in the form's /DR, in each
      annotation's own /DR, or nowhere; every kind with every name at border widths 0, 1,
      2, 4 and 8, plus Korean texts, on four pages turned 0, 90, 180 and 270 whose boxes
      lie off the origin. The first page also holds a note at /Rect [50 50 50 50].
  freetext_judge.py check PDF WORKDIR
      Prints one line per problem found, then "checked N annotations".

The check: every free text has an /AP /N form and a popup; pdftotext reads its text
inside its box, every word's advances within the text's clip; rendered with its clip taken away (the flattened forms' clip paths
dropped and their boxes opened up), no glyph pixel lies outside the text's clip or its
box (the box less /RD for a callout) by more than half a unit, the room a font's ink may
take past its advance; with the clip, its text shows. The note's icon shows whole.
"""
import os
import re
import subprocess
import sys

import pikepdf
from PIL import Image, ImageChops, ImageDraw

sys.dont_write_bytecode = True  # nothing is written beside the judges
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import judging  # noqa: E402  (flattening, words, report and command line are shared)

MEDIA = (30, 40, 642, 832)
ROTATIONS = (0, 90, 180, 270)
NAMES = ('Helv', 'Helvetica', 'F1', 'Cour')
WIDTHS = (0, 1, 2, 4, 8)
KINDS = ('plain', 'callout', 'typewriter')
PLACEMENTS = ('page', 'dr', 'annotdr', 'nowhere')
TEXTS = ('Words reach the right edge here', 'Glyphs wrap between any two',
         'Quickly jumping foxes wrap', 'The edge of the box holds all')
KOREAN = '\ud55c\uae00 \uba54\ubaa8 \uc0c1\uc790'   # 한글 메모 상자
SCALE = 2          # pixels a unit
TOLERANCE = 0.5    # units a glyph's ink may reach past its advance box
CELL_W, CELL_H = 122, 60


# ---------------------------------------------------------------------------------------
# The documents.

def font_dicts(pdf):
    def simple(base):
        return pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type1,
                                                    BaseFont=pikepdf.Name('/' + base),
                                                    Encoding=pikepdf.Name.WinAnsiEncoding))
    return {'Helv': simple('Helvetica'), 'Helvetica': simple('Helvetica'), 'F1': simple('Times-Roman'),
            'Cour': simple('Courier')}


def cell_origin(i):
    """The lower-left corner of grid cell i (five columns, from the top)."""
    col, row = i % 5, i // 5
    return MEDIA[0] + col * CELL_W, MEDIA[3] - (row + 1) * CELL_H


def free_text(pdf, kind, name, width, size, text, cell, fonts, placement):
    x, y = cell
    da = '/%s %d Tf 0 0 1 rg' % (name, size)
    d = pikepdf.Dictionary(Type=pikepdf.Name.Annot, Subtype=pikepdf.Name.FreeText, F=4,
                           DA=pikepdf.String(da), Contents=pikepdf.String(text),
                           BS=pikepdf.Dictionary(W=width), T=pikepdf.String('%s %s %g' % (kind, name, width)))
    # Right edges just past whole units, where a wrap that compares whole units lets the
    # last glyph of a line run on by most of a unit.
    right = x + 113.05 + (x + y) % 7 * 0.07
    if kind == 'plain':
        d.Rect = [x + 8, y + 8, right, y + 54]
    elif kind == 'typewriter':
        d.IT = pikepdf.Name.FreeTextTypeWriter
        d.Rect = [x + 8, y + 8, right, y + 54]
        d.C = [1, 1, 0.8]
    else:
        # The text box [x+20 y+8 x+114 y+54], the line from the box's left edge over a knee
        # to a target at the cell's corner.
        d.IT = pikepdf.Name.FreeTextCallout
        d.Rect = [x + 1, y + 1, x + 117, y + 57]
        d.RD = [19, 7, 3, 3]
        d.CL = [x + 4, y + 4, x + 12, y + 31, x + 20, y + 31]
        d.LE = [pikepdf.Name('/None'), pikepdf.Name('/None')]
        d.C = [1, 1, 0.8]
    if placement == 'annotdr':
        d.DR = pikepdf.Dictionary(Font=pikepdf.Dictionary({'/' + name: fonts[name]}))
    return pdf.make_indirect(d)


def make_one(path, placement):
    pdf = pikepdf.new()
    fonts = font_dicts(pdf)
    if placement == 'dr':
        pdf.Root.AcroForm = pikepdf.Dictionary(Fields=[], DR=pikepdf.Dictionary(
            Font=pikepdf.Dictionary({'/' + n: f for n, f in fonts.items()})))
    for pno, rotate in enumerate(ROTATIONS):
        page = pikepdf.Dictionary(Type=pikepdf.Name.Page, MediaBox=list(MEDIA), Rotate=rotate,
                                  Resources=pikepdf.Dictionary())
        if placement == 'page':
            page.Resources.Font = pikepdf.Dictionary({'/' + n: f for n, f in fonts.items()})
        annots = []
        i = 0
        for kind in KINDS:
            for n, name in enumerate(NAMES):
                for w, width in enumerate(WIDTHS):
                    # Sizes 9 to 11, and on one width of each row the automatic size.
                    size = 0 if w == (n + pno) % 5 else 9 + (n + w) % 3
                    text = TEXTS[(n + w + pno) % len(TEXTS)]
                    annots.append(free_text(pdf, kind, name, width, size, text, cell_origin(i), fonts, placement))
                    i += 1
        i += 1   # the note's corner of the page stays free
        for kind in KINDS:
            annots.append(free_text(pdf, kind, 'Helv', 2, 10, KOREAN, cell_origin(i), fonts, placement))
            i += 1
        if pno == 0:
            annots.append(pdf.make_indirect(pikepdf.Dictionary(
                Type=pikepdf.Name.Annot, Subtype=pikepdf.Name.Text, F=4, Rect=[50, 50, 50, 50],
                Contents=pikepdf.String('A note'), C=[0, 0, 1])))
        page.Annots = pikepdf.Array(annots)
        pdf.pages.append(pikepdf.Page(page))
    pdf.save(path)


def make(folder):
    for placement in PLACEMENTS:
        make_one(os.path.join(folder, placement + '.pdf'), placement)


# ---------------------------------------------------------------------------------------
# Checks.

def numbers(arr):
    return [float(v) for v in arr]


def text_box(annot):
    r = numbers(annot.Rect)
    if annot.get('/IT') == '/FreeTextCallout' and '/RD' in annot:
        d = numbers(annot.RD)
        r = [r[0] + d[0], r[1] + d[1], r[2] - d[2], r[3] - d[3]]
    return r


def text_clip(annot):
    """The clip of the text in user space: a callout form's text clip ("re W n" after
    "/Tx BMC"), else the form's box, which is /Rect."""
    r = numbers(annot.Rect)
    data = annot.AP.N.read_bytes().decode('latin-1')
    m = re.search(r'/Tx BMC\n(\S+) (\S+) (\S+) (\S+) re\nW\n', data)
    if not m:
        return r
    x, y, w, h = (float(v) for v in m.groups())
    return [r[0] + x, r[1] + y, r[0] + x + w, r[1] + y + h]


def intersect(a, b):
    return [max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3])]


def to_pixels(r):
    """A user-space rectangle as a pixel box (left, top, right, bottom) of the rendering."""
    return (int(round((r[0] - MEDIA[0]) * SCALE)), int(round((MEDIA[3] - r[3]) * SCALE)),
            int(round((r[2] - MEDIA[0]) * SCALE)), int(round((MEDIA[3] - r[1]) * SCALE)))


def blue_mask(img):
    """Pixels of the text's blue: strong blue, little red and green."""
    r, g, b = img.convert('RGB').split()
    low_r = r.point(lambda v: 255 if v < 110 else 0)
    low_g = g.point(lambda v: 255 if v < 110 else 0)
    high_b = b.point(lambda v: 255 if v > 150 else 0)
    return ImageChops.multiply(ImageChops.multiply(low_r, low_g), high_b)


def render(pdf_path, prefix, page):
    subprocess.run(['pdftoppm', '-r', str(72 * SCALE), '-f', str(page), '-l', str(page), '-singlefile',
                    pdf_path, prefix], check=True, capture_output=True)
    with Image.open(prefix + '.ppm') as img:
        img.load()
        out = img.copy()
    os.remove(prefix + '.ppm')
    return out


def flattened_variants(path, work, problems):
    """The file flattened and upright (A), and the same with every flattened form's clip
    taken away (B)."""
    flat = os.path.join(work, 'flat.pdf')
    if not judging.flatten(path, flat, problems):
        return None, None
    a, b = os.path.join(work, 'clipped.pdf'), os.path.join(work, 'unclipped.pdf')
    with pikepdf.open(flat) as pdf:
        for page in pdf.pages:
            page.obj.Rotate = 0
        pdf.save(a)
    with pikepdf.open(a) as pdf:
        for page in pdf.pages:
            xobjects = page.obj.get('/Resources', {}).get('/XObject', {})
            for key in list(xobjects.keys()):
                form = xobjects[key]
                if form.get('/Subtype') != '/Form':
                    continue
                form.BBox = [-100000, -100000, 100000, 100000]
                form.write(form.read_bytes().replace(b'\nW\nn\n', b'\nn\n'))
        pdf.save(b)
    return a, b


def check_text(annot, words, where, problems):
    """pdftotext reads the annotation's text, line by line, inside its box; each word's
    advances (pdftotext's word boxes across) end within the text's clip and box."""
    box = text_box(annot)
    left, top = box[0] - MEDIA[0], MEDIA[3] - box[3]
    right, bottom = box[2] - MEDIA[0], MEDIA[3] - box[1]
    found = [w for w in words if left <= (w[0] + w[2]) / 2 <= right and top <= (w[1] + w[3]) / 2 <= bottom]
    found.sort(key=lambda w: (round(w[3] * 2), w[0]))
    got = ''.join(w[4] for w in found)
    want = ''.join(str(annot.Contents).split())
    if got != want:
        problems.append('%s: pdftotext reads %r, not %r' % (where, got, want))
    allowed = intersect(box, text_clip(annot))
    for w in found:
        if w[0] < allowed[0] - MEDIA[0] - 0.05 or w[2] > allowed[2] - MEDIA[0] + 0.05:
            problems.append('%s: word %r runs from %.2f to %.2f, past %.2f to %.2f'
                            % (where, w[4], w[0] + MEDIA[0], w[2] + MEDIA[0], allowed[0], allowed[2]))


def check_pixels(annot, clipped, unclipped, where, problems):
    box = text_box(annot)
    allowed = intersect(box, text_clip(annot))
    allowed = [allowed[0] - TOLERANCE, allowed[1] - TOLERANCE, allowed[2] + TOLERANCE, allowed[3] + TOLERANCE]
    # The surroundings: the box and 6 units around it (the next box is farther away).
    roi = to_pixels([box[0] - 6, box[1] - 6, box[2] + 6, box[3] + 6])
    inside = to_pixels(allowed)
    outside = unclipped.crop(roi)
    ImageDraw.Draw(outside).rectangle((inside[0] - roi[0], inside[1] - roi[1], inside[2] - roi[0] - 1,
                                       inside[3] - roi[1] - 1), fill=0)
    stray = outside.getbbox()
    if stray:
        x0, y0 = roi[0] + stray[0], roi[1] + stray[1]
        problems.append('%s: glyph pixels outside the clip and box %s, from (%.1f, %.1f)'
                        % (where, [round(v, 2) for v in allowed], MEDIA[0] + x0 / SCALE, MEDIA[3] - y0 / SCALE))
    if not clipped.crop(to_pixels(box)).getbbox():
        problems.append('%s: no text shows' % where)


def check_note(annot, image, where, problems):
    r = numbers(annot.Rect)
    if r[0] > 50 or r[1] > 50 or r[2] < 70 or r[3] < 70:
        problems.append('%s: /Rect %s does not hold the icon' % (where, r))
    icon = image.convert('L').point(lambda v: 255 if v < 200 else 0).crop(to_pixels([50, 50, 70, 70])).getbbox()
    # The bubble spans 1.33 to 18.67 across and 2.67 to 18 up from the anchor.
    if not icon or icon[2] - icon[0] < 15 * SCALE or icon[3] - icon[1] < 14 * SCALE:
        problems.append('%s: the icon does not show whole (%s)' % (where, icon))


def check(path, work):
    problems = []
    pdf = pikepdf.open(path)
    clipped_pdf, unclipped_pdf = flattened_variants(path, work, problems)
    if not clipped_pdf:
        print('\n'.join(problems))
        return
    words = judging.words_of(clipped_pdf)
    count = 0
    for pno, page in enumerate(pdf.pages):
        clipped = blue_mask(render(clipped_pdf, os.path.join(work, 'a'), pno + 1))
        unclipped = blue_mask(render(unclipped_pdf, os.path.join(work, 'b'), pno + 1))
        full = None
        for index, annot in enumerate(page.obj.get('/Annots', [])):
            subtype = annot.get('/Subtype')
            if subtype not in ('/FreeText', '/Text'):
                continue
            count += 1
            where = 'page %d annot %d (%s)' % (pno + 1, index, annot.get('/T', subtype))
            normal = annot.get('/AP', {}).get('/N')
            if not isinstance(normal, pikepdf.Stream):
                problems.append('%s: no /AP /N' % where)
                continue
            if '/Popup' not in annot:
                problems.append('%s: no popup' % where)
            if subtype == '/Text':
                if full is None:
                    full = render(clipped_pdf, os.path.join(work, 'c'), pno + 1)
                check_note(annot, full, where, problems)
                continue
            check_text(annot, words[pno] if pno < len(words) else [], where, problems)
            check_pixels(annot, clipped, unclipped, where, problems)
    judging.report(problems, count)


if __name__ == '__main__':
    judging.main(__doc__, make, check)
