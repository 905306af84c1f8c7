#!/usr/bin/env bash
# Builds the project and runs every test suite twice: a normal build and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer; then runs each fuzz target for a short
# while. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

status=0
scripts/build.sh build
(cd build && ctest --output-on-failure -j"$(nproc)") || status=1

scripts/build.sh build-asan -DKX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j"$(nproc)") || status=1

# The fuzz targets (clang, build-fuzz/), about 20 s each: a finding fails the run. Their
# output goes to build-fuzz/logs/; a finding shows its end.
mkdir -p build-fuzz/logs
for target in $(scripts/fuzz.sh --list); do
  log="build-fuzz/logs/$target.log"
  if scripts/fuzz.sh "$target" 20 >"$log" 2>&1; then
    echo "$target: nothing found in $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") runs"
  else
    status=1
    tail -n 80 "$log"
  fi
done

exit $status
