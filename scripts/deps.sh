#!/usr/bin/env bash
# Installs the Debian packages the project needs, only when something is missing.
#   scripts/deps.sh            build + tests
#   scripts/deps.sh bench      build + tests + benchmarks
set -euo pipefail

build_pkgs=(
  cmake g++ make pkg-config
  libmupdf-dev libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev
  libharfbuzz-dev libfreetype-dev libjpeg-dev zlib1g-dev
  libwxgtk3.2-dev libcurl4-openssl-dev libssl-dev libfontconfig-dev
  fonts-nanum fonts-liberation2 fonts-droid-fallback
)
test_pkgs=(
  libgtest-dev
  clang libclang-rt-14-dev
  qpdf poppler-utils poppler-data python3-pikepdf locales
  xvfb xauth xdotool x11-apps imagemagick python3 python3-cryptography
  python3-fonttools fontconfig fonts-dejavu-core r-doc-pdf
)
bench_pkgs=(
  hyperfine time mupdf-tools python3
)

want=("${build_pkgs[@]}" "${test_pkgs[@]}")
if [ "${1:-}" = "bench" ]; then want+=("${bench_pkgs[@]}"); fi

# One query for all of them: run.sh calls this on every run. dpkg-query exits non-zero
# when it knows one of the names not at all (exactly when something must be installed), so
# its status is not taken: what it printed of the others is all that counts.
installed=" $( { dpkg-query -W -f='${Package} ${Status}\n' "${want[@]}" 2>/dev/null || true; } |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { printf "%s ", $1 }')"
missing=()
for p in "${want[@]}"; do
  case "$installed" in
    *" $p "*) ;;
    *) missing+=("$p") ;;
  esac
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
