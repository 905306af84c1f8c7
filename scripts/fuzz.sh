#!/usr/bin/env bash
# The libFuzzer targets: built with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz/ (configured and built when needed).
#   scripts/fuzz.sh --list                          the target names, one a line
#   scripts/fuzz.sh TARGET SECONDS [SEED_DIR...]    runs one target for SECONDS
# The seeds are tests/fuzz/seeds/TARGET/ and the folders given; what the run learns goes to
# build-fuzz/corpus/TARGET/. A finding (crash, sanitizer report, leak, time-out, memory
# limit, or a failed check of the target) ends the run with a non-zero status and leaves
# its input in build-fuzz/findings/TARGET/; run the target on that file to see it again.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(fuzz_document fuzz_envelope fuzz_status_reply fuzz_da)
dir=build-fuzz

usage() {
  echo "usage: scripts/fuzz.sh --list | TARGET SECONDS [SEED_DIR...]" >&2
  exit 2
}

if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi
[ $# -ge 2 ] || usage
target=$1
seconds=$2
shift 2
case " ${targets[*]} " in *" $target "*) ;; *) echo "unknown target: $target" >&2; usage ;; esac
case "$seconds" in ''|*[!0-9]*) echo "SECONDS must be a whole number: $seconds" >&2; usage ;; esac
for d in "$@"; do
  [ -d "$d" ] || { echo "not a folder: $d" >&2; exit 2; }
done

if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -DKX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >&2
fi
cmake --build "$dir" --target "$target" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >&2

corpus="$dir/corpus/$target"
findings="$dir/findings/$target"
mkdir -p "$corpus" "$findings"
seeds=(tests/fuzz/seeds/"$target")

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The target's own output (the layer's and the engine's messages) is closed; the
# fuzzer's, the sanitizers' and the target's checks still report.
# fuzz_da loads fonts that the engine keeps in its store under no key: nearly every input
# would end with more blocks than it began with and pay for a whole leak scan (thirty
# times slower). Its leaks are found by the leak check at the end of the run instead.
options=()
if [ "$target" = fuzz_da ]; then options+=(-detect_leaks=0); fi
status=0
"$dir/bin/$target" "$corpus" "${seeds[@]}" "$@" \
  -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -close_fd_mask=3 \
  -artifact_prefix="$findings/" -print_final_stats=1 ${options[@]+"${options[@]}"} || status=$?
if [ $status -ne 0 ]; then
  echo "$target: finding (exit status $status); its input is in $findings/" >&2
  echo "see it again with: $dir/bin/$target $findings/<file>" >&2
fi
exit $status
