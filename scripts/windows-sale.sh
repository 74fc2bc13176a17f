#!/usr/bin/env bash
# The same two sales on Linux and on Windows under Wine, compared. The Linux pinpad simulator plays
# the pinpad on a pty (for Wine linked as dosdevices/com7), the Linux payment host answers on
# loopback, and two cash registers sell on the remote-control port: the Linux termbridge-ecr and
# the Windows one under Wine. Runs: TermbridgeService on Linux (the reference), TermbridgeService.exe
# in the foreground, then started by Wine's service manager. Every run must give the reference's
# frames on the line and its log lines (time stamps, thread ids and paths aside). Then the bad
# situations: COM port missing, no FTDI library, port taken, no default printer, no registry key.
# (A busy COM port cannot be made under Wine, which does not refuse a second open of a port.)
#   scripts/windows-sale.sh [linux-build-dir] [windows-build-dir]
# Expects WINEPREFIX set and a wineserver running (scripts/windows.sh does both).
set -euo pipefail
cd "$(dirname "$0")/.."
unset TERMBRIDGE_RC_PORT TERMBRIDGE_REGISTRY TERMBRIDGE_PORTS_DIR
linux=$(realpath "${1:-build}")
win=$(realpath "${2:-build-win}")
: "${WINEPREFIX:?}"

work=$(mktemp -d /tmp/termbridge-windows.XXXXXX)
say() { printf 'windows: %s\n' "$*"; }
source scripts/processes.sh

wine=(wine64)
service_exe=$win/service/TermbridgeService.exe
linux_ecr=$linux/tools/ecr/termbridge-ecr
win_ecr=$win/tools/ecr/termbridge-ecr.exe
corvanta='HKLM\SOFTWARE\Corvanta'

# The prefix keeps machine settings, port entries and installed services: leave none behind.
forget_wine_state() {
  "${wine[@]}" "$service_exe" -remove >/dev/null 2>&1 || true
  "${wine[@]}" reg delete "$corvanta" /f >/dev/null 2>&1 || true
  "${wine[@]}" reg delete 'HKLM\Software\Wine\Ports' /v COM7 /f >/dev/null 2>&1 || true
}
trap 'forget_wine_state; cleanup' EXIT

rc_port=20268
while port_taken "$rc_port"; do rc_port=$(( rc_port + 1 )); done
[ "$rc_port" = 20268 ] || say "port 20268 is taken on this machine; the cash registers use $rc_port"

# A Windows path for a Linux one: Wine's drive Z: is the root.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

set_registry() {  # DATA-DIR [RC-PORT]
  "${wine[@]}" reg delete "$corvanta" /f >/dev/null 2>&1 || true
  "${wine[@]}" reg add "$corvanta" /v USERDIR /t REG_SZ /d "$(winpath "$1")" /f >/dev/null
  "${wine[@]}" reg add "$corvanta" /v RC_PORT /t REG_SZ /d "${2:-$rc_port}" /f >/dev/null
}

# A fresh data directory with the configuration of the sale: the pinpad on COM7, the cash
# register keeps the ticket (printer type 4), detailed log lines.
make_data() {  # DIR [PRINTER-TYPE]
  mkdir -p "$1"
  printf 'COM_PORT = "7"\r\nPRINTER_TYPE = "%s"\r\nLOGGING_LEVEL = "1"\r\n' "${2:-4}" >"$1/termbridge_service.ini"
  chmod 600 "$1/termbridge_service.ini"  # as the service writes it; the Linux host warns of one others may read
}

say "payment host on loopback"
"$linux/tools/payment_host/termbridge-payment-host" --port 0 >"$work/payment-host.out" 2>&1 &
pids+=($!)
wait_until 10 "the payment host" grep -q listening "$work/payment-host.out"
host_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/payment-host.out")

# The pinpad serves sales until stop_simulator; each run stops its service first, as a shop does,
# while the pinpad still polls (a pty whose pinpad is gone reads as an error on Linux and as
# silence under Wine, so a vanished pinpad would not log alike).
start_simulator() {  # RUN LINK-PATH
  "$linux/tools/pinpad_sim/termbridge-pinpad-sim" --link "$2" --host 127.0.0.1 --port "$host_port" --forever \
    --trace "$work/$1.trace" >"$work/$1.sim.out" 2>&1 &
  sim_pid=$!
  pids+=("$sim_pid")
  wait_until 10 "the simulator's port" test -e "$2"
}

# The simulator's pty as Wine's COM7. A link in dosdevices alone opens, but the program looks the
# port up in the DOS device table first (as a missing port must fail there), and Wine's mount
# manager enters only the ports of its Ports key, when it starts: so the key, then a new server.
start_simulator_on_com7() {  # RUN
  start_simulator "$1" "$WINEPREFIX/dosdevices/com7"
  wait_until 10 "the simulator's pty" grep -q 'line /dev/' "$work/$1.sim.out"
  local pty
  pty=$(sed -n 's|.*line \(/dev/[^ ]*\) linked.*|\1|p' "$work/$1.sim.out")
  "${wine[@]}" reg add 'HKLM\Software\Wine\Ports' /v COM7 /t REG_SZ /d "$pty" /f >/dev/null
  wineserver -k || true
  wineserver -w
  wineserver -p >/dev/null 2>&1
}

# Two sales, one from each cash register; each must be approved. The tickets are kept.
sell_twice() {  # RUN
  local run=$1 n=0 ecr
  for ecr in linux windows; do
    n=$(( n + 1 ))
    local tool=("$linux_ecr")
    [ "$ecr" = windows ] && tool=("${wine[@]}" "$win_ecr")
    wait_until 30 "the remote-control port ($run)" "${tool[@]}" --port "$rc_port" hello
    # The exit code says approved (0); anything else ends the run with what the tools saw.
    "${tool[@]}" --port "$rc_port" --json sale Sale $(( 1000 + n * 250 )) "WIN-$n" --wait 60 \
      --ticket-text "$(tool_path "$ecr" "$work/$run.ticket$n.txt")" >"$work/$run.sale$n.json" || {
      say "$run: sale $n from the $ecr cash register failed"; cat "$work/$run.sale$n.json" "$work/$run.sim.out"; return 1; }
    say "$run: sale $n from the $ecr cash register approved"
    # The cash register has its ticket before the pinpad ends the sale (SMS, display): the next
    # step waits for that end, so that every run's trace holds the same frames.
    wait_until 30 "the pinpad's end of sale $n ($run)" grep -q "sale $n: approved" "$work/$run.sim.out"
  done
}

stop_simulator() {
  kill -TERM "$sim_pid"
  local status=0
  reap "$sim_pid" || status=$?
  [ "$status" = 5 ]  # the simulator's code for "interrupted"
}

tool_path() { if [ "$1" = windows ]; then winpath "$2"; else printf '%s' "$2"; fi; }

# The distinct log lines up to the stop, without time stamps, thread ids and the run's own paths:
# threads interleave, how often a cash register asked before its result came is a matter of
# timing, and so is where the stop finds the serial thread (each place has its own exit line).
# Socket numbers are the system's handles, and a serial exception names the system's device and
# its error text; the COM port it names must match.
squeeze_log() {  # FILE DATA-DIR
  local windir
  windir=$(winpath "$2")
  sed -E -e '/Closing the Timer Thread/,$d' -e 's/^[0-9]{2}\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} //' -e 's/(id|ID) = [0-9A-Fa-f]+/\1 = X/' \
    -e 's/([Ss][Oo][Cc][Kk][Ee][Tt]) [0-9]+/\1 N/' \
    -e 's/(Serial exception) .* \((COM[0-9]+)\): .*/\1 DEVICE (\2): TEXT/' -e 's/\r$//' \
    -e 's/(D2XX library) [^ ]+ (could not be loaded)/\1 FILE \2/' "$1" |
    DATA_DIR=$2 WIN_DATA_DIR=$windir awk 'BEGIN { a = ENVIRON["DATA_DIR"]; b = ENVIRON["WIN_DATA_DIR"]; gsub(/\\/, "/", b) }
      { l = $0; gsub(/\\/, "/", l)
        while ((i = index(l, b)) > 0) l = substr(l, 1, i - 1) "DATA" substr(l, i + length(b))
        while ((i = index(l, a)) > 0) l = substr(l, 1, i - 1) "DATA" substr(l, i + length(a))
        print l }' | sort -u
}

compare_with_reference() {  # RUN DATA-DIR
  local frames
  if ! frames=$(scripts/compare-traces.py "$work/linux.trace" "$work/$1.trace"); then
    say "$1: the frames on the line differ from the Linux run's"; printf '%s\n' "$frames"; return 1
  fi
  if ! diff <(squeeze_log "$work/linux/data/termbridge_service_log.txt" "$work/linux/data") \
            <(squeeze_log "$2/termbridge_service_log.txt" "$2") >"$work/$1.log.diff"; then
    say "$1: the log lines differ from the Linux run's"; cat "$work/$1.log.diff"; return 1
  fi
  for line in "Closing the Timer Thread" "StopMonitoring" "Serial thread terminated(0)"; do
    grep -qF "$line" "$2/termbridge_service_log.txt" || { say "$1: the stop did not log \"$line\""; return 1; }
  done
  say "$1: the same $frames frames and control bytes and $(wc -l <"$2/termbridge_service_log.txt") log lines as on Linux"
}

# 1. The reference: the Linux service.
say "Linux: TermbridgeService in the foreground"
make_data "$work/linux/data"
mkdir -p "$work/linux/ports"
printf 'USERDIR=%s\nRC_PORT=%s\n' "$work/linux/data" "$rc_port" >"$work/linux/registry"
start_simulator linux "$work/linux/ports/COM7"
TERMBRIDGE_REGISTRY=$work/linux/registry TERMBRIDGE_PORTS_DIR=$work/linux/ports \
  "$linux/service/TermbridgeService" -foreground >"$work/linux/service.out" 2>&1 &
service_pid=$!
pids+=("$service_pid")
sell_twice linux
kill -TERM "$service_pid"
reap "$service_pid"
stop_simulator

# TermbridgeService.exe in the foreground from DIR (its current directory), until stop_foreground.
start_foreground() {  # DIR
  ( cd "$1" && exec "${wine[@]}" "$service_exe" -foreground >"$1/service.out" 2>&1 ) &
  service_pid=$!
  pids+=("$service_pid")
}
# Ctrl+C, as in a console: the console handler runs the stop sequence; the program ends with 0.
stop_foreground() {
  kill -INT "$service_pid"
  reap "$service_pid"
}
wait_for_log() {  # DATA-DIR TEXT
  wait_until 30 "\"$2\" in the log" grep -qF -- "$2" "$1/termbridge_service_log.txt"
}

# 2. TermbridgeService.exe in the foreground.
say "Wine: TermbridgeService.exe -foreground, the pinpad on COM7"
make_data "$work/wine/data"
set_registry "$work/wine/data"
start_simulator_on_com7 wine
start_foreground "$work/wine"
sell_twice wine
stop_foreground
stop_simulator
compare_with_reference wine "$work/wine/data"

# 3. Started by Wine's service manager.
say "Wine: TermbridgeService.exe through the service manager"
make_data "$work/scm/data"
set_registry "$work/scm/data"
# The port entry restarts the wineserver, which starts every auto-start service: so it goes first.
start_simulator_on_com7 scm
"${wine[@]}" "$service_exe" -install | tee "$work/scm/install.out"
grep -q "TermbridgeService is installed." "$work/scm/install.out"
"${wine[@]}" sc start TermbridgeService >"$work/scm/start.out"
sell_twice scm
"${wine[@]}" sc stop TermbridgeService >"$work/scm/stop.out"
wait_until 30 "the service to stop" bash -c "${wine[*]} sc query TermbridgeService | grep -q STOPPED"
stop_simulator
"${wine[@]}" "$service_exe" -remove | tee "$work/scm/remove.out"
grep -q "TermbridgeService is removed." "$work/scm/remove.out"
compare_with_reference scm "$work/scm/data"

# 4. Bad situations: the described log lines, and the program ends with 0 when stopped.
say "Wine: no pinpad on COM9"
make_data "$work/nocom/data"
sed -i 's/COM_PORT = "7"/COM_PORT = "9"/' "$work/nocom/data/termbridge_service.ini"
set_registry "$work/nocom/data"
start_foreground "$work/nocom"
wait_for_log "$work/nocom/data" "Exiting the SERIAL THREAD 2"
grep -F "Error: Serial exception" "$work/nocom/data/termbridge_service_log.txt" | sed 's/^/  log: /'
stop_foreground

say "Wine: no FTDI library (none is installed under Wine)"
grep -F "Ftd2xx.dll NOT installed" "$work/wine/data/termbridge_service_log.txt" | head -1 | sed 's/^/  log: /'

say "Wine: port $rc_port taken by another program"
"$linux/tools/payment_host/termbridge-payment-host" --port "$rc_port" >"$work/taker.out" 2>&1 &
taker_pid=$!
pids+=("$taker_pid")
wait_until 10 "the other program" grep -q listening "$work/taker.out"
make_data "$work/taken/data"
set_registry "$work/taken/data"
start_foreground "$work/taken"
wait_for_log "$work/taken/data" "Error: Bind failed! Probably already an instance of Termbridge / TermbridgeService is running"
grep -F "Error: Bind failed" "$work/taken/data/termbridge_service_log.txt" | sed 's/^/  log: /'
stop_foreground
if grep -q "SerialThread started running" "$work/taken/data/termbridge_service_log.txt"; then
  say "the pinpad link started although the port was taken"; exit 1
fi
kill -TERM "$taker_pid"
reap "$taker_pid" || true

say "Wine: no default printer, printer type 1"
# Wine's printers are the system's CUPS queues; with a default one this situation cannot be made.
if lpstat -d 2>/dev/null | grep -q 'system default destination:'; then
  say "  skipped: this machine has a default printer"
else
  make_data "$work/noprinter/data" 1
  set_registry "$work/noprinter/data"
  start_simulator_on_com7 noprinter
  start_foreground "$work/noprinter"
  wait_until 30 "the remote-control port" "$linux_ecr" --port "$rc_port" hello
  "$linux_ecr" --port "$rc_port" sale Sale 1000 WIN-P --wait 60 >"$work/noprinter/sale.out" 2>&1
  wait_for_log "$work/noprinter/data" "Error during printing - no default printer installed"
  grep -F "Error during printing" "$work/noprinter/data/termbridge_service_log.txt" | head -1 | sed 's/^/  log: /'
  stop_foreground
  stop_simulator
fi

say "Wine: no registry key, the data directory is the current directory"
"${wine[@]}" reg delete "$corvanta" /f >/dev/null
mkdir -p "$work/noreg"
start_foreground "$work/noreg"
wait_until 30 "the log in the current directory" test -s "$work/noreg/termbridge_service_log.txt"
# With no configuration there is no pinpad port: said once, no serial thread tried.
wait_for_log "$work/noreg" "Info: no pinpad port configured"
stop_foreground
test -s "$work/noreg/termbridge_service.ini"
say "  the configuration and the log were made in the current directory"

say "Linux and Windows sold alike; the ticket of the Windows cash register's sale:"
cat "$work/wine.ticket2.txt"
