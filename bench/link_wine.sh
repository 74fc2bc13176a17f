#!/usr/bin/env bash
# The pinpad link's round trip beyond the 150 ms pause, natively on Linux and for the Windows
# build under Wine, measured by the same program (bench/link_roundtrip.cpp): its pinpad side
# plays the pinpad on a Linux pty linked as COM7 (the ports directory, or the Wine prefix's
# dosdevices/com7) and keeps the clock; its host side runs the core's COM port and transfer
# engine. Both builds are Debug, as scripts/windows.sh builds build-win.
# Usage: bench/link_wine.sh [ROUNDS]   (default 200)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-200}
work=$(mktemp -d /tmp/termbridge-link-wine.XXXXXX)
say() { printf 'link_wine: %s\n' "$*" >&2; }
source scripts/processes.sh

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-dev -DCMAKE_BUILD_TYPE=Debug -DTB_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build build-dev -j"${TB_JOBS:-2}" --target link_roundtrip >/dev/null
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Debug \
  -DTB_BUILD_DESKTOP=OFF -DTB_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build build-win -j"${TB_JOBS:-2}" --target link_roundtrip >/dev/null

export WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export PATH="$PATH:/usr/lib/wine"
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  wine64 wineboot -i >/dev/null 2>&1
fi
# One persistent server: the host's start under Wine stays out of the way of the pinpad's wait.
# A server already running for the prefix (scripts/windows.sh) is used and left running. The
# server takes the pty as its terminal and lists its objects when the pty hangs up; that goes
# to a file.
if wineserver -p 2>build-win/wineserver.log; then
  trap 'cleanup; wineserver -k >/dev/null 2>&1 || true' EXIT
fi
timeout 120 wine64 cmd /c exit

# measure NAME LINK HOST-COMMAND...: the pinpad side at LINK against the host command.
measure() {
  local name=$1 link=$2
  shift 2
  printf '%s, load: %s\n' "$name" "$(uptime | sed 's/.*load average/load average/')"
  build-dev/bench/link_roundtrip pinpad "$link" "$rounds" >"$work/$name.out" &
  local pinpad=$!
  pids+=("$pinpad")
  wait_until 10 "the pinpad's pty" test -L "$link"
  timeout 300 "$@" host 7 "$rounds"
  reap "$pinpad"
  sed -n 's/^\([0-9]* round trips.*\)/  \1/p' "$work/$name.out"
}

mkdir -p "$work/ports"
TERMBRIDGE_PORTS_DIR=$work/ports measure linux "$work/ports/COM7" build-dev/bench/link_roundtrip
measure wine "$WINEPREFIX/dosdevices/com7" wine64 build-win/bench/link_roundtrip.exe
