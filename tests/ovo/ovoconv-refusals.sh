#!/usr/bin/env bash
# ovoconv on inputs that are no class files: a class followed by bytes after its end
# is refused (the class alone converts), and a 3 GiB sparse file is refused from its
# size without being read: its peak memory stays far below the file's size, and the
# file and the output folder stay as they were.
set -euo pipefail
ovoconv=$1
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir "$T/out"

# A class in javac's layout: a pool of two classes and their names, no members.
python3 - "$T/Tiny.class" <<'PY'
import struct, sys
def utf8(s):
    b = s.encode()
    return struct.pack('>BH', 1, len(b)) + b
pool = utf8('Tiny') + struct.pack('>BH', 7, 1) + utf8('java/lang/Object') + struct.pack('>BH', 7, 3)
head = struct.pack('>IHHH', 0xCAFEBABE, 0, 51, 5)
tail = struct.pack('>HHHHHHH', 0x21, 2, 4, 0, 0, 0, 0)
open(sys.argv[1], 'wb').write(head + pool + tail)
PY
"$ovoconv" -o "$T/out" "$T/Tiny.class"
test -s "$T/out/Tiny.twcls"
rm "$T/out/Tiny.twcls"

refused() { # file, expected message
  if "$ovoconv" -o "$T/out" "$1" 2>"$T/err"; then
    echo "$1 was accepted"; exit 1
  fi
  grep -qF "$2" "$T/err" || { echo "unexpected message: $(cat "$T/err")"; exit 1; }
}

cp "$T/Tiny.class" "$T/Trailing.class"
truncate -s +1M "$T/Trailing.class"
refused "$T/Trailing.class" "bytes after the end of the class file"

truncate -s 3G "$T/Big.class"
before=$(stat -c '%s %b %Y' "$T/Big.class")
rc=0
/usr/bin/time -f '%M' -o "$T/rss" "$ovoconv" -o "$T/out" "$T/Big.class" 2>"$T/err" || rc=$?
test "$rc" -ne 0 || { echo "the 3 GiB file was accepted"; exit 1; }
grep -qF "has 3221225472 bytes, more than a class file can use (16777216)" "$T/err" ||
  { echo "unexpected message: $(cat "$T/err")"; exit 1; }
rss=$(tail -n 1 "$T/rss")
test "$rss" -lt 200000 || { echo "peak memory ${rss} KiB"; exit 1; }
test "$(stat -c '%s %b %Y' "$T/Big.class")" = "$before"
test -z "$(ls -A "$T/out")"
echo ok
