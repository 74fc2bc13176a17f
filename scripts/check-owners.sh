#!/usr/bin/env bash
# Fails when code outside core/host/ reaches a part of the running host through its installed
# slot (Installed<T>, Running(), Link(), Requests(), Remote(), ...) instead of being given the
# part by its owner. core/host/ builds the parts and hands them down; core/host/host_parts.h is
# the one seam for what is called without a caller, and for the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='(^|[^A-Za-z0-9_:.>])(Installed<|(Running|Link|Requests|Remote|Server|Output|Journal|Record|Configuration|PinpadSerialPort|PinpadD2xx|PrinterSerialPort|PrinterD2xx)\(\))'
if grep -rnE "$pattern" core desktop service tools | grep -v '^core/host/' | sed 's/^/owners: /' >&2; then
    echo "owners: the lines above reach a part of the host through its slot; give the code the part instead" >&2
    exit 1
fi
