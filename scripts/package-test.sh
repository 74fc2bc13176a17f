#!/usr/bin/env bash
# Builds the Debian packages, checks them with lintian, then installs, checks, removes and
# purges them in a throw-away copy of this machine (an overlay over / in a private mount
# namespace, so the machine itself is left as it was). Run as root on Debian 12.
#   scripts/package-test.sh [build-dir]     (default build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$(pwd)
build=${1:-build-package}

./scripts/install-deps.sh base package

# Debian's hardening flags (fortify, stack protector, read-only relocations bound at start, PIE),
# given to CMake explicitly so that a build directory of an earlier run takes them too.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DTB_BUILD_TESTS=OFF -DTB_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)

debs=("$build"/termbridge_*.deb "$build"/libtermbridge-ecr-c1_*.deb "$build"/libtermbridge-ecr-dev_*.deb
  "$build"/termbridge-test-tools_*.deb)
desktop=("$build"/termbridge-desktop_*.deb)
[ -e "${desktop[0]}" ] && debs+=("${desktop[0]}")

fail() { echo "package-test: FAILED: $*" >&2; exit 1; }

# lintian: no errors; the warnings are listed for the record.
for deb in "${debs[@]}"; do
  echo "== lintian $(basename "$deb")"
  report=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null || true)
  [ -n "$report" ] && echo "$report"
  if grep -q '^E:' <<<"$report"; then fail "lintian errors in $(basename "$deb")"; fi
done

# The packages' contents as an administrator relies on them.
contents=$(dpkg-deb -c "${debs[0]}")
grep -q ' ./usr/lib/systemd/system/TermbridgeService.service$' <<<"$contents" || fail "unit missing"
grep -q ' ./usr/lib/systemd/system/termbridge@.service$' <<<"$contents" || fail "template unit missing"
grep -q ' ./etc/init.d/TermbridgeService$' <<<"$contents" || fail "init script missing"
# A payment host that approves everything and a pinpad simulator have no place on a till.
if grep -q -e ' ./usr/bin/termbridge-payment-host$' -e ' ./usr/bin/termbridge-pinpad-sim$' <<<"$contents"; then
  fail "the production package holds the test tools"
fi
tools=$(dpkg-deb -c "$build"/termbridge-test-tools_*.deb)
grep -q ' ./usr/bin/termbridge-payment-host$' <<<"$tools" || fail "payment host missing from termbridge-test-tools"
grep -q ' ./usr/bin/termbridge-pinpad-sim$' <<<"$tools" || fail "pinpad simulator missing from termbridge-test-tools"
if grep -q '/usr/var' <<<"$contents"; then fail "files under /usr/var"; fi
if dpkg-deb -f "${debs[0]}" Depends | grep -qi 'qt6'; then fail "termbridge depends on Qt"; fi

# A private copy of / to install into.
work=$(mktemp -d /var/tmp/termbridge-package-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/upper" "$work/work" "$work/root" "$work/upper/packages"
cp "${debs[@]}" "$work/upper/packages/"
cp "$root_dir/scripts/package-checks.sh" "$work/upper/package-checks.sh"
# A network namespace of its own: the walk-through's service and tools take their usual ports.
unshare --mount --net --propagation private bash -euo pipefail -c '
  work=$1
  ip link set lo up
  mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "$work/root"
  mount -t proc proc "$work/root/proc"
  mount --rbind /dev "$work/root/dev"
  mount -t tmpfs tmpfs "$work/root/tmp"
  mount -t tmpfs tmpfs "$work/root/run"
  chroot "$work/root" bash /package-checks.sh /packages
' package-test "$work"
echo "package-test: OK"
