#!/usr/bin/env bash
# Afbreken as the README promises it: the card stops answering at the
# seventh photo (a read that never returns) and the destination is slow, as
# a USB stick or a network share is (each flush takes 400 ms). Esc then
# gives up the photo in hand and copies no more; the six already whole are
# still flushed and named, and the notice that the run was stopped comes only
# when they are, while the card still does not answer. The log names exactly
# the copies that have their names, each byte for byte its photo, and no
# copy in the making is left. Needs root and FUSE (skipped otherwise).
source "$(dirname "$0")/lib.sh"
FLIPFS=${2:?usage: $0 path/to/vonkel path/to/flipfs}
[ "$(id -u)" = 0 ] && [ -e /dev/fuse ] || { echo "stop: skipped (needs root and FUSE)"; exit 77; }

start_desktop
card="$WORK/kaart-inhoud" src="$WORK/kaart" opslag="$WORK/opslag" dst="$WORK/stick"
mkdir -p "$card/DCIM/100CANON" "$src" "$opslag" "$dst"
for i in $(seq -w 1 12); do
    head -c 300000 /dev/urandom >"$card/DCIM/100CANON/IMG_00$i.JPG"
done
touch -d '2004-03-05 12:00' "$card"/DCIM/100CANON/*.JPG
unmount() { umount "$1" 2>/dev/null || umount -l "$1" 2>/dev/null || true; }
trap 'touch "$card/.release"; unmount "$src"; unmount "$dst"; cleanup' EXIT
"$FLIPFS" "$card" "$src" nergens --hold IMG_0007 2>/dev/null || fail "the card did not mount"
"$FLIPFS" "$opslag" "$dst" nergens --slow-flush 400 2>/dev/null || fail "the stick did not mount"
install_app "[VONKEL]
Bron=$src/
Doel=$dst/
DatumPrefix=0
"
start_app /USELOG
await_window Vonkel >/dev/null
xdotool key Return
# Six copies on the stick, and a moment for the walk to reach the seventh.
wait_until "six copies on the stick" eval '(($(ls -A "$opslag" | wc -l) >= 6))'
sleep 1
xdotool key Escape
notice=$(await_window Informatie)
# The notice is one line, "Kopiëren afgebroken door gebruiker.": the summary
# or a failure would be more.
height=$(xwininfo -id "$notice" | sed -n 's/^ *Height: *//p')
((height < 160)) || fail "a dialog $height pixels high, not the notice that the run was stopped"
# At the notice every whole copy has its name and its line, and no other.
log="$WORK/app/vonkel.log"
named=$(cd "$dst" && ls | { grep -v '^vonkel\.xxh128$' || true; } | sort)
logged=$(tr -d '\r' <"$log" | sed -n 's#^.* --> '"$dst"'/\(.*\)  \[Ok\.\]$#\1#p' | sort)
expected=$(printf 'IMG_00%02d.JPG\n' 1 2 3 4 5 6)
[ "$named" = "$expected" ] || fail "named: [$named]"
[ "$logged" = "$expected" ] || fail "logged: [$logged]"
for name in $named; do
    cmp -s "$dst/$name" "$card/DCIM/100CANON/$name" || fail "$name is not its photo"
done
tr -d '\r' <"$log" | grep -q 'Kopieerproces be.*indigd op' || fail "the log block is not closed"
xdotool key Return
wait_until "the notice to close" no_window Informatie
xdotool key alt+F4
wait_until "the program to end" eval '! app_running'
# The card answers again once the program is gone: nothing more was made.
touch "$card/.release"
[ -z "$(cd "$opslag" && ls -A | grep -v -e '^IMG_000[1-6]\.JPG$' -e '^vonkel\.xxh128$')" ] ||
    fail "left behind: $(ls -A "$opslag")"
echo "stop: passed"
