#!/usr/bin/env bash
# Builds the fuzzers with clang into build-fuzz and runs them for $1 seconds in
# all (default 60), split between them: the settings-file reader and the
# films' movie header reader. Prints the number of inputs each ran; exits
# non-zero when one found a crash (the input is kept in build-fuzz/crash-*).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
out=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVONKEL_FUZZ=ON -DVONKEL_TESTS=OFF >/dev/null
cmake --build "$out" -j"$(nproc)" --target fuzz_ini fuzz_film >/dev/null

# run_fuzzer NAME SECONDS MAX_LEN: runs build-fuzz/fuzz/NAME on its corpus
# (which grows between runs), its seeds and its dictionary.
run_fuzzer() {
    local name=$1 time=$2 max_len=$3
    local log="$out/$name.log" rc=0 runs
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$out/fuzz/$name" -max_total_time="$time" -print_final_stats=1 \
        -dict="$out/$name.dict" -artifact_prefix="$out/" -max_len="$max_len" \
        "$out/$name-corpus" "$out/$name-seeds" >"$log" 2>&1 || rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    if [ "$rc" -ne 0 ]; then
        tail -n 60 "$log"
        echo "$name: FAILED (exit $rc) after ${runs:-?} inputs; see $log" >&2
        return "$rc"
    fi
    echo "$name: ${runs:-?} inputs in ${time} s, no crash"
}

# The settings reader: seeds and a dictionary of the format's tokens.
seeds="$out/fuzz_ini-seeds"
mkdir -p "$out/fuzz_ini-corpus" "$seeds"
printf '[VONKEL]\r\nFilter=JPG|*.jpg;*.jpeg|Alles|*.*\r\nBron=/foto/\r\nTop=-1\r\nLeft=$7F\r\nAlleenRecenter=0x1\r\n' >"$seeds/crlf"
printf '; c\n[a]\nA = 1\n[vonkel]\n  top=  2147483647\nLEFT=-2147483648\n[VONKEL]\nTop=9\n' >"$seeds/lf"
printf '\xef\xbb\xbf[VONKEL]\nFilter\nTop=$FFFFFFFF\nLEFT=0x\n=\n[' >"$seeds/odd"
cat >"$out/fuzz_ini.dict" <<'DICT'
"["
"]"
"="
";"
"$"
"0x"
"0X"
"+"
"-"
"\x0d\x0a"
"\x0a"
"VONKEL"
"Top"
"LEFT"
"Filter"
"AlleenRecenter"
"FFFFFFFF"
"2147483648"
DICT

# The movie header: a first byte that says how much is the head, then boxes
# of 32 bits (size, type), of 64 bits (size 1, type, size) and to the end
# (size 0). mvhd: version, flags, the creation time (2004-03-05 10:11:12 UTC).
seeds="$out/fuzz_film-seeds"
mkdir -p "$out/fuzz_film-corpus" "$seeds"
ftyp='\x00\x00\x00\x14ftypisom\x00\x00\x02\x00isom'
mvhd0='\x00\x00\x00\x1cmvhd\x00\x00\x00\x00\xbc\x6e\x02\xc0\x00\x00\x00\x00\x00\x00\x02\x58\x00\x00\x17\x70'
mvhd1='\x00\x00\x00\x20mvhd\x01\x00\x00\x00\x00\x00\x00\x00\xbc\x6e\x02\xc0\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x58'
printf "\xff${ftyp}\x00\x00\x00\x24moov${mvhd0}\x00\x00\x00\x14mdat0123456789ab" >"$seeds/start"
printf "\x30${ftyp}\x00\x00\x00\x1cmdat0123456789abcdef0123\x00\x00\x00\x28moov${mvhd1}" >"$seeds/end"
printf "\x10${ftyp}\x00\x00\x00\x01mdat\x00\x00\x00\x00\x00\x00\x00\x18abcdefgh\x00\x00\x00\x00moov${mvhd0}" >"$seeds/large"
cat >"$out/fuzz_film.dict" <<'DICT'
"moov"
"mvhd"
"mdat"
"ftyp"
"free"
"trak"
"\x00\x00\x00\x00"
"\x00\x00\x00\x01"
"\x00\x00\x00\x08"
"\x00\x00\x00\x10"
"\xff\xff\xff\xff"
DICT

# One budget, split: what an odd second leaves goes to the films. Each gets a
# second at least: libFuzzer takes 0 for no limit at all.
ini_seconds=$((seconds / 2))
film_seconds=$((seconds - ini_seconds))
run_fuzzer fuzz_ini "$((ini_seconds > 0 ? ini_seconds : 1))" 4096
run_fuzzer fuzz_film "$((film_seconds > 0 ? film_seconds : 1))" 8192
