#!/usr/bin/env bash
# Builds the program it runs (installing missing Debian packages first) and runs it.
# Paths given to the programs are taken from the folder run.sh is called from.
#   ./run.sh                    the reader against the local test document-control
#                               server, started here, on a sample document whose
#                               "StampDate" names that server: the pages show the
#                               document's status. With a hub.properties beside the
#                               reader, the reader on the plain sample against its server.
#   ./run.sh tarnwick ARGS...   runs the reader with ARGS; without a hub.properties beside
#                               it, against the local test server as above
#   ./run.sh turnleaf ARGS...   runs the rotation tool with ARGS
# The build is quiet: its output is shown only when it fails (and kept in build/).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)"
bin="$repo/build/bin"

usage() {
  echo "usage: $0 [tarnwick ARGS... | turnleaf ARGS...]" >&2
  exit 2
}

# Builds one program and what it needs (Tarnwick brings Turnleaf), nothing else. The
# build's output goes to a log of this run, kept and shown only when the build fails.
build() {
  "$repo/scripts/deps.sh"
  mkdir -p "$repo/build"
  if [ ! -f "$repo/build/CMakeCache.txt" ]; then
    echo "Building $1 into $repo/build: the first build takes several minutes" >&2
  fi
  local log
  log="$(mktemp "$repo/build/run-build.XXXXXX.log")"
  if ! "$repo/scripts/build.sh" build --target "$1" >"$log" 2>&1; then
    cat "$log" >&2
    echo "The build of $1 failed; its output above is kept in $log" >&2
    exit 1
  fi
  rm -f "$log"
}

need_display() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "The reader needs a display. Without one, run it under a virtual display:" >&2
    echo "  xvfb-run -a $0 ${*}" >&2
    exit 1
  fi
}

# A private copy of the reader in build/demo beside a hub.properties that names the local
# test server, started here (internal network: no login; its further arguments are
# given), with settings of its own: the first run opens a window wide enough for the
# whole width of a page. Sets demo and port; the server ends with run.sh.
start_test_server() {
  demo="$repo/build/demo"
  mkdir -p "$demo"
  export KX_REGISTRY_FILE="$demo/registry.reg"
  if [ ! -f "$KX_REGISTRY_FILE" ]; then
    printf '%s\n' "Tarnwick Registry 1" "" '[HKEY_CURRENT_USER\Software\Tarnwick\Quorvia\WindowInfo]' \
      '"height"=dword:000002e4' '"left"=dword:00000000' '"top"=dword:00000000' '"width"=dword:000002d0' \
      > "$KX_REGISTRY_FILE"
    chmod 600 "$KX_REGISTRY_FILE"
  fi
  for f in Tarnwick Turnleaf envelope.key; do ln -f "$bin/$f" "$demo/$f" 2>/dev/null || cp -f "$bin/$f" "$demo/$f"; done
  rm -rf "$demo/res" "$demo/fonts" && cp -r "$bin/res" "$demo/res"
  if [ -d "$bin/fonts" ]; then cp -rP "$bin/fonts" "$demo/fonts"; fi
  local log="$demo/server.log"
  coproc SERVER { exec /usr/bin/python3 "$repo/tests/server/dcserver.py" --port 0 --key-file "$bin/envelope.key" \
    --internal TRUE "$@" 2>"$log"; }
  trap 'kill "$SERVER_PID" 2>/dev/null || true' EXIT
  local word
  read -r word port <&"${SERVER[0]}" || true
  if [ "${word:-}" != "PORT" ]; then echo "The test server did not start (see $log)" >&2; exit 1; fi
  printf '127.0.0.1\n%s\n' "$port" > "$demo/hub.properties"
}

# Runs the demo's reader and waits for it; SIGINT, SIGTERM and SIGHUP to run.sh reach the
# reader, which closes as File > Exit does. The result is the reader's exit status.
# The reader runs in the background only so that run.sh can pass signals on while it
# waits; a background job of a script starts with SIGINT ignored, and the reader keeps
# a signal it was started to ignore, so SIGINT is given back its default first: the
# reader then takes a SIGINT of its own as it does in the foreground.
run_demo_reader() {
  env --default-signal=INT "$demo/Tarnwick" "$@" &
  local reader=$!
  trap 'kill -TERM "$reader" 2>/dev/null || true' INT TERM HUP
  local status=0
  wait "$reader" || status=$?
  # A signal caught while waiting ends the wait early: wait again for the reader itself.
  while kill -0 "$reader" 2>/dev/null; do
    status=0
    wait "$reader" || status=$?
  done
  return "$status"
}

case "${1:-}" in
  turnleaf)
    shift
    build Turnleaf
    exec "$bin/Turnleaf" "$@"
    ;;
  tarnwick)
    shift
    need_display "tarnwick $*"
    build Tarnwick
    if [ -f "$bin/hub.properties" ]; then
      exec "$bin/Tarnwick" "$@"
    fi
    start_test_server
    echo "No $bin/hub.properties names a server: the reader uses the local test server on 127.0.0.1:$port" >&2
    run_demo_reader "$@"
    ;;
  "")
    need_display
    build Tarnwick
    if [ -f "$bin/hub.properties" ]; then
      exec "$bin/Tarnwick" "$repo/samples/sample.pdf"
    fi
    # The sample's document is approved today.
    start_test_server --status "SAMPLE-0001=1|$(date +%Y-%m-%d)"
    # The sample's "StampDate" names the server with the port 00000: the copy names this
    # server's port instead, written with as many digits, so the file's offsets hold.
    sample="$demo/status-sample.pdf"
    LC_ALL=C sed "s/port\([12]\)=00000|/port\1=$(printf %05d "$port")|/g" "$repo/samples/status-sample.pdf" > "$sample"
    echo "Local test server on 127.0.0.1:$port; reader started on $sample" >&2
    run_demo_reader "$sample"
    ;;
  *)
    usage
    ;;
esac
