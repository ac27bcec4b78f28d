#!/usr/bin/env bash
# tw-fetch over a real chain: an SQLite local store and an archive of a file-system
# store that the tool itself fills. Files come out whole; a file no store has, and
# names that would leave the output folder, fail with nothing written.
set -euo pipefail
tool=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/src/Main/deep"
head -c 200000 /dev/urandom >"$T/src/Main/a.irt"
printf hello >"$T/src/Main/b.txt"
printf deep >"$T/src/Main/deep/c.dat"
printf '[Download]\nassetSearchPath=localStore fsArchive\n[localStore]\ntype=sqlite\nname=store\nfilename=%s/local.db\n[fsArchive]\ntype=archive\nsource=fsSource\nlocalStore=localStore\n[fsSource]\ntype=fs\npath=%s/fs\n' "$T" "$T" >"$T/tw.ini"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$tool" --config "$T/tw.ini" --store fsSource --put "$T/src" --version 3 || fail "put"

set +e
timeout -s KILL 60 "$tool" --config "$T/tw.ini" --out "$T/out/x" 'Main\a.irt:3' 'Main\b.txt:3' 'Main\deep\c.dat:2' \
    'Main\none.txt:1' '..\escape.txt:1' '/abs.txt:1' 'Main\..\..\up.txt:1' >"$T/res"
rc=$?
set -e
[ $rc -eq 1 ] || fail "exit $rc, wanted 1"
for f in a.irt b.txt deep/c.dat; do
    cmp "$T/src/Main/$f" "$T/out/x/Main/$f" || fail "Main/$f differs"
done
printf 'Main\\none.txt\n..\\escape.txt\n/abs.txt\nMain\\..\\..\\up.txt\n' | sort >"$T/want"
sort "$T/res" | diff - "$T/want" || fail "failed names"
[ -z "$(find "$T/out" -name 'none.txt' -o -name 'escape.txt' -o -name 'abs.txt' -o -name 'up.txt')" ] || fail "refused file written"
[ ! -e "$T/out/escape.txt" ] && [ ! -e "$T/escape.txt" ] || fail "wrote outside the folder"

# All present: exit 0, nothing printed.
"$tool" --config "$T/tw.ini" --out "$T/out2" 'Main\b.txt:3' >"$T/res2" || fail "all present"
[ ! -s "$T/res2" ] || fail "printed names though all came"

# A store named relative is the configuration's folder's, wherever the tool is started;
# one that is not there is named and not made.
mkdir -p "$T/conf" "$T/elsewhere/deep"
printf '[Download]\nassetSearchPath=localStore fsArchive\n[localStore]\ntype=sqlite\nname=store\nfilename=../local.db\n[fsArchive]\ntype=archive\nsource=fsSource\nlocalStore=localStore\n[fsSource]\ntype=fs\npath=../fs\n' >"$T/conf/rel.ini"
(cd "$T/elsewhere/deep" && "$tool" --config "$T/conf/rel.ini" --out "$T/out3" 'Main\b.txt:3') >"$T/res3" ||
    fail "relative store"
[ "$(ls -A "$T/elsewhere")" = deep ] && [ -z "$(ls -A "$T/elsewhere/deep")" ] || fail "made a store where it started"
cmp "$T/src/Main/b.txt" "$T/out3/Main/b.txt" || fail "relative store's file"
sed 's|filename=../local.db|filename=cache/none.db|' "$T/conf/rel.ini" >"$T/conf/none.ini"
set +e
(cd "$T" && "$tool" --config conf/none.ini --out out4 'Main\b.txt:3') >"$T/res4" 2>"$T/err4"
rc=$?
set -e
[ $rc -eq 3 ] || fail "a missing store gave $rc"
grep -qxF "tw-fetch: the store localStore (file $T/conf/cache/none.db) is not there" "$T/err4" || fail "missing store: $(cat "$T/err4")"
[ ! -e "$T/conf/cache" ] && [ ! -e "$T/cache" ] && [ ! -e "$T/out4" ] || fail "a missing store was made"

# Bad usage: exit 2.
for args in "--out $T/o" "--config $T/tw.ini --out $T/o" "--config $T/tw.ini --out $T/o name-without-version" \
    "--config $T/tw.ini --store fsSource --put $T/src --version x" "--config $T/missing.ini --out $T/o a:1"; do
    set +e
    # shellcheck disable=SC2086
    "$tool" $args >/dev/null 2>&1
    rc=$?
    set -e
    [ $rc -eq 2 ] || fail "usage '$args' gave $rc"
done
echo OK
