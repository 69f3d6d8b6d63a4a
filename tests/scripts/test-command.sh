#!/usr/bin/env bash
# The test command never passes without running the suite: it configures its
# build folder with its own options whatever an earlier build left there (a
# folder run.sh once configured with the tests off), and a build folder with
# no test at all fails it. Runs the shared steps on a tiny stand-in project.
# Also: run.sh without a display says so before it installs or builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/common.sh"
fixture="$root/tests/fixtures/suite"
work=$(mktemp -d /tmp/vonkel-test-command-XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Configures build with the given options first, as an earlier build would
# have, then builds and runs it as test.sh does.
test_command_on() {
    local build=$1
    shift
    cmake -S "$fixture" -B "$build" "$@" >/dev/null
    configure_build "$fixture" "$build"
    cmake --build "$build" >/dev/null
    run_suite "$build" >"$build.out" 2>&1
}

test_command_on "$work/tests-off" -DVONKEL_TESTS=OFF -DCMAKE_BUILD_TYPE=Release ||
    fail "the test command failed on a build folder left with the tests off: $(cat "$work/tests-off.out")"
[ -f "$work/tests-off/ran" ] || fail "the suite did not run: $(cat "$work/tests-off.out")"

if test_command_on "$work/lost" -DSUITE_LOST=ON; then
    fail "the test command passed without a single test: $(cat "$work/lost.out")"
fi

# test.sh configures and runs ctest only through the shared steps tested here.
if grep -nE '(^|[^_[:alnum:]])(ctest|cmake -S)[[:space:]]' "$root/scripts/test.sh"; then
    fail "test.sh configures or runs ctest around configure_build and run_suite"
fi

# run.sh without a display: one line, exit code 1, and nothing installed or
# built (the copy has no deps.sh to run, nor a source tree to build).
mkdir -p "$work/tree/scripts"
cp "$root/scripts/run.sh" "$root/scripts/common.sh" "$work/tree/scripts/"
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM bash "$work/tree/scripts/run.sh" \
    >"$work/run.out" 2>&1 || rc=$?
[ "$rc" = 1 ] || fail "run.sh without a display ended with $rc: $(cat "$work/run.out")"
[ "$(cat "$work/run.out")" = "vonkel: geen beeldscherm gevonden (DISPLAY of WAYLAND_DISPLAY is niet gezet)" ] ||
    fail "run.sh without a display said: $(cat "$work/run.out")"
echo "test command: passed"
