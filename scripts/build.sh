#!/usr/bin/env bash
# Configures and builds into the given folder (reused when it exists).
#   scripts/build.sh DIR [--target NAME]... [extra CMake options...]
# With --target only the named programs (and what they need) are built, e.g.
# --target Turnleaf, or --target Tarnwick (which brings Turnleaf, the tool it runs).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
targets=()
while [ $# -gt 0 ] && [ "$1" = "--target" ]; do
  [ $# -ge 2 ] || { echo "scripts/build.sh: --target needs a name" >&2; exit 2; }
  targets+=(--target "$2")
  shift 2
done
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
