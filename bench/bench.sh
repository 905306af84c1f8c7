#!/usr/bin/env bash
# Times the rotation tool against peer tools in one run, on the R reference manual and
# on generated documents (plain pages; pages with markup annotations that gain popups),
# and prints wall time, peak memory and ratios.
#   Turnleaf -inpdf IN -outpdf OUT                 rotation made explicit, whole file written
#   qpdf IN OUT --rotate=+0                        also makes every rotation explicit
#   mutool clean -g IN OUT                         a plain rewrite, no page loading
#   BUILD_DIR=DIR  the build folder to build and time (default: build)
#   RUNS=N         at least N timed runs per command (default: 5; short commands run for
#                  about 3 s)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
scripts/deps.sh bench
scripts/build.sh "$build_dir" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin="$(cd "$build_dir" && pwd)/bin/Turnleaf"
refman=/usr/share/R/doc/manual/refman.pdf
python3 bench/gen_pages.py 2000 "$work/gen2000.pdf"
python3 bench/gen_pages.py 8000 "$work/gen8000.pdf"
# Markup annotations with appearances and no popups: many pages with a few each, and one
# page with many (annotsPAGESxPER_PAGE).
for shape in 2000x5 8000x5 1x200 1x800 1x0; do
  python3 bench/gen_annots.py "${shape%x*}" "${shape#*x}" "$work/annots$shape.pdf"
done

peak_kb() {  # peak resident memory of a command, in KiB
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}'
}

mean_s() {  # mean wall time of a command over hyperfine runs, in seconds
  hyperfine --warmup 1 --min-runs "${RUNS:-5}" --export-json "$work/h.json" "$1" >/dev/null 2>&1
  python3 -c 'import json,sys; print("%.4f" % json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/h.json"
}

printf '%-14s %-10s %9s %10s\n' document tool "time (s)" "peak (MiB)"
for doc in "$refman" "$work/gen2000.pdf" "$work/gen8000.pdf" \
           "$work/annots2000x5.pdf" "$work/annots8000x5.pdf" "$work/annots1x200.pdf" "$work/annots1x800.pdf"; do
  name=$(basename "$doc" .pdf)
  out="$work/out.pdf"
  declare -A t m
  t[turnleaf]=$(mean_s "$bin -inpdf $doc -outpdf $out")
  m[turnleaf]=$(peak_kb "$bin" -inpdf "$doc" -outpdf "$out")
  t[qpdf]=$(mean_s "qpdf $doc $out --rotate=+0")
  m[qpdf]=$(peak_kb qpdf "$doc" "$out" --rotate=+0)
  t[mutool]=$(mean_s "mutool clean -g $doc $out")
  m[mutool]=$(peak_kb mutool clean -g "$doc" "$out")
  for tool in turnleaf qpdf mutool; do
    printf '%-14s %-10s %9s %10s\n' "$name" "$tool" "${t[$tool]}" "$((m[$tool] / 1024))"
  done
  python3 -c 'import sys; a,q,m=map(float,sys.argv[2:]); print("%-14s ratios: Turnleaf/mutool %.2f, Turnleaf/qpdf %.2f" % (sys.argv[1], a/m, a/q))' \
    "$name" "${t[turnleaf]}" "${t[qpdf]}" "${t[mutool]}"
  eval "t_$(echo "$name" | tr -c 'a-z0-9\n' '_')=${t[turnleaf]}"
  unset t m
done
python3 -c 'import sys; print("Turnleaf 8000 pages / 2000 pages: %.2f (flat cost per page: 4)" % (float(sys.argv[2]) / float(sys.argv[1])))' \
  "$t_gen2000" "$t_gen8000"
python3 -c 'import sys; print("Turnleaf 8000 x 5 annotations / 2000 x 5: %.2f (flat cost per annotation: 4)" % (float(sys.argv[2]) / float(sys.argv[1])))' \
  "$t_annots2000x5" "$t_annots8000x5"
# One page: the run's fixed cost (start, open, write) is most of the time, so the ratio is
# also shown beyond the time on the same page without annotations.
t_annots1x0=$(mean_s "$bin -inpdf $work/annots1x0.pdf -outpdf $work/out.pdf")
python3 -c 'import sys; e,a,b=map(float,sys.argv[1:]); print("Turnleaf one page, 800 / 200 annotations: %.2f; beyond the page without annotations (%.3f s): %.2f (flat cost per annotation: 4)" % (b/a, e, (b-e)/(a-e) if a>e else float("nan")))' \
  "$t_annots1x0" "$t_annots1x200" "$t_annots1x800"
