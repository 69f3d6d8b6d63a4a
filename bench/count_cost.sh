#!/bin/bash
# What the count before a run costs against the whole run, on 10,000 small
# files (ext4) and on a camera card (exFAT image on a loop device, through
# FUSE), warm and cold.
#
# Each round times, in this order and each in a fresh process:
#   count  the count alone (vonkel_bench_count --count), as the run makes it
#   run    one whole run of the same tree through the window, count included
#          (vonkel_bench_run --run-once, per-day folders on), into an emptied
#          destination after a sync
# Cold: everything synced, the page cache dropped and the card mounted again
# before each side, as a card is put in. The count's share of the run is
# count / run; as the count leaves the folders and the files' entries in the
# caches for the walk, that is an upper bound of what counting adds.
#
# As root (the cache is dropped, the card mounted), from the top of a clone:
#   sudo bash bench/count_cost.sh                   # 7 rounds, warm and cold
#   sudo ROUNDS=11 CACHES=cold bash bench/count_cost.sh card
# Needs about 1 GB free in /tmp. Prints a line "R workload cache round side
# seconds" per timed side, then medians and the median of the rounds' ratios.

set -euo pipefail

ROUNDS=${ROUNDS:-7}
CACHES=${CACHES:-"warm cold"}
WORKLOADS=${*:-small card}
TOP=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$TOP/build-bench}

[ "$(id -u)" -eq 0 ] || { echo "run as root: the page cache is dropped and the card mounted" >&2 && exit 2; }

DATA=$(mktemp -d /tmp/vonkel-count-XXXXXX)
MNT=$DATA/card
LOOP=
unmount_card() {
    local i
    for ((i = 0; i < 50; i++)); do
        mountpoint -q "$MNT" 2>/dev/null || return 0
        umount "$MNT" 2>/dev/null || sleep 0.1
    done
    mountpoint -q "$MNT" 2>/dev/null && umount -l "$MNT"
    return 0
}
cleanup() {
    unmount_card
    [ -n "$LOOP" ] && losetup -d "$LOOP"
    # The card first, so that removing the data can never reach into it.
    mountpoint -q "$MNT" 2>/dev/null || rm -rf "$DATA"
}
trap cleanup EXIT
mount_card() {
    mount.exfat-fuse "$LOOP" "$MNT" >/dev/null
    mountpoint -q "$MNT" || { echo "the card did not mount" >&2 && exit 1; }
}

cmake -S "$TOP" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVONKEL_BENCH=ON -DVONKEL_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j2 --target vonkel_bench_count vonkel_bench_run >/dev/null
COUNT=$BUILD/bench/vonkel_bench_count
RUN=$BUILD/bench/vonkel_bench_run

prepare() {
    local workload=$1 cache=$2
    rm -rf "$DATA/dst" && mkdir "$DATA/dst"
    [ "$workload" = card ] && [ "$cache" = cold ] && unmount_card
    sync
    [ "$cache" = cold ] && echo 3 >/proc/sys/vm/drop_caches
    [ "$workload" = card ] && [ "$cache" = cold ] && mount_card
    return 0
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for workload in $WORKLOADS; do
    case $workload in
    small)
        SRC=$DATA/small
        "$COUNT" --make-small "$SRC"
        ;;
    card)
        truncate -s 640M "$DATA/card.img"
        mkfs.exfat -L EOS_DIGITAL "$DATA/card.img" >/dev/null
        LOOP=$(losetup -f --show "$DATA/card.img")
        mkdir -p "$MNT"
        mount_card
        "$COUNT" --make-card "$MNT"
        sync
        SRC=$MNT
        ;;
    *) echo "unknown workload $workload" >&2 && exit 2 ;;
    esac
    for cache in $CACHES; do
        : >"$DATA/times"
        for ((round = 1; round <= ROUNDS; round++)); do
            prepare "$workload" "$cache"
            read -r files bytes count_s < <("$COUNT" --count "$SRC/")
            prepare "$workload" "$cache"
            read -r _ _ copied run_s < <("$RUN" --run-once "$SRC/" "$DATA/dst/" "$DATA/" 1)
            [ "$copied" = "$files" ] || { echo "the run copied $copied of $files files" >&2 && exit 1; }
            echo "R $workload $cache $round count $count_s"
            echo "R $workload $cache $round run $run_s"
            echo "$count_s $run_s" >>"$DATA/times"
        done
        c=$(cut -d' ' -f1 "$DATA/times" | median)
        r=$(cut -d' ' -f2 "$DATA/times" | median)
        share=$(awk '{ print $1 / $2 }' "$DATA/times" | median)
        printf '%s %s: %d files, %d bytes; count %.4f s, run %.3f s (medians); count / run %.2f %%\n' \
            "$workload" "$cache" "$files" "$bytes" "$c" "$r" "$(awk -v s="$share" 'BEGIN { print s * 100 }')"
    done
    if [ "$workload" = card ]; then
        unmount_card
        losetup -d "$LOOP"
        LOOP=
    fi
done
