#!/usr/bin/env bash
# The day folders' date, chosen as a user chooses it: a right click on the
# box "Opslaan in map met datum als naam" opens a menu of two, the arrow keys
# and Enter choose "Opnamedatum", and the window writes the choice into its
# settings file at close; the next start finds it chosen, and a photo whose
# Exif date differs from its file's lands in the day it was taken.
source "$(dirname "$0")/lib.sh"

start_desktop
src="$WORK/kaart" dst="$WORK/doel"
mkdir -p "$src" "$dst"
# A JPEG whose Exif says it was taken on 14 July 2019; its file says 2004.
printf '\xff\xd8\xff\xe1\x00\x48' >"$src/IMG_0001.JPG"
printf 'Exif\0\0II*\0\x08\0\0\0\x01\0\x69\x87\x04\0\x01\0\0\0\x1a\0\0\0\0\0\0\0' >>"$src/IMG_0001.JPG"
printf '\x01\0\x03\x90\x02\0\x14\0\0\0\x2c\0\0\0\0\0\0\0' >>"$src/IMG_0001.JPG"
printf '2019:07:14 10:11:12\0' >>"$src/IMG_0001.JPG"
printf '\xff\xd9' >>"$src/IMG_0001.JPG"
touch -d '2004-03-05 12:00' "$src/IMG_0001.JPG"
install_app "[VONKEL]
Bron=$src/
Doel=$dst/
"
start_app
main=$(await_window Vonkel)

# The box lies at 8, 208 in the window (353 by 17): a right click on it.
xdotool mousemove --window "$main" 40 216 click 3
sleep 0.5
xdotool key Down Down Return
sleep 0.3
xdotool key alt+F4
wait_until "the program to end" eval '! app_running'
grep -q '^OpnameDatum=1' "$WORK/app/vonkel.INI" || fail "the choice was not kept: $(cat "$WORK/app/vonkel.INI")"

start_app
main=$(await_window Vonkel)
xdotool key Return
await_window Informatie >/dev/null
[ -f "$dst/2019_07_14/IMG_0001.JPG" ] ||
    fail "the photo is not in the day it was taken: $(cd "$dst" && find . -type f)"
xdotool key Return
wait_until "the summary to close" no_window Informatie
xdotool key alt+F4
wait_until "the program to end" eval '! app_running'
echo "datemenu: passed"
