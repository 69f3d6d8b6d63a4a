#!/usr/bin/env bash
# Enter and Esc in the real window, as a user presses them: a second or held
# Enter during a run does not stop it, Enter after a run starts the next one
# (not the folder browser), and Esc stops a run with the abort notice. Also
# that a Qt option before /USELOG leaves the log off: the switch is the first
# argument as typed.
source "$(dirname "$0")/lib.sh"

start_desktop
src="$WORK/kaart" dst="$WORK/doel"
mkdir -p "$src" "$dst"
for i in 1 2 3 4; do head -c 32M /dev/zero >"$src/film$i.mov"; done
install_app "[VONKEL]
Bron=$src/
Doel=$dst/
DatumPrefix=0
"
# The photos copied; each folder's checksum list beside them is no photo.
copied() { find "$dst" -type f ! -name vonkel.xxh128 | wc -l; }

start_app -reverse /USELOG
main=$(await_window Vonkel)

# A held Enter: the first starts the run, the rest arrive while it copies.
keys_at_once Return Return Return
await_window Informatie >/dev/null
[ "$(copied)" = 4 ] || fail "Enter during the run stopped it: $(copied) of 4 films copied"
cmp -s "$src/film4.mov" "$dst/film4.mov" || fail "film4.mov not copied whole"
xdotool key Return
wait_until "the summary to close" no_window Informatie
wait_until "the focus back on the window" active_is "$main"

# Enter after the run starts the next one, which copies a new film.
head -c 1M /dev/zero >"$src/film5.mov"
xdotool key Return
await_window Informatie >/dev/null
no_window "Bladeren naar map" || fail "Enter after a run opened the folder browser"
[ -f "$dst/film5.mov" ] || fail "Enter after a run did not start a second run"
xdotool key Return
wait_until "the summary to close" no_window Informatie
wait_until "the focus back on the window" active_is "$main"

# Esc during a run: it stops before the next file, with the abort notice
# (a run to its end would have copied all five again).
rm -f "$dst"/*
keys_at_once Return Escape
await_window Informatie >/dev/null
[ "$(copied)" -lt 5 ] || fail "Esc did not stop the run"
xdotool key Return
wait_until "the notice to close" no_window Informatie

xdotool key alt+F4
wait_until "the program to end" eval '! app_running'
[ ! -e "$WORK/app/vonkel.log" ] || fail "-reverse /USELOG switched the log on"
grep -q '^Top=' "$WORK/app/vonkel.INI" || fail "the settings were not saved at close"
echo "keys: passed"
