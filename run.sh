#!/usr/bin/env bash
# Builds the project (installing missing Debian packages first) and runs it.
#   ./run.sh                    the reader against the local test document-control
#                               server, started here, on a sample document whose
#                               "StampDate" names that server: the pages show the
#                               document's status. With a hub.properties beside the
#                               reader, the reader on the plain sample against its server.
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
    if [ -f build/bin/hub.properties ]; then
      exec build/bin/Tarnwick "$PWD/samples/sample.pdf"
    fi
    # A private copy of the reader beside a configuration that names the local test
    # server (internal network: no login), with settings of its own: the first run opens
    # a window wide enough for the whole width of the page.
    demo="$PWD/build/demo"
    mkdir -p "$demo"
    export KX_REGISTRY_FILE="$demo/registry.reg"
    if [ ! -f "$KX_REGISTRY_FILE" ]; then
      printf '%s\n' "Tarnwick Registry 1" "" '[HKEY_CURRENT_USER\Software\Tarnwick\Quorvia\WindowInfo]' \
        '"height"=dword:000002e4' '"left"=dword:00000000' '"top"=dword:00000000' '"width"=dword:000002d0' \
        > "$KX_REGISTRY_FILE"
      chmod 600 "$KX_REGISTRY_FILE"
    fi
    for f in Tarnwick Turnleaf envelope.key; do ln -f "build/bin/$f" "$demo/$f" 2>/dev/null || cp -f "build/bin/$f" "$demo/$f"; done
    rm -rf "$demo/res" "$demo/fonts" && cp -r build/bin/res "$demo/res"
    if [ -d build/bin/fonts ]; then cp -rP build/bin/fonts "$demo/fonts"; fi
    log="$demo/server.log"
    # The sample's document is approved today.
    coproc SERVER { exec /usr/bin/python3 tests/server/dcserver.py --port 0 --key-file build/bin/envelope.key \
      --internal TRUE --status "SAMPLE-0001=1|$(date +%Y-%m-%d)" 2>"$log"; }
    trap 'kill "$SERVER_PID" 2>/dev/null || true' EXIT
    read -r word port <&"${SERVER[0]}"
    if [ "$word" != "PORT" ]; then echo "The test server did not start (see $log)" >&2; exit 1; fi
    printf '127.0.0.1\n%s\n' "$port" > "$demo/hub.properties"
    # The sample's "StampDate" names the server with the port 00000: the copy names this
    # server's port instead, written with as many digits, so the file's offsets hold.
    sample="$demo/status-sample.pdf"
    LC_ALL=C sed "s/port\([12]\)=00000|/port\1=$(printf %05d "$port")|/g" samples/status-sample.pdf > "$sample"
    echo "Local test server on 127.0.0.1:$port; reader started on $sample" >&2
    "$demo/Tarnwick" "$sample"
    ;;
  *)
    echo "usage: ./run.sh [tarnwick ARGS... | turnleaf ARGS...]" >&2
    exit 2
    ;;
esac
