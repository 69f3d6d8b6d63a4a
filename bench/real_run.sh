#!/usr/bin/env bash
# Whole runs of the real program as a user meets them, against cp doing the
# same work. Vonkel runs in its own X server with a window manager (Xvfb and
# openbox, as the end-to-end tests start them), its folders and options come
# from its settings file, and a run is timed from the Enter key that starts
# it to the moment the window manager takes on the summary dialog
# ("Informatie"). The other sides are `cp --preserve=timestamps` making the
# same tree, and the same cp followed by `sync -f` of the destination: Vonkel
# flushes the destination's file system before its summary, so cp+sync is the
# durable comparison and plain cp the one a user sees finish first. For the
# small files a fourth side, cp-r+sync, copies the source tree as it is
# (`cp -r --preserve=timestamps`, no day folders) followed by `sync -f`: the
# plainest copy of the same files a user could make (for repeat and rerun
# too). For recard, a card whose photos are all in the destination already,
# the other side is `cat` of every file of the card to /dev/null: the least
# a program that read every photo through would cost.
#
# Usage (root: the page cache is dropped, the card is a loop device):
#   bash bench/real_run.sh [big] [small] [jpeg] [card] [card160] [repeat]
#                          [rerun] [recard]  (default: the first five)
# Environment:
#   ROUNDS=5            interleaved rounds per workload and cache state
#   CACHES="warm cold"  which cache states to measure
#   JPEG_FILES=2000     how many photos the jpeg workload has (1 to 9999; 2000
#                       need 12 GB and some minutes a round, 200 make a quick
#                       check; say which count when quoting its figures)
#   VONKEL_BIN=path     measure that program instead of building build-bench/vonkel
#   VONKEL_BENCH_DIR=d  where the data goes (a disk file system; default /tmp)
#   CHECK=1             Vonkel reads each copy back and compares it (its
#                       default); CHECK=0 measures it without the read-back
#   VONKEL_ATTACH=cmd   profile each run: "cmd PID" is started on the waiting
#                       program just before Enter and ended with SIGTERM after
#                       the summary, e.g. VONKEL_ATTACH="strace -f -c -o FILE -p"
#                       (each run overwrites FILE; the times then mean nothing)
#   SYSCALLS=1          count system calls instead of timing: one warm run of
#                       each side under `strace -f` (Vonkel attached from just
#                       before Enter to the summary, cp and sync from their
#                       start), printed per copied file (see below)
#   TRACES=dir          with SYSCALLS=1: keep the raw traces in dir
#   VS=Key=Value        one more side in every workload, vonkel-vs: Vonkel
#                       with that line in the [VONKEL] section of its settings
#                       (in place of the script's own line for that key, if
#                       it writes one), run, checked and interleaved like the
#                       others; the summary gives vonkel-vs / vonkel and
#                       vonkel / vonkel-vs. The line must leave the copies'
#                       names and folders as they are (the checks expect
#                       them). VS=Controlelijst=0 measures what the checksum
#                       lists cost (vonkel / vonkel-vs: with the lists over
#                       without them), VS=Controleren=0 the read-back,
#                       VS=OpnameDatum=1 the capture date (vonkel-vs /
#                       vonkel: with it over without it). Bron and Doel are
#                       the script's own
#   CARD_READAHEAD_KB=128  the card's read-ahead (the loop device's
#                       read_ahead_kb), 128 KiB as a USB card reader has it;
#                       "keep" leaves what the loop device got (here 2,560
#                       KiB, from the disk under the image). The card's
#                       bytes read include it
#
# Workloads (per-day folders as the settings' DatumPrefix; the default photo
# filter stays, so every folder is listed with all its masks):
#   big      40 files of 25.6 MiB (1 GiB) in 4 folders, per-day folders off
#   small    10,000 files of 20 KiB in 100 folders, dated over 5 days, per-day
#            on; also against cp-r+sync
#   jpeg     2,000 files of 3 MB in 20 folders, dated over 5 days, per-day on
#            (JPEG_FILES changes the count, 100 a folder)
#   card     200 photos of 2.5 MiB (0.5 GiB) in DCIM/100CANON and 101CANON on
#            an exFAT image mounted through FUSE (exfat-fuse on a loop device),
#            dated over 2 days, per-day on; remounted before every cold side,
#            as a card is put in
#   card160  160 photos of 3 MB in DCIM/100CANON and 101CANON on such a card,
#            dated over 2 days, per-day folders OFF: every photo goes into the
#            one destination folder, as cp copies them all into one folder
#   repeat   10,000 files of 20 KiB in 100 folders that each hold IMG_0001.JPG
#            to IMG_0100.JPG, as two cameras of one make or a counter that
#            rolled over into a new folder write them, dated over 5 days, each
#            folder a minute after the one before; per-day on. The 20 folders
#            of a day meet in its day folder, where Vonkel gives the clashing
#            names numbers (IMG_0001_01.JPG to _19) and cp keeps them as its
#            numbered backups (--backup=numbered: IMG_0001.JPG.~1~); also
#            against cp-r+sync, whose tree keeps the folders and so no clashes
#   rerun    2,000 files of 20 KiB in 20 folders, dated over 5 days, per-day
#            on, copied once more into a destination that holds the first
#            run's copy, "Alleen nieuwere bestanden" off: every file is stored
#            again under a numbered name (IMG_0001_01.JPG). That destination
#            is put back (untimed) before each of Vonkel's sides. The baseline
#            is cp-r+sync into an empty folder alone: cp has no such second run
#   recard   the card of card160 again, into a destination that holds the
#            first run's copy of every photo and its checksum list (made by
#            one untimed run of Vonkel and put back, untimed, before each of
#            Vonkel's sides), "Alleen nieuwere bestanden" on: every photo is
#            "Al aanwezig", known by its size, time and first and last 64 KiB,
#            and nothing is written. The other sides are `cat` of every file
#            of the card (found by `find`) to /dev/null, and samples: only
#            the first and last 64 KiB of every file, read as Vonkel reads
#            them (python3, POSIX_FADV_RANDOM), the floor for the bytes a
#            rerun that compares samples can read. For each side the
#            bytes read from the card's loop device are counted (see "B "
#            below); cold is what matters here, as a card is never in the
#            cache
# Space: big 2.2 GB, small 0.5 GB, jpeg 12 GB (6 MB a photo), card 1.2 GB,
# card160 1.3 GB, repeat 0.5 GB, rerun 0.2 GB, recard 1.8 GB, each removed
# before the next workload is made.
#
# Each round runs Vonkel and the cp sides in an order that rotates from round
# to round, each into an emptied destination after a full sync (so no side
# pays for another's write-back) and, cold, after the page cache is dropped.
# Vonkel is started afresh for each of its sides (untimed); its CPU time
# (utime+stime between Enter and the summary) and peak resident size (VmHWM,
# start-up included) are read from /proc. Before the rounds, one untimed pass
# of Vonkel and of cp makes the two destination trees, which must be the same
# (names, sizes, last-write times); for repeat, whose clashing names each
# side numbers its own way, there is no such pass of cp. Every timed side
# must leave every file, and Vonkel each under the name it gives: the
# source's, and for a name already taken the first free numbered one;
# rerun's and recard's first run is that of Vonkel, lists and all, and the
# tree cp makes is only compared with it. Vonkel's checksum lists
# (vonkel.xxh128) are no copies: the counts and tree comparisons leave them
# out. With the lists on, every folder that holds copies must hold its
# list, with a line for each copy there and for nothing else, which
# `xxh128sum --strict -c` passes; with Controlelijst=0 no list may be made
# or changed. On recard the destination must be as the first run left it:
# the same names, sizes and times, the same lists byte for byte. These
# checks run after the timed part.
#
# Every line starting with "R " is one timed side:
#   R workload cache round side seconds cpu_s peak_KiB rise_KiB
# (cpu_s for cp and cat is that of their processes, from the shell's times;
# the peak and its rise over the resident size before Enter are Vonkel's
# alone). On the card workloads (card, card160, recard) each R line is
# followed by
#   B workload cache round side bytes_read
# the bytes the side read from the card's loop device: the sectors-read
# field of /sys/block/loopN/stat (512-byte sectors) from just before the
# side's start to its end. Cold it is what the card would have been asked
# for, FAT and folders included, and the loop device's read-ahead too
# (CARD_READAHEAD_KB, printed when the card is made; it rounds small reads
# up, and the exFAT driver reads whole clusters: the samples side shows
# what the first and last 64 KiB of each photo cost on their own); warm it
# is near 0. Then a summary per workload and cache
# state. Its ratios are Vonkel's time over another side's, as fastest /
# fastest and as the median of the rounds' paired ratios; with VS,
# vonkel-vs over Vonkel and Vonkel over vonkel-vs, both; on recard Vonkel
# over cat; and on the card workloads each side's median bytes read, in MB
# (10^6) and as a share of the card's photo bytes.
#
# With SYSCALLS=1, every line starting with "S " is one row of the counts:
#   S workload what vonkel [vonkel-vs] [cp+sync] [cp-r+sync] [cat] [samples]
# where what is a system call's name (calls of that name per copied file),
# "all" (every call per file), "failed" (calls that returned an error) or
# "ENOENT" (those that found no such file: nearly all of them look-ups of a
# destination name that is not there yet). Every call the program makes
# between Enter and the summary counts, its window's threads' too; a call
# that comes to 0.00 per file on every side is left out. On recard, where
# nothing is copied, the counts are per photo on the card.

set -euo pipefail

TOP=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/card.sh
source "$TOP/bench/card.sh"
ROUNDS=${ROUNDS:-5}
CHECK=${CHECK:-1}
case $CHECK in 0 | 1) ;; *) echo "CHECK must be 0 or 1" >&2 && exit 2 ;; esac
CACHES=${CACHES:-warm cold}
WORKLOADS=("$@")
((${#WORKLOADS[@]})) || WORKLOADS=(big small jpeg card card160)
for w in "${WORKLOADS[@]}"; do
    case $w in big | small | jpeg | card | card160 | repeat | rerun | recard) ;; *) echo "unknown workload: $w" >&2 && exit 2 ;; esac
done
VS=${VS:-}
if [ -n "$VS" ]; then
    [[ $VS =~ ^[A-Za-z][A-Za-z0-9]*=[^[:cntrl:]]*$ ]] || { echo "VS must be one settings line, Key=Value" >&2 && exit 2; }
    case ${VS%%=*} in [Bb][Rr][Oo][Nn] | [Dd][Oo][Ee][Ll]) echo "VS cannot set Bron or Doel: the script's checks rely on them" >&2 && exit 2 ;; esac
fi
CARD_READAHEAD_KB=${CARD_READAHEAD_KB:-128}
[[ $CARD_READAHEAD_KB =~ ^([1-9][0-9]{0,5}|keep)$ ]] || { echo "CARD_READAHEAD_KB must be a number of KiB or keep" >&2 && exit 2; }
JPEG_FILES=${JPEG_FILES:-2000}
[[ $JPEG_FILES =~ ^[1-9][0-9]{0,3}$ ]] || { echo "JPEG_FILES must be 1 to 9999" >&2 && exit 2; }
SYSCALLS=${SYSCALLS:-0}
case $SYSCALLS in 0 | 1) ;; *) echo "SYSCALLS must be 0 or 1" >&2 && exit 2 ;; esac
if [ -n "${TRACES:-}" ]; then
    mkdir -p "$TRACES"
    TRACES=$(cd "$TRACES" && pwd)
fi
for c in $CACHES; do
    case $c in warm | cold) ;; *) echo "unknown cache state: $c" >&2 && exit 2 ;; esac
done
[ "$(id -u)" -eq 0 ] || { echo "run as root: the page cache is dropped and the card mounted" >&2 && exit 2; }

bash "$TOP/bench/deps.sh"
if [ -z "${VONKEL_BIN:-}" ]; then
    cmake -S "$TOP" -B "$TOP/build-bench" -DCMAKE_BUILD_TYPE=Release -DVONKEL_BENCH=ON \
        -DVONKEL_TESTS=OFF >/dev/null
    cmake --build "$TOP/build-bench" -j2 --target vonkel >/dev/null
    VONKEL_BIN=$TOP/build-bench/vonkel
fi

# The end-to-end tests' helpers: the X server, the window manager, a copy of
# the program with its own settings file, and waiting for windows. Its
# clean-up (the started processes, its scratch folder) runs from ours.
source "$TOP/tests/e2e/lib.sh" "$VONKEL_BIN"

DATA=$(mktemp -d "${VONKEL_BENCH_DIR:-/tmp}/vonkel-real-run-XXXXXX")
MNT=$DATA/card
LOOP=
SPY_PID=

# Everything the benchmark made goes, also after Ctrl+C or a failure: the
# card first, so that removing the data can never reach into a mounted tree.
bench_cleanup() {
    set +e
    [ -n "$SPY_PID" ] && kill "$SPY_PID" 2>/dev/null
    unmount_card
    [ -n "$LOOP" ] && losetup -d "$LOOP"
    if mountpoint -q "$MNT" 2>/dev/null; then
        echo "the card at $MNT could not be unmounted; $DATA is left in place" >&2
    else
        rm -rf "$DATA"
    fi
    cleanup
}
trap bench_cleanup EXIT
trap 'exit 130' INT TERM

# The largest workload asked for must fit: its source and one destination.
need_mb=0
for w in "${WORKLOADS[@]}"; do
    case $w in
        big) n=2300 ;; small) n=600 ;; jpeg) n=$((JPEG_FILES * 6 + 300)) ;; card) n=1300 ;; card160) n=1400 ;;
        repeat) n=600 ;; rerun) n=300 ;; recard) n=1900 ;;
    esac
    ((n > need_mb)) && need_mb=$n
done
free_mb=$(df --output=avail -m "$DATA" | tail -n1)
((free_mb > need_mb)) || fail "$need_mb MB are needed in $(dirname "$DATA"), $free_mb MB are free"

case $(stat -f -c %T "$DATA") in
    tmpfs | ramfs) fail "$DATA lies on $(stat -f -c %T "$DATA"): the figures would mean nothing there" ;;
esac

# --- Data ---------------------------------------------------------------

# Contents: a random pool repeated. Neither ext4 nor exFAT compresses or
# shares blocks, so this costs the copy what random data would, and it is
# made at the speed of the disk instead of that of /dev/urandom.
POOL=$DATA/pool
head -c 64M /dev/urandom >"$POOL"
bytes() {
    { while :; do cat "$POOL" || exit 0; done; } | head -c "$1"
}

# "2004-03-DD 12:00" local time: noon, far from any change of date.
day_stamp() { echo "2004-03-$(printf %02d $((5 + $1))) 12:00:00"; }
day_folder() { date -d "$(day_stamp "$1")" +%Y_%m_%d; }

# A camera's tree: count files of size bytes, per_folder to a folder named
# 100CANON, 101CANON, ..., the days following the file number so that each
# day is a run of folders. The files are named after their number in the
# tree, or with repeat 1 after their number in their folder, the names
# repeating from folder to folder; then each folder's photos were taken a
# minute after the folder's before, so that "Alleen nieuwere bestanden"
# lets every later copy of a name through. Writes the plan (day folder TAB
# path, one line a file; day "." when dated is 0) to $PLAN.
make_camera_tree() {
    local root=$1 count=$2 size=$3 per_folder=$4 days=$5 digits=$6 dated=$7 repeat=${8:-0}
    local folders=$(((count + per_folder - 1) / per_folder)) f n first last day from stamp data
    # One stream of contents, each folder's share read off it in turn (head
    # reads no byte past its count), so that no two files are alike.
    exec {data}< <(bytes $((count * size)))
    for ((f = 0; f < folders; f++)); do
        local folder=$root/$((100 + f))CANON
        mkdir -p "$folder"
        first=$((f * per_folder + 1))
        last=$((first + per_folder - 1))
        ((last <= count)) || last=$count
        day=$(((first - 1) * days / count))
        from=$first stamp=$(day_stamp "$day")
        ((repeat)) && from=1 stamp=@$(($(date -d "$stamp" +%s) + 60 * f))
        head -c $(((last - first + 1) * size)) <&"$data" |
            split -b "$size" -a "$digits" --numeric-suffixes="$from" --additional-suffix=.JPG - "$folder/IMG_"
        local names=() name
        for ((n = from; n <= from + last - first; n++)); do
            printf -v name "IMG_%0${digits}d.JPG" "$n"
            names+=("$name")
        done
        (cd "$folder" && touch -d "$stamp" -- "${names[@]}")
        local dest=.
        ((dated)) && dest=$(day_folder "$day")
        for n in "${names[@]}"; do printf '%s\t%s\n' "$dest" "$folder/$n"; done >>"$PLAN"
    done
    exec {data}<&-
}

make_big() {
    local root=$DATA/src i folder
    mkdir -p "$root"
    bytes $((40 * 26843545)) | split -b 26843545 -a 2 -d - "$root/part"
    for ((i = 0; i < 40; i++)); do
        folder=$root/map$((i % 4 + 1))
        mkdir -p "$folder"
        mv "$root/part$(printf %02d "$i")" "$folder/$(printf MVI_%04d.MOV $((i + 1)))"
        touch -d "$(day_stamp 0)" "$folder/$(printf MVI_%04d.MOV $((i + 1)))"
        printf '.\t%s\n' "$folder/$(printf MVI_%04d.MOV $((i + 1)))" >>"$PLAN"
    done
    SRC=$root DATED=0 FILES=40 BYTES=$((40 * 26843545))
}

make_small() {
    make_camera_tree "$DATA/src" 10000 20480 100 5 5 1
    SRC=$DATA/src DATED=1 FILES=10000 BYTES=$((10000 * 20480))
}

make_jpeg() {
    make_camera_tree "$DATA/src" "$JPEG_FILES" 3000000 100 5 4 1
    SRC=$DATA/src DATED=1 FILES=$JPEG_FILES BYTES=$((JPEG_FILES * 3000000))
}

make_repeat() {
    make_camera_tree "$DATA/src" 10000 20480 100 5 4 1 1
    SRC=$DATA/src DATED=1 FILES=10000 BYTES=$((10000 * 20480)) CLASHES=1
}

# The destination the second run starts from is made from the first run's
# copy once it is proven right (see the rounds).
make_rerun() {
    make_camera_tree "$DATA/src" 2000 20480 100 5 4 1
    SRC=$DATA/src DATED=1 FILES=2000 BYTES=$((2000 * 20480)) ONLY_RECENT=0
}

# An empty exFAT card of the given size, mounted through FUSE at $MNT.
insert_card() {
    truncate -s "$1" "$DATA/card.img"
    mkfs.exfat -L EOS_DIGITAL "$DATA/card.img" >/dev/null
    LOOP=$(losetup -f --show "$DATA/card.img") || fail "no loop device for the card image"
    # The bytes read from the card include the device's read-ahead.
    if [ "$CARD_READAHEAD_KB" != keep ]; then
        echo "$CARD_READAHEAD_KB" >"/sys/block/${LOOP##*/}/queue/read_ahead_kb"
    fi
    echo "# card on $LOOP, read-ahead $(cat "/sys/block/${LOOP##*/}/queue/read_ahead_kb") KiB"
    mkdir -p "$MNT"
    mount_card
}

make_card() {
    insert_card 640M
    make_camera_tree "$MNT/DCIM" 200 2621440 100 2 4 1
    sync
    SRC=$MNT DATED=1 FILES=200 BYTES=$((200 * 2621440)) CARD=1
}

make_card160() {
    insert_card 768M
    make_camera_tree "$MNT/DCIM" 160 3000000 100 2 4 0
    sync
    SRC=$MNT DATED=0 FILES=160 BYTES=$((160 * 3000000)) CARD=1
}

# The card of card160 once more; its destination is the first run's copy
# (see the rounds).
make_recard() {
    make_card160
    ALL_THERE=1
}

# cp's cheapest form of the flattening: the day folders made by one mkdir,
# then one cp call per destination folder with all its paths.
load_plan() {
    local k=0 dest
    PLAN_DESTS=()
    while IFS= read -r dest; do
        PLAN_DESTS+=("$dest")
        mapfile -t "PLAN_$k" < <(awk -F'\t' -v d="$dest" '$1 == d { print $2 }' "$PLAN")
        k=$((k + 1))
    done < <(cut -f1 "$PLAN" | sort -u)
}

# TRACE is empty, or with SYSCALLS=1 the strace call each command runs under;
# TRACE_VONKEL the file Vonkel's trace goes to.
TRACE=()
TRACE_VONKEL=
copy_with_cp() {
    local k dirs=() keep=()
    # Where names clash, cp keeps every copy only as a numbered backup.
    ((CLASHES)) && keep=(--backup=numbered)
    for dest in "${PLAN_DESTS[@]}"; do [ "$dest" = . ] || dirs+=("$DST/$dest"); done
    ((${#dirs[@]})) && "${TRACE[@]}" mkdir "${dirs[@]}"
    for ((k = 0; k < ${#PLAN_DESTS[@]}; k++)); do
        local -n paths=PLAN_$k
        "${TRACE[@]}" cp --preserve=timestamps "${keep[@]}" "${paths[@]}" "$DST/${PLAN_DESTS[k]}/"
        unset -n paths
    done
}

# The source tree as it stands, folders and all, in one call.
copy_tree_with_cp() {
    "${TRACE[@]}" cp -r --preserve=timestamps "$SRC/." "$DST/"
}

# Every file of the card read through once, nothing kept: find lists the
# card as any reader must, cat reads what it lists.
read_with_cat() {
    "${TRACE[@]}" find "$SRC" -type f -exec cat -- {} + >/dev/null
}

# Only the first and last 64 KiB of every file of the card, the samples
# Vonkel compares a photo's copy by, read as it reads them (the system told
# the reads are random, so it reads nothing ahead): the least a program that
# decides by those samples reads, what the card's device rounds them up to
# included.
read_samples() {
    "${TRACE[@]}" find "$SRC" -type f -exec python3 -c '
import os, sys
for path in sys.argv[1:]:
    fd = os.open(path, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_RANDOM)
    size = os.fstat(fd).st_size
    os.pread(fd, min(size, 65536), 0)
    if size > 65536:
        os.pread(fd, 65536, size - 65536)
    os.close(fd)
' {} + >/dev/null
}

# The 512-byte sectors read from the card's loop device so far (the third
# field of its stat); nothing when there is no card.
card_sectors() {
    [ -n "${CARD:-}" ] || return 0
    local st
    read -r -a st <"/sys/block/${LOOP##*/}/stat"
    echo "${st[2]}"
}

bytes_between() {
    if [ -n "$1" ]; then echo $((($2 - $1) * 512)); else echo -; fi
}

# --- The window manager's list of windows, read as it changes ----------

# One xprop reports every change of the window manager's client list; the
# line is read the moment it is written, so the summary's appearance is
# stamped without polling.
start_spy() {
    coproc stdbuf -oL xprop -spy -root _NET_CLIENT_LIST
    SPY_PID=$COPROC_PID
    SPY_FD=${COPROC[0]}
}

client_ids() {
    local ids=${1#*# }
    [[ $1 == *"# "* ]] || ids=
    echo "${ids//,/}"
}

# Reads every change up to now; KNOWN is the list as it stands.
settle_clients() {
    local line
    while IFS= read -r -t 0.3 line <&"$SPY_FD"; do KNOWN=$(client_ids "$line"); done
    return 0
}

# Waits for a window that was not in KNOWN; NEW_ID is the window, SEEN_AT the
# time its line was read.
await_new_window() {
    local line rc waited=0 id
    while :; do
        rc=0
        IFS= read -r -t 2 line <&"$SPY_FD" || rc=$?
        if ((rc == 0)); then
            SEEN_AT=$EPOCHREALTIME
            for id in $(client_ids "$line"); do
                [[ " $KNOWN " == *" $id "* ]] || { NEW_ID=$id && return 0; }
            done
            KNOWN=$(client_ids "$line")
        elif ((rc > 128)); then
            app_running || fail "Vonkel ended during the run (see $WORK/app.out)"
            ((++waited < 600)) || fail "no dialog within 20 minutes"
        else
            fail "the window list's reader ended"
        fi
    done
}

title_of() { xprop -id "$1" WM_NAME | sed -n 's/^WM_NAME([^)]*) = "\(.*\)"$/\1/p'; }

# --- The sides ----------------------------------------------------------

# Before each side: an empty destination (or a copy of start), nothing left
# to write back, and, cold, nothing of the data in the page cache (a cold
# card is also put in again, so the FUSE daemon forgets what it read).
prepare_side() {
    local cache=$1 start=${2:-}
    rm -rf "$DST"
    if [ -n "$start" ]; then cp -a "$start" "$DST"; else mkdir "$DST"; fi
    [ -n "${CARD:-}" ] && [ "$cache" = cold ] && unmount_card
    sync
    [ "$cache" = cold ] && echo 3 >/proc/sys/vm/drop_caches
    [ -n "${CARD:-}" ] && [ "$cache" = cold ] && mount_card
    # The tools' own start is not what is measured.
    cp --version >/dev/null
    sync --version >/dev/null
    xdotool getactivewindow >/dev/null 2>&1 || true
    return 0
}

# Vonkel's checksum list of a folder: beside the copies, never one of them.
LIST=vonkel.xxh128

check_copied() {
    local what=$1 want_files=${2:-$FILES} want_bytes=${3:-$BYTES} files bytes
    files=$(find "$DST" -type f ! -name "$LIST" | wc -l)
    bytes=$(find "$DST" -type f ! -name "$LIST" -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')
    if [ "$files" != "$want_files" ] || [ "$bytes" != "$want_bytes" ]; then
        fail "$what left $files files, $bytes bytes; expected $want_files files, $want_bytes bytes"
    fi
}

# The paths Vonkel's destination must hold, from the plan, each source file
# counted copies times: in each destination folder a name as it is, then for
# each further copy the first free numbered name, name_01, name_02, ...
vonkel_paths() {
    awk -F'\t' -v copies="$1" '
        { name = $2; sub(/.*\//, "", name); if ($1 != ".") name = $1 "/" name; n[name] += copies }
        END {
            for (name in n) {
                print name
                stem = name; sub(/\.[^.\/]*$/, "", stem); ext = substr(name, length(stem) + 1)
                for (i = 1; i < n[name]; i++) printf "%s_%02d%s\n", stem, i, ext
            }
        }' "$PLAN" | sort
}

# Each folder that holds copies holds its list, with one line for each copy
# there and none for anything else, and the list checks out as a user would
# check it. A list in a folder without copies fails too.
check_lists() {
    local dir listed present out
    while IFS= read -r -d '' dir; do
        [ -f "$dir/$LIST" ] || fail "Vonkel left no $LIST in ${dir#"$DST"}/"
        # "<32 hex digits>  <name>": none of the workloads' names needs escaping.
        listed=$(sed 's/^[0-9a-f]\{32\}  //' "$dir/$LIST" | sort)
        present=$(find "$dir" -maxdepth 1 -type f ! -name "$LIST" -printf '%f\n' | sort)
        [ "$listed" = "$present" ] ||
            fail "the $LIST in ${dir#"$DST"}/ lists $(wc -l <"$dir/$LIST") lines, not one for each of its $(grep -c . <<<"$present") copies"
        out=$(cd "$dir" && xxh128sum --strict --quiet -c "$LIST" 2>&1) ||
            fail "xxh128sum -c $LIST fails in ${dir#"$DST"}/: $(tr '\r' '\n' <<<"$out" | grep -v '^ *$' | head -n3)"
    done < <(find "$DST" -type f -printf '%h\0' | sort -zu)
}

# Every list below a folder and a checksum of its contents.
lists_of() { (cd "${1:-$DST}" && find . -type f -name "$LIST" -exec cksum {} + | sort -k3); }

# Every file of the source, and of the destination the run started from;
# on recard, once the first run made that destination, nothing more than
# it, unchanged. lists: 1 when the side's settings keep checksum lists.
check_vonkel() {
    local lists=${1:-1} copies=1
    if ((ALL_THERE)) && [ -n "$START" ]; then
        check_copied "Vonkel"
        [ "$(tree_of)" = "$START_TREE" ] || fail "Vonkel changed the destination, in which every photo was already"
        [ "$(lists_of)" = "$START_LISTS" ] || fail "Vonkel changed a checksum list where it copied nothing"
        return 0
    fi
    [ -n "$START" ] && copies=2
    check_copied "Vonkel" $((FILES * copies)) $((BYTES * copies))
    [ "$(cd "$DST" && find . -type f ! -name "$LIST" -printf '%P\n' | sort)" = "$(vonkel_paths "$copies")" ] ||
        fail "Vonkel left other names than the source's and their first free numbered ones"
    if ((lists)); then
        check_lists
    else
        [ "$(lists_of)" = "$START_LISTS" ] || fail "Vonkel made or changed a checksum list with Controlelijst=0"
    fi
}

# Names, sizes and times of a tree (the destination by default), the lists
# left out.
tree_of() {
    (cd "${1:-$DST}" && find . -mindepth 1 ! -name "$LIST" -printf '%y %P %s %T@\n' |
        sed 's/^d \(.*\) [0-9]* [0-9.]*$/d \1/' | sort)
}

cpu_ticks() {
    local st
    read -r -a st <"/proc/$1/stat"
    echo $((st[13] + st[14]))
}
status_kib() { sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$1/status"; }

# The settings file; extra (Key=Value) takes the place of the line of the
# same key (keys are told apart without regard to case, as the program
# reads them) or is added. Sets LISTS_ON: whether these settings keep
# checksum lists.
write_settings() {
    local extra=${1:-} key=${1%%=*} lines i k line text='[VONKEL]'$'\n' added=0
    lines=("Bron=$SRC/" "Doel=$DST/" "AlleenRecenter=$ONLY_RECENT" "DatumPrefix=$DATED"
        "ConflictVermijding=1" "Controleren=$CHECK" "Top=40" "Left=40")
    if [ -n "$extra" ]; then
        for i in "${!lines[@]}"; do
            k=${lines[i]%%=*}
            if [ "${k,,}" = "${key,,}" ]; then lines[i]=$extra && added=1; fi
        done
        ((added)) || lines+=("$extra")
    fi
    LISTS_ON=1
    for line in "${lines[@]}"; do
        text+=$line$'\n'
        if [ "${line,,}" = controlelijst=0 ]; then LISTS_ON=0; fi
    done
    install_app "$text"
}

# One timed run of the program: started, the cache prepared, Enter, the
# summary. extra: a settings line (VS) for vonkel-vs. Sets SECONDS_TAKEN,
# CPU_S, PEAK_KIB, RISE_KIB, BYTES_READ.
side_vonkel() {
    local cache=$1 extra=${2:-} main ticks0 ticks1 rss0 t0 name sectors0 sectors1
    write_settings "$extra"
    # Started outside the card, which is unmounted and mounted again while
    # the program waits.
    cd "$WORK"
    start_app
    cd "$TOP"
    main=$(await_window Vonkel)
    prepare_side "$cache" "$START"
    active_is "$main" || fail "the Vonkel window lost the focus"
    settle_clients
    local attach='' attach_cmd=()
    [ -n "${VONKEL_ATTACH:-}" ] && read -r -a attach_cmd <<<"$VONKEL_ATTACH"
    [ -n "$TRACE_VONKEL" ] && attach_cmd=(strace -f -qq -o "$TRACE_VONKEL" -p)
    if ((${#attach_cmd[@]})); then
        "${attach_cmd[@]}" "$APP_PID" &
        attach=$!
        STARTED+=("$attach")
        sleep 1
    fi
    rss0=$(status_kib "$APP_PID" VmRSS)
    ticks0=$(cpu_ticks "$APP_PID")
    sectors0=$(card_sectors)
    t0=$EPOCHREALTIME
    xdotool key Return
    await_new_window
    sectors1=$(card_sectors)
    ticks1=$(cpu_ticks "$APP_PID")
    PEAK_KIB=$(status_kib "$APP_PID" VmHWM)
    SECONDS_TAKEN=$(awk -v a="$t0" -v b="$SEEN_AT" 'BEGIN { printf "%.3f", b - a }')
    CPU_S=$(awk -v t=$((ticks1 - ticks0)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }')
    RISE_KIB=$((PEAK_KIB - rss0))
    BYTES_READ=$(bytes_between "$sectors0" "$sectors1")
    name=$(title_of "$NEW_ID")
    [ "$name" = Informatie ] || fail "the run ended with a window titled '$name'"
    if [ -n "$attach" ]; then
        kill -TERM "$attach"
        wait "$attach" || true
    fi
    check_vonkel "$LISTS_ON"
    await_window Informatie >/dev/null
    xdotool key Return
    wait_until "the summary to close" no_window Informatie
    kill -TERM "$APP_PID"
    wait_until "Vonkel to end" eval '! app_running'
    wait "$APP_PID" 2>/dev/null || true
}

# The CPU time of this shell's waited-for children, user and system, from
# the times builtin (run in this shell, so that it sees them), in CHILD_CPU.
children_cpu() {
    times >"$DATA/times"
    CHILD_CPU=$(awk 'NR == 2 { split($1 " " $2, f, /[ms ]+/); printf "%.3f", f[1] * 60 + f[2] + f[3] * 60 + f[4] }' "$DATA/times")
}

# how: plan (the destination tree as Vonkel makes it), tree (cp -r) or cat
# (the card read, nothing copied).
side_cp() {
    local cache=$1 with_sync=$2 how=${3:-plan} t0 t1 cpu0 cpu1 sectors0 sectors1
    prepare_side "$cache"
    children_cpu
    cpu0=$CHILD_CPU
    sectors0=$(card_sectors)
    t0=$EPOCHREALTIME
    case $how in
        tree) copy_tree_with_cp ;;
        cat) read_with_cat ;;
        samples) read_samples ;;
        *) copy_with_cp ;;
    esac
    ((with_sync)) && "${TRACE[@]}" sync -f "$DST"
    t1=$EPOCHREALTIME
    sectors1=$(card_sectors)
    children_cpu
    cpu1=$CHILD_CPU
    SECONDS_TAKEN=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    CPU_S=$(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN { printf "%.2f", b - a }')
    BYTES_READ=$(bytes_between "$sectors0" "$sectors1")
    case $how in cat | samples) check_copied "$how" 0 0 ;; *) check_copied "cp" ;; esac
}

# --- System calls -------------------------------------------------------

# One warm run of each side of the workload but plain cp (whose calls
# cp+sync has all of) under strace, and the calls per copied file.
count_syscalls() {
    local side args=() file traced=()
    for side in "${sides[@]}"; do
        [ "$side" = cp ] && continue
        file=$DATA/trace.$side
        rm -f "$file"
        case $side in
            vonkel | vonkel-vs)
                TRACE_VONKEL=$file
                if [ "$side" = vonkel-vs ]; then side_vonkel warm "$VS"; else side_vonkel warm; fi
                TRACE_VONKEL=
                ;;
            *)
                TRACE=(strace -f -qq -A -o "$file")
                case $side in
                    cp-r+sync) side_cp warm 1 tree ;;
                    cat) side_cp warm 0 cat ;;
                    samples) side_cp warm 0 samples ;;
                    *) side_cp warm 1 ;;
                esac
                TRACE=()
                ;;
        esac
        args+=("side=$side" "$file")
        traced+=("$side")
        [ -n "${TRACES:-}" ] && cp "$file" "$TRACES/$work.$side.trace"
    done
    if ((ALL_THERE)); then
        echo "# $work: system calls per photo on the card ($FILES photos, none copied), one warm run each"
    else
        echo "# $work: system calls per copied file ($FILES files), one warm run each"
    fi
    echo "# S workload what ${traced[*]}"
    awk -v W="$work" -v N="$FILES" '
        # "PID  name(args) = result"; a call another thread interrupted is
        # counted where it starts and judged where it resumes.
        function judge(s, line) {
            if (line ~ /= -1 E/) { failed[s]++; if (line ~ /= -1 ENOENT/) missing[s]++ }
        }
        FNR == 1 { order[++sides] = side }
        {
            rest = $0
            sub(/^[0-9]+ +/, "", rest)
            if (rest ~ /^<\.\.\. [a-z0-9_]+ resumed>/) { judge(side, rest); next }
            if (!match(rest, /^[a-z0-9_]+\(/)) next
            name = substr(rest, 1, RLENGTH - 1)
            n[side, name]++; all[side]++; names[name] = 1
            if (rest !~ /<unfinished \.\.\.>$/) judge(side, rest)
        }
        function row(what, a, s,    i, line) {
            line = "S " W " " what
            for (i = 1; i <= sides; i++) line = line sprintf(" %.2f", a[order[i]] / N)
            print line
        }
        END {
            row("all", all); row("failed", failed); row("ENOENT", missing)
            k = 0
            for (x in names) key[++k] = x
            # By the first side'"'"'s count, most first.
            for (i = 2; i <= k; i++) { t = key[i]; for (j = i - 1; j >= 1 && n[order[1], key[j]] < n[order[1], t]; j--) key[j + 1] = key[j]; key[j + 1] = t }
            # A call that rounds to 0.00 on every side is left out.
            for (i = 1; i <= k; i++) {
                line = "S " W " " key[i]
                shown = 0
                for (j = 1; j <= sides; j++) {
                    line = line sprintf(" %.2f", n[order[j], key[i]] / N)
                    if (n[order[j], key[i]] / N >= 0.005) shown = 1
                }
                if (shown) print line
            }
        }' "${args[@]}"
    rm -f "$DATA"/trace.*
}

# --- The rounds ---------------------------------------------------------

# workload, cache state, the card's photo bytes (empty without a card).
summarize() {
    awk -v W="$1" -v C="$2" -v P="${3:-}" -v VS="$VS" '
        function sort(a, n,    i, j, t) { for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t } }
        function median(a, n) { sort(a, n); return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
        function minimum(a, n,    i, m) { m = a[1]; for (i = 2; i <= n; i++) if (a[i] < m) m = a[i]; return m }
        $1 == "R" && $2 == W && $3 == C {
            t[$5, $4] = $6; rounds[$4] = 1
            if ($5 == "vonkel") { cpu[++nc] = $7; if ($8 > peak) peak = $8; rise[nc] = $9 }
            if ($5 == "vonkel-vs") { cpuvs[++nvs] = $7; if ($8 > peakvs) peakvs = $8 }
            if ($5 == "cp") cpucp[++ncp] = $7
            if ($5 == "cat") cpucat[++ncat] = $7
        }
        $1 == "B" && $2 == W && $3 == C && $6 != "-" {
            if (!($5 in nb)) bside[++nbs] = $5
            b[$5, ++nb[$5]] = $6
        }
        END {
            for (r in rounds) { n++; v[n] = t["vonkel", r]; c[n] = t["cp", r]; s[n] = t["cp+sync", r]
                                if (ncp) { rc[n] = v[n] / c[n]; rs[n] = v[n] / s[n] } }
            if (!n) exit
            if (ncp) {
                printf "%-7s %-4s rounds %d  vonkel %.3f / %.3f s  cp %.3f / %.3f s  cp+sync %.3f / %.3f s (min / median)\n",
                    W, C, n, minimum(v, n), median(v, n), minimum(c, n), median(c, n), minimum(s, n), median(s, n)
                printf "%-7s %-4s vonkel/cp %.2f (min) %.2f (median)  vonkel/(cp+sync) %.2f (min) %.2f (median)  cpu %.2f s (cp %.2f s) (median)  peak %.1f MB  rise %.1f MB (median)\n",
                    W, C, minimum(v, n) / minimum(c, n), median(rc, n), minimum(v, n) / minimum(s, n), median(rs, n),
                    median(cpu, nc), median(cpucp, ncp), peak / 1024, median(rise, nc) / 1024
            } else
                printf "%-7s %-4s rounds %d  vonkel %.3f / %.3f s (min / median)  cpu %.2f s (median)  peak %.1f MB  rise %.1f MB (median)\n",
                    W, C, n, minimum(v, n), median(v, n), median(cpu, nc), peak / 1024, median(rise, nc) / 1024
            for (r in rounds) if (("cp-r+sync", r) in t) { m++; v2[m] = t["vonkel", r]; x[m] = t["cp-r+sync", r]; rx[m] = v2[m] / x[m] }
            if (m)
                printf "%-7s %-4s rounds %d  cp-r+sync %.3f / %.3f s (min / median)  vonkel/(cp-r+sync) %.2f (min) %.2f (median)\n",
                    W, C, m, minimum(x, m), median(x, m), minimum(v2, m) / minimum(x, m), median(rx, m)
            # Both directions, three decimals: the settings line may cost or
            # save a few per cent.
            for (r in rounds) if (("vonkel-vs", r) in t) { q++; v3[q] = t["vonkel", r]; e[q] = t["vonkel-vs", r]; re[q] = e[q] / v3[q]; ri[q] = v3[q] / e[q] }
            if (q)
                printf "%-7s %-4s rounds %d  vonkel-vs (%s) %.3f / %.3f s (min / median)  vonkel-vs/vonkel %.3f (min) %.3f (median)  vonkel/vonkel-vs %.3f (min) %.3f (median)  cpu %.2f s (median)  peak %.1f MB\n",
                    W, C, q, VS, minimum(e, q), median(e, q), minimum(e, q) / minimum(v3, q), median(re, q),
                    minimum(v3, q) / minimum(e, q), median(ri, q), median(cpuvs, nvs), peakvs / 1024
            for (r in rounds) if (("cat", r) in t) { g++; v4[g] = t["vonkel", r]; a[g] = t["cat", r]; ra[g] = v4[g] / a[g] }
            if (g)
                printf "%-7s %-4s rounds %d  cat %.3f / %.3f s (min / median)  vonkel/cat %.2f (min) %.2f (median)  cpu %.2f s (median)\n",
                    W, C, g, minimum(a, g), median(a, g), minimum(v4, g) / minimum(a, g), median(ra, g), median(cpucat, ncat)
            for (r in rounds) if (("samples", r) in t) { h++; v5[h] = t["vonkel", r]; o[h] = t["samples", r]; ro[h] = v5[h] / o[h] }
            if (h)
                printf "%-7s %-4s rounds %d  samples %.3f / %.3f s (min / median)  vonkel/samples %.2f (min) %.2f (median)\n",
                    W, C, h, minimum(o, h), median(o, h), minimum(v5, h) / minimum(o, h), median(ro, h)
            if (nbs && P > 0) {
                line = sprintf("%-7s %-4s bytes read from the card, median (min to max), of %.1f MB of photos:", W, C, P / 1e6)
                for (i = 1; i <= nbs; i++) {
                    sd = bside[i]; k = nb[sd]
                    delete y
                    for (j = 1; j <= k; j++) y[j] = b[sd, j]
                    lo = minimum(y, k); mid = median(y, k); hi = y[k]
                    line = line sprintf("  %s %.1f MB %.1f %% (%.1f to %.1f %%)", sd, mid / 1e6, 100 * mid / P, 100 * lo / P, 100 * hi / P)
                }
                print line
            }
        }' "$RESULTS"
}

RESULTS=$DATA/results
: >"$RESULTS"
start_desktop
start_spy
program_commit=$(git -C "$TOP" log -1 --format=%h -- engine platform ui dialogs 2>/dev/null || echo '?')
[ "$VONKEL_BIN" = "$TOP/build-bench/vonkel" ] || program_commit="$VONKEL_BIN"
echo "# program $program_commit, tree $(git -C "$TOP" rev-parse --short HEAD 2>/dev/null || echo '?'), $(date -Is) $(uname -r), $(nproc) CPUs, check $CHECK, $(findmnt -no FSTYPE -T "$DATA") at $DATA"
echo "# R workload cache round side seconds cpu_s peak_KiB rise_KiB"
if [[ " ${WORKLOADS[*]} " =~ \ (card|card160|recard)\  ]]; then
    echo "# B workload cache round side bytes_read (from the card's loop device)"
fi
if [ -n "$VS" ]; then echo "# vonkel-vs: Vonkel with $VS in its settings"; fi
declare -A PHOTO_BYTES=()

for work in "${WORKLOADS[@]}"; do
    # What a workload's make_ sets beside SRC, DATED, FILES and BYTES, if it
    # asks for other than this.
    PLAN=$DATA/plan CLASHES=0 ONLY_RECENT=1 CARD='' START='' ALL_THERE=0
    START_TREE='' START_LISTS=''
    DST=$DATA/dst
    : >"$PLAN"
    echo "# $work: making the data; load $(cut -d' ' -f1-3 /proc/loadavg)"
    "make_$work"
    load_plan
    sync

    # The proof that both sides make the same tree, and a warm cache. Where
    # names clash, cp's numbered names are not Vonkel's: Vonkel's own were
    # checked by its side.
    prepare_side warm
    side_vonkel warm
    vonkel_tree=$(tree_of)
    # A second run finds the first one's copy as Vonkel left it, checksum
    # lists and all: that is where each of Vonkel's sides starts.
    case $work in rerun | recard) mv "$DST" "$DATA/full" ;; esac
    if ! ((CLASHES)); then
        prepare_side warm
        copy_with_cp
        [ "$(tree_of)" = "$vonkel_tree" ] || fail "$work: cp and Vonkel made different trees"
    fi

    sides=(vonkel cp cp+sync)
    case $work in
        small | repeat) sides+=(cp-r+sync) ;;
        rerun) sides=(vonkel cp-r+sync) ;;
        recard) sides=(vonkel cat samples) ;;
    esac
    case $work in
        rerun | recard)
            START=$DATA/full
            START_TREE=$(tree_of "$START")
            START_LISTS=$(lists_of "$START")
            ;;
    esac
    if [ -n "$VS" ]; then sides=(vonkel vonkel-vs "${sides[@]:1}"); fi
    PHOTO_BYTES[$work]=${CARD:+$BYTES}
    if ((SYSCALLS)); then
        count_syscalls
        CACHES_HERE=
    else
        CACHES_HERE=$CACHES
    fi

    for cache in $CACHES_HERE; do
        echo "# $work $cache: load $(cut -d' ' -f1-3 /proc/loadavg)"
        for ((round = 1; round <= ROUNDS; round++)); do
            for ((k = 0; k < ${#sides[@]}; k++)); do
                side=${sides[(round - 1 + k) % ${#sides[@]}]}
                CPU_S=- PEAK_KIB=- RISE_KIB=- BYTES_READ=-
                case $side in
                    vonkel) side_vonkel "$cache" ;;
                    vonkel-vs) side_vonkel "$cache" "$VS" ;;
                    cp) side_cp "$cache" 0 ;;
                    cp+sync) side_cp "$cache" 1 ;;
                    cp-r+sync) side_cp "$cache" 1 tree ;;
                    cat) side_cp "$cache" 0 cat ;;
                    samples) side_cp "$cache" 0 samples ;;
                esac
                echo "R $work $cache $round $side $SECONDS_TAKEN $CPU_S $PEAK_KIB $RISE_KIB" | tee -a "$RESULTS"
                if [ -n "$CARD" ]; then echo "B $work $cache $round $side $BYTES_READ" | tee -a "$RESULTS"; fi
            done
        done
        echo "# $work $cache: done, load $(cut -d' ' -f1-3 /proc/loadavg)"
    done

    rm -rf "$DST" "$DATA/src" "$DATA/full"
    if [ -n "$CARD" ]; then
        unmount_card
        losetup -d "$LOOP"
        LOOP=
        rm -f "$DATA/card.img"
    fi
    for ((k = 0; k < ${#PLAN_DESTS[@]}; k++)); do unset "PLAN_$k"; done
done

((SYSCALLS)) && exit 0
echo "# summary (seconds from Enter to the summary dialog; cp and cat timed from their start to their end)"
for work in "${WORKLOADS[@]}"; do
    for cache in $CACHES; do summarize "$work" "$cache" "${PHOTO_BYTES[$work]:-}"; done
done
