#!/usr/bin/env bash
# Times building the system-font list over a desktop-sized fonts folder against fc-scan
# over the same files, in the same run. The folder holds COPIES names (default 3000) of
# the font files Debian's font packages of the project install (hard links where the
# file system allows, else symbolic links), one face each.
#   BUILD_DIR=DIR  the build folder (default: build-bench, configured with KX_BENCH=ON)
#   COPIES=N       font files in the folder (default: 3000)
#   RUNS=N         timed runs of each command (default: 10)
# Prints the median wall time of each whole process (hyperfine), the list's own build
# time inside the process, and the ratio to fc-scan; goal: at most fc-scan's time and
# under 0.3 s for 3,000 faces.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build-bench}"
copies="${COPIES:-3000}"
runs="${RUNS:-10}"
scripts/deps.sh bench

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -DKX_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
else
  cmake -S . -B "$build_dir" -DKX_BENCH=ON >/dev/null
fi
cmake --build "$build_dir" -j"$(nproc)" --target fonts_bench >/dev/null
bench="$(cd "$build_dir" && pwd)/bin/fonts_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/fonts"
mapfile -t sources < <(ls /usr/share/fonts/truetype/liberation2/*.ttf /usr/share/fonts/truetype/nanum/*.ttf \
  /usr/share/fonts/truetype/droid/*.ttf 2>/dev/null)
[ ${#sources[@]} -gt 0 ] || { echo "no Debian font files found" >&2; exit 1; }
for i in $(seq 0 $((copies - 1))); do
  src="${sources[$((i % ${#sources[@]}))]}"
  dst="$work/fonts/$(printf '%05d' "$i")-$(basename "$src")"
  ln "$src" "$dst" 2>/dev/null || ln -s "$src" "$dst"
done

export KX_FONTS_DIR="$work/fonts"
"$bench" >"$work/one.txt"
entries=$(awk '$1 == "entries" {print $2}' "$work/one.txt")
faces=$(fc-scan --format '%{file}\n' "$work/fonts" | wc -l)
for _ in $(seq "$runs"); do "$bench" >>"$work/inner.txt"; done
"$bench" --lookups 1000000 >"$work/lookups.txt"

hyperfine -N -w 2 -r "$runs" --export-json "$work/times.json" \
  -n list "$bench" \
  -n fc-scan "fc-scan --format %{file} $work/fonts" >/dev/null

python3 - "$work" "$copies" "$faces" "$entries" <<'EOF'
import json, statistics, sys
work, copies, faces, entries = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
res = {r["command"]: r for r in json.load(open(work + "/times.json"))["results"]}
inner = [float(l.split()[1]) for l in open(work + "/inner.txt") if l.startswith("build_ms ")]
lookup = [l.split()[1] for l in open(work + "/lookups.txt") if l.startswith("lookup_us ")][0]
lst, fc = res["list"]["median"] * 1000, res["fc-scan"]["median"] * 1000
print("font files %d, faces %d (fc-scan), list entries %d" % (copies, faces, entries))
print("%-34s %10s" % ("median of %d runs" % len(inner), "ms"))
print("%-34s %10.1f" % ("list: whole process", lst))
print("%-34s %10.1f" % ("list: building inside the process", statistics.median(inner)))
print("%-34s %10.1f" % ("fc-scan over the same files", fc))
print("list / fc-scan (whole processes)   %10.3f" % (lst / fc))
print("one lookup (no font loaded), us    %10s" % lookup)
EOF
