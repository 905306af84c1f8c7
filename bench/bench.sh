#!/usr/bin/env bash
# Times the rotation tool against peer tools in one run: the R reference manual, generated
# documents of 1,000 to 64,000 pages, and documents of 1,000 to 4,000 pages with 20 markup
# annotations each (which gain popups). Prints the median, minimum and maximum of the
# interleaved runs, peak memory, the ratios to each peer and the goals.
# Every annotation of the generated documents carries its appearance stream, as those of
# real controlled documents do, so no run here draws one; bench_appearance.sh measures
# the drawing of missing appearances.
#   Turnleaf -inpdf IN -outpdf OUT      rotation made explicit, whole file written
#   mutool clean -g IN OUT              a plain rewrite with garbage collection, no page loading
#   qpdf IN OUT --rotate=+0             also makes every rotation explicit
#   BUILD_DIR=DIR  the build folder to build and time (default: build)
#   RUNS=N         counted rounds per document (default: 5)
set -euo pipefail
source "$(dirname "$0")/tool_bench.sh"
refman=/usr/share/R/doc/manual/refman.pdf

docs=("refman=$refman")
for n in 1000 4000 16000 64000; do
  /usr/bin/python3 bench/gen_pages.py "$n" "$work/gen$n.pdf"
  docs+=("gen$n=$work/gen$n.pdf:$n")
done
for n in 1000 2000 4000; do
  /usr/bin/python3 bench/gen_annots.py "$n" 20 "$work/annots${n}x20.pdf"
  docs+=("annots${n}x20=$work/annots${n}x20.pdf:$n")
done

/usr/bin/python3 bench/bench.py "$bin" "$work" "${RUNS:-5}" "${docs[@]}"
