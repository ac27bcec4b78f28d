#!/usr/bin/env bash
# Print.printBook of the "Pages" group of book_scenes.py's Book6 through tw-ovorun:
# printed to [Print] PrintFile and previewed into preview.pdf of the cache (here
# the data) folder, each a PDF of the book's sheets titled after the scene; a
# print file that cannot be written answers false.
#   print_natives_test.sh TOOL CLASSES
set -euo pipefail
tool=$1 classes=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
timeout -s KILL 30 python3 "$here/../graphics/book_scenes.py" book6 "$work/s"
# Five printed pages, two to a landscape sheet.
sheets=3
run() { # DATA ARGS...
  local data=$1
  shift
  timeout -s KILL 60 "$tool" --data "$data" --store "$work/s" --scene Tests.Book6 --classes "$classes" PrintBook Pages "$@"
}
check_pdf() { # WHAT FILE
  local pages title
  pages=$(pdfinfo "$2" | sed -n 's/^Pages: *//p')
  title=$(pdfinfo "$2" | sed -n 's/^Title: *//p')
  if [ "$pages" != "$sheets" ] || [ "$title" != Book6 ]; then
    echo "$1: $pages pages titled '$title', want $sheets titled 'Book6'"
    fail=1
  fi
}

mkdir "$work/print"
printf '[Print]\nPrintFile=%s/book.pdf\n' "$work" > "$work/print/TW.Ini"
got=$(run "$work/print")
[ "$got" = true ] || { echo "printBook: $got"; fail=1; }
check_pdf printed "$work/book.pdf"
[ ! -e "$work/print/preview.pdf" ] || { echo "printing made a preview"; fail=1; }

mkdir "$work/preview"
printf '[Print]\nPrintFile=%s/never.pdf\n' "$work" > "$work/preview/TW.Ini"
got=$(run "$work/preview" preview)
[ "$got" = true ] || { echo "printBook preview: $got"; fail=1; }
check_pdf previewed "$work/preview/preview.pdf"
[ ! -e "$work/never.pdf" ] || { echo "the preview printed"; fail=1; }

mkdir "$work/unwritable"
printf '[Print]\nPrintFile=%s/no/such/folder/book.pdf\n' "$work" > "$work/unwritable/TW.Ini"
got=$(run "$work/unwritable")
[ "$got" = false ] || { echo "printBook to a folder that is not there: $got"; fail=1; }
exit $fail
