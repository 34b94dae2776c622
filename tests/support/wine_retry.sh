#!/bin/sh
# Runs one Windows test program under Wine: wine_retry.sh WINE PROGRAM ARGS...
# On a loaded machine Wine now and then fails to start a program at all: it
# ends at once, before the program has printed a line, where every test
# program's first line is GoogleTest's. Such a start is tried again, a few
# times; a program that started ends the test as it ends.
wine=$1
shift
out=$(mktemp) || exit 1
err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
for try in 1 2 3 4 5; do
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ]; then break; fi
  echo "wine_retry.sh: Wine started nothing (status $status), try $try of 5" >&2
  cat "$err" >&2
  sleep 2
done
cat "$out"
cat "$err" >&2
exit "$status"
