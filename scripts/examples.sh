#!/usr/bin/env bash
# Builds the client examples against the installed client package (cmake --install into a
# temporary prefix), then runs them, and the Python example, against TermbridgeService and the
# pinpad simulator on loopback: three sales, each with its ticket, and a configuration change;
# then the C++ and the C example once more over TLS with a client certificate.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$src/build
# The main job's build tree when there is one (CI runs this after the demo), else a new one.
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DTB_BUILD_TESTS=OFF -DTB_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target termbridge_ecr termbridge_ecr_c TermbridgeService \
  termbridge-pinpad-sim termbridge-payment-host

work=$(mktemp -d /tmp/termbridge-examples.XXXXXX)
say() { printf 'examples: %s\n' "$*"; }
source scripts/processes.sh

say "installing the client package into $work/prefix"
prefix=$work/prefix
# The SDK and the C library's run-time part, as the two packages a build machine installs.
for component in ecr_lib ecr_sdk; do
  cmake --install "$build" --component "$component" --prefix "$prefix" >/dev/null
done
pc_dir=$(dirname "$(find "$prefix" -name termbridge-ecr-c.pc)")
lib_dir=$(dirname "$pc_dir")
export PKG_CONFIG_PATH=$pc_dir

say "C++17 example with the CMake package"
cmake -S examples/cpp -B "$work/cpp" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cpp" >/dev/null
say "C++17 example with pkg-config"
c++ -std=c++17 -Wall -Wextra -pedantic -Werror examples/cpp/sale.cpp \
  $(pkg-config --cflags --libs termbridge-ecr) -o "$work/ecr_sale_cpp_pc"
say "C example with the CMake package"
cmake -S examples/c -B "$work/c" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/c" >/dev/null
say "C example with pkg-config"
cc -std=c11 -Wall -Wextra -pedantic -Werror examples/c/sale.c \
  $(pkg-config --cflags --libs termbridge-ecr-c) -Wl,-rpath,"$lib_dir" -o "$work/ecr_sale_c"

rc_port=20268
while (exec 3<>"/dev/tcp/127.0.0.1/$rc_port") 2>/dev/null; do rc_port=$(( rc_port + 1 )); done
tls_port=$(( rc_port + 1 ))
while (exec 3<>"/dev/tcp/127.0.0.1/$tls_port") 2>/dev/null; do tls_port=$(( tls_port + 1 )); done
export TERMBRIDGE_REGISTRY=$work/registry TERMBRIDGE_PORTS_DIR=$work/ports TERMBRIDGE_RC_PORT=$rc_port
mkdir -p "$work/data" "$work/ports" "$work/certs"
# The CA, the host's certificate and a cash register's, as docs/security.md makes them.
(
  cd "$work/certs"
  key=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
  openssl req -x509 "${key[@]}" -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Shop registers CA"
  openssl req "${key[@]}" -keyout host.key -out host.csr -subj "/CN=pos-pc"
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >host.ext
  openssl x509 -req -in host.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 825 -extfile host.ext -out host.pem
  openssl req "${key[@]}" -keyout register-1.key -out register-1.csr -subj "/CN=register-1/OU=sell/OU=refund"
  openssl x509 -req -in register-1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 825 -out register-1.pem
  chmod 600 host.key
) >/dev/null 2>&1
certs=$work/certs
printf 'USERDIR=%s\nRC_TLS_CERT=%s\nRC_TLS_KEY=%s\nRC_TLS_CA=%s\nRC_TLS_PORT=%s\n' "$work/data" \
  "$certs/host.pem" "$certs/host.key" "$certs/ca.pem" "$tls_port" >"$TERMBRIDGE_REGISTRY"
# External ECR printer (4): the cash register prints, so no printer is needed here.
printf 'COM_PORT = "7"\r\nPRINTER_TYPE = "4"\r\nLOGGING_LEVEL = "1"\r\n' >"$work/data/termbridge_service.ini"

start_pinpad_rig "$build"
"$build/service/TermbridgeService" -foreground >"$work/service.out" 2>&1 &
pids+=($!)
wait_until 15 "the service's remote-control port" bash -c "exec 3<>/dev/tcp/127.0.0.1/$rc_port"
wait_until 15 "the pinpad link" grep -q "sale 1: waiting for a transaction" "$work/pinpad-sim.out"

# Runs one example; its ticket must be the one of its own sale (the simulator prints "REF <reference>").
run() {
  local what=$1 reference=$2
  shift 2
  say "$what"
  if ! "$@" >"$work/example.out" 2>&1 || ! grep -q "REF $reference" "$work/example.out"; then
    cat "$work/example.out"
    say "failed: $*"
    sed 's/^/  pinpad: /' "$work/pinpad-sim.out"
    return 1
  fi
  sed 's/^/  /' "$work/example.out"
}
run "C++ example: sale of 12.50" CPP-1 "$work/cpp/ecr_sale_cpp" 127.0.0.1 "$rc_port" 1250 CPP-1
run "C++ example (pkg-config build): sale of 3.00" CPP-2 "$work/ecr_sale_cpp_pc" 127.0.0.1 "$rc_port" 300 CPP-2
run "C example: sale of 7.99" C-1 "$work/ecr_sale_c" 127.0.0.1 "$rc_port" 799 C-1
run "Python example: sale of 1.00, then LOGGING_LEVEL changed and put back" PY-1 \
  python3 examples/python/ecr_client.py --port "$rc_port" --amount 100 --reference PY-1
grep -q 'LOGGING_LEVEL = "1"' "$work/data/termbridge_service.ini"
tls=("$certs/ca.pem" "$certs/register-1.pem" "$certs/register-1.key")
run "C++ example over TLS: sale of 4.00" CPP-TLS "$work/cpp/ecr_sale_cpp" 127.0.0.1 "$tls_port" 400 CPP-TLS "${tls[@]}"
run "C example over TLS: sale of 5.00" C-TLS "$work/ecr_sale_c" 127.0.0.1 "$tls_port" 500 C-TLS "${tls[@]}"
say "done: six sales with tickets (two over TLS) and one configuration change"
