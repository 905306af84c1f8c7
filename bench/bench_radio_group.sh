#!/usr/bin/env bash
# Times the rotation tool on a form whose one radio group of 2,000 to 8,000 kids has no
# appearance streams, with and without /Opt, against `mutool clean -g` on the same file in
# the same run, and prints the times, the ratio and the time per kid. Naming the kids'
# states (from /Opt or from the field's value) and picking the one kid that is on reads
# the group once per page load, so the time per kid stays flat as the group grows.
#   Turnleaf -inpdf IN -outpdf OUT   every kid named, its two states drawn, file written
#   mutool clean -g IN OUT           a plain rewrite, no page loading
#   BUILD_DIR=DIR  the build folder to build and time (default: build)
#   RUNS=N         at least N timed runs per command (default: 5)
set -euo pipefail
source "$(dirname "$0")/tool_bench.sh"

printf '%-6s %-5s %11s %10s %8s %12s\n' kids opt "Turnleaf s" "mutool s" ratio "us per kid"
for kids in 2000 4000 8000; do
  for opt in yes no; do
    doc="$work/radio$kids$opt.pdf"
    python3 bench/gen_radio_group.py "$kids" "$doc" $([ "$opt" = yes ] && echo --opt)
    t_tl=$(mean_s "$bin -inpdf $doc -outpdf $work/turnleaf.pdf")
    t_mu=$(mean_s "mutool clean -g $doc $work/out.pdf")
    python3 -c 'import sys
k, o, tl, mu = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
print("%-6d %-5s %11.3f %10.3f %8.2f %12.1f" % (k, o, tl, mu, tl / mu, tl / k * 1e6))' "$kids" "$opt" "$t_tl" "$t_mu"
    # The timed runs' output is sound.
    qpdf --check "$work/turnleaf.pdf" >/dev/null || echo "qpdf --check failed on the output for $kids kids" >&2
  done
done
echo "goal: 8,000 kids with /Opt in under a second; us per kid alike from 2,000 to 8,000 kids"
