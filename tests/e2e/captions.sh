#!/usr/bin/env bash
# What the window manager shows: every caption exactly as the program sets it
# (no application name added), in both title properties; the message dialogs
# centred over the window and the folder browser on the screen, both by their
# outer frame; and a termination signal while a dialog waits for an answer
# ends the program as a close would: settings saved, log complete.
source "$(dirname "$0")/lib.sh"

start_desktop
src="$WORK/kaart" dst="$WORK/doel"
mkdir -p "$src"
head -c 1M /dev/zero >"$src/foto.jpg"
install_app "[VONKEL]
Bron=$src/
Doel=$dst/
"
start_app /uselog
main=$(await_window Vonkel)
check_caption "$main" Vonkel
screen="0 0 $(xdpyinfo | sed -n 's/^ *dimensions: *\([0-9]*\)x\([0-9]*\) .*/\1 \2/p')"

# The destination is missing: an error.
xdotool key Return
dlg=$(await_window Fout)
check_caption "$dlg" Fout
check_centred "Fout over the window" "$(outer_rect "$dlg")" "$(outer_rect "$main")" 1
xdotool key Escape
wait_until "the error to close" no_window Fout
wait_until "the focus back on the window" active_is "$main"

# The source's browse button, reached from its label's accelerator.
xdotool key alt+z Tab Return
dlg=$(await_window "Bladeren naar map")
check_caption "$dlg" "Bladeren naar map"
# Openbox gives a resizable window a grip below, 4 pixels that the main
# window's frame (the estimate before the browser is on screen) lacks.
check_centred "the browser on the screen" "$(outer_rect "$dlg")" "$screen" 3
xdotool key Escape
wait_until "the browser to close" no_window "Bladeren naar map"
wait_until "the focus back on the window" active_is "$main"

# A run to its summary; Enter on the destination field starts it.
mkdir -p "$dst"
xdotool key Tab Return
dlg=$(await_window Informatie)
check_caption "$dlg" Informatie
check_centred "Informatie over the window" "$(outer_rect "$dlg")" "$(outer_rect "$main")" 1
[ -n "$(find "$dst" -name foto.jpg)" ] || fail "the run copied nothing"

# Ended by the session while the summary waits for its OK.
kill -TERM "$APP_PID"
wait_until "the program to end with a dialog open" eval '! app_running'
grep -q "^Bron=$src/\$" "$WORK/app/vonkel.INI" || fail "settings not saved"
log=$(cat "$WORK/app/vonkel.log")
[[ $log == *"foto.jpg  [Ok.]"* ]] || fail "the log lacks the copied file"
[[ $(tail -c 4 "$WORK/app/vonkel.log" | od -An -c | tr -d ' ') == '\r\n\r\n' ]] ||
    fail "the log's last block is not complete"
echo "captions: passed"
