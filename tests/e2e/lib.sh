# Shared by the end-to-end tests: a private X server with a window manager,
# a copy of the program in a scratch folder with its own settings, and
# helpers that wait for windows and read what the window manager shows.
# Sourced by each test script; everything started here is stopped on exit.

set -euo pipefail

VONKEL_BIN=${1:?usage: $0 path/to/vonkel}
WORK=$(mktemp -d /tmp/vonkel-e2e-XXXXXX)
STARTED=()
APP_PID=

cleanup() {
    local pid
    for pid in "${STARTED[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${STARTED[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Polls a command until it succeeds; a failure guard, not a measurement.
wait_until() {
    local what=$1
    shift
    local i
    for ((i = 0; i < 300; i++)); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    fail "gave up waiting for: $what"
}

# An X server on a free display, and openbox on it.
start_desktop() {
    local fdfile="$WORK/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fdfile" 2>"$WORK/xvfb.log" &
    STARTED+=($!)
    wait_until "the X server" grep -qs '^[0-9]' "$fdfile"
    export DISPLAY=":$(head -n1 "$fdfile")"
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
    export XDG_RUNTIME_DIR="$WORK/runtime"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
    STARTED+=($!)
    wait_until "the window manager" wm_ready
}

wm_ready() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# A copy of the program in its own folder, so that its settings file and
# log live there. Settings are given as the INI file's text.
install_app() {
    mkdir -p "$WORK/app"
    cp "$VONKEL_BIN" "$WORK/app/vonkel"
    if [ -n "${1:-}" ]; then printf '%s' "$1" >"$WORK/app/vonkel.INI"; fi
}

start_app() {
    "$WORK/app/vonkel" "$@" >"$WORK/app.out" 2>&1 &
    APP_PID=$!
    STARTED+=($APP_PID)
}

app_running() {
    kill -0 "$APP_PID" 2>/dev/null && [ "$(ps -o stat= -p "$APP_PID" | cut -c1)" != Z ]
}

# The one visible window whose title is exactly $1.
window_named() {
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1
}

has_window() {
    [ -n "$(window_named "$1")" ]
}

no_window() {
    [ -z "$(window_named "$1")" ]
}

active_is() {
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]
}

# Waits for the window titled $1 to be shown and to have the focus; prints its id.
await_window() {
    wait_until "a window titled '$1'" has_window "$1"
    local id
    id=$(window_named "$1")
    wait_until "the focus on '$1'" active_is "$id"
    echo "$id"
}

# Both title properties, as the window manager reads them.
check_caption() {
    local id=$1 want=$2 name net
    name=$(xprop -id "$id" WM_NAME | sed -n 's/^WM_NAME([^)]*) = "\(.*\)"$/\1/p')
    net=$(xprop -id "$id" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME([^)]*) = "\(.*\)"$/\1/p')
    [ "$name" = "$want" ] || fail "WM_NAME is '$name', not '$want'"
    [ "$net" = "$want" ] || fail "_NET_WM_NAME is '$net', not '$want'"
}

# Outer rectangle "x y width height" of a window: its client area as the X
# server places it, plus the frame the window manager draws around it.
outer_rect() {
    local id=$1 x y w h l r t b
    x=$(xwininfo -id "$id" | sed -n 's/^ *Absolute upper-left X: *//p')
    y=$(xwininfo -id "$id" | sed -n 's/^ *Absolute upper-left Y: *//p')
    w=$(xwininfo -id "$id" | sed -n 's/^ *Width: *//p')
    h=$(xwininfo -id "$id" | sed -n 's/^ *Height: *//p')
    IFS=', ' read -r l r t b < <(xprop -id "$id" _NET_FRAME_EXTENTS | sed 's/^.*= //')
    echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

# Fails unless the centres of two rectangles ("x y w h") lie within $3 pixels.
check_centred() {
    local what=$1 a=($2) b=($3) slack=$4 dx dy
    dx=$(((2 * a[0] + a[2]) - (2 * b[0] + b[2])))
    dy=$(((2 * a[1] + a[3]) - (2 * b[1] + b[3])))
    ((dx < 0)) && dx=$((-dx))
    ((dy < 0)) && dy=$((-dy))
    ((dx <= 2 * slack && dy <= 2 * slack)) ||
        fail "$what: off centre by $((dx / 2)), $((dy / 2)) pixels ($2 against $3)"
}

# Keys typed while the program is stopped all wait in its queue, so the
# first one's handler finds the others there: "during a run" without timing.
keys_at_once() {
    kill -STOP "$APP_PID"
    xdotool key "$@"
    kill -CONT "$APP_PID"
}
