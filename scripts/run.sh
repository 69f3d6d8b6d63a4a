#!/usr/bin/env bash
# Installs what is missing, builds Vonkel and starts it; arguments are passed on
# (for example /USELOG).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVONKEL_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target vonkel
exec build/vonkel "$@"
