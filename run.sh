#!/usr/bin/env bash
# Builds the project (installing missing Debian packages first) and runs it.
#   ./run.sh                    the reader on the bundled sample document; without a
#                               hub.properties beside the reader it talks to the local
#                               test document-control server, started here
#   ./run.sh tarnwick ARGS...   runs the reader with ARGS
#   ./run.sh turnleaf ARGS...   runs the rotation tool with ARGS
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/build.sh build >&2

need_display() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "The reader needs a display. Without one, run it under a virtual display:" >&2
    echo "  xvfb-run -a ./run.sh ${*}" >&2
    exit 1
  fi
}

case "${1:-}" in
  turnleaf)
    shift
    exec build/bin/Turnleaf "$@"
    ;;
  tarnwick)
    shift
    need_display "tarnwick $*"
    exec build/bin/Tarnwick "$@"
    ;;
  "")
    need_display
    sample="$PWD/samples/sample.pdf"
    if [ -f build/bin/hub.properties ]; then
      exec build/bin/Tarnwick "$sample"
    fi
    # A private copy of the reader beside a configuration that names the local test
    # server (internal network: no login).
    demo="$PWD/build/demo"
    mkdir -p "$demo"
    for f in Tarnwick Turnleaf envelope.key; do ln -f "build/bin/$f" "$demo/$f" 2>/dev/null || cp -f "build/bin/$f" "$demo/$f"; done
    rm -rf "$demo/res" && cp -r build/bin/res "$demo/res"
    log="$demo/server.log"
    coproc SERVER { exec python3 tests/server/dcserver.py --port 0 --key-file build/bin/envelope.key --internal TRUE 2>"$log"; }
    trap 'kill "$SERVER_PID" 2>/dev/null || true' EXIT
    read -r word port <&"${SERVER[0]}"
    if [ "$word" != "PORT" ]; then echo "The test server did not start (see $log)" >&2; exit 1; fi
    printf '127.0.0.1\n%s\n' "$port" > "$demo/hub.properties"
    echo "Local test server on 127.0.0.1:$port; reader started on $sample" >&2
    "$demo/Tarnwick" "$sample"
    ;;
  *)
    echo "usage: ./run.sh [tarnwick ARGS... | turnleaf ARGS...]" >&2
    exit 2
    ;;
esac
