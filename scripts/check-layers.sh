#!/usr/bin/env bash
# Fails when a lower layer includes a higher one. The layers, lowest first:
#   platform/            includes only platform/
#   dialogs/, engine/    include platform/ and their own folder
#   ui/                  includes any of them
# Usage: check-layers.sh [source root]   (the repository by default)
set -euo pipefail
root=${1:-$(dirname "$0")/..}
declare -A allowed=(
    [platform]="platform"
    [dialogs]="platform dialogs"
    [engine]="platform engine"
)
status=0
for layer in "${!allowed[@]}"; do
    [ -d "$root/$layer" ] || continue
    while IFS= read -r hit; do
        file=${hit%%:*}
        target=$(sed -E 's/.*#include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"${hit#*:}")
        if [[ " ${allowed[$layer]} " != *" $target "* ]]; then
            echo "layer violation: ${file#"$root"/} includes $target/ (${layer}/ may include: ${allowed[$layer]})"
            status=1
        fi
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$root/$layer" \
                 --include='*.cpp' --include='*.h' | cut -d: -f1,3-)
done
exit $status
