# Shared by scripts/run and scripts/test: install what is missing, then build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"

PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl1-mesa-dev fonts-dejavu-core
  libturbojpeg0-dev libasound2-dev libc-ares-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libxcb-shm0-dev libxcb-render0-dev openbox
)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# build DIR [cmake arguments...] [--target NAME...]: configures DIR when
# needed, then builds the targets named (everything without --target).
build() {
  local dir="$1"; shift
  local configure=() targets=()
  while [ $# -gt 0 ]; do
    if [ "$1" = --target ]; then
      targets+=(--target "$2"); shift 2
    else
      configure+=("$1"); shift
    fi
  done
  cmake -S "$ROOT" -B "$dir" -G Ninja "${configure[@]}" >/dev/null
  cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
}
