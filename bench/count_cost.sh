#!/bin/bash
# What counting a run costs, on 10,000 small files (ext4) and on a camera
# card (exFAT image on a loop device, through FUSE), warm and cold.
#
# The run counts what it will handle on a thread beside its walk. Each round
# times, each side in a fresh process:
#   count  the count alone (vonkel_bench_count --count): how long the panel
#          shows "…" for the totals, and what a count before the walk would
#          have cost
#   run    one whole run of the same tree through the window, the count
#          beside it (vonkel_bench_run --run-once, per-day folders on), into
#          an emptied destination after a sync
#   base   with BASE=path/to/vonkel_bench_run of a build without the count:
#          the same run there, in turns with run, so run / base is what
#          counting adds to a run
# Cold: everything synced, the page cache dropped and the card mounted again
# before each side, as a card is put in.
#
# As root (the cache is dropped, the card mounted), from the top of a clone:
#   sudo bash bench/count_cost.sh                   # 7 rounds, warm and cold
#   sudo ROUNDS=11 CACHES=cold BASE=/tmp/main/build/bench/vonkel_bench_run bash bench/count_cost.sh card
# Needs about 1 GB free in /tmp. Prints a line "R workload cache round side
# seconds" per timed side, then medians and the medians of the rounds' ratios.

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
# shellcheck source=bench/card.sh
source "$TOP/bench/card.sh"
cleanup() {
    unmount_card
    [ -n "$LOOP" ] && losetup -d "$LOOP"
    # The card first, so that removing the data can never reach into it.
    mountpoint -q "$MNT" 2>/dev/null || rm -rf "$DATA"
}
trap cleanup EXIT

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
            echo "R $workload $cache $round count $count_s"
            sides=(run)
            if [ -n "${BASE:-}" ]; then
                if ((round % 2)); then sides=(run base); else sides=(base run); fi
            fi
            declare -A took=([base]=0)
            for side in "${sides[@]}"; do
                prog=$RUN
                [ "$side" = base ] && prog=$BASE
                prepare "$workload" "$cache"
                read -r _ _ copied t < <("$prog" --run-once "$SRC/" "$DATA/dst/" "$DATA/" 1)
                [ "$copied" = "$files" ] || { echo "$side copied $copied of $files files" >&2 && exit 1; }
                echo "R $workload $cache $round $side $t"
                took[$side]=$t
            done
            echo "$count_s ${took[run]} ${took[base]}" >>"$DATA/times"
        done
        c=$(cut -d' ' -f1 "$DATA/times" | median)
        r=$(cut -d' ' -f2 "$DATA/times" | median)
        share=$(awk '{ print 100 * $1 / $2 }' "$DATA/times" | median)
        printf '%s %s: %d files, %d bytes; count %.4f s, run %.3f s (medians); count / run %.2f %%' \
            "$workload" "$cache" "$files" "$bytes" "$c" "$r" "$share"
        if [ -n "${BASE:-}" ]; then
            b=$(cut -d' ' -f3 "$DATA/times" | median)
            added=$(awk '{ print 100 * ($2 / $3 - 1) }' "$DATA/times" | median)
            printf '; base %.3f s; run / base - 1 %.2f %%' "$b" "$added"
        fi
        echo
    done
    if [ "$workload" = card ]; then
        unmount_card
        losetup -d "$LOOP"
        LOOP=
    fi
done
