#!/usr/bin/env bash
# Installs what is missing, builds Vonkel and starts it; arguments are passed on
# (for example /USELOG). Without a display to show the window on it says so
# before it installs or builds anything.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
require_display "$@" || exit 1
bash scripts/deps.sh
# The build folder test.sh uses, with its options: only the program is built
# here, and test.sh later builds the tests on top of it.
configure_build . build
cmake --build build -j"$(nproc)" --target vonkel
exec build/vonkel "$@"
