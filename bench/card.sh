# The benchmarks' camera card: an exFAT image on the loop device $LOOP,
# mounted through FUSE at $MNT, as Debian mounts a card. Sourced.

mount_card() {
    mount.exfat-fuse "$LOOP" "$MNT" >/dev/null
    mountpoint -q "$MNT" || { echo "the card did not mount" >&2 && exit 1; }
}

# Unmounts the card, waiting for the driver to let go of it.
unmount_card() {
    local i
    for ((i = 0; i < 50; i++)); do
        mountpoint -q "$MNT" 2>/dev/null || return 0
        umount "$MNT" 2>/dev/null || sleep 0.1
    done
    mountpoint -q "$MNT" 2>/dev/null && umount -l "$MNT"
    return 0
}
