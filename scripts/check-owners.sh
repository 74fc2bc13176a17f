#!/usr/bin/env bash
# Fails when code outside core/host/ reaches a part of the running host through its installed
# slot (Installed<T>, Link(), Requests(), Remote(), ...) instead of being given the part by its
# owner. core/host/ builds the parts and hands them down; core/host/host_parts.h is the one seam
# for what is called without a caller (the described entry points) and for the tests.
# Files that still reach through the slots are listed in scripts/owners-pending.txt: the list may
# only shrink, and a file on it that no longer needs to be there fails the check too.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='(^|[^A-Za-z0-9_:.>])(Installed<|(Link|Requests|Remote|Server|Output|Journal|Record|Configuration|PinpadSerialPort|PinpadD2xx|PrinterSerialPort|PrinterD2xx)\(\))'
pending=scripts/owners-pending.txt
status=0
mapfile -t reaching < <(grep -rlE "$pattern" core desktop service tools | grep -v '^core/host/' | sort)
for file in "${reaching[@]}"; do
    if ! grep -qxF "$file" "$pending"; then
        grep -nE "$pattern" "$file" | sed "s|^|owners: $file:|" >&2
        echo "owners: $file reaches a part of the host through its slot; give it the part instead" >&2
        status=1
    fi
done
while IFS= read -r file; do
    [[ -z $file || $file == \#* ]] && continue
    if ! printf '%s\n' "${reaching[@]}" | grep -qxF "$file"; then
        echo "owners: $file is given its parts now; take it off $pending" >&2
        status=1
    fi
done <"$pending"
exit "$status"
