#!/usr/bin/env bash
# Times the rotation tool on documents whose markup annotations have no appearance streams
# (each gains a drawn /AP and a popup) against `mutool clean -g` on the same files, both
# in one run, and prints the ratio, the cost per annotation and the time per page for
# 500 to 4,000 pages of 20 annotations each.
#   Turnleaf -inpdf IN -outpdf OUT   appearances drawn, popups added, whole file written
#   mutool clean -g IN OUT           a plain rewrite, no page loading
#   BUILD_DIR=DIR  the build folder to build and time (default: build)
#   RUNS=N         at least N timed runs per command (default: 5)
#   PER_PAGE=K     annotations per page (default: 20)
set -euo pipefail
source "$(dirname "$0")/tool_bench.sh"
per_page="${PER_PAGE:-20}"

printf '%-7s %-9s %10s %10s %12s %13s %16s %14s\n' pages annots "Turnleaf s" "mutool s" "ratio" \
  "ms per page" "us per annot" "us drawn+popup"
for pages in 500 1000 2000 4000; do
  doc="$work/markup$pages.pdf"
  bare="$work/bare$pages.pdf"
  python3 bench/gen_annots.py "$pages" "$per_page" "$doc" --without-appearances
  python3 bench/gen_annots.py "$pages" 0 "$bare"
  t_tl=$(mean_s "$bin -inpdf $doc -outpdf $work/turnleaf.pdf")
  t_mu=$(mean_s "mutool clean -g $doc $work/out.pdf")
  t_bare=$(mean_s "$bin -inpdf $bare -outpdf $work/out.pdf")
  # The cost per annotation: the whole run over the annotations, and the part beyond the
  # same pages without annotations (drawing, popup, writing the new objects).
  python3 -c 'import sys
p, k, tl, mu, bare = int(sys.argv[1]), int(sys.argv[2]), *map(float, sys.argv[3:])
n = p * k
print("%-7d %-9d %10.3f %10.3f %12.2f %13.3f %16.1f %14.1f" % (p, n, tl, mu, tl / mu, tl / p * 1e3, tl / n * 1e6, (tl - bare) / n * 1e6))' \
    "$pages" "$per_page" "$t_tl" "$t_mu" "$t_bare"
  # The timed runs' output is sound: qpdf finds no error.
  qpdf --check "$work/turnleaf.pdf" >/dev/null || echo "qpdf --check failed on the output for $pages pages" >&2
done
echo "ratio: Turnleaf / mutool clean -g (goal: at most 2); flat: ms per page alike from 500 to 4,000 pages"
