#!/usr/bin/env bash
# Runs the test suites again and again with both cores kept busy by work of its own, and lists
# every test that failed: its suite, its run and its output. For finding flaky tests; not part of CI.
#   scripts/stress.sh [-n RUNS] [-j LOADERS] [SUITE ...]
# Suites: unit (build-test under CTest), tsan (scripts/tsan-tests.sh), wine (build-win under CTest
# and Wine), blackbox (the crash test, the demo, the client examples, the desktop window).
# Default: unit tsan wine blackbox, 10 runs, one busy loop per core. The build trees are those of
# scripts/test.sh, scripts/tsan-tests.sh and scripts/windows.sh: run them once first. Everything
# of a run is kept under out/stress/; exits 1 when anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10
loaders=$(nproc)
while getopts "n:j:" option; do
  case $option in
    n) runs=$OPTARG ;;
    j) loaders=$OPTARG ;;
    *) sed -n '4,5p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
suites=("${@:-unit tsan wine blackbox}")
read -r -a suites <<<"${suites[*]}"

out=$PWD/out/stress
rm -rf "$out"
mkdir -p "$out"
say() { printf 'stress: %s\n' "$*"; }

for suite in "${suites[@]}"; do
  case $suite in
    unit) [ -f build-test/CTestTestfile.cmake ] || { say "no build-test: run scripts/test.sh first"; exit 2; } ;;
    wine) [ -f build-win/CTestTestfile.cmake ] || { say "no build-win: run scripts/windows.sh first"; exit 2; } ;;
    tsan | blackbox) ;;
    *) say "unknown suite $suite"; exit 2 ;;
  esac
done

# The other work: busy loops at the tests' own priority, so that they really compete.
busy=()
stop_busy() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ "${wine_server:-}" ] && wineserver -k >/dev/null 2>&1 || true
}
trap stop_busy EXIT
for ((i = 0; i < loaders; i++)); do
  bash -c 'while :; do :; done' &
  busy+=($!)
done
say "${#busy[@]} busy loops started; $runs runs of: ${suites[*]}"

failures=()
# Lists the failed test cases of a CTest JUnit report with their output.
junit_failures() {
  python3 - "$1" <<'EOF'
import sys
import xml.etree.ElementTree as ET
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") not in ("run", "notrun", None) or case.find("failure") is not None:
        print("FAILED " + case.get("name", "?"))
        out = case.find("system-out")
        print((out.text or "") if out is not None else "")
EOF
}

run_ctest() {
  local tree=$1 report=$2
  shift 2
  local status=0
  ctest --test-dir "$tree" --output-on-failure --output-junit "$report" "$@" || status=$?
  return $status
}

run_suite() {
  local suite=$1 run=$2 log=$3 report
  case $suite in
    unit)
      report=$out/run$run-unit.xml
      ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 QT_QPA_PLATFORM=offscreen \
        run_ctest build-test "$report" -j"$(nproc)" >"$log" 2>&1 || { junit_failures "$report" >>"$log.failed"; return 1; }
      ;;
    tsan)
      ./scripts/tsan-tests.sh >"$log" 2>&1 || { grep -E '^\[  FAILED  \]|WARNING: ThreadSanitizer|^tsan:' "$log" >"$log.failed"; return 1; }
      ;;
    wine)
      report=$out/run$run-wine.xml
      WINEPREFIX=$PWD/build-win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" PATH="$PATH:/usr/lib/wine" \
        run_ctest build-win "$report" -j1 --timeout 120 >"$log" 2>&1 || { junit_failures "$report" >>"$log.failed"; return 1; }
      ;;
    blackbox)
      local script status=0
      for script in "python3 scripts/crash-test.py build-test" ./scripts/demo.sh ./scripts/examples.sh ./scripts/desktop-window.sh; do
        echo "== $script" >>"$log"
        if ! $script >>"$log" 2>&1; then
          echo "FAILED $script" >>"$log.failed"
          status=1
        fi
      done
      return $status
      ;;
  esac
}

if [[ " ${suites[*]} " == *" wine "* ]]; then
  # One persistent wineserver for every run, as scripts/windows.sh does.
  export WINEPREFIX=$PWD/build-win/wineprefix
  PATH="$PATH:/usr/lib/wine" wineserver -k 2>/dev/null || true
  PATH="$PATH:/usr/lib/wine" wineserver -p >/dev/null 2>&1
  wine_server=1
  timeout 120 env PATH="$PATH:/usr/lib/wine" WINEDEBUG=-all wine64 cmd /c exit || true
fi

for ((run = 1; run <= runs; run++)); do
  for suite in "${suites[@]}"; do
    log=$out/run$run-$suite.log
    start=$SECONDS
    if run_suite "$suite" "$run" "$log"; then
      say "run $run $suite: passed ($((SECONDS - start)) s)"
    else
      say "run $run $suite: FAILED ($((SECONDS - start)) s), $log"
      failures+=("run $run $suite")
      sed 's/^/    /' "$log.failed" 2>/dev/null || true
    fi
  done
done

say "${#failures[@]} failed suite runs of $((runs * ${#suites[@]}))"
for failure in "${failures[@]}"; do say "  $failure"; done
[ ${#failures[@]} -eq 0 ]
