#!/usr/bin/env bash
# Installs what is missing, builds Vonkel and runs every test: the test suite,
# the Debian package and its installed program, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a bounded run of the
# settings-file fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== Code format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

echo "== Build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
VONKEL_LARGE_TESTS=1 ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Build and check the Debian package"
bash scripts/check-package.sh build

if [ "${VONKEL_QUICK:-0}" != 1 ]; then
    echo "== Build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVONKEL_SANITIZE=ON >/dev/null
    cmake --build build-asan -j"$jobs" --target vonkel_tests
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build-asan --output-on-failure -j"$jobs"

    echo "== Fuzz the settings reader"
    bash fuzz/run.sh "${VONKEL_FUZZ_SECONDS:-60}"
fi
