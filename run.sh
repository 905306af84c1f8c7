#!/usr/bin/env bash
# Builds the project (installing missing Debian packages first) and runs it.
#   ./run.sh                    rotates the bundled sample document and says where the output went
#   ./run.sh turnleaf ARGS...   runs the rotation tool with ARGS
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/build.sh build >&2

case "${1:-}" in
  turnleaf)
    shift
    exec build/bin/Turnleaf "$@"
    ;;
  "")
    out="$PWD/build/sample-rotated.pdf"
    mkdir -p build/bin/Log
    set +e
    build/bin/Turnleaf -inpdf samples/sample.pdf -outpdf "$out" -log 1
    code=$?
    set -e
    if [ "$code" -eq 0 ]; then
      echo "Rotated copy of samples/sample.pdf written to $out"
      echo "Log: $PWD/build/bin/Log/$(date +%Y-%m-%d)_module.log"
    else
      echo "Turnleaf failed with exit status $code" >&2
      exit "$code"
    fi
    ;;
  *)
    echo "usage: ./run.sh [turnleaf ARGS...]" >&2
    exit 2
    ;;
esac
