# Sourced by the scripts that run the service, the simulator and the payment host side by side:
# the processes they start ($pids), their scratch directory ($work), and waiting with a deadline.
# The sourcing script defines say() and sets work before it starts anything.

pids=()

# Ends every process still recorded, then removes the scratch directory.
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A command that ends the script under set -e says which it was, once (the functions it returned
# through would name themselves too), and only from the script's own shell: a command
# substitution's output is a value.
failure_told=
set -E
trap '[ -n "$failure_told" ] || [ "$BASHPID" != "$$" ] || { failure_told=1; say "failed: $BASH_COMMAND (line $LINENO)"; }' ERR

# Waits for one of our processes and forgets it, so that cleanup never signals a reused PID.
reap() {
  local pid=$1 kept=() p status=0
  wait "$pid" || status=$?
  for p in "${pids[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
  pids=("${kept[@]}")
  return "$status"
}

# wait_until SECONDS WHAT COMMAND...: polls the command every $poll_interval seconds until it
# succeeds; fails after the deadline.
poll_interval=${poll_interval:-0.2}
wait_until() {
  local deadline=$(( SECONDS + $1 )) what=$2
  shift 2
  until "$@" >/dev/null 2>&1; do
    if (( SECONDS >= deadline )); then
      say "gave up waiting for $what"
      return 1
    fi
    sleep "$poll_interval"
  done
}

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# start_pinpad_rig BUILD_DIR: the payment host on a free loopback port and the pinpad simulator
# as COM7 against it, serving sales until stopped; its pid in $simulator, its lines in
# $work/pinpad-sim.out.
start_pinpad_rig() {
  "$1/tools/payment_host/termbridge-payment-host" --port 0 >"$work/payment-host.out" 2>&1 &
  pids+=($!)
  wait_until 10 "the payment host" grep -q listening "$work/payment-host.out"
  local host_port
  host_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/payment-host.out")
  "$1/tools/pinpad_sim/termbridge-pinpad-sim" --com 7 --host 127.0.0.1 --port "$host_port" --forever \
    >"$work/pinpad-sim.out" 2>&1 &
  simulator=$!
  pids+=($simulator)
  wait_until 10 "the simulator's port" test -e "$TERMBRIDGE_PORTS_DIR/COM7"
}
