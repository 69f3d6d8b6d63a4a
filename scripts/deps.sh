#!/usr/bin/env bash
# Installs what building, running and testing Vonkel needs on Debian 12,
# only when something is missing. Further package names given as arguments
# are installed the same way (the benchmarks' extras).
set -euo pipefail

# qt6-translations-l10n: Qt's own Dutch texts (the folder browser). xvfb,
# openbox, xdotool and x11-utils: the end-to-end tests in a real X server.
# libxxhash-dev: the hash a copy is compared with its source by.
# libexiv2-dev: the Exif date a photo was taken on.
packages=(cmake g++ make pkg-config libxxhash-dev libexiv2-dev qt6-base-dev qt6-translations-l10n libgl-dev libgtest-dev
          libbenchmark-dev clang-format fonts-dejavu-core xvfb xauth openbox xdotool x11-utils locales
          clang libclang-rt-14-dev)

# The Debian package: built with dpkg-shlibdeps, checked with Debian's
# validators, and its program run under Xvfb (the window system plugin).
packages+=(dpkg-dev desktop-file-utils appstream libxml2-utils qt6-qpa-plugins)

# The tests' real file systems: an ext4 image whose power is cut, an exFAT
# card through FUSE that an ordinary user may not stamp.
packages+=(e2fsprogs exfatprogs exfat-fuse)
# A drive that alters what it stores: a FUSE file system of the tests' own.
packages+=(libfuse3-dev fuse3)
# xxh128sum: the checksum lists are checked by the program users check them with.
packages+=(xxhash)
packages+=("$@")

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

# The size texts are tested under a Dutch locale (decimal comma).
if ! locale -a 2>/dev/null | grep -qi '^nl_NL\.utf-\?8$'; then
    if [ "$(id -u)" -eq 0 ] && [ -f /etc/locale.gen ]; then
        sed -i 's/^# *\(nl_NL.UTF-8 UTF-8\)/\1/' /etc/locale.gen
        grep -q '^nl_NL.UTF-8 UTF-8' /etc/locale.gen || echo 'nl_NL.UTF-8 UTF-8' >> /etc/locale.gen
        locale-gen >/dev/null
    fi
fi
