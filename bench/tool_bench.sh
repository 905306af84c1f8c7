# What the rotation tool's benchmarks (bench.sh, bench_appearance.sh, bench_radio_group.sh)
# share, sourced at their start: from the repository's root, the bench packages installed
# and BUILD_DIR (default: build) built; work is a private temporary folder removed at the
# end, bin the Turnleaf to time, and mean_s the mean wall time of a command in seconds
# over at least RUNS (default: 5) hyperfine runs; a command that fails ends the benchmark
# (what its last run wrote is then what the benchmark checks).
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build_dir="${BUILD_DIR:-build}"
scripts/deps.sh bench
scripts/build.sh "$build_dir" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin="$(cd "$build_dir" && pwd)/bin/Turnleaf"

mean_s() {
  if ! hyperfine --warmup 1 --min-runs "${RUNS:-5}" --export-json "$work/h.json" "$1" >/dev/null 2>&1; then
    echo "failed: $1" >&2
    return 1
  fi
  python3 -c 'import json,sys; print("%.4f" % json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/h.json"
}
