#!/usr/bin/env bash
# Installs what the whole-run benchmark needs on top of the build's and the
# tests' packages (which bring the X server, window manager and X tools),
# only when something is missing: the exFAT tools for the camera card
# (formatted here, mounted through FUSE as Debian mounts a card), strace
# for the system-call counts and xxhash, whose xxh128sum checks the
# checksum lists Vonkel leaves beside its copies. Kept apart so that the
# test command installs nothing it does not use.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh coreutils util-linux exfatprogs exfat-fuse strace xxhash
