#!/usr/bin/env bash
# Installs what the whole-run benchmark needs on top of the build's packages,
# only when something is missing: the X server and window manager it drives
# the program in, and the exFAT tools for the camera card (formatted here,
# mounted through FUSE as Debian mounts a card). Kept apart from
# scripts/deps.sh so that the test command installs nothing it does not use.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

packages=(xvfb xauth openbox xdotool x11-utils coreutils util-linux exfatprogs exfat-fuse)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
