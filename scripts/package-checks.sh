#!/usr/bin/env bash
# Run by scripts/package-test.sh inside the throw-away root: installs the packages, checks what
# they set up, removes and purges. $1 is the directory of the .deb files.
set -euo pipefail
packages=$1
unit=TermbridgeService.service
fail() { echo "package-checks: FAILED: $*" >&2; exit 1; }
expect_mode() {  # path owner:group mode
  local got
  got=$(stat -c '%U:%G %a' "$1")
  [ "$got" = "$2 $3" ] || fail "$1 is $got, expected $2 $3"
}

# Stale state of an earlier run would hide a fault.
dpkg -s termbridge >/dev/null 2>&1 && fail "termbridge is installed on this machine already"

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "$packages"/termbridge_*.deb "$packages"/libtermbridge-ecr-dev_*.deb

echo "== user and directories"
getent passwd termbridge >/dev/null || fail "no user termbridge"
groups=$(id -nG termbridge)
for g in dialout lp; do
  grep -qw "$g" <<<"$groups" || fail "termbridge is not in $g ($groups)"
done
expect_mode /var/lib/termbridge termbridge:termbridge 750
expect_mode /etc/termbridge/registry root:root 644
grep -qx 'USERDIR=/var/lib/termbridge' /etc/termbridge/registry || fail "registry does not name /var/lib/termbridge"
[ -d /etc/termbridge/ports ] || fail "no ports directory"
[ ! -e /usr/var ] || fail "/usr/var created"

echo "== conffiles"
conffiles=$(dpkg-query -W -f='${Conffiles}\n' termbridge)
for f in /etc/termbridge/registry /etc/termbridge/ports/README /etc/logrotate.d/termbridge; do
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
setpriv --reuid=termbridge --regid=termbridge --init-groups TermbridgeService -check || fail "-check of a sound configuration"

echo "== a sale as administration.md walks an administrator through it"
# Its commands, taken from the installed copy and run as they stand. systemd does not run in
# this throw-away root: the service runs as its unit runs it, as its user in its directory.
walk=$(sed -n '/^## Try a sale with the simulator/,/^## [^T]/p' /usr/share/doc/termbridge/administration.md |
  sed -n '/^```$/,/^```$/p' | grep -v '^```$')
[ -n "$walk" ] || fail "administration.md has no sale to try"
# Started outside this shell's jobs, so that the document's "kill %1 %2" meets its own two.
bash -c 'cd /var/lib/termbridge
  setpriv --reuid=termbridge --regid=termbridge --init-groups TermbridgeService -foreground >/tmp/service.out 2>&1 &
  echo $!' >/tmp/service.pid
service=$(cat /tmp/service.pid)
# A failing line must not leave the service or the tools running.
trap 'kill "$service" $(jobs -p) 2>/dev/null || true' EXIT
# As on a till, where it runs long before anyone types these.
tries=0
until termbridge-ecr hello >/dev/null 2>&1; do
  tries=$((tries + 1))
  [ "$tries" -lt 150 ] || fail "the service never answered"
  sleep 0.2
done
while IFS= read -r line; do
  echo "\$ $line"
  case $line in
    # The document says to repeat it until the simulator talks.
    "termbridge-ecr status")
      tries=0
      until termbridge-ecr status >/tmp/status.out 2>&1; do
        tries=$((tries + 1))
        [ "$tries" -lt 60 ] || { cat /tmp/status.out /tmp/service.out >&2; fail "the pinpad never talked"; }
        sleep 1
      done ;;
    *) eval "$line" || { cat /tmp/service.out >&2; fail "$line"; } ;;
  esac
done <<<"$walk"
kill "$service"
for _ in $(seq 50); do kill -0 "$service" 2>/dev/null || break; sleep 0.2; done
wait || true

echo "== the shipped registry listens on loopback only"
listen=$(sed -n 's/^RC_LISTEN=//p' /etc/termbridge/registry)
[ -n "$listen" ] || fail "the registry names no RC_LISTEN: the service would listen on every address"
for address in ${listen//,/ }; do
  case $address in 127.*|::1) ;; *) fail "RC_LISTEN names $address, which is not loopback" ;; esac
done

# What an administrator adds beside the package: a second instance, a port link.
mkdir -p /etc/termbridge/back
echo 'USERDIR=/var/lib/termbridge/back' >/etc/termbridge/back/registry
ln -s /dev/null /etc/termbridge/ports/COM3
ln -s /usr/lib/systemd/system/termbridge@.service /etc/systemd/system/multi-user.target.wants/termbridge@back.service

echo "== remove"
apt-get remove -y -qq termbridge
[ ! -e /usr/bin/TermbridgeService ] || fail "program left after remove"
[ -f /etc/termbridge/registry ] || fail "conffile removed by remove"
[ -d /var/lib/termbridge ] || fail "data removed by remove"
[ ! -e "$wants" ] || fail "$unit still enabled after remove"
[ "$(readlink "/etc/systemd/system/$unit")" = /dev/null ] || fail "$unit not masked after remove"

echo "== reinstall keeps the unit enabled"
apt-get install -y -qq --no-install-recommends "$packages"/termbridge_*.deb
[ -L "$wants" ] && [ -e "$wants" ] || fail "$unit not enabled after remove and reinstall"
[ ! -L "/etc/systemd/system/$unit" ] || fail "$unit still masked after reinstall"
apt-get remove -y -qq termbridge

echo "== purge"
apt-get purge -y -qq termbridge libtermbridge-ecr-dev
[ ! -e /etc/termbridge ] || fail "left under /etc/termbridge after purge: $(find /etc/termbridge | tr '\n' ' ')"
[ ! -e /var/lib/termbridge ] || fail "data left after purge"
links=$(find /etc/systemd/system -name 'termbridge@*' -o -name "$unit" | tr '\n' ' ')
[ -z "$links" ] || fail "unit links left after purge: $links"
echo "package-checks: OK"
