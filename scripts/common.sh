# Sourced by run.sh and test.sh (and by the test of the test command): what the
# two commands share, so that running one after the other does not build
# everything again, and the one way the suite is run.

# The program and the suite share one build folder, build/, and one set of
# options: run.sh builds only the program there, test.sh everything else, each
# reusing what the other built. The options are given every time because a
# build folder keeps the options it was last configured with: a build/ left
# with the tests off once made ctest find no test at all, and pass.
vonkel_build_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVONKEL_TESTS=ON -DVONKEL_SANITIZE=OFF -DVONKEL_TSAN=OFF)

# configure_build SOURCE BUILD [CMAKE OPTION...]: options given here win over
# the shared ones.
configure_build() {
    cmake -S "$1" -B "$2" "${vonkel_build_options[@]}" "${@:3}" >/dev/null
}

# run_suite BUILD [CTEST OPTION...]: runs the tests configured in BUILD and
# fails when there are none, so a suite that was never built cannot pass.
run_suite() {
    local build=$1
    shift
    ctest --test-dir "$build" --no-tests=error --output-on-failure "$@"
}

# require_display [PROGRAM ARGUMENT...]: fails with the program's own line
# when it could not open its window: no X or Wayland display, and no Qt
# platform asked for that needs none (QT_QPA_PLATFORM or -platform).
require_display() {
    local arg
    for arg in "$@"; do
        case $arg in -platform | --platform) return 0 ;; esac
    done
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
        echo "vonkel: geen beeldscherm gevonden (DISPLAY of WAYLAND_DISPLAY is niet gezet)" >&2
        return 1
    fi
}
