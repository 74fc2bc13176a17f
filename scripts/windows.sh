#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64 (Debian 12) into build-win, runs the tests
# built for Windows under Wine, then the same sale on Linux and on Windows under Wine
# (scripts/windows-sale.sh), with the Linux pinpad simulator, payment host and cash register
# built into build as the main job builds them.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh base windows

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Debug \
  -DTB_BUILD_DESKTOP=OFF -DTB_BUILD_BENCH=OFF
cmake --build build-win -j"${TB_JOBS:-2}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTB_BUILD_TESTS=OFF -DTB_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"${TB_JOBS:-2}" --target TermbridgeService termbridge-pinpad-sim termbridge-payment-host termbridge-ecr

# The tests run under Wine in a private prefix; one persistent wineserver serves all of them
# (about 0.1 s per test process instead of 3 s).
export WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export PATH="$PATH:/usr/lib/wine"
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  wine64 wineboot -i >/dev/null 2>&1
fi
# A server left by wineboot or an earlier run would refuse -p: the persistent one starts anew.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# The first program of a new server starts the prefix's services; a test that comes first
# under CTest has hung in that, so a plain one goes ahead of them.
timeout 120 wine64 cmd /c exit
ctest --test-dir build-win -j1 --timeout 120 --output-on-failure
./scripts/windows-sale.sh build build-win
