#!/usr/bin/env bash
# Times the reader's opening path (rotation tool run, status query, status stamps into the
# viewer core without rendering) on generated documents of 300 and 1200 pages whose
# StampDate points at a local document-control server, for a diagonal stamp (status 2)
# and a corner stamp (status 1). Prints the median of each figure over the runs and the
# 1200/300 ratio of the stamping time (a flat cost per page gives about 4).
#   BUILD_DIR=DIR  the build folder (default: build-bench, configured with KX_BENCH=ON)
#   RUNS=N         runs per document (default: 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build-bench}"
runs="${RUNS:-5}"
scripts/deps.sh

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -DKX_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
else
  cmake -S . -B "$build_dir" -DKX_BENCH=ON >/dev/null
fi
cmake --build "$build_dir" -j"$(nproc)" --target stamp_bench Turnleaf >/dev/null
bench="$(cd "$build_dir" && pwd)/bin/stamp_bench"

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The server: status 2 (diagonal) and 1 (corner), each with a date line.
python3 tests/server/dcserver.py --port 0 --key-file Tarnwick/res/envelope.key \
  --status "BENCH-DIAG=2|2024-05-01" --status "BENCH-CORNER=1|2024-05-01" \
  >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
port=""
for _ in $(seq 100); do
  port=$(awk '/^PORT / {print $2; exit}' "$work/server.out")
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then echo "the server did not start:" >&2; cat "$work/server.err" >&2; exit 1; fi

for n in 300 1200; do
  python3 bench/gen_stamped.py "$n" BENCH-DIAG "$port" "$work/diag$n.pdf"
  python3 bench/gen_stamped.py "$n" BENCH-CORNER "$port" "$work/corner$n.pdf"
done

# One warm-up run, then RUNS runs per document; each run's figures go to DOC.runs.
for doc in diag300 diag1200 corner300 corner1200; do
  "$bench" "$work/$doc.pdf" "$port" >/dev/null
  for _ in $(seq "$runs"); do
    "$bench" "$work/$doc.pdf" "$port" >>"$work/$doc.runs"
  done
done

python3 - "$work" "$runs" <<'EOF'
import statistics, sys
work, runs = sys.argv[1], sys.argv[2]
keys = ["tool_ms", "query_ms", "stamping_ms", "total_ms", "stamping_ms_per_page", "viewer_open_ms"]
med = {}
print("median of %s runs (ms); stamping = ApplyStatusStamp minus the status query" % runs)
print("%-11s %6s %9s %9s %11s %9s %11s %9s %16s"
      % ("document", "pages", "tool", "query", "stamping", "total", "stamp/page", "viewer*", "total/100 pages"))
for doc in ["diag300", "diag1200", "corner300", "corner1200"]:
    vals = {k: [] for k in keys}
    pages = 0
    for line in open("%s/%s.runs" % (work, doc)):
        name, _, value = line.strip().partition(" ")
        if name in vals:
            vals[name].append(float(value))
        elif name == "pages":
            pages = int(value)
    m = {k: statistics.median(v) for k, v in vals.items()}
    med[doc] = m
    print("%-11s %6d %9.1f %9.2f %11.1f %9.1f %11.3f %9.1f %16.1f"
          % (doc, pages, m["tool_ms"], m["query_ms"], m["stamping_ms"], m["total_ms"],
             m["stamping_ms_per_page"], m["viewer_open_ms"], m["total_ms"] * 100 / pages))
print("* viewer core's own open of the copy, not in the total")
for kind in ["diag", "corner"]:
    a, b = med[kind + "300"], med[kind + "1200"]
    print("%-6s 1200/300: stamping %.2f, total %.2f (flat cost per page: about 4)"
          % (kind, b["stamping_ms"] / a["stamping_ms"], b["total_ms"] / a["total_ms"]))
EOF
