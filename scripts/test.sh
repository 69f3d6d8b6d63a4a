#!/usr/bin/env bash
# Installs what is missing, builds Vonkel and runs every test: the test suite,
# the Debian package and its installed program, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the copy run's tests under
# ThreadSanitizer, and a bounded run of the fuzzers (the settings file, the
# films' movie header).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
bash scripts/deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== Code format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

echo "== Build and test"
# build/ as run.sh leaves it, with the tests added.
configure_build . build
cmake --build build -j"$jobs"
VONKEL_LARGE_TESTS=1 run_suite build -j"$jobs"

echo "== Build and check the Debian package"
bash scripts/check-package.sh build

if [ "${VONKEL_QUICK:-0}" != 1 ]; then
    echo "== Build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
    configure_build . build-asan -DCMAKE_BUILD_TYPE=Debug -DVONKEL_SANITIZE=ON
    cmake --build build-asan -j"$jobs" --target vonkel_tests
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 run_suite build-asan -j"$jobs"

    echo "== The copy run's tests with ThreadSanitizer"
    # Every hand-over between the window, the run and its helper threads, and
    # the capture date, which the run's thread reads while others run. Qt's
    # own threads and event queue are not built for it (tests/sanitizers).
    configure_build . build-tsan -DCMAKE_BUILD_TYPE=Debug -DVONKEL_TSAN=ON
    cmake --build build-tsan -j"$jobs" --target vonkel_tests
    # The tests' children that run as nobody read the list too, so it must be
    # readable whatever the clone's folder allows (mktemp -d gives 0700).
    tsan_supp=$(mktemp /tmp/vonkel-tsan.XXXXXX)
    trap 'rm -f "$tsan_supp"' EXIT
    install -m 644 tests/sanitizers/tsan.supp "$tsan_supp"
    TSAN_OPTIONS="halt_on_error=1 suppressions=$tsan_supp" \
        run_suite build-tsan -j"$jobs" -R \
        '^(CopyRunTest|RunTest|RunThreadTest|NamesTest|DurabilityTest|ReadBackTest|RunProgressText|CountTest|EndRequest|CaptureDateTest|CaptureDaysTest|IdentityTest|ChecksumListTest)\.'

    echo "== Fuzz the settings reader and the movie header reader"
    bash fuzz/run.sh "${VONKEL_FUZZ_SECONDS:-60}"
fi
