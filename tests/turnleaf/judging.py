"""What the rotation tool's judges of free texts and fields share: qpdf's flattening,
pdftotext's words, the report and the command line of "make" and "check"."""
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


def report(problems, count):
    """One line per problem, then "checked N annotations"."""
    for p in problems:
        print(p)
    print('checked %d annotations' % count)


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
