#!/usr/bin/env bash
# Builds the project and runs every test suite twice: a normal build and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer. Installs missing Debian packages first.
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

exit $status
