#!/usr/bin/env bash
# The desktop program as a cashier uses it, in a real X window: the built Termbridge under Xvfb
# with a window manager, driven by xdotool, against two pinpad simulators on ptys linked as COM7
# and COM8 and a payment host on loopback. Start-up, a sale through the Transaction button to its
# outcome, Configuration to COM8 and back, Configuration cancelled, the pinpad pulled and
# returned, Exit, a restart with a sale, Exit. On failure (or with KEEP_PICTURES=1) the screen
# pictures (xwd) and the logs of the run are kept in out/desktop-window/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
out=$PWD/out/desktop-window

# The main job's tree as scripts/demo.sh configures it; the fake FTDI library is built by name.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTB_BUILD_TESTS=OFF -DTB_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target Termbridge termbridge-pinpad-sim termbridge-payment-host fake_d2xx >/dev/null
bin=$PWD/$build

work=$(mktemp -d /tmp/termbridge-window.XXXXXX)
say() { printf 'desktop-window: %s\n' "$*"; }
source scripts/processes.sh
poll_interval=0.1

step=start
termbridge_pid=
shots=0
# The program's visible windows (none before it started).
program_windows() {
  [ -n "${termbridge_pid:-}" ] || return 0
  xdotool search --onlyvisible --pid "$termbridge_pid" 2>/dev/null || true
}
# Every step leaves pictures of the program's windows (a dialog is black in a picture of the
# whole screen, so each window is taken by itself); they are kept only when the run fails.
shot() {
  local id name
  shots=$(( shots + 1 ))
  name=$(printf '%02d-%s' "$shots" "$step" | tr -c 'A-Za-z0-9_\n-' '_')
  xwd -root -silent >"$work/shots/$name-screen.xwd" 2>/dev/null || true
  for id in $(program_windows); do
    xwd -silent -frame -id "$id" >"$work/shots/$name-window$id.xwd" 2>/dev/null || true
  done
}
open_windows() {
  local id
  for id in $(program_windows); do printf "'%s' " "$(xdotool getwindowname "$id" 2>/dev/null)"; done
}
keep_pictures() {
  local status=$?
  [ "$status" = 0 ] && [ "${KEEP_PICTURES:-0}" = 0 ] && return
  [ "$status" = 0 ] || { say "FAILED at step '$step'"; say "windows open: $(open_windows)"; shot; }
  rm -rf "$out"
  mkdir -p "$out"
  cp -r "$work/shots" "$out/" 2>/dev/null || true
  cp "$work"/*.out "$work/data/termbridge_log.txt" "$out/" 2>/dev/null || true
  say "screen pictures (xwd) and logs in $out"
}
trap 'keep_pictures; cleanup' EXIT

mkdir -p "$work/data" "$work/ports" "$work/ftdi" "$work/shots"
export TERMBRIDGE_REGISTRY=$work/registry TERMBRIDGE_PORTS_DIR=$work/ports
printf 'USERDIR=%s\n' "$work/data" >"$TERMBRIDGE_REGISTRY"
rc_port=20268
while port_taken "$rc_port"; do rc_port=$(( rc_port + 1 )); done
export TERMBRIDGE_RC_PORT=$rc_port
# The test D2XX library without devices: no missing-library box at start-up.
export TERMBRIDGE_D2XX_LIBRARY=$bin/tests/support/libfake_d2xx.so FAKE_D2XX_DEVICES=$work/ftdi
[ -e "$TERMBRIDGE_D2XX_LIBRARY" ] || TERMBRIDGE_D2XX_LIBRARY=$(find "$bin" -name libfake_d2xx.so | head -n1)
# Printer type "None" on a machine without print queues: every ticket raises the
# "NO DEFAULT PRINTER FOUND" box, which must not hold the pinpad up.
printf 'COM_PORT = "7"\r\nPRINTER_TYPE = "0"\r\nLOGGING_LEVEL = "1"\r\n' >"$work/data/termbridge.ini"
log=$work/data/termbridge_log.txt

step=display
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.out" &
pids+=($!)
wait_until 10 "the X display" test -s "$work/display"
export DISPLAY=:$(cat "$work/display")
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
openbox --sm-disable >"$work/openbox.out" 2>&1 &
pids+=($!)
wait_until 10 "the window manager" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window'

step=pinpads
"$bin/tools/payment_host/termbridge-payment-host" --port 0 >"$work/payment-host.out" 2>&1 &
pids+=($!)
wait_until 10 "the payment host" grep -q listening "$work/payment-host.out"
host_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/payment-host.out")

declare -A sim_pid
start_pinpad() {  # start_pinpad COM
  "$bin/tools/pinpad_sim/termbridge-pinpad-sim" --com "$1" --host 127.0.0.1 --port "$host_port" --forever \
    --poll-ms 100 >>"$work/pinpad-com$1.out" 2>&1 &
  sim_pid[$1]=$!
  pids+=($!)
  wait_until 10 "the pinpad on COM$1" test -e "$TERMBRIDGE_PORTS_DIR/COM$1"
}
start_pinpad 7
start_pinpad 8

# Counts lines of a file that hold a text (0 when the file does not exist yet).
count() { grep -c -- "$2" "$1" 2>/dev/null || true; }
more_than() { [ "$(count "$1" "$2")" -gt "$3" ]; }

# Windows are found by their title; clicks are relative to a window's client area. A search
# fails with an X error when some window is destroyed while it runs (a dialog closing): it is
# repeated, as its failure is neither "found" nor "not found".
window_of() {
  local ids attempt
  for attempt in 1 2 3 4 5; do
    if ids=$(xdotool search --onlyvisible --name "$1" 2>"$work/search.err"); then
      sed -n 1p <<<"$ids"
      return 0
    fi
    grep -q 'X Error' "$work/search.err" || return 0
    sleep 0.05
  done
  say "searching for window '$1' kept failing: $(head -n1 "$work/search.err")"
  return 1
}
has_window() { [ -n "$(window_of "$1")" ]; }
no_window() { local id; id=$(window_of "$1") && [ -z "$id" ]; }
# What xdotool says when it fails is kept with the run's logs.
click_in() {  # click_in TITLE X Y
  local id
  id=$(window_of "$1") || return 1
  [ -n "$id" ] || { say "no window '$1'"; return 1; }
  xdotool windowactivate --sync "$id" 2>>"$work/xdotool.out" || xdotool windowfocus --sync "$id" 2>>"$work/xdotool.out" ||
    { say "window '$1' could not be activated: $(tail -n1 "$work/xdotool.out")"; return 1; }
  xdotool mousemove --window "$id" "$2" "$3" click 1 2>>"$work/xdotool.out" ||
    { say "click in '$1' failed: $(tail -n1 "$work/xdotool.out")"; return 1; }
}
main_title='^Termbridge RC. ver'
settings_title='Communication settings'
trans_title='Transaction details'

start_termbridge() {
  "$bin/desktop/Termbridge" >>"$work/termbridge.out" 2>&1 &
  termbridge_pid=$!
  pids+=("$termbridge_pid")
  wait_until 20 "the main window" has_window "$main_title"
}

# sale COM AMOUNT REFERENCE: through the Transaction button, to the pinpad on COM and back to the
# window's outcome line. The button is enabled once the pinpad has said which types it takes.
sales_done=0
sale() {
  local com=$1 amount=$2 reference=$3 pinpad=$work/pinpad-com$1.out
  local served outcomes deadline=$(( SECONDS + 30 ))
  served=$(count "$pinpad" ': approved')
  outcomes=$(count "$log" 'Outcome shown: APPROVED')
  step="sale $reference: waiting for the pinpad"
  wait_until 30 "the pinpad on COM$com to ask for a transaction" \
    more_than "$pinpad" 'waiting for a transaction' "$served"
  step="sale $reference: dialog"
  until has_window "$trans_title"; do
    (( SECONDS < deadline )) || { say "the Transaction button never opened the dialog"; return 1; }
    click_in "$main_title" 70 314 || true
    wait_until 2 "the transaction dialog" has_window "$trans_title" >/dev/null || true
  done
  shot
  # The amount field has the focus; digits beyond what the pinpad can be sent are refused.
  xdotool type --delay 30 "$amount"
  click_in "$trans_title" 240 130
  xdotool type --delay 30 "$reference"
  shot
  click_in "$trans_title" "$ok_x" 234
  wait_until 5 "the transaction dialog to close" no_window "$trans_title"
  step="sale $reference: on the pinpad"
  wait_until 30 "the sale on COM$com" more_than "$pinpad" ': approved' "$served"
  grep -q "reference $reference" "$pinpad"
  step="sale $reference: outcome in the window"
  wait_until 10 "the outcome in the window" more_than "$log" 'Outcome shown: APPROVED' "$outcomes"
  grep 'Outcome shown: APPROVED' "$log" | tail -n1 | grep -q "$reference"
  shot
  sales_done=$(( sales_done + 1 ))
  say "sale $reference on COM$com approved and shown"
}

# configure KEYS BUTTON: Configuration, then in the settings the pinpad list (which has the
# focus) moved by KEYS ("" keeps the port), then OK (Enter, the default button) or Cancel
# (Escape): the keyboard, as the dialog's layout follows the platform's fonts.
configure() {
  local keys=$1 button=$2 id stops deadline=$(( SECONDS + 20 ))
  step="configuration ($button${keys:+, $keys})"
  # The serial thread disables the button while it handles each of the pinpad's polls: a click
  # that meets such a moment is tried again. A click that took stops the link first.
  stops=$(count "$log" 'StopMonitoring')
  until more_than "$log" 'StopMonitoring' "$stops"; do
    (( SECONDS < deadline )) || { say "the Configuration button never stopped the link"; return 1; }
    click_in "$main_title" 180 314 || true
    wait_until 3 "the link to stop" more_than "$log" 'StopMonitoring' "$stops" >/dev/null || true
  done
  wait_until 15 "the settings dialog" has_window "$settings_title"
  id=$(window_of "$settings_title")
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
  shot
  [ -z "$keys" ] || xdotool key $keys
  shot
  if [ "$button" = OK ]; then xdotool key Return; else xdotool key Escape; fi
  wait_until 10 "the settings dialog to close" no_window "$settings_title"
}

exit_termbridge() {
  step=exit
  click_in "$main_title" 385 314
  local deadline=$(( SECONDS + 15 ))
  while kill -0 "$termbridge_pid" 2>/dev/null; do
    (( SECONDS < deadline )) || { say "Exit did not end the program"; return 1; }
    sleep 0.1
  done
  reap "$termbridge_pid"
  grep -q 'StopMonitoring' "$log"
}

step=start-up
start_termbridge
shot
# Where the transaction dialog's OK lies depends on the platform's button order.
ok_x=210

sale 7 1250 WIN-1
# The ticket's box stays open while the pinpad goes on: no request waits for a person.
step="printer box"
grep -q "Error during printing - no default printer installed" "$log"
has_window '^Termbridge$'
configure Down OK
sale 8 990 WIN-COM8
configure Up OK
sale 7 2000 WIN-BACK
configure "" OK
sale 7 300 WIN-SAME
configure "" Cancel
sale 7 450 WIN-CANCEL

step="pinpad pulled"
kill -TERM "${sim_pid[7]}"
reap "${sim_pid[7]}" || true
wait_until 15 "the link to go down" grep -q "Exiting the SERIAL THREAD" "$log"
shot
start_pinpad 7
sale 7 5000 WIN-RETURN
exit_termbridge

step=restart
start_termbridge
sale 7 777 WIN-RESTART
exit_termbridge

say "passed: $sales_done sales through the window"
