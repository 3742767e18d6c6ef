#!/bin/sh
# The manual page as installed: formats without a single warning from man
# and groff, has every section, and is compressed without a name or a time
# stamp in the gzip header (so that builds are reproducible).
# usage: man_check.sh PAGE[.gz]
set -eu
[ $# -eq 1 ] || { echo "usage: $0 PAGE" >&2; exit 2; }
page=$1
command -v man >/dev/null 2>&1 || { echo "man is not installed"; exit 77; }

err=$(mktemp)
trap 'rm -f "$err"' EXIT
text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" 2>"$err")
if [ -s "$err" ]; then
  echo "man reports on $page:"
  cat "$err"
  exit 1
fi

status=0
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES SIGNALS "SEE ALSO"; do
  if ! printf '%s\n' "$text" | grep -qx "$section"; then
    echo "the page has no section $section"
    status=1
  fi
done

case $page in
  *.gz)
    # ID1 ID2 CM FLG MTIME(4): deflate, no flags (no file name), no time.
    header=$(od -An -tx1 -N8 "$page" | tr -d ' \n')
    if [ "$header" != 1f8b080000000000 ]; then
      echo "gzip header $header: compressed with a name or a time stamp (gzip -n)"
      status=1
    fi
    ;;
esac
exit $status
