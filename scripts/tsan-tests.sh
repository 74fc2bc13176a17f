#!/usr/bin/env bash
# Builds the concurrency tests with ThreadSanitizer and runs them: the remote-control server
# under many clients, clients racing the serial thread, the link-stop worker of the
# remote-control messages, link start and stop, the serial thread itself, and the transaction
# journal with its restart.
#   scripts/tsan-tests.sh [test ...]
set -euo pipefail
cd "$(dirname "$0")/.."

tests=("${@:-rc_concurrency_test rc_pinpad_concurrency_test rc_link_messages_test monitoring_test serial_thread_test journal_test}")
read -r -a tests <<<"${tests[*]}"
build="${TB_TSAN_BUILD_DIR:-build-tsan}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTB_TSAN=ON -DTB_BUILD_BENCH=OFF -DTB_BUILD_DESKTOP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${tests[@]}" >/dev/null

# TSan's shadow memory needs the fixed layout that address-space randomisation on newer
# kernels breaks; a race report fails the test.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
no_aslr=(setarch "$(uname -m)" -R)
"${no_aslr[@]}" true 2>/dev/null || no_aslr=()
status=0
for test in "${tests[@]}"; do
  binary=$(find "$build/tests" -type f -name "$test" -perm -u+x | head -1)
  if [ -z "$binary" ]; then
    echo "tsan: no test $test" >&2
    status=1
    continue
  fi
  echo "tsan: $test"
  "${no_aslr[@]}" "$binary" --gtest_brief=1 || status=1
done
exit $status
