#!/usr/bin/env bash
# tw-fetch replacing revision 2 of a file in a local fs store by a shorter revision 3,
# killed by strace at each open, write, truncation and removal that touches the
# file, its side file or its folder index: the next fetch exits 0 with revision 3's
# bytes, every time. Exit 77 (skipped) without strace.
set -euo pipefail
tool=$1
. "$(dirname "$0")/../support/skip.sh"
need_command strace
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$T/v2/Main" "$T/v3/Main"
head -c 400000 /dev/urandom >"$T/v2/Main/a.dat"
head -c 200000 /dev/urandom >"$T/v3/Main/a.dat"
printf '[Download]\nassetSearchPath=localFs fsArchive\n[localFs]\ntype=fs\npath=%s/local\n[fsArchive]\ntype=archive\nsource=fsSource\nlocalStore=localFs\n[fsSource]\ntype=fs\npath=%s/src\n' "$T" "$T" >"$T/tw.ini"
"$tool" --config "$T/tw.ini" --store fsSource --put "$T/v3" --version 3 || fail "put 3"
"$tool" --config "$T/tw.ini" --store localFs --put "$T/v2" --version 2 || fail "put 2"
cp -a "$T/local" "$T/before"
strace -f -qq -o /dev/null -e trace=none true 2>/dev/null || skip "strace cannot trace here"

killed=0
for call in openat write ftruncate unlink; do
    for when in $(seq 1 40); do
        rm -rf "$T/local" "$T/out"
        cp -a "$T/before" "$T/local"
        set +e
        # The shell's word of a job killed by a signal goes nowhere.
        {
            strace -f -qq -o /dev/null -P "$T/local/Main/a.dat" -P "$T/local/Main/_#_a.dat" -P "$T/local/Main/idx" \
                -e trace="$call" -e inject="$call":error=EIO:signal=KILL:when="$when" \
                "$tool" --config "$T/tw.ini" --out "$T/out" 'Main\a.dat:3' >/dev/null
            rc=$?
        } 2>/dev/null
        set -e
        [ $rc -eq 137 ] || break # the fetch got through every such call
        killed=$((killed + 1))
        rm -rf "$T/out"
        "$tool" --config "$T/tw.ini" --out "$T/out" 'Main\a.dat:3' >/dev/null || fail "$call #$when: fetch after the kill"
        cmp -s "$T/out/Main/a.dat" "$T/v3/Main/a.dat" || fail "$call #$when: not revision 3's bytes"
    done
done
[ $killed -gt 0 ] || fail "no fetch was killed"
echo "OK ($killed kills)"
