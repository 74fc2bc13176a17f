#!/usr/bin/env bash
# Installs the Debian 12 packages a step needs (run as root), in one apt run:
#   scripts/install-deps.sh [SET ...]
# base (the default): the build, the tests, the demo and the desktop window; windows: MinGW-w64
# and Wine; package: building and checking the Debian packages.
set -euo pipefail
declare -A sets=(
  [base]="cmake g++ make pkg-config ccache
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev libcups2-dev libcairo2-dev libcurl4-openssl-dev libsystemd-dev zlib1g-dev libssl-dev openssl
    fonts-liberation cups poppler-utils xvfb xauth xdotool openbox x11-apps x11-utils
    clang libclang-rt-14-dev libfaketime"
  [windows]="g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine64"
  [package]="lintian dpkg-dev fakeroot adduser init-system-helpers systemd logrotate"
)
missing=()
for set in "${@:-base}"; do
  [ -n "${sets[$set]:-}" ] || { echo "install-deps: no set $set" >&2; exit 2; }
  for p in ${sets[$set]}; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # Another step's install may hold the lock (CI installs ahead in the background): wait for it.
  apt=(apt-get -qq -o DPkg::Lock::Timeout=900)
  "${apt[@]}" update
  "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
fi
