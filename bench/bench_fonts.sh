#!/usr/bin/env bash
# Times building the system-font list in both of its modes, against fontconfig's own tools
# over the same files in the same run:
#   1. KX_FONTS_DIR names a desktop-sized fonts folder: the list against fc-scan.
#   2. The folder comes from a fontconfig configuration, with a cold fontconfig cache
#      (emptied before every run): the list against fc-list, which builds fontconfig's
#      font set and cache as the list once did to learn the folders.
#   3. Hostile collections, each alone in a folder (bench/gen_hostile_fonts.py): the
#      million offsets to one face, and the files that cost the most a file may cost.
#   4. A loop of two symbolic links inside the configured folder (both lead back up, so
#      every path through them is another folder name): the list, and fc-list given 10
#      seconds with a cold cache.
# The fonts folder holds COPIES names (default 3000) of the font files Debian's font
# packages of the project install (hard links where the file system allows, else
# symbolic links), one face each.
#   BUILD_DIR=DIR  the build folder (default: build-bench, configured with KX_BENCH=ON)
#   COPIES=N       font files in the folder (default: 3000)
#   RUNS=N         timed runs of each command (default: 10; fc-list with a cold cache: 3)
# Prints the median wall time of each whole process (hyperfine), the list's own build
# time and peak memory inside the process, and the ratios. Goals: at most fc-scan's time
# and under 0.3 s for 3,000 faces in both modes; a hostile file under 0.3 s and 50 MB; the
# loop under a second.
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
faces=$(fc-scan --format '%{file}\n' "$work/fonts" | wc -l)

# A fontconfig configuration naming one folder, its cache in $work/cache.
configure() {
  cat >"$work/$1.conf" <<EOF
<?xml version="1.0"?>
<fontconfig><dir>$2</dir><cachedir>$work/cache</cachedir></fontconfig>
EOF
}
configure desktop "$work/fonts"
mkdir "$work/loop"
ln -s "$work/fonts" "$work/loop/fonts"
mkdir "$work/loop/p"
ln -s .. "$work/loop/p/up"
ln -s .. "$work/loop/p/again"
configure loop "$work/loop"
/usr/bin/python3 bench/gen_hostile_fonts.py "$work/hostile" /usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf

# The list's own figures (median build_ms, largest max_rss_mb, entries, errors) over
# $runs runs of fonts_bench in the environment given.
inner() {
  for _ in $(seq "$runs"); do env "$@" "$bench"; done | python3 -c '
import statistics, sys
v = {}
for line in sys.stdin:
    key, _, value = line.partition(" ")
    v.setdefault(key, []).append(float(value.split()[0]))
print("%.1f %.1f %d %d" % (statistics.median(v["build_ms"]), max(v["max_rss_mb"]), v["entries"][0], v["errors"][0]))'
}
median_ms() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print(" ".join("%.1f" % (x["median"]*1000) for x in r))' "$1"; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

unset KX_FONTS_DIR
read -r dir_ms dir_mb entries _ < <(inner KX_FONTS_DIR="$work/fonts")
lookup=$(KX_FONTS_DIR="$work/fonts" "$bench" --lookups 1000000 | awk '$1 == "lookup_us" {print $2}')
hyperfine -N -w 2 -r "$runs" --export-json "$work/dir.json" \
  -n list "env KX_FONTS_DIR=$work/fonts $bench" -n fc-scan "fc-scan --format %{file} $work/fonts" >/dev/null
read -r dir_list dir_fc < <(median_ms "$work/dir.json")

read -r fc_ms fc_mb fc_entries _ < <(inner FONTCONFIG_FILE="$work/desktop.conf")
hyperfine -N -w 1 -r "$runs" --prepare "rm -rf $work/cache" --export-json "$work/cold.json" \
  -n list "env FONTCONFIG_FILE=$work/desktop.conf $bench" >/dev/null
hyperfine -N -r 3 --prepare "rm -rf $work/cache" --export-json "$work/coldfc.json" \
  -n fc-list "env FONTCONFIG_FILE=$work/desktop.conf fc-list --format %{file}" >/dev/null
read -r cold_list < <(median_ms "$work/cold.json")
read -r cold_fc < <(median_ms "$work/coldfc.json")

printf 'font files %d, faces %d (fc-scan), list entries %d (fontconfig mode: %d)\n' \
  "$copies" "$faces" "$entries" "$fc_entries"
printf '%-46s %10s %10s\n' "median of $runs runs" "ms" "peak MB"
printf '%-46s %10.1f\n' "KX_FONTS_DIR: list, whole process" "$dir_list"
printf '%-46s %10.1f %10.1f\n' "KX_FONTS_DIR: list, building in the process" "$dir_ms" "$dir_mb"
printf '%-46s %10.1f\n' "fc-scan over the same files" "$dir_fc"
printf '%-46s %10s\n' "list / fc-scan (whole processes)" "$(ratio "$dir_list" "$dir_fc")"
printf '%-46s %10.1f\n' "fontconfig, cold cache: list, whole process" "$cold_list"
printf '%-46s %10.1f %10.1f\n' "fontconfig: list, building in the process" "$fc_ms" "$fc_mb"
printf '%-46s %10.1f\n' "fc-list, cold cache (3 runs)" "$cold_fc"
printf '%-46s %10s\n' "list / fc-list (cold cache)" "$(ratio "$cold_list" "$cold_fc")"
printf '%-46s %10s\n' "one lookup (no font loaded), us" "$lookup"

echo
printf '%-34s %10s %10s %10s %8s %7s\n' "hostile collection alone" "process ms" "build ms" "peak MB" "entries" \
  "errors"
for kind in offsets faces names scattered; do
  read -r ms mb n errs < <(inner KX_FONTS_DIR="$work/hostile/$kind")
  hyperfine -N -w 1 -r "$runs" --export-json "$work/$kind.json" -n "$kind" \
    "env KX_FONTS_DIR=$work/hostile/$kind $bench" >/dev/null
  read -r whole < <(median_ms "$work/$kind.json")
  printf '%-34s %10.1f %10.1f %10.1f %8d %7d\n' "$kind ($(du -h "$work/hostile/$kind/$kind.ttc" | cut -f1))" \
    "$whole" "$ms" "$mb" "$n" "$errs"
done

echo
read -r loop_ms loop_mb loop_entries _ < <(inner FONTCONFIG_FILE="$work/loop.conf")
hyperfine -N -w 1 -r "$runs" --export-json "$work/loop.json" -n list "env FONTCONFIG_FILE=$work/loop.conf $bench" \
  >/dev/null
read -r loop_list < <(median_ms "$work/loop.json")
rm -rf "$work/cache"
start=$(date +%s%N)
if timeout 10 env FONTCONFIG_FILE="$work/loop.conf" fc-list --format '%{file}\n' >/dev/null; then
  fc_loop="$(( ($(date +%s%N) - start) / 1000000 )) ms"
else
  fc_loop="did not finish in 10 s"
fi
printf 'symbolic-link loop in the configured folder (%d entries):\n' "$loop_entries"
printf '%-46s %10.1f\n' "  list, whole process" "$loop_list"
printf '%-46s %10.1f %10.1f\n' "  list, building in the process" "$loop_ms" "$loop_mb"
printf '%-46s %s\n' "  fc-list, cold cache" "$fc_loop"
