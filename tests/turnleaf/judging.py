"""What the rotation tool's judges of annotations and form fields share: qpdf's
flattening, pdftotext's words, the ink around a box, the report and the command line of
"make" and "check"."""
import re
import subprocess
import sys


def flatten(path, out, problems):
    """The annotations' appearances drawn into the pages by qpdf (into out); False, with a
    problem noted, when qpdf fails."""
    run = subprocess.run(['qpdf', '--flatten-annotations=all', path, out], capture_output=True)
    if run.returncode not in (0, 3):
        problems.append('qpdf flatten failed: %s' % run.stderr.decode(errors='replace'))
        return False
    return True


def words_of(pdf_path):
    """pdftotext's words of every page: (x0, y0, x1, y1, text), y downwards."""
    html = subprocess.run(['pdftotext', '-bbox', pdf_path, '-'], capture_output=True).stdout.decode('utf-8', 'replace')
    pages = []
    for page_html in re.split(r'<page ', html)[1:]:
        pages.append([(float(m.group(1)), float(m.group(2)), float(m.group(3)), float(m.group(4)), m.group(5))
                      for m in re.finditer(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" '
                                           r'yMax="([-\d.]+)">([^<]*)</word>', page_html)])
    return pages


def ink_near(box, width, height, inked):
    """The pixels of a width x height image within 3 pixels of box (left, top, right,
    bottom) for which inked(index) holds: (those in the box give or take a pixel, the
    others)."""
    left, top, right, bottom = box
    inside = outside = 0
    for yy in range(max(0, int(top) - 3), min(height, int(bottom) + 4)):
        for xx in range(max(0, int(left) - 3), min(width, int(right) + 4)):
            if inked(yy * width + xx):
                if left - 1 <= xx <= right + 1 and top - 1 <= yy <= bottom + 1:
                    inside += 1
                else:
                    outside += 1
    return inside, outside


def report(problems, count, what='annotations'):
    """One line per problem, then "checked N annotations" (or what was checked)."""
    for p in problems:
        print(p)
    print('checked %d %s' % (count, what))


def main(usage, make, check):
    """The command line: "make OUT" or "check PDF WORKDIR"; anything else prints usage and
    ends with status 2."""
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == 'make':
        make(args[1])
    elif len(args) == 3 and args[0] == 'check':
        check(args[1], args[2])
    else:
        print(usage)
        sys.exit(2)
