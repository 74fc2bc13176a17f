#!/usr/bin/env bash
# The desktop program as a cashier uses it, in a real X window: the built Termbridge under Xvfb
# (a 1024x600 screen) with a window manager, driven by xdotool, against pinpad simulators on ptys
# linked as COM7 and COM8 (payment host on loopback) and COM9 (a payment host that never answers:
# slow sales), and a pty with nobody on it as COM6. Start-up, a sale through the Transaction button
# to its outcome, Tab from the amount to the reference, a large amount asked once more, a second
# copy started by mistake, Escape, Enter and Space on the main window, Configuration to COM8 and
# back, Configuration cancelled, an X selection paste and a drop into the amount field, a sale
# entered while the pinpad is pulled, the pinpad returned, Exit; a restart without the FTDI library
# and nobody answering its boxes, with the result no cash register collected and a till sale; a
# port with no pinpad; the pinpad pulled during a slow sale and plugged back; closing during a sale;
# a start with the pinpad not plugged in; the windows at scale 2. Each is checked at the simulator,
# at the remote-control port and in the window. On failure (or with KEEP_PICTURES=1) the screen pictures (xwd) and the logs of the run
# are kept in out/desktop-window/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
out=$PWD/out/desktop-window

# The main job's tree as scripts/demo.sh configures it; the fake FTDI library is built by name.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTB_BUILD_TESTS=OFF -DTB_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target Termbridge termbridge-pinpad-sim termbridge-payment-host termbridge-ecr fake_d2xx \
  >/dev/null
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
fake_d2xx=$TERMBRIDGE_D2XX_LIBRARY
# Printer type "None" on a machine without print queues: every ticket raises the
# "NO DEFAULT PRINTER FOUND" box, which must not hold the pinpad up.
printf 'COM_PORT = "7"\r\nPRINTER_TYPE = "0"\r\nLOGGING_LEVEL = "1"\r\n' >"$work/data/termbridge.ini"
log=$work/data/termbridge_log.txt

step=display
Xvfb -displayfd 3 -screen 0 1024x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.out" &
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

# A payment host that takes the pinpad's connection and never answers: the sale stays in
# progress on the pinpad until its host time-out.
python3 - "$work/silent-host.out" <<'PY' &
import socket, sys, time
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
with open(sys.argv[1], "w") as out:
    out.write("listening on 127.0.0.1:%d\n" % server.getsockname()[1])
held = []
while True:
    held.append(server.accept()[0])
PY
pids+=($!)
wait_until 10 "the silent payment host" grep -q listening "$work/silent-host.out"
silent_host_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/silent-host.out")

declare -A sim_pid
start_pinpad() {  # start_pinpad COM [PAYMENT_PORT]
  "$bin/tools/pinpad_sim/termbridge-pinpad-sim" --com "$1" --host 127.0.0.1 --port "${2:-$host_port}" --forever \
    --poll-ms 100 >>"$work/pinpad-com$1.out" 2>&1 &
  sim_pid[$1]=$!
  pids+=($!)
  wait_until 10 "the pinpad on COM$1" test -e "$TERMBRIDGE_PORTS_DIR/COM$1"
}
start_pinpad 7
start_pinpad 8
# A port with nobody on it: a pty held open and linked as COM6.
python3 - "$TERMBRIDGE_PORTS_DIR/COM6" <<'PY' &
import os, pty, sys, time
master, slave = pty.openpty()
os.symlink(os.ttyname(slave), sys.argv[1])
while True:
    time.sleep(60)
PY
pids+=($!)
wait_until 10 "the empty port COM6" test -e "$TERMBRIDGE_PORTS_DIR/COM6"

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
confirm_title='Confirm the amount'
away_title='Pinpad not connected'
close_title='Close during a sale'

start_termbridge() {
  "$bin/desktop/Termbridge" >>"$work/termbridge.out" 2>&1 &
  termbridge_pid=$!
  pids+=("$termbridge_pid")
  wait_until 20 "the main window" has_window "$main_title"
}
ecr() { "$bin/tools/ecr/termbridge-ecr" --port "$rc_port" "$@"; }
alive() { kill -0 "$termbridge_pid" 2>/dev/null; }
# The port and the configuration the next start uses.
set_port() {
  sed -i "s/^COM_PORT = .*/COM_PORT = \"$1\"\r/" "$work/data/termbridge.ini"
}
# The remote-control port's view of the pinpad: a frame within 15 s.
talking() { ecr status | grep -q 'pinpad link: talking'; }
# Succeeds when the command fails (a bare "! command" would never stop the script).
none() { if "$@"; then return 1; fi; }
# The pinpad line's texts as the window showed them, in order.
pinpad_shown() { more_than "$log" "Pinpad shown: $1" "${2:-0}"; }

# The X selection and a drop carry "12.34" into the amount field, as a cashier selecting a
# price elsewhere would: the reference field holds it, selected with the mouse (which makes it
# the X selection), then a middle click on the amount field and the selection dragged onto it.
# Neither may change the amount typed.
paste_into_amount() {
  local id
  id=$(window_of "$trans_title")
  click_in "$trans_title" 240 130
  xdotool type --delay 30 "12.34"
  xdotool mousemove --window "$id" 360 130 mousedown 1 mousemove --window "$id" 120 130 mouseup 1
  # What a middle click pastes now.
  [ "$(python3 -c 'import tkinter; r = tkinter.Tk(); r.withdraw(); print(r.selection_get(selection="PRIMARY"))')" = 12.34 ] ||
    { say "the X selection does not hold 12.34"; return 1; }
  xdotool mousemove --window "$id" 180 90 click 2
  sleep 0.3
  xdotool mousemove --window "$id" 140 130 mousedown 1
  for x in 150 160 170 175 180; do xdotool mousemove --window "$id" "$x" $(( 130 - (x - 140) )); sleep 0.05; done
  xdotool mousemove --window "$id" 182 90; sleep 0.2; xdotool mouseup 1
  sleep 0.3
  shot
  # The reference field gets its own text back.
  click_in "$trans_title" 240 130
  xdotool key ctrl+a BackSpace
}

# enter_sale COM AMOUNT REFERENCE [paste]: through the Transaction button, once the pinpad on COM
# asks for a transaction (the button is enabled once the pinpad has said which types it takes).
enter_sale() {
  local com=$1 amount=$2 reference=$3 pinpad=$work/pinpad-com$1.out
  local deadline=$(( SECONDS + 30 ))
  step="sale $reference: waiting for the pinpad"
  wait_until 30 "the pinpad on COM$com to ask for a transaction" \
    more_than "$pinpad" 'waiting for a transaction' "$(count "$pinpad" 'reference ')"
  step="sale $reference: dialog"
  until has_window "$trans_title"; do
    (( SECONDS < deadline )) || { say "the Transaction button never opened the dialog"; return 1; }
    click_in "$main_title" 70 314 || true
    wait_until 2 "the transaction dialog" has_window "$trans_title" >/dev/null || true
  done
  shot
  # The amount field has the focus; digits beyond what the pinpad can be sent are refused.
  xdotool type --delay 30 "$amount"
  if [ "${4:-}" = paste ]; then
    paste_into_amount  # ends in the emptied reference field
  else
    # From the amount on to the reference, as a keyboard cashier goes: keys arrive in order, where
    # a click's focus change may come after the first letter on a loaded machine.
    xdotool key Tab
  fi
  xdotool type --delay 30 "$reference"
  shot
  click_in "$trans_title" "$ok_x" 234
  if [ "${4:-}" = confirm ]; then
    # Above the manager's limit: asked once more, and Yes sends it.
    step="sale $reference: the amount asked once more"
    wait_until 5 "the amount's question" has_window "$confirm_title"
    shot
    xdotool key alt+y
  fi
  wait_until 5 "the transaction dialog to close" no_window "$trans_title"
  step="sale $reference: on the pinpad"
  wait_until 30 "the sale on COM$com" grep -q "reference $reference" "$pinpad"
  # The pinpad is sent exactly the digits typed.
  grep "reference $reference" "$pinpad" | tail -n1 | grep -q " amount $amount reference"
}

# 1250 -> 12.50, as the window's log shows amounts (150000 -> 1,500.00).
shown_amount() {
  local units=$(( $1 / 100 ))
  if (( units < 1000 )); then printf '%d.%02d' "$units" $(( $1 % 100 )); return; fi
  printf '%d,%03d.%02d' $(( units / 1000 )) $(( units % 1000 )) $(( $1 % 100 ))
}

# sale COM AMOUNT REFERENCE [paste]: entered at the till, to the pinpad on COM and back to the
# window's outcome line, labelled as the till's; the result waits at the remote-control port.
sales_done=0
sale() {
  local com=$1 amount=$2 reference=$3 pinpad=$work/pinpad-com$1.out served outcomes
  served=$(count "$pinpad" ': approved')
  outcomes=$(count "$log" 'Outcome shown: APPROVED')
  enter_sale "$@"
  wait_until 30 "the sale on COM$com" more_than "$pinpad" ': approved' "$served"
  step="sale $reference: outcome in the window"
  wait_until 10 "the outcome in the window" more_than "$log" 'Outcome shown: APPROVED' "$outcomes"
  grep 'Outcome shown: APPROVED' "$log" | tail -n1 |
    grep -q "APPROVED $(shown_amount "$amount")  $reference  (till)"
  shot
  sales_done=$(( sales_done + 1 ))
  say "sale $reference on COM$com approved and shown${4:+ ($4)}"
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
# "12.50, Tab, TAB4711": the reference goes to the reference, not into the amount.
sale 7 1250 TAB4711 tab
sale 7 150000 WIN-BIG confirm

# A second copy started by mistake: it says so, brings the first to the front and ends, writing
# nothing (no start, no link stop in the log, the settings untouched); the first goes on serving.
step="second copy"
starts=$(count "$log" 'Termbridge starting')
stops=$(count "$log" 'StopMonitoring')
ini_before=$(md5sum <"$work/data/termbridge.ini")
"$bin/desktop/Termbridge" >>"$work/termbridge-second.out" 2>&1 &
second_pid=$!
pids+=("$second_pid")
second_box() { xdotool search --all --onlyvisible --pid "$second_pid" --name '^Termbridge$' 2>/dev/null | head -n1; }
wait_until 10 "the second copy's box" sh -c "xdotool search --all --onlyvisible --pid $second_pid --name '^Termbridge\$' >/dev/null 2>&1"
shot
wait_until 5 "the first window brought to the front" grep -q 'Another copy was started' "$log"
xdotool windowactivate --sync "$(second_box)" 2>/dev/null || true
xdotool key Return
wait_until 5 "the second copy to end" sh -c "! kill -0 $second_pid 2>/dev/null"
reap "$second_pid" || true
[ "$(count "$log" 'Termbridge starting')" = "$starts" ] || { say "the second copy wrote into the log"; false; }
[ "$(count "$log" 'StopMonitoring')" = "$stops" ] || { say "a link stop was logged"; false; }
[ "$(md5sum <"$work/data/termbridge.ini")" = "$ini_before" ] || { say "the second copy rewrote the settings"; false; }
alive
ecr hello | grep -q 'OK SERVER'
say "a second copy said so and ended; the first went on"

# Escape and Enter on the main window, with the printer's box open beside it: the host goes on.
step="Escape and Enter on the main window"
# Space too: the focus rests on the display, never on Configuration (which stops the link).
for key in Escape Return KP_Enter Escape space; do
  id=$(window_of "$main_title")
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
  xdotool key "$key"
done
sleep 4
alive || { say "a key ended the program"; false; }
has_window "$main_title"
port_taken "$rc_port"
ecr hello | grep -q 'OK SERVER'
wait_until 10 "the pinpad to be served" talking
none grep -q StopMonitoring "$log"
shot
say "Escape, Enter and Space left the host running"

configure Down OK
sale 8 990 WIN-COM8
configure Up OK
sale 7 2000 WIN-BACK
configure "" OK
sale 7 300 WIN-SAME
configure "" Cancel
sale 7 450 WIN-CANCEL
# The pinpad, the remote-control port and the window all have 5.00, whatever else was pasted.
sale 7 500 WIN-PASTE paste
step="paste: at the remote-control port"
ecr recover WIN-PASTE >"$work/recover.out"
grep -q 'Result reference: WIN-PASTE' "$work/recover.out"
grep -q 'Result amount: 500$' "$work/recover.out"

# The dialog is open when the pinpad is pulled: OK says the pinpad is not connected and sends
# nothing, so the pinpad plugged back does not charge the next card for it.
step="pinpad pulled with a sale typed"
wait_until 30 "the pinpad on COM7 to ask for a transaction" \
  more_than "$work/pinpad-com7.out" 'waiting for a transaction' "$(count "$work/pinpad-com7.out" 'reference ')"
deadline=$(( SECONDS + 30 ))
until has_window "$trans_title"; do
  (( SECONDS < deadline )) || { say "the Transaction button never opened the dialog"; false; }
  click_in "$main_title" 70 314 || true
  wait_until 2 "the transaction dialog" has_window "$trans_title" >/dev/null || true
done
kill -TERM "${sim_pid[7]}"
reap "${sim_pid[7]}" || true
wait_until 15 "the link to go down" grep -q "Exiting the SERIAL THREAD" "$log"
click_in "$trans_title" 180 90
xdotool type --delay 30 "990"
xdotool key Tab
xdotool type --delay 30 "WIN-AWAY"
click_in "$trans_title" "$ok_x" 234
wait_until 5 "the pinpad's absence told" has_window "$away_title"
shot
xdotool windowactivate --sync "$(window_of "$away_title")" 2>/dev/null || true
xdotool key Return
wait_until 5 "the box to close" no_window "$away_title"
grep -q 'Till sale not sent: the pinpad is not connected' "$log"
start_pinpad 7
# Its result is left for a cash register that never polls it.
sale 7 5000 WIN-RETURN
none grep -q 'reference WIN-AWAY' "$work/pinpad-com7.out"
say "a sale typed with the pinpad away was refused and never charged"
exit_termbridge

# No FTDI library, and nobody answers its boxes: the link and the remote control start all the
# same, one box per text stays open, the log names the file looked for. The last sale before the
# restart is shown with its date and time; being the till's, it was delivered to the window and
# does not wait for a cash register's poll, but the journal still answers for it. A sale typed at
# the till is the till's.
step="restart without the FTDI library"
export TERMBRIDGE_D2XX_LIBRARY=$work/missing/libftd2xx.so
launched=$SECONDS
start_termbridge
wait_until 10 "the remote-control port" port_taken "$rc_port"
wait_until 10 "the pinpad to be served" talking
(( SECONDS - launched <= 11 )) || { say "remote control and link took $(( SECONDS - launched )) s"; false; }
grep -q "D2XX library $TERMBRIDGE_D2XX_LIBRARY could not be loaded" "$log"
boxes() { xdotool search --onlyvisible --name '^Termbridge$' 2>/dev/null | wc -l; }
wait_until 5 "the library's boxes" sh -c "[ \$(xdotool search --onlyvisible --name '^Termbridge\$' | wc -l) -ge 2 ]"
[ "$(boxes)" = 2 ] || { say "$(boxes) boxes open, not one per text"; false; }
shot
step="result kept from before the restart"
wait_until 10 "the kept result in the window" grep -q \
  'Outcome shown: APPROVED 50.00  WIN-RETURN  (before restart) [0-9-]* [0-9][0-9]:[0-9][0-9]' "$log"
none grep -q 'Finished: yes' <(ecr poll)
ecr recover WIN-RETURN >"$work/recover.out"
grep -q 'Result amount: 5000$' "$work/recover.out"
grep -q 'Delivered to a poll: yes' "$work/recover.out"
none more_than "$work/pinpad-com7.out" 'reference WIN-RETURN' 1
sale 7 777 WIN-RESTART
# The library's boxes are still there, unanswered (the ticket's box has joined them).
[ "$(boxes)" -ge 2 ]
exit_termbridge
export TERMBRIDGE_D2XX_LIBRARY=$fake_d2xx

# A port where nothing answers: "COM PORT OK" as described, and the pinpad line says no pinpad
# talks, as the remote-control status does.
step="port with no pinpad"
set_port 6
talking=$(count "$log" 'Pinpad shown: Pinpad talking')
nothing=$(count "$log" 'Pinpad shown: Pinpad: no frame yet')
start_termbridge
wait_until 10 "the pinpad line" pinpad_shown 'Pinpad: no frame yet' "$nothing"
# Its exit code says the link does not talk; the summary says why.
{ ecr status || true; } | grep -q 'pinpad link: port open, no frame yet'
grep -q 'Serial thread: .*COM6\|portC=6\|Port number = 6' "$log"
sleep 2
none pinpad_shown 'Pinpad talking' "$talking"
shot
exit_termbridge
say "a port with no pinpad: COM PORT OK, and the pinpad line and the remote control say nothing talks"

# A slow sale (its payment host never answers), then its pinpad pulled: the window tells at once
# and lets support reach Configuration; the remote-control port still serves.
step="slow sale, pinpad pulled"
start_pinpad 9 "$silent_host_port"
set_port 9
start_termbridge
enter_sale 9 1500 WIN-SLOW
wait_until 10 "the sale in progress" grep -q 'Outcome shown: IN PROGRESS 15.00  WIN-SLOW' "$log"
sleep 1
gone=$(count "$log" 'Pinpad shown: Pinpad: device gone\|Pinpad shown: Pinpad: link down')
kill -KILL "${sim_pid[9]}"
reap "${sim_pid[9]}" || true
rm -f "$TERMBRIDGE_PORTS_DIR/COM9"
wait_until 3 "the window to tell the pinpad is gone" \
  more_than "$log" 'Pinpad shown: Pinpad: device gone\|Pinpad shown: Pinpad: link down' "$gone"
wait_until 3 "the sale to be lost in the window" grep -q \
  "Outcome shown: LOST 15.00  WIN-SLOW  (till): outcome unknown: check the pinpad's receipt before charging again" "$log"
ecr hello | grep -q 'OK SERVER'
shot
# Plugged back while the old link still waits for the silent payment host: nothing serves the new
# pinpad, so the window must not say it talks.
talking_before=$(count "$log" 'Pinpad shown: Pinpad talking')
start_pinpad 9 "$silent_host_port"
sleep 3
none pinpad_shown 'Pinpad talking' "$talking_before"
configure "" Cancel
say "the pulled pinpad was shown at once, with advice, not as talking once plugged back; Configuration opened"

# Closing during a sale asks first: No keeps the window, Yes on Exit ends it. The window keeps
# painting and says why it waits, then the program ends.
step="exit during a sale"
wait_until 20 "the link back on COM9" pinpad_shown 'Pinpad talking' "$talking_before"
enter_sale 9 1600 WIN-EXIT
wait_until 10 "the sale in progress" grep -q 'Outcome shown: IN PROGRESS 16.00  WIN-EXIT' "$log"
xdotool windowactivate --sync "$(window_of "$main_title")" 2>/dev/null || true
xdotool key alt+F4
wait_until 5 "the question on closing" has_window "$close_title"
shot
xdotool key Escape
wait_until 5 "the question to close" no_window "$close_title"
sleep 1
alive || { say "closing during a sale ended the program without asking"; false; }
grep -q 'Close during a sale: cancelled' "$log"
click_in "$main_title" 385 314
wait_until 5 "the question on Exit" has_window "$close_title"
xdotool key alt+y
wait_until 2 "the exit's feedback" pinpad_shown 'Stopping the pinpad link'
has_window "$main_title"
xdotool getwindowname "$(window_of "$main_title")" >/dev/null
shot
deadline=$(( SECONDS + 15 ))
while alive; do
  (( SECONDS < deadline )) || { say "Exit did not end the program"; false; }
  sleep 0.1
done
reap "$termbridge_pid"
none port_taken "$rc_port"
say "closing during a sale asked, and exit told the cashier and ended"

# Started with the pinpad not plugged in (no port at all): the window opens, no box, and the
# pinpad is served once it is plugged in.
step="start without the pinpad"
export TERMBRIDGE_PORTS_DIR=$work/ports-later
mkdir -p "$TERMBRIDGE_PORTS_DIR"
set_port 7
kill -TERM "${sim_pid[7]}"
reap "${sim_pid[7]}" || true
nothing=$(count "$log" 'No comm ports!')
start_termbridge
wait_until 10 "the start without ports" more_than "$log" 'No comm ports!' "$nothing"
sleep 1
alive || { say "the program ended without its pinpad"; false; }
none has_window '^Termbridge$'
shot
start_pinpad 7
wait_until 15 "the pinpad picked up" talking
sale 7 300 WIN-LATER
exit_termbridge
say "started without the pinpad, picked it up when it came"

# Scale 2 on the 1024x600 screen: every window is on the screen, title and buttons, and works
# from the keyboard.
step="scale 2"
fits() {  # fits TITLE: the window with its frame lies on the screen
  local id geometry x y w h
  id=$(window_of "$1")
  [ -n "$id" ] || return 1
  geometry=$(xdotool getwindowgeometry --shell "$id")
  x=$(sed -n 's/^X=//p' <<<"$geometry"); y=$(sed -n 's/^Y=//p' <<<"$geometry")
  w=$(sed -n 's/^WIDTH=//p' <<<"$geometry"); h=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
  (( x >= 0 && y >= 0 && x + w <= 1024 && y + h <= 600 )) ||
    { say "'$1' at $x,$y size ${w}x$h is not on the 1024x600 screen"; return 1; }
}
QT_SCALE_FACTOR=2 start_termbridge
wait_until 15 "the pinpad to be served" talking
fits "$main_title"
shot
open_by_key() {  # open_by_key KEY TITLE: the main window's mnemonic opens the window
  xdotool windowactivate --sync "$(window_of "$main_title")" 2>/dev/null || true
  xdotool key "$1"
  wait_until 2 "'$2'" has_window "$2" >/dev/null
}
wait_until 30 "Transaction to open the dialog" open_by_key alt+t "$trans_title"
fits "$trans_title"
shot
xdotool key alt+n
wait_until 5 "the transaction dialog to close" no_window "$trans_title"
open_by_key alt+c "$settings_title" || wait_until 15 "the settings dialog" has_window "$settings_title"
fits "$settings_title"
shot
xdotool key Escape
wait_until 10 "the settings dialog to close" no_window "$settings_title"
xdotool windowactivate --sync "$(window_of "$main_title")" 2>/dev/null || true
xdotool key alt+x
deadline=$(( SECONDS + 15 ))
while alive; do
  (( SECONDS < deadline )) || { say "Alt+X did not end the program"; false; }
  sleep 0.1
done
reap "$termbridge_pid"
say "at scale 2 every window fits the 1024x600 screen and works from the keyboard"

say "passed: $sales_done sales through the window"
