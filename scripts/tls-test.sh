#!/usr/bin/env bash
# The remote-control port's TLS and roles with real clients: TermbridgeService, the pinpad
# simulator and the payment host on loopback; certificates made with the commands of
# docs/security.md; openssl s_client with a certificate, without one, with one of another CA and
# with an expired one; a sale through TLS by termbridge-ecr and by the Python example; the
# certificates reloaded (SIGHUP) while a sale runs; the roles on the TLS and the plain port.
#   scripts/tls-test.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:?build directory}" && pwd)
ecr=$build/tools/ecr/termbridge-ecr
work=$(mktemp -d /tmp/termbridge-tls.XXXXXX)

say() { printf 'tls-test: %s\n' "$*"; }
source scripts/processes.sh
# refute COMMAND...: fails when the command succeeds (a "!" line would not stop set -e).
refute() { if "$@"; then say "unexpected: $*"; return 1; fi; }

# --- certificates, as docs/security.md makes them (EC keys: quicker to make than RSA) ---------
certs=$work/certs
mkdir -p "$certs"
cd "$certs"
newkey=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
openssl req -x509 "${newkey[@]}" -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Shop registers CA" 2>/dev/null
openssl req "${newkey[@]}" -keyout host.key -out host.csr -subj "/CN=pos-pc" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >host.ext
openssl x509 -req -in host.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 825 -extfile host.ext -out host.pem 2>/dev/null
chmod 600 host.key
client() {  # name, organisational units as /OU=sell/OU=refund, CA
  local name=$1 units=$2 ca=${3:-ca}
  openssl req "${newkey[@]}" -keyout "$name.key" -out "$name.csr" -subj "/CN=$name$units" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA "$ca.pem" -CAkey "$ca.key" -CAcreateserial -days 825 -out "$name.pem" 2>/dev/null
}
client register-1 "/OU=sell/OU=refund"
client office "/OU=admin"
# Another CA, and a register certificate that it signs.
openssl req -x509 "${newkey[@]}" -keyout other-ca.key -out other-ca.pem -days 3650 -subj "/CN=Other CA" 2>/dev/null
client stranger "/OU=sell/OU=admin" other-ca
# One that ended long ago, signed by the right CA.
openssl req "${newkey[@]}" -keyout expired.key -out expired.csr -subj "/CN=expired/OU=sell" 2>/dev/null
mkdir -p db && : >db/index.txt
printf '[ca]\ndefault_ca=d\n[d]\ndatabase=db/index.txt\nnew_certs_dir=db\nserial=db/serial\ndefault_md=sha256\npolicy=p\n[p]\ncommonName=supplied\norganizationalUnitName=optional\n' >ca.cnf
openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -rand_serial -notext -in expired.csr \
  -startdate 20200103000000Z -enddate 20200201000000Z -out expired.pem 2>/dev/null
cd - >/dev/null

# --- the service, the simulator and the payment host ------------------------------------------
free_port() { local p=$1; while port_taken "$p"; do p=$(( p + 1 )); done; echo "$p"; }
rc_port=$(free_port 21268)
tls_port=$(free_port $(( rc_port + 1 )))
export TERMBRIDGE_REGISTRY=$work/registry TERMBRIDGE_PORTS_DIR=$work/ports TERMBRIDGE_RC_PORT=$rc_port
mkdir -p "$work/data" "$work/ports"
cat >"$TERMBRIDGE_REGISTRY" <<SETTINGS
USERDIR=$work/data
RC_LISTEN=127.0.0.1
RC_ROLE_SELL=127.0.0.1/32
RC_ROLE_REFUND=none
RC_ROLE_ADMIN=none
RC_TLS_CERT=$certs/host.pem
RC_TLS_KEY=$certs/host.key
RC_TLS_CA=$certs/ca.pem
RC_TLS_PORT=$tls_port
SETTINGS
printf 'COM_PORT = "7"\r\nPRINTER_TYPE = "4"\r\nLOGGING_LEVEL = "1"\r\n' >"$work/data/termbridge_service.ini"
log=$work/data/termbridge_service_log.txt

start_pinpad_rig "$build"

say "a key file that others may read is refused, and -check says why"
chmod 644 "$certs/host.key"
if "$build/service/TermbridgeService" -check >"$work/check.out" 2>&1; then :; fi
grep -q "key $certs/host.key may be read by others" "$work/check.out"
chmod 600 "$certs/host.key"
say "-check warns of a certificate that has expired or ends within 30 days"
openssl x509 -req -in "$certs/host.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" -CAcreateserial -days 10 \
  -extfile "$certs/host.ext" -out "$certs/soon.pem" 2>/dev/null
chmod 600 "$certs/expired.key"
check_with() {  # certificate, key: -check's output with them in place of the host's
  sed -e "s|^RC_TLS_CERT=.*|RC_TLS_CERT=$1|" -e "s|^RC_TLS_KEY=.*|RC_TLS_KEY=$2|" "$TERMBRIDGE_REGISTRY" >"$work/registry-check"
  TERMBRIDGE_REGISTRY=$work/registry-check "$build/service/TermbridgeService" -check 2>&1 || true
}
check_with "$certs/soon.pem" "$certs/host.key" | grep -q "Warning: RC_TLS_CERT $certs/soon.pem expires on .*, in [0-9]* days"
check_with "$certs/expired.pem" "$certs/expired.key" | grep -q "Warning: RC_TLS_CERT $certs/expired.pem expired on 2020-02-01"
check_with "$certs/host.pem" "$certs/host.key" >"$work/check-good.out"
refute grep -q "RC_TLS" "$work/check-good.out"

"$build/service/TermbridgeService" -foreground >"$work/service.out" 2>&1 &
service=$!
pids+=($service)
# Not by connecting: a failed connection counts against the address, whose failures are logged
# three times a minute, and the three refusals below must each be logged.
wait_until 15 "the TLS port" grep -q "Listening for TLS clients at port $tls_port" "$log"
wait_until 15 "the pinpad link" grep -q "sale 1: waiting for a transaction" "$work/pinpad-sim.out"

# --- openssl s_client -------------------------------------------------------------------------
# s_client NAME [OPTIONS...]: sends HELLO, waits for the greeting or for s_client to end.
s_client() {
  local name=$1
  shift
  mkfifo "$work/$name.in"
  openssl s_client -quiet -connect "127.0.0.1:$tls_port" -CAfile "$certs/ca.pem" -verify_return_error "$@" \
    <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$!
  pids+=($pid)
  exec 5>"$work/$name.in"  # held open, so that s_client waits for the reply
  printf '\x00\x00\x00\x01\x01' >&5
  wait_until 15 "s_client $name" bash -c "grep -q 'OK SERVER' '$work/$name.out' || ! kill -0 $pid"
  kill "$pid" 2>/dev/null || true
  reap "$pid" || true
  exec 5>&-
}
say "s_client with a register's certificate gets the greeting"
s_client good -cert "$certs/register-1.pem" -key "$certs/register-1.key"
grep -q "OK SERVER Termbridge RC+ ver v1.21 RUNNING" "$work/good.out"
grep -q "TLS client register-1 from 127.0.0.1, roles: sell, refund" "$log"
refused() {  # name, the reason in the host's log, s_client's options
  local name=$1 reason=$2
  shift 2
  say "s_client $name is refused: $reason"
  s_client "$name" "$@"
  refute grep -q "OK SERVER" "$work/$name.out"
  wait_until 5 "the refusal in the log" grep -q "Error: TLS handshake with 127.0.0.1 failed: .*$reason" "$log"
}
refused without-certificate "peer did not return a certificate"
refused other-ca "unable to get local issuer certificate" -cert "$certs/stranger.pem" -key "$certs/stranger.key"
refused expired "certificate has expired" -cert "$certs/expired.pem" -key "$certs/expired.key"
say "the service went on serving"
kill -0 "$service"

# --- termbridge-ecr: roles and a sale, both ports ------------------------------------------------
tls=(--tls-ca "$certs/ca.pem")
register=("${tls[@]}" --tls-cert "$certs/register-1.pem" --tls-key "$certs/register-1.key")
office=("${tls[@]}" --tls-cert "$certs/office.pem" --tls-key "$certs/office.key")
expect() {  # exit code, what, command...
  local want=$1 what=$2 got=0
  shift 2
  say "$what"
  "$@" >"$work/ecr.out" 2>&1 || got=$?
  if [ "$got" != "$want" ]; then
    cat "$work/ecr.out"
    say "exit code $got, not $want: $*"
    return 1
  fi
}
expect 9 "plain port, loopback: config get refused for its role" "$ecr" --port "$rc_port" config get
grep -q "not allowed for this client" "$work/ecr.out"
refute grep -q "PRINTER_IP\|GSM_PASSWORD" "$work/ecr.out"
grep -q "Error: message 9 not allowed for client 127.0.0.1 (roles: sell), request refused" "$log"
expect 9 "plain port: a refund refused" "$ecr" --port "$rc_port" sale Refund 500 REFUND-1 --wait 5
expect 0 "plain port: a sale" "$ecr" --port "$rc_port" sale Sale 1250 PLAIN-1
grep -q "REF PLAIN-1" "$work/ecr.out"
expect 9 "TLS without a certificate: refused as such" "$ecr" "${tls[@]}" --port "$tls_port" hello
grep -q "refused this client's certificate" "$work/ecr.out"
expect 9 "TLS, register certificate: config set refused" "$ecr" "${register[@]}" --port "$tls_port" \
  config set LOGGING_LEVEL=2
expect 0 "TLS, office certificate: config get" "$ecr" "${office[@]}" --port "$tls_port" config get
grep -q "LOGGING_LEVEL" "$work/ecr.out"

say "TLS, register certificate: a sale, while the certificates are reloaded"
cd "$certs"
openssl req "${newkey[@]}" -keyout host2.key -out host2.csr -subj "/CN=pos-pc-renewed" 2>/dev/null
openssl x509 -req -in host2.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 825 -extfile host.ext -out host2.pem 2>/dev/null
chmod 600 host2.key
cd - >/dev/null
# The pinpad is held still until the reload is through, so the sale runs across it.
kill -STOP "$simulator"
"$ecr" "${register[@]}" --port "$tls_port" sale Sale 2500 TLS-1 --interval 200 >"$work/tls-sale.out" 2>&1 &
sale=$!
pids+=($sale)
wait_until 15 "the host to take the sale" grep -q "Merchant reference = TLS-1\|TLS client register-1" "$log"
wait_until 15 "the sale's first poll" grep -q "POLL TRANS RESULT MESSAGE RECEIVED" "$log"
cp "$certs/host2.pem" "$certs/host.pem" && cp "$certs/host2.key" "$certs/host.key"
kill -HUP "$service"
wait_until 10 "the reload" grep -q "Info: the remote control's TLS files reloaded" "$log"
kill -CONT "$simulator"
reap "$sale" || { cat "$work/tls-sale.out"; exit 1; }
grep -q "REF TLS-1" "$work/tls-sale.out"
say "the next connection gets the new certificate"
openssl s_client -connect "127.0.0.1:$tls_port" -CAfile "$certs/ca.pem" -cert "$certs/register-1.pem" \
  -key "$certs/register-1.key" </dev/null >"$work/renewed.out" 2>&1 || true
grep -q "CN *= *pos-pc-renewed" "$work/renewed.out"

say "Python example over TLS: a sale; its configuration change is refused for its role"
expect 9 "  (sale, then config: refused)" python3 examples/python/ecr_client.py --port "$tls_port" \
  --tls-ca "$certs/ca.pem" --tls-cert "$certs/register-1.pem" --tls-key "$certs/register-1.key" \
  --amount 100 --reference PY-TLS
grep -q "REF PY-TLS" "$work/ecr.out"
grep -q "refused: message 9 not allowed" "$work/ecr.out"
expect 9 "Python example with a certificate of another CA" python3 examples/python/ecr_client.py \
  --port "$tls_port" --tls-ca "$certs/ca.pem" --tls-cert "$certs/stranger.pem" --tls-key "$certs/stranger.key" \
  --no-config

say "RC_PLAIN=off: TLS instead of the plain port"
kill -TERM "$service"
reap "$service" || true
printf 'RC_PLAIN=off\n' >>"$TERMBRIDGE_REGISTRY"
"$build/service/TermbridgeService" -foreground >"$work/service2.out" 2>&1 &
pids+=($!)
wait_until 15 "the TLS port again" grep -q "The plain port is closed (RC_PLAIN=off)" "$log"
refute port_taken "$rc_port"
expect 0 "  a greeting over TLS" "$ecr" "${register[@]}" --port "$tls_port" hello
say "done"
