#!/usr/bin/env bash
# Builds the settings-file fuzzer with clang into build-fuzz and runs it for
# $1 seconds (default 60). Prints the number of inputs it ran; exits non-zero
# when it found a crash (the input is kept in build-fuzz/crash-*).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
out=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVONKEL_FUZZ=ON -DVONKEL_TESTS=OFF >/dev/null
cmake --build "$out" -j"$(nproc)" --target fuzz_ini >/dev/null

# Seeds and a dictionary of the format's tokens; the corpus grows between runs.
corpus="$out/fuzz-corpus"
seeds="$out/fuzz-seeds"
mkdir -p "$corpus" "$seeds"
printf '[VONKEL]\r\nFilter=JPG|*.jpg;*.jpeg|Alles|*.*\r\nBron=/foto/\r\nTop=-1\r\nLeft=$7F\r\nAlleenRecenter=0x1\r\n' >"$seeds/crlf"
printf '; c\n[a]\nA = 1\n[vonkel]\n  top=  2147483647\nLEFT=-2147483648\n[VONKEL]\nTop=9\n' >"$seeds/lf"
printf '\xef\xbb\xbf[VONKEL]\nFilter\nTop=$FFFFFFFF\nLEFT=0x\n=\n[' >"$seeds/odd"
cat >"$out/ini.dict" <<'DICT'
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

log="$out/fuzz_ini.log"
rc=0
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/fuzz/fuzz_ini" -max_total_time="$seconds" -print_final_stats=1 \
    -dict="$out/ini.dict" -artifact_prefix="$out/" -max_len=4096 \
    "$corpus" "$seeds" >"$log" 2>&1 || rc=$?

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
if [ "$rc" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz_ini: FAILED (exit $rc) after ${runs:-?} inputs; see $log" >&2
    exit "$rc"
fi
echo "fuzz_ini: ${runs:-?} inputs in ${seconds} s, no crash"
