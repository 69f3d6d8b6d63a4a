#!/usr/bin/env bash
# Installs what is missing and builds the Debian package from a Release build
# without tests: build-package/vonkel_<version>_<architecture>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DVONKEL_TESTS=OFF >/dev/null
cmake --build build-package -j"$(nproc)"
cd build-package
cpack -G DEB
