#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang and runs each for a while, then prints
# a table: target, seconds, executions, executions per second, coverage (libFuzzer's cov:,
# the instrumented edges reached), findings (crash, leak, time-out and out-of-memory inputs) and
# slow units (over 10 s; a unit past the 30 s time-out is a finding). A slow unit alone is not a
# failure: on a loaded machine a unit that waits on a thread can take that long; replay it alone.
#   scripts/fuzz.sh [seconds-per-target] [target ...]
# TB_FUZZ_RUNS caps the executions per target as well (a campaign: 10000000).
# The corpus of each target grows in build-fuzz/corpus/<target>, seeded from
# tests/fuzz/corpus/<target>; findings land in build-fuzz/findings/<target>. A rerun goes on
# from the grown corpus. Exits 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
all_targets=(frame_receiver_fuzz process_packet_fuzz ticket_records_fuzz config_reader_fuzz rc_stream_fuzz ecr_reply_fuzz
  serial_thread_fuzz rc_link_fuzz relay_socket_fuzz sms_reply_fuzz)
targets=("${@:-${all_targets[@]}}")
build="${TB_FUZZ_BUILD_DIR:-build-fuzz}"

declare -A dict=(
  [frame_receiver_fuzz]=link [process_packet_fuzz]=link [ticket_records_fuzz]=ticket
  [config_reader_fuzz]=config [rc_stream_fuzz]=rc [ecr_reply_fuzz]=rc
  [serial_thread_fuzz]=link [rc_link_fuzz]=rc [relay_socket_fuzz]=relay [sms_reply_fuzz]=http
)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTB_FUZZ=ON \
  -DTB_BUILD_TESTS=OFF -DTB_BUILD_BENCH=OFF -DTB_BUILD_DESKTOP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

rows=()
failed=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  log="$build/logs/$target.log"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  before=$(find "$findings" -type f ! -name 'slow-unit-*' | wc -l)
  slow_before=$(find "$findings" -type f -name 'slow-unit-*' | wc -l)
  start=$(date +%s)
  set +e
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -runs="${TB_FUZZ_RUNS:--1}" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -dict="tests/fuzz/dict/${dict[$target]}.dict" \
    -artifact_prefix="$findings/" "$corpus" "tests/fuzz/corpus/$target" >"$log" 2>&1
  status=$?
  set -e
  elapsed=$(( $(date +%s) - start ))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  found=$(( $(find "$findings" -type f ! -name 'slow-unit-*' | wc -l) - before ))
  slow=$(( $(find "$findings" -type f -name 'slow-unit-*' | wc -l) - slow_before ))
  if [ "$status" -ne 0 ] && [ "$found" -eq 0 ]; then found=1; fi  # a crash libFuzzer could not save
  [ "$found" -gt 0 ] && failed=1
  runs=${runs:-0}
  rate=$(( elapsed > 0 ? runs / elapsed : runs ))
  rows+=("$(printf '| %-22s | %7s | %12s | %8s | %6s | %8s | %4s |' "$target" "$elapsed" "$runs" "$rate" "${cov:-?}" "$found" "$slow")")
done

printf '| %-22s | %7s | %12s | %8s | %6s | %8s | %4s |\n' target seconds executions exec/s cov findings slow
printf '|%s|%s|%s|%s|%s|%s|%s|\n' "------------------------" "---------" "--------------" "----------" "--------" "----------" "------"
printf '%s\n' "${rows[@]}"
if [ "$failed" -ne 0 ]; then
  echo "fuzz: findings in $build/findings (logs in $build/logs)" >&2
  exit 1
fi
