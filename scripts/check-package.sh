#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it as a user would
# meet it: its file list and dependencies, the menu entry and the AppStream
# description by Debian's own validators, and the installed program itself:
# unpacked with dpkg -x and started under Xvfb as an ordinary user, it opens
# its window and keeps its settings and its log in that user's folders.
#
# Usage: bash scripts/check-package.sh [build folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")

fail() {
    echo "check-package: $*" >&2
    exit 1
}

echo "-- Package"
(cd "$build" && cpack -G DEB >cpack.txt 2>&1) || { cat "$build/cpack.txt" >&2; fail "cpack failed"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/vonkel_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no package $deb"

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
entries=$(grep -E '^\./usr/share/applications/[^/]+\.desktop$' <<<"$files" || true)
[ "$(wc -l <<<"$entries")" -eq 1 ] && [ -n "$entries" ] || fail "not one menu entry: $entries"
id=$(basename "$entries" .desktop)
expected=(./usr/bin/vonkel "$entries" "./usr/share/metainfo/$id.metainfo.xml"
          ./usr/share/icons/hicolor/scalable/apps/vonkel.svg ./usr/share/doc/vonkel/copyright)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/vonkel.png")
done
for f in "${expected[@]}"; do
    grep -qxF "$f" <<<"$files" || fail "the package lacks $f"
done

# Qt's own libraries come from dpkg-shlibdeps; the rest is what Qt loads
# without linking it.
depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for d in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 libc6 qt6-qpa-plugins \
         qt6-translations-l10n fonts-dejavu-core; do
    grep -qxF "$d" <<<"$names" || fail "the package does not depend on $d: $depends"
done

stage=$(mktemp -d /tmp/vonkel-package.XXXXXX)
xvfb=""
vonkel=""
cleanup() {
    [ -z "$vonkel" ] || kill -KILL "$vonkel" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    rm -rf "$stage"
}
trap cleanup EXIT
dpkg -x "$deb" "$stage/root"

# Every library the program links comes from a package it depends on, so a
# library added to the build (exiv2 once the copy run reads capture dates)
# reaches the package through dpkg-shlibdeps, or this fails.
program="$stage/root/usr/bin/vonkel"
while read -r lib path; do
    [ -n "$path" ] || fail "the program needs $lib, which is not on this machine"
    # "libfoo1:amd64, libfoo2:amd64: /usr/lib/…": the packages, without their architecture.
    owners=$(dpkg -S "$(realpath "$path")" 2>/dev/null || dpkg -S "$path" 2>/dev/null) ||
        fail "no package holds $path, which the program needs"
    found=0
    for owner in $(sed 's/: \/.*//' <<<"$owners" | tr ',' '\n' | sed 's/^ *//; s/:.*//'); do
        grep -qxF "$owner" <<<"$names" && found=1
    done
    [ "$found" = 1 ] || fail "the program needs $lib ($owners) but the package does not depend on it: $depends"
done < <(ldd "$program" | awk 'NR == FNR { needed[$0] = 1; next }
                                  ($1 in needed) { print $1, ($2 == "=>" ? $3 : "") }' \
             <(readelf -d "$program" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p') -)

echo "-- Menu entry and AppStream description"
desktop-file-validate "$stage/root/usr/share/applications/$id.desktop" ||
    fail "desktop-file-validate refuses the menu entry"
if ! appstreamcli validate --no-net "$stage/root/usr/share/metainfo/$id.metainfo.xml" >"$stage/as.txt"; then
    cat "$stage/as.txt" >&2
    fail "appstreamcli refuses the AppStream description"
fi
xmllint --noout "$stage/root/usr/share/icons/hicolor/scalable/apps/vonkel.svg" ||
    fail "the SVG icon is no well-formed XML"

echo "-- Licence"
# Whoever receives the package may pass it on: the licence is stated where
# Debian and the software centres read it.
copyright="$stage/root/usr/share/doc/vonkel/copyright"
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in Debian's machine-readable format"
grep -qx 'License: GPL-3.0-or-later' "$copyright" || fail "the copyright file names no GPL-3.0-or-later"
grep -q '<project_license>GPL-3.0-or-later</project_license>' \
    "$stage/root/usr/share/metainfo/$id.metainfo.xml" || fail "the AppStream description names no licence"
# No placeholder passes for an address.
if dpkg-deb -f "$deb" | grep -iE 'localhost|example\.'; then
    fail "the package's control fields name an address that is not real"
fi

echo "-- The installed program, run by an ordinary user"
# CI runs as root, and root may write everywhere: the program runs as nobody,
# with a home of its own. Anyone else runs it as themselves.
home="$stage/home"
runtime="$stage/runtime"
mkdir -p "$home" "$runtime"
chmod 755 "$stage"
chmod 700 "$runtime"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    chown "$(id -u nobody):$(id -g nobody)" "$home" "$runtime"
    as_user=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups --)
fi
owner=$(stat -c %U "$home")

exec 3>"$stage/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$stage/xvfb.txt" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do
    [ -s "$stage/display" ] && break
    sleep 0.1
done
[ -s "$stage/display" ] || fail "Xvfb did not start: $(cat "$stage/xvfb.txt")"
display=":$(head -n1 "$stage/display")"

# Starts the installed program with a clean environment (no XDG variables:
# their defaults are under test), waits for its window, then ends it with
# SIGTERM, which closes the window as the user's close does.
run_installed() {
    "${as_user[@]}" env -i HOME="$home" PATH=/usr/bin:/bin DISPLAY="$display" \
        XDG_RUNTIME_DIR="$runtime" LANG=C.UTF-8 "$stage/root/usr/bin/vonkel" "$@" \
        >"$stage/vonkel.txt" 2>&1 &
    vonkel=$!
    local shown=0
    for _ in $(seq 200); do
        kill -0 "$vonkel" 2>/dev/null || break
        # The main window by its title and class, shown on the screen.
        for w in $(xwininfo -display "$display" -root -tree 2>/dev/null |
                   awk '/"Vonkel": \("vonkel" "Vonkel"\)/ {print $1}'); do
            xwininfo -display "$display" -id "$w" | grep -q 'Map State: IsViewable' && shown=1
        done
        [ "$shown" = 1 ] && break
        sleep 0.1
    done
    if [ "$shown" != 1 ]; then
        kill -0 "$xvfb" 2>/dev/null || fail "Xvfb on $display ended early: $(cat "$stage/xvfb.txt")"
        fail "no window appeared: $(cat "$stage/vonkel.txt")"
    fi
    kill -TERM "$vonkel"
    for _ in $(seq 200); do
        kill -0 "$vonkel" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$vonkel" 2>/dev/null && fail "the program did not end on SIGTERM"
    local rc=0
    wait "$vonkel" || rc=$?
    vonkel=""
    [ "$rc" -eq 0 ] || fail "the program ended with $rc: $(cat "$stage/vonkel.txt")"
}

settings="$home/.config/vonkel/vonkel.INI"
log="$home/.local/state/vonkel/vonkel.log"
run_installed
[ -f "$settings" ] || fail "no settings in $settings"
grep -q "^Filter=Foto's en films|" "$settings" || fail "the settings lack the filter: $(cat "$settings")"
[ "$(stat -c '%U %a' "$home/.config/vonkel")" = "$owner 700" ] ||
    fail "the settings folder is $(stat -c '%U %a' "$home/.config/vonkel")"
[ ! -e "$log" ] || fail "a log without /USELOG"
[ "$(ls "$stage/root/usr/bin")" = vonkel ] || fail "files beside the program: $(ls "$stage/root/usr/bin")"

# The next start reads them from there: a folder stored without its final
# "/" is written back with it.
sed 's|^Bron=.*|Bron=/tmp|' "$settings" >"$stage/ini" && cat "$stage/ini" >"$settings"
run_installed /USELOG
grep -qx 'Bron=/tmp/' "$settings" || fail "the settings were not read back: $(cat "$settings")"
[ -f "$log" ] || fail "no log in $log"
[ "$(stat -c %U "$log")" = "$owner" ] || fail "the log belongs to $(stat -c %U "$log")"
[ "$(ls "$stage/root/usr/bin")" = vonkel ] || fail "files beside the program: $(ls "$stage/root/usr/bin")"
echo "Package $(basename "$deb"): checked"
