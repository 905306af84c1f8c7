#!/usr/bin/python3
"""Independent judge of the button appearances in a PDF, for the rotation tool's tests.

Reads PDFs with pikepdf (qpdf) and renders them with poppler; nothing here uses the
system's own engine.

  form_judge.py prepare IN OUT [--page-rotate N] [--mk-rotate N]
      Takes the appearances (/AP, /AS) of every push button, check box and radio button
      away, drops /NeedAppearances (poppler ignores stored appearances while it is set) and
      every annotation action; optionally sets /Rotate on every page and /MK /R on every
      button.
  form_judge.py check PDF WORKDIR
      Prints one line per problem found, then "checked N buttons".
  form_judge.py streams PDF WORKDIR
      For files with broken buttons: checks only the appearance streams that exist, and that
      poppler renders the pages without complaint (beyond its words on the broken
      annotation dictionaries themselves); the same output.
  form_judge.py prepare-ap IN OUT
      Takes the appearance (/AP) of every widget away, keeping /AS and /V; drops
      /NeedAppearances and every annotation action.
  form_judge.py radio PDF WORKDIR ON
      The radio groups (not in unison) of PDF, each the widgets that name a field as
      /Parent: every kid has one on state and Off under /AP /N, and /AS names one of them;
      no two kids of a group share an on state; at most one kid of a group is on, and /V
      names its state; the kids on are exactly ON (object numbers joined by commas, or
      "none"), and poppler draws the dot of an on state in them and in no other kid.
      Prints one line per problem found, then "checked N kids".
  form_judge.py states ORIGINAL PDF WORKDIR
      PDF is ORIGINAL prepared with prepare-ap and given appearances again. Every visible
      widget has a normal appearance. Judged from poppler's pixels inside each check box and
      radio button: the mark shows in every box that ORIGINAL says is on (its /AS, else its
      field's /V naming its on state; of a radio group whose kids have neither /AS nor /AP,
      the first kid) and in no other; the kids of a radio group (not in unison) have on
      states of distinct names, and /V names the state of the one kid that is on; each text
      or choice field shows its value's words inside its box (poppler's text of the page
      with the appearances flattened by qpdf). Prints one line per problem found, then
      "checked N widgets".
"""
import os
import re
import subprocess
import sys

import pikepdf

sys.dont_write_bytecode = True  # nothing is written beside the judges
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import judging  # noqa: E402  (flattening, words, ink and report are shared)

# Operand counts of the content-stream operators (None: any number).
OPERANDS = {
    'q': 0, 'Q': 0, 'cm': 6, 'w': 1, 'J': 1, 'j': 1, 'M': 1, 'd': 2, 'ri': 1, 'i': 1, 'gs': 1,
    'm': 2, 'l': 2, 'c': 6, 'v': 4, 'y': 4, 'h': 0, 're': 4,
    'S': 0, 's': 0, 'f': 0, 'F': 0, 'f*': 0, 'B': 0, 'B*': 0, 'b': 0, 'b*': 0, 'n': 0, 'W': 0, 'W*': 0,
    'BT': 0, 'ET': 0, 'Tc': 1, 'Tw': 1, 'Tz': 1, 'TL': 1, 'Tf': 2, 'Tr': 1, 'Ts': 1,
    'Td': 2, 'TD': 2, 'Tm': 6, 'T*': 0, 'Tj': 1, 'TJ': 1, "'": 1, '"': 3,
    'CS': 1, 'cs': 1, 'G': 1, 'g': 1, 'RG': 3, 'rg': 3, 'K': 4, 'k': 4,
    'SC': None, 'sc': None, 'SCN': None, 'scn': None, 'sh': 1, 'Do': 1,
    'BMC': 1, 'BDC': 2, 'EMC': 0, 'MP': 1, 'DP': 2, 'BX': 0, 'EX': 0, 'd0': 2, 'd1': 6,
}
PAIRS = {'q': ('Q', 'q/Q'), 'BT': ('ET', 'BT/ET'), 'BMC': ('EMC', 'BMC/EMC'), 'BDC': ('EMC', 'BMC/EMC')}
DPI = 144
UNISON = 1 << 25


def field_entry(widget, key):
    node, seen = widget, set()
    while node is not None and node.objgen not in seen:
        if node.objgen != (0, 0):
            seen.add(node.objgen)
        if key in node:
            return node[key]
        node = node.get('/Parent')
    return None


def button_kind(widget):
    if widget.get('/Subtype') != '/Widget' or field_entry(widget, '/FT') != '/Btn':
        return None
    ff = field_entry(widget, '/Ff')
    ff = int(ff) if ff is not None else 0
    if ff & 0x10000:
        return 'push'
    return 'radio' if ff & 0x8000 else 'check'


def buttons(pdf):
    for pno, page in enumerate(pdf.pages):
        for index, annot in enumerate(page.obj.get('/Annots', [])):
            kind = button_kind(annot)
            if kind:
                yield pno, index, annot, kind


def label(pno, index, annot, kind):
    name = field_entry(annot, '/T')
    return 'page %d annot %d %s %s' % (pno + 1, index, kind, str(name) if name is not None else '')


def prepare(src, dst, page_rotate, mk_rotate):
    pdf = pikepdf.open(src)
    form = pdf.Root.get('/AcroForm')
    if form is not None and '/NeedAppearances' in form:
        del form['/NeedAppearances']
    for page in pdf.pages:
        if page_rotate is not None:
            page.obj.Rotate = page_rotate
        for annot in page.obj.get('/Annots', []):
            for key in ('/A', '/AA'):
                if key in annot:
                    del annot[key]
            if not button_kind(annot):
                continue
            for key in ('/AP', '/AS'):
                if key in annot:
                    del annot[key]
            if mk_rotate is not None:
                mk = annot.get('/MK')
                if mk is None:
                    annot.MK = pikepdf.Dictionary()
                annot.MK.R = mk_rotate
    pdf.save(dst)


# ---------------------------------------------------------------------------------------
# Content streams.

def check_stream(stream, where, problems):
    try:
        instructions = pikepdf.parse_content_stream(stream)
    except Exception as e:  # noqa: BLE001 - any parse failure is a finding
        problems.append('%s: content does not parse: %s' % (where, e))
        return
    depth = {'q/Q': 0, 'BT/ET': 0, 'BMC/EMC': 0}
    resources = stream.get('/Resources')
    fonts = resources.get('/Font') if resources is not None else None
    for ins in instructions:
        if isinstance(ins, pikepdf.ContentStreamInlineImage):
            continue
        op = str(ins.operator)
        if op not in OPERANDS:
            problems.append('%s: unknown operator %s' % (where, op))
            continue
        want = OPERANDS[op]
        if want is not None and len(ins.operands) != want:
            problems.append('%s: %s with %d operands' % (where, op, len(ins.operands)))
        if op in PAIRS:
            depth[PAIRS[op][1]] += 1
        for opener, (closer, pair) in PAIRS.items():
            if op == closer and opener != 'BDC':
                depth[pair] -= 1
                if depth[pair] < 0:
                    problems.append('%s: %s closes more than it opened' % (where, pair))
                    depth[pair] = 0
        if op == 'Tf' and len(ins.operands) == 2:
            name = str(ins.operands[0])
            if fonts is None or name not in fonts:
                problems.append('%s: font %s not in the form resources' % (where, name))
    for pair, d in depth.items():
        if d != 0:
            problems.append('%s: %s left open' % (where, pair))


def check_appearances(pdf, problems):
    count = 0
    for pno, index, annot, kind in buttons(pdf):
        count += 1
        where = label(pno, index, annot, kind)
        ap = annot.get('/AP')
        normal = ap.get('/N') if ap is not None else None
        if normal is None:
            problems.append('%s: no /AP /N' % where)
            continue
        if kind == 'push':
            if not isinstance(normal, pikepdf.Stream):
                problems.append('%s: /AP /N is not a form' % where)
                continue
            check_stream(normal, where, problems)
            continue
        if isinstance(normal, pikepdf.Stream):
            problems.append('%s: /AP /N is a stream, not states' % where)
            continue
        names = [str(k) for k in normal.keys()]
        on = [n for n in names if n != '/Off']
        if '/Off' not in names or len(on) != 1:
            problems.append('%s: states %s' % (where, names))
        state = annot.get('/AS')
        if state is None or str(state) not in names:
            problems.append('%s: /AS %s names no state' % (where, state))
        if '/D' in ap:
            problems.append('%s: /AP /D kept' % where)
        da = field_entry(annot, '/DA')
        if da is None or not bytes(da).startswith(b'/ZaDb 0 Tf '):
            problems.append('%s: DA %r' % (where, bytes(da) if da is not None else None))
        for n in names:
            check_stream(normal[n], '%s state %s' % (where, n), problems)
    return count


# ---------------------------------------------------------------------------------------
# Rendering.

def display_rect(page, rect, scale):
    """A PDF-space rectangle as (left, top, right, bottom) on the displayed page."""
    box = [float(v) for v in page.obj.get('/CropBox', page.obj.MediaBox)]
    x0, y0, x1, y1 = min(box[0], box[2]), min(box[1], box[3]), max(box[0], box[2]), max(box[1], box[3])
    rot = int(page.obj.get('/Rotate', 0)) % 360
    pts = []
    r = [float(v) for v in rect]
    for x in (r[0], r[2]):
        for y in (r[1], r[3]):
            if rot == 90:
                u, v = y - y0, x - x0
            elif rot == 180:
                u, v = x1 - x, y - y0
            elif rot == 270:
                u, v = y1 - y, x1 - x
            else:
                u, v = x - x0, y1 - y
            pts.append((u * scale, v * scale))
    us = [p[0] for p in pts]
    vs = [p[1] for p in pts]
    return min(us), min(vs), max(us), max(vs)


def read_pgm(path):
    with open(path, 'rb') as f:
        data = f.read()
    tokens = []
    pos = 0
    while len(tokens) < 4:
        m = re.compile(rb'\s*(#[^\n]*\n\s*)*(\S+)').match(data, pos)
        tokens.append(m.group(2))
        pos = m.end()
    width, height = int(tokens[1]), int(tokens[2])
    pixels = data[pos + 1:pos + 1 + width * height]
    return width, height, pixels


# What poppler says of broken annotation dictionaries themselves (a /Rect that is no
# rectangle, a field listed among its own kids, a DA without a font for a widget left
# without appearance): the broken-input files have them by design.
STRUCTURE_COMPLAINTS = re.compile(r'^Syntax (Error|Warning): (Bad bounding box for annotation|'
                                  r'SubType on non-terminal field, invalid document\?|'
                                  r"Missing 'Tf' operator in field's DA string)$")


def render(pdf_path, prefix, problems, what, tolerate_structure=False):
    run = subprocess.run(['pdftoppm', '-r', str(DPI), '-gray', pdf_path, prefix], capture_output=True)
    lines = [l for l in run.stderr.decode(errors='replace').splitlines()
             if not (tolerate_structure and STRUCTURE_COMPLAINTS.match(l))]
    if run.returncode != 0 or lines:
        problems.append('pdftoppm %s: status %d, stderr %r' % (what, run.returncode, '\n'.join(lines)))
    pages = {}
    folder = os.path.dirname(prefix)
    base = os.path.basename(prefix)
    for name in sorted(os.listdir(folder)):
        m = re.match(re.escape(base) + r'-0*(\d+)\.pgm$', name)
        if m:
            pages[int(m.group(1)) - 1] = read_pgm(os.path.join(folder, name))
    return pages


def with_states(src, dst, on):
    pdf = pikepdf.open(src)
    for _, _, annot, kind in buttons(pdf):
        if kind == 'push':
            continue
        normal = annot.get('/AP', {}).get('/N')
        if isinstance(normal, pikepdf.Dictionary):
            names = [k for k in normal.keys() if k != '/Off']
            annot.AS = pikepdf.Name(names[0] if on and names else '/Off')
    pdf.save(dst)


def button_ink(pdf, first, second, inked):
    """For every check box and radio button on a page of both renderings (as render gives
    them): its page, index, annotation and kind, and the pixels near its box for which
    inked(first's pixel, second's pixel) holds, as judging.ink_near counts them."""
    scale = DPI / 72.0
    for pno, index, annot, kind in buttons(pdf):
        if kind == 'push' or pno not in first or pno not in second:
            continue
        width, height, a = first[pno]
        _, _, b = second[pno]
        box = display_rect(pdf.pages[pno], annot.Rect, scale)
        inside, outside = judging.ink_near(box, width, height, lambda k: inked(a[k], b[k]))
        yield pno, index, annot, kind, inside, outside


def check_marks(path, work, problems):
    """The mark of a check box or radio button shows in its on state only, inside its box."""
    on_pdf, off_pdf = os.path.join(work, 'on.pdf'), os.path.join(work, 'off.pdf')
    with_states(path, on_pdf, True)
    with_states(path, off_pdf, False)
    on_pages = render(on_pdf, os.path.join(work, 'on'), problems, 'on states')
    off_pages = render(off_pdf, os.path.join(work, 'off'), problems, 'off states')
    pdf = pikepdf.open(path)
    for pno, index, annot, kind, inside, outside in button_ink(pdf, on_pages, off_pages,
                                                              lambda on, off: on < 128 <= off):
        where = label(pno, index, annot, kind)
        if inside < 4:
            problems.append('%s: on state shows no mark (%d pixels)' % (where, inside))
        if outside:
            problems.append('%s: mark drawn outside the box (%d pixels)' % (where, outside))


def caption_text(annot):
    mk = annot.get('/MK')
    ca = mk.get('/CA') if mk is not None else None
    return str(ca) if ca is not None else ''


def check_captions(path, work, problems):
    """Each push button's caption, found by poppler in the flattened page, lies inside the
    button, centred across it when the button is not turned. A button turned a quarter
    (/MK /R 90 or 270) runs its caption along its height: where that is the shorter side
    the caption is clipped (poppler still reports whole words), and it is not checked."""
    flat = os.path.join(work, 'flat.pdf')
    if not judging.flatten(path, flat, problems):
        return
    words = judging.words_of(flat)
    pdf = pikepdf.open(path)
    for pno, index, annot, kind in buttons(pdf):
        text = caption_text(annot)
        if kind != 'push' or not text.strip() or pno >= len(words):
            continue
        where = label(pno, index, annot, kind)
        left, top, right, bottom = display_rect(pdf.pages[pno], annot.Rect, 1.0)
        turned = int(annot.get('/MK', {}).get('/R', 0)) % 360
        if turned in (90, 270) and bottom - top <= right - left:
            continue
        wanted = text.split()
        found = [w for w in words[pno] if w[4] in wanted and
                 left - 1 <= w[0] and w[2] <= right + 1 and top - 1 <= w[1] and w[3] <= bottom + 1]
        if sorted(w[4] for w in found) != sorted(wanted):
            problems.append('%s: caption %r not found inside the button (found %r)' % (where, text, found))
            continue
        if turned == 0 and int(pdf.pages[pno].obj.get('/Rotate', 0)) % 180 == 0:
            centre = (min(w[0] for w in found) + max(w[2] for w in found)) / 2
            if abs(centre - (left + right) / 2) > 2.5:
                problems.append('%s: caption centred at %.2f, button centre %.2f' % (where, centre, (left + right) / 2))


def check_existing(pdf, problems):
    count = 0
    for pno, index, annot, kind in buttons(pdf):
        count += 1
        ap = annot.get('/AP')
        normal = ap.get('/N') if isinstance(ap, pikepdf.Dictionary) else None
        where = label(pno, index, annot, kind)
        if isinstance(normal, pikepdf.Stream):
            check_stream(normal, where, problems)
        elif isinstance(normal, pikepdf.Dictionary):
            for n in normal.keys():
                if isinstance(normal[n], pikepdf.Stream):
                    check_stream(normal[n], '%s state %s' % (where, n), problems)
    return count


def streams(path, work):
    problems = []
    count = check_existing(pikepdf.open(path), problems)
    render(path, os.path.join(work, 'page'), problems, 'as stored', tolerate_structure=True)
    judging.report(problems, count, 'buttons')


def check(path, work):
    problems = []
    pdf = pikepdf.open(path)
    count = check_appearances(pdf, problems)
    render(path, os.path.join(work, 'page'), problems, 'as stored')
    check_marks(path, work, problems)
    check_captions(path, work, problems)
    judging.report(problems, count, 'buttons')


# ---------------------------------------------------------------------------------------
# What was filled in.

def widgets(pdf):
    for pno, page in enumerate(pdf.pages):
        for index, annot in enumerate(page.obj.get('/Annots', [])):
            if annot.get('/Subtype') == '/Widget':
                yield pno, index, annot


def prepare_ap(src, dst):
    pdf = pikepdf.open(src)
    form = pdf.Root.get('/AcroForm')
    if form is not None and '/NeedAppearances' in form:
        del form['/NeedAppearances']
    for page in pdf.pages:
        for annot in page.obj.get('/Annots', []):
            for key in ('/A', '/AA'):
                if key in annot:
                    del annot[key]
            if annot.get('/Subtype') == '/Widget' and '/AP' in annot:
                del annot['/AP']
    pdf.save(dst)


def radio_group(annot):
    """The field whose kids the radio button is one of (None for a field of its own), and
    whether its radios turn on in unison."""
    parent = annot.get('/Parent')
    if '/T' in annot or not isinstance(parent, pikepdf.Dictionary) or '/Kids' not in parent:
        return None, False
    ff = field_entry(annot, '/Ff')
    return parent, bool(int(ff) & UNISON) if ff is not None else False


def said_on(annot):
    """Whether a box of the original file is on: its /AS when it has one, else its field's
    /V naming the box's on state (the first name under its /AP /N other than Off); a radio
    button of a group whose kids have neither /AS nor /AP (nothing names them) is on when it
    is the group's first kid and /V names some state."""
    state = annot.get('/AS')
    if isinstance(state, pikepdf.Name):
        return str(state) != '/Off'
    value = field_entry(annot, '/V')
    if not isinstance(value, pikepdf.Name) or str(value) == '/Off':
        return False
    group, unison = radio_group(annot)
    if group is not None and not unison and button_kind(annot) == 'radio' and \
            all('/AS' not in kid and '/AP' not in kid for kid in group.Kids):
        return group.Kids[0].objgen == annot.objgen
    ap = annot.get('/AP')
    normal = ap.get('/N') if isinstance(ap, pikepdf.Dictionary) else None
    names = [str(k) for k in normal.keys() if str(k) != '/Off'] if isinstance(normal, pikepdf.Dictionary) else []
    return not names or str(value) in names


def on_name(annot):
    """A box's on-state name: the name under its /AP /N other than Off (None when none)."""
    ap = annot.get('/AP')
    normal = ap.get('/N') if isinstance(ap, pikepdf.Dictionary) else None
    names = [str(k) for k in normal.keys() if str(k) != '/Off'] if isinstance(normal, pikepdf.Dictionary) else []
    return names[0] if len(names) == 1 else None


def check_radio_names(pdf, problems):
    """The kids of each radio group: on states of distinct names (one shared name in
    unison), at most one kid on, and that kid's state the one /V names."""
    groups = {}
    for pno, index, annot, kind in buttons(pdf):
        group, unison = radio_group(annot)
        if kind == 'radio' and group is not None:
            groups.setdefault(group.objgen, (group, unison, []))[2].append(annot)
    for group, unison, kids in groups.values():
        where = 'radio group %s' % group.get('/T')
        names = [on_name(k) for k in kids]
        if None in names:
            problems.append('%s: a kid without one on state: %r' % (where, names))
            continue
        if unison and len(set(names)) != 1:
            problems.append('%s: kids in unison with different on states %r' % (where, names))
        if not unison and len(set(names)) != len(names):
            problems.append('%s: kids share on states %r' % (where, names))
        on = [str(k.get('/AS')) for k in kids if str(k.get('/AS')) != '/Off']
        value = group.get('/V')
        if not unison and len(on) > 1:
            problems.append('%s: %d kids on' % (where, len(on)))
        if isinstance(value, pikepdf.Name) and str(value) != '/Off' and on and set(on) != {str(value)}:
            problems.append('%s: /V %s but the kids on show %r' % (where, value, on))


def radio(path, work, want_on):
    problems = []
    pdf = pikepdf.open(path)
    groups = {}
    for pno, index, annot, kind in buttons(pdf):
        parent = annot.get('/Parent')
        ff = field_entry(annot, '/Ff')
        if kind != 'radio' or '/T' in annot or not isinstance(parent, pikepdf.Dictionary) or \
                (ff is not None and int(ff) & UNISON):
            continue
        groups.setdefault(parent.objgen, (parent, []))[1].append(annot)
    count = 0
    on_kids = set()
    for field, kids in groups.values():
        where = 'radio group %s' % field.get('/T')
        names = []
        for kid in kids:
            count += 1
            ap = kid.get('/AP')
            normal = ap.get('/N') if isinstance(ap, pikepdf.Dictionary) else None
            keys = [str(k) for k in normal.keys()] if isinstance(normal, pikepdf.Dictionary) else []
            on = [k for k in keys if k != '/Off']
            if '/Off' not in keys or len(on) != 1:
                problems.append('%s: kid %d has the states %r' % (where, kid.objgen[0], keys))
                continue
            names.append(on[0])
            state = kid.get('/AS')
            if not isinstance(state, pikepdf.Name) or str(state) not in keys:
                problems.append('%s: kid %d: /AS %s names no state' % (where, kid.objgen[0], state))
            elif str(state) != '/Off':
                on_kids.add(kid.objgen[0])
        if len(set(names)) != len(names):
            problems.append('%s: kids share on states %r' % (where, names))
        on = [str(k.AS) for k in kids if isinstance(k.get('/AS'), pikepdf.Name) and str(k.AS) != '/Off']
        if len(on) > 1:
            problems.append('%s: %d kids on' % (where, len(on)))
        value = field.get('/V')
        if on and isinstance(value, pikepdf.Name) and str(value) != '/Off' and str(value) not in on:
            problems.append('%s: /V %s but the kid on shows %s' % (where, value, on[0]))
    want = set() if want_on == 'none' else {int(n) for n in want_on.split(',')}
    if on_kids != want:
        problems.append('kids on %r, not %r' % (sorted(on_kids), sorted(want)))

    off_pdf = os.path.join(work, 'all-off.pdf')
    all_off(path, off_pdf)
    shown = render(path, os.path.join(work, 'shown'), problems, 'as stored')
    off = render(off_pdf, os.path.join(work, 'alloff'), problems, 'all off')
    for pno, index, annot, kind, inside, outside in button_ink(pdf, shown, off, lambda s, o: s + 64 < o):
        where = '%s kid %d' % (label(pno, index, annot, kind), annot.objgen[0])
        if annot.objgen[0] in want and inside < 4:
            problems.append('%s: no dot shown (%d pixels)' % (where, inside))
        if annot.objgen[0] not in want and inside:
            problems.append('%s: a dot shown (%d pixels)' % (where, inside))
        if outside:
            problems.append('%s: mark drawn outside the box (%d pixels)' % (where, outside))
    judging.report(problems, count, 'kids')


def all_off(src, dst):
    pdf = pikepdf.open(src)
    for _, _, annot, kind in buttons(pdf):
        if kind != 'push' and '/AS' in annot:
            annot.AS = pikepdf.Name('/Off')
    pdf.save(dst)


def flattened_words(path, work, problems):
    flat = os.path.join(work, 'values-flat.pdf')
    if not judging.flatten(path, flat, problems):
        return []
    return judging.words_of(flat)


def shown_value(annot):
    """The words a text or choice field's value should show ([] for none checked here)."""
    ft = field_entry(annot, '/FT')
    ff = field_entry(annot, '/Ff')
    ff = int(ff) if ff is not None else 0
    if ft not in ('/Tx', '/Ch') or ff & 0x2000:
        return []
    value = field_entry(annot, '/V')
    if isinstance(value, pikepdf.Array):
        value = value[0] if len(value) else None
    if not isinstance(value, pikepdf.String):
        return []
    return [w for w in str(value).split() if re.fullmatch(r'[A-Za-z0-9.,]+', w)]


def states(original, path, work):
    problems = []
    before = pikepdf.open(original)
    expected = {(pno, index): said_on(annot) for pno, index, annot, kind in buttons(before) if kind != 'push'}
    pdf = pikepdf.open(path)
    count = 0
    for pno, index, annot in widgets(pdf):
        ap = annot.get('/AP')
        hidden = int(annot.get('/F', 0)) & 2
        if not hidden and not (isinstance(ap, pikepdf.Dictionary) and '/N' in ap):
            problems.append('page %d annot %d field %s: no appearance' % (pno + 1, index, field_entry(annot, '/T')))
    check_radio_names(pdf, problems)
    for pno, index, annot, kind in buttons(pdf):
        if kind == 'push':
            continue
        count += 1
        where = label(pno, index, annot, kind)
        ap = annot.get('/AP')
        normal = ap.get('/N') if isinstance(ap, pikepdf.Dictionary) else None
        state = annot.get('/AS')
        if not isinstance(normal, pikepdf.Dictionary) or state is None or \
                not isinstance(normal.get(str(state)), pikepdf.Stream):
            problems.append('%s: /AS %s names no state form' % (where, state))
        if (pno, index) not in expected:
            problems.append('%s: not in the original' % where)

    off_pdf = os.path.join(work, 'all-off.pdf')
    all_off(path, off_pdf)
    shown = render(path, os.path.join(work, 'shown'), problems, 'as stored')
    off = render(off_pdf, os.path.join(work, 'alloff'), problems, 'all off')
    # The ink the shown state adds.
    for pno, index, annot, kind, inside, outside in button_ink(pdf, shown, off, lambda s, o: s + 64 < o):
        where = label(pno, index, annot, kind)
        want = expected.get((pno, index), False)
        if want and inside < 4:
            problems.append('%s: on in the file, no mark shown (%d pixels)' % (where, inside))
        if not want and inside:
            problems.append('%s: off in the file, a mark shown (%d pixels)' % (where, inside))
        if outside:
            problems.append('%s: mark drawn outside the box (%d pixels)' % (where, outside))

    words = flattened_words(path, work, problems)
    for pno, index, annot in widgets(pdf):
        wanted = shown_value(annot)
        if not wanted or pno >= len(words):
            continue
        count += 1
        where = 'page %d annot %d field %s' % (pno + 1, index, field_entry(annot, '/T'))
        left, top, right, bottom = display_rect(pdf.pages[pno], annot.Rect, 1.0)
        found = [w[4] for w in words[pno]
                 if left - 1 <= w[0] and w[2] <= right + 1 and top - 1 <= w[1] and w[3] <= bottom + 1]
        missing = [w for w in wanted if w not in found]
        if missing:
            problems.append('%s: value words %r not shown inside the field (found %r)' % (where, missing, found))
    judging.report(problems, count, 'widgets')


def main():
    args = sys.argv[1:]
    if args and args[0] == 'prepare':
        page_rotate = mk_rotate = None
        rest = args[1:]
        while len(rest) > 2 and rest[-2].startswith('--'):
            if rest[-2] == '--page-rotate':
                page_rotate = int(rest[-1])
            elif rest[-2] == '--mk-rotate':
                mk_rotate = int(rest[-1])
            rest = rest[:-2]
        prepare(rest[0], rest[1], page_rotate, mk_rotate)
    elif args and args[0] == 'check':
        check(args[1], args[2])
    elif args and args[0] == 'streams':
        streams(args[1], args[2])
    elif args and args[0] == 'prepare-ap':
        prepare_ap(args[1], args[2])
    elif len(args) == 4 and args[0] == 'radio':
        radio(args[1], args[2], args[3])
    elif args and args[0] == 'states':
        states(args[1], args[2], args[3])
    else:
        print(__doc__)
        sys.exit(2)


if __name__ == '__main__':
    main()
