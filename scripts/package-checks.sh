#!/usr/bin/env bash
# Run by scripts/package-test.sh inside the throw-away root, where systemd does not run:
# installs the packages, checks what they set up, runs administration.md's commands, runs the
# service as that page says without systemd (start, reload, upgrade, remove), and purges each
# package beside the other. $1 is the directory of the .deb files.
set -euo pipefail
packages=$1
unit=TermbridgeService.service
# The page as the package installs it, read before the installation that it describes.
doc=/tmp/administration.md
dpkg-deb --fsys-tarfile "$(ls "$packages"/termbridge_*.deb)" | tar -xO ./usr/share/doc/termbridge/administration.md >"$doc"
fail() { echo "package-checks: FAILED: $*" >&2; exit 1; }
expect_mode() {  # path owner:group mode
  local got
  got=$(stat -c '%U:%G %a' "$1")
  [ "$got" = "$2 $3" ] || fail "$1 is $got, expected $2 $3"
}
# The command lines of the code blocks of one section of administration.md, as they stand.
doc_commands() {
  local lines
  lines=$(awk -v head="$1" '
    /^##/ { inside = ($0 ~ "^#+ " head "$") }
    inside && /^```$/ { block = !block; next }
    inside && block { print }' "$doc")
  [ -n "$lines" ] || fail "administration.md has no commands under \"$1\""
  printf '%s\n' "$lines"
}
run_doc() {  # section
  local line
  while IFS= read -r line; do
    echo "\$ $line"
    eval "$line" || fail "administration.md, $1: $line"
  done < <(doc_commands "$1")
}
service_pid() { cat /run/TermbridgeService.pid 2>/dev/null || true; }
# Whether a TermbridgeService process runs at all, however it was started.
service_processes() {
  local process
  for process in /proc/[0-9]*; do
    [ "$(readlink "$process/exe" 2>/dev/null)" = /usr/bin/TermbridgeService ] && echo "${process#/proc/}"
    [ "$(readlink "$process/exe" 2>/dev/null)" = "/usr/bin/TermbridgeService (deleted)" ] && echo "${process#/proc/}"
  done
  return 0
}
wait_for() {  # tries command...
  local tries=$1; shift
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.2
  done
}
log=/var/lib/termbridge/termbridge_service_log.txt

# Stale state of an earlier run would hide a fault.
dpkg -s termbridge >/dev/null 2>&1 && fail "termbridge is installed on this machine already"
[ ! -d /run/systemd/system ] || fail "systemd runs here: these checks are for a root without it"

export DEBIAN_FRONTEND=noninteractive
# administration.md's installation as it stands (its build block is what package-test.sh ran),
# then the other packages.
install_line=$(doc_commands "Install" | grep '^apt-get install ')
(cd "$packages" && eval "${install_line/apt-get install/apt-get install -y -qq --no-install-recommends}") \
  || fail "administration.md, Install: $install_line"
apt-get install -y -qq --no-install-recommends "$packages"/libtermbridge-ecr-c1_*.deb \
  "$packages"/libtermbridge-ecr-dev_*.deb "$packages"/termbridge-test-tools_*.deb

echo "== user and directories"
getent passwd termbridge >/dev/null || fail "no user termbridge"
groups=$(id -nG termbridge)
for g in dialout lp; do
  grep -qw "$g" <<<"$groups" || fail "termbridge is not in $g ($groups)"
done
if grep -qw lpadmin <<<"$groups"; then fail "termbridge is in lpadmin ($groups)"; fi
expect_mode /var/lib/termbridge termbridge:termbridge 750
expect_mode /etc/termbridge/registry root:root 644
grep -qx 'USERDIR=/var/lib/termbridge' /etc/termbridge/registry || fail "registry does not name /var/lib/termbridge"
[ -d /etc/termbridge/ports ] || fail "no ports directory"
[ ! -e /usr/var ] || fail "/usr/var created"

echo "== conffiles"
conffiles=$(dpkg-query -W -f='${Conffiles}\n' termbridge)
for f in /etc/termbridge/registry /etc/termbridge/ports/README /etc/logrotate.d/termbridge /etc/init.d/TermbridgeService; do
  grep -q " $f " <<<"$conffiles" || fail "$f is not a conffile"
done

echo "== programs and manual pages"
for p in TermbridgeService termbridge-pinpad-sim termbridge-payment-host; do
  "$p" --version | grep -q "^$p " || fail "$p --version"
done
termbridge-ecr --help >/dev/null 2>&1 || true
for page in man8/TermbridgeService.8 man5/termbridge-registry.5 man5/termbridge-config.5 man1/termbridge-ecr.1 \
            man1/termbridge-pinpad-sim.1 man1/termbridge-payment-host.1; do
  [ -f "/usr/share/man/$page.gz" ] || fail "no manual page $page"
done
file /usr/bin/TermbridgeService | grep -q 'stripped' && ! file /usr/bin/TermbridgeService | grep -q 'not stripped' \
  || fail "TermbridgeService is not stripped"
for p in /usr/bin/TermbridgeService /usr/bin/termbridge-ecr; do
  # grep reads all of readelf's output: with -q it would stop early, and readelf's SIGPIPE
  # fails the pipe under pipefail.
  readelf -h "$p" | grep 'Type: *DYN' >/dev/null || fail "$p is not position independent"
  readelf -d "$p" | grep -E 'BIND_NOW|FLAGS.*NOW' >/dev/null || fail "$p is not linked with bindnow"
  readelf --dyn-syms -W "$p" | grep '_chk@' >/dev/null || fail "$p has no fortified functions"
done
pkg-config --exists termbridge-ecr 2>/dev/null || ls /usr/lib/*/pkgconfig/termbridge* >/dev/null || fail "no pkg-config file"

echo "== the run-time library in a package of its own"
dpkg -L libtermbridge-ecr-c1 | grep '/libtermbridge_ecr_c\.so\.1$' >/dev/null || fail "libtermbridge-ecr-c1 has no libtermbridge_ecr_c.so.1"
if dpkg -L libtermbridge-ecr-dev | grep '\.so\.1' >/dev/null; then fail "libtermbridge-ecr-dev carries the shared object"; fi
dpkg-query -W -f='${Depends}' libtermbridge-ecr-dev | grep -q 'libtermbridge-ecr-c1 (= ' \
  || fail "libtermbridge-ecr-dev does not depend on libtermbridge-ecr-c1"
# A C cash register built against the SDK; it runs below with the library package alone.
cat >/tmp/till.c <<'C'
#include <stdio.h>
#include <termbridge/ecr_client_c.h>
int main(void) {
    char text[128] = "";
    ecr_client* client = ecr_client_new(5000);
    int status = ecr_connect(client, "127.0.0.1", 20268);
    if (status == 0) status = ecr_hello(client, text, sizeof text);
    printf("%s\n", status == 0 ? text : ecr_status_text(status));
    ecr_client_free(client);
    return status == 0 ? 0 : 1;
}
C
# shellcheck disable=SC2046
cc -o /tmp/till /tmp/till.c $(pkg-config --cflags --libs termbridge-ecr-c) || fail "a C program does not build against the SDK"
apt-get remove -y -qq libtermbridge-ecr-dev
dpkg -s libtermbridge-ecr-c1 >/dev/null 2>&1 || fail "removing the SDK removed the run-time library"

echo "== the unit"
wants=/etc/systemd/system/multi-user.target.wants/$unit
[ -L "$wants" ] || fail "$unit is not enabled"
systemd-analyze verify "/usr/lib/systemd/system/$unit" || fail "systemd-analyze verify $unit"
systemd-analyze verify /usr/lib/systemd/system/termbridge@.service || fail "systemd-analyze verify termbridge@.service"
security=$(systemd-analyze security --offline=true "/usr/lib/systemd/system/$unit" | tail -1)
echo "$security"
score=$(sed -n 's/.*exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$security")
awk -v s="$score" 'BEGIN { exit !(s != "" && s < 4.0) }' || fail "exposure $score is not below 4.0"
logrotate -d /etc/logrotate.d/termbridge >/dev/null 2>&1 || fail "logrotate does not take the snippet"

echo "== -check as the service's user"
printf 'COM_PORT = "3"\r\n\r\nLOGGING_LEVEL = "1"\r\n\r\n' >/var/lib/termbridge/termbridge_service.ini
chown termbridge:termbridge /var/lib/termbridge/termbridge_service.ini
chmod 600 /var/lib/termbridge/termbridge_service.ini  # as the service writes it: -check warns of one others may read
run_doc "Check" >/tmp/check.out || { cat /tmp/check.out; fail "-check of a sound configuration"; }
grep -qx 'Remote-control addresses (RC_LISTEN): 127.0.0.1' /tmp/check.out || fail "-check does not show RC_LISTEN"
grep -qx 'Remote-control clients admitted (RC_ALLOW): any client' /tmp/check.out || fail "-check does not show RC_ALLOW"
# An allow-list that no client of the loopback address can match: every client would be refused.
cp /etc/termbridge/registry /tmp/registry.saved
echo 'RC_ALLOW=192.168.1.0/24' >>/etc/termbridge/registry
if runuser -u termbridge -- TermbridgeService -check >/tmp/check.out; then fail "-check passes an allow-list that admits nobody"; fi
grep -qx 'Warning: RC_ALLOW 192.168.1.0/24 admits no client that can reach RC_LISTEN 127.0.0.1; every client is refused' \
  /tmp/check.out || { cat /tmp/check.out; fail "no warning of an allow-list that matches no listening address"; }
cp /tmp/registry.saved /etc/termbridge/registry
# The service writes its own defaults at its first start.
rm /var/lib/termbridge/termbridge_service.ini

echo "== the service without systemd, as administration.md starts it"
run_doc "Without systemd"
first=$(service_pid)
[ -n "$first" ] && kill -0 "$first" || fail "no service after service TermbridgeService start"
[ "$(stat -c %U "/proc/$first")" = termbridge ] || fail "the service does not run as termbridge"
sed -n 's/^Groups://p' "/proc/$first/status" | grep -qw "$(getent group dialout | cut -d: -f3)" || fail "the service is not in dialout"
# As on a till, where it runs long before anyone types the walk's commands.
wait_for 150 termbridge-ecr hello || fail "the service never answered"
wait_for 100 grep -q 'SIGHUP received' "$log" || fail "service TermbridgeService reload did not reach the service"
# The package's defaults name no pinpad port: said once, in health too, and no error every 5 s.
sleep 6
grep -c 'Info: no pinpad port configured' "$log" | grep -qx 1 || fail "no single line for COM_PORT 0"
if grep -q 'Serial exception' "$log"; then fail "COM_PORT 0 gives serial errors"; fi
termbridge-ecr status >/tmp/status.out 2>&1 || true
grep -q 'pinpad link: down, no pinpad port configured' /tmp/status.out || { cat /tmp/status.out; fail "health does not say no port"; }
grep -q 'configuration: 1 warning' /tmp/status.out || { cat /tmp/status.out; fail "health misses the COM_PORT 0 warning"; }
/tmp/till | grep -q '^OK SERVER' || fail "a C cash register with the run-time library alone"
kill -USR1 "$(cat /run/TermbridgeService.pid)"
wait_for 50 grep -q '^.*Status: pinpad link: ' "$log" || fail "SIGUSR1 by the pid file wrote no health summary"

echo "== a sale as administration.md walks an administrator through it"
walk=$(doc_commands "Try a sale with the simulator")
# A failing line must not leave the tools running.
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
while IFS= read -r line; do
  echo "\$ $line"
  case $line in
    # The document says to repeat it until the simulator talks.
    "termbridge-ecr status")
      tries=0
      until termbridge-ecr status >/tmp/status.out 2>&1; do
        tries=$((tries + 1))
        [ "$tries" -lt 60 ] || { cat /tmp/status.out "$log" >&2; fail "the pinpad never talked"; }
        sleep 1
      done ;;
    # The document says to repeat it while the reload that lets it administer is on its way.
    "termbridge-ecr config set COM_PORT=3")
      tries=0
      until termbridge-ecr config set COM_PORT=3 >/tmp/config.out 2>&1; do
        tries=$((tries + 1))
        [ "$tries" -lt 30 ] || { cat /tmp/config.out "$log" >&2; fail "$line"; }
        sleep 1
      done ;;
    *) eval "$line" || { tail -50 "$log" >&2; fail "$line"; } ;;
  esac
done <<<"$walk"
wait || true
# The cash register's config set removed the warning's cause: health says so without a reload.
grep -q 'configuration: no warnings' /tmp/status.out || { cat /tmp/status.out; fail "stale configuration item in health"; }

echo "== a hand edit as administration.md says, with LF line ends"
run_doc "Edit the configuration file by hand"
expect_mode /var/lib/termbridge/termbridge_service.ini termbridge:termbridge 600
printf 'COM_PORT = "3"\nLOGGING_LEVEL = "2"\n' | runuser -u termbridge -- tee /var/lib/termbridge/termbridge_service.ini >/dev/null
runuser -u termbridge -- TermbridgeService -check | grep -qx '  LOGGING_LEVEL = "2"' || fail "an LF file is not read as meant"
wait_for 100 grep -q 'Timer Thread wake up occured' "$log" || fail "LOGGING_LEVEL 2 of the hand edit not taken"
# Exit 7: the simulator is gone, the pinpad does not talk.
termbridge-ecr status >/tmp/status.out 2>&1 || true
grep -q 'configuration: no warnings' /tmp/status.out || { cat /tmp/status.out; fail "health after the hand edit"; }

echo "== upgrade without systemd: the new program runs, the old one is gone"
mkdir -p /tmp/upgrade
dpkg-deb -R "$packages"/termbridge_*.deb /tmp/upgrade/tree
old_version=$(dpkg-query -W -f='${Version}' termbridge)
sed -i "s/^Version: .*/Version: ${old_version}+upgrade1/" /tmp/upgrade/tree/DEBIAN/control
dpkg-deb -b /tmp/upgrade/tree /tmp/upgrade/termbridge_new.deb >/dev/null
apt-get install -y -qq --no-install-recommends /tmp/upgrade/termbridge_new.deb
kill -0 "$first" 2>/dev/null && fail "the old service still runs after the upgrade"
second=$(service_pid)
[ -n "$second" ] && kill -0 "$second" || fail "the service was not started again after the upgrade"
[ "$(service_processes)" = "$second" ] || fail "more than the new service runs: $(service_processes)"
[ "$(readlink "/proc/$second/exe")" = /usr/bin/TermbridgeService ] || fail "the service runs a deleted program"
wait_for 150 termbridge-ecr hello || fail "the upgraded service never answered"
service TermbridgeService status | grep -q 'is running' || fail "service TermbridgeService status after the upgrade"

echo "== the shipped registry listens on loopback only"
listen=$(sed -n 's/^RC_LISTEN=//p' /etc/termbridge/registry)
[ -n "$listen" ] || fail "the registry names no RC_LISTEN: the service would listen on every address"
for address in ${listen//,/ }; do
  case $address in 127.*|::1) ;; *) fail "RC_LISTEN names $address, which is not loopback" ;; esac
done

# What an administrator adds beside the package: a second instance, a port link; and a copy
# started by hand, which a remove must not leave running.
mkdir -p /etc/termbridge/back
echo 'USERDIR=/var/lib/termbridge/back' >/etc/termbridge/back/registry
ln -s /dev/null /etc/termbridge/ports/COM3
ln -s /usr/lib/systemd/system/termbridge@.service /etc/systemd/system/multi-user.target.wants/termbridge@back.service
service TermbridgeService stop
[ -z "$(service_processes)" ] || fail "service TermbridgeService stop left $(service_processes)"
(cd /var/lib/termbridge && setsid runuser -u termbridge -- TermbridgeService -foreground >/dev/null 2>&1 &)
wait_for 150 termbridge-ecr hello || fail "a service started by hand never answered"

echo "== remove"
apt-get remove -y -qq termbridge
[ -z "$(service_processes)" ] || fail "the service still runs after remove: $(service_processes)"
[ ! -e /usr/bin/TermbridgeService ] || fail "program left after remove"
[ -f /etc/termbridge/registry ] || fail "conffile removed by remove"
[ -d /var/lib/termbridge ] || fail "data removed by remove"
[ ! -e /etc/systemd/system/multi-user.target.wants/$unit ] || fail "$unit still enabled after remove"
[ "$(readlink "/etc/systemd/system/$unit")" = /dev/null ] || fail "$unit not masked after remove"

echo "== reinstall keeps the unit enabled"
apt-get install -y -qq --no-install-recommends "$packages"/termbridge_*.deb
wants=/etc/systemd/system/multi-user.target.wants/$unit
[ -L "$wants" ] && [ -e "$wants" ] || fail "$unit not enabled after remove and reinstall"
[ ! -L "/etc/systemd/system/$unit" ] || fail "$unit still masked after reinstall"

desktop=("$packages"/termbridge-desktop_*.deb)
if [ -e "${desktop[0]}" ]; then
  echo "== purge of each package beside the other"
  apt-get install -y -qq --no-install-recommends "${desktop[0]}"
  apt-get purge -y -qq termbridge-desktop
  dpkg --verify termbridge || fail "dpkg --verify termbridge after purging the desktop package"
  [ -f /etc/termbridge/registry ] || fail "purging the desktop package took the service's registry"
  apt-get install -y -qq --no-install-recommends "${desktop[0]}"
  service TermbridgeService start
  wait_for 150 termbridge-ecr hello || fail "the reinstalled service never answered"
  apt-get purge -y -qq termbridge
  dpkg --verify termbridge-desktop || fail "dpkg --verify termbridge-desktop after purging termbridge"
  [ -f /etc/termbridge/desktop-registry ] || fail "purging termbridge took the desktop package's registry"
  left=$(find /etc/termbridge -mindepth 1 ! -name desktop-registry | tr '\n' ' ')
  [ -z "$left" ] || fail "left under /etc/termbridge after purge: $left"
  apt-get purge -y -qq termbridge-desktop
else
  echo "== purge"
  service TermbridgeService start
  apt-get purge -y -qq termbridge
fi
apt-get purge -y -qq libtermbridge-ecr-c1 termbridge-test-tools
[ -z "$(service_processes)" ] || fail "the service still runs after purge: $(service_processes)"
[ ! -e /etc/termbridge ] || fail "left under /etc/termbridge after purge: $(find /etc/termbridge | tr '\n' ' ')"
[ ! -e /var/lib/termbridge ] || fail "data left after purge"
[ ! -e /etc/init.d/TermbridgeService ] || fail "init script left after purge"
rc_links=$(find /etc/rc?.d -name '*TermbridgeService' 2>/dev/null | tr '\n' ' ')
[ -z "$rc_links" ] || fail "init script links left after purge: $rc_links"
links=$(find /etc/systemd/system -name 'termbridge@*' -o -name "$unit" | tr '\n' ' ')
[ -z "$links" ] || fail "unit links left after purge: $links"
if getent passwd termbridge >/dev/null; then fail "the user termbridge is left after purge"; fi
if grep -q '[:,]termbridge\(,\|$\)' /etc/group; then fail "termbridge still in groups: $(grep termbridge /etc/group | tr '\n' ' ')"; fi
echo "package-checks: OK"
