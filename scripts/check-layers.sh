#!/usr/bin/env bash
# Fails when a file of core/ includes a header of a folder above its own. The layers, bottom up:
# common, config, journal, devices, link, output, requests, remote, host.
set -euo pipefail
cd "$(dirname "$0")/../core"
layers=(common config journal devices link output requests remote host)
rank() {
    local i
    for i in "${!layers[@]}"; do
        if [[ ${layers[$i]} == "$1" ]]; then echo "$i"; return; fi
    done
    echo -1
}
status=0
for file in */*.h */*.cpp; do
    own=$(rank "${file%%/*}")
    if [[ $own -lt 0 ]]; then
        echo "layers: $file is in a folder that has no layer" >&2
        status=1
        continue
    fi
    while IFS= read -r included; do
        other=$(rank "${included%%/*}")
        if [[ $other -gt $own ]]; then
            echo "layers: $file includes $included, a layer above its own" >&2
            status=1
        fi
    done < <(sed -n 's/^#include "\([a-z_]*\/[^"]*\)".*/\1/p' "$file")
done
exit "$status"
