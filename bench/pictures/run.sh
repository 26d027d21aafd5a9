#!/usr/bin/env bash
# A band of 100 000 records, each showing one of 100 pictures, against the same band with
# the pictures' names as text: the pictures may cost at most 1.5 times the text, and the
# result holds the 100 pictures once each. The fastest of three rounds for each side,
# measured in turn (support/fastest.sh). Beside each side: its document.xml and the zlib
# floor of that (one thread, the package's level), which the save cannot go below on one
# core and spreads over the cores it has.
set -euo pipefail
. "$(dirname "$0")/../support/fastest.sh"
bin="${DOCMILL_BIN:?set by bench/run}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=${DOCMILL_PICTURE_RECORDS:-100000}
"$bin/pictures_bench" fixtures "$work"
text="" pictures="" media=0
for _ in $(seq "$runs"); do
  read -r _ s _ tx tf < <("$bin/pictures_bench" text "$work" "$n")
  if faster "$s" "$text"; then text=$s; fi
  read -r _ s m px pf < <("$bin/pictures_bench" pictures "$work" "$n")
  if faster "$s" "$pictures"; then pictures=$s; fi
  media=$m
done
awk -v n="$n" -v t="$text" -v p="$pictures" -v m="$media" -v tx="$tx" -v tf="$tf" -v px="$px" -v pf="$pf" 'BEGIN {
  printf "%d records, one of 100 pictures each: %.2f s, as text %.2f s -> %.2fx (target <= 1.5x); %d media parts (target 100)\n",
    n, p, t, (t > 0 ? p / t : 0), m
  printf "  document.xml %.1f MB (zlib floor %.3f s), as text %.1f MB (zlib floor %.3f s)\n", px / 1e6, pf, tx / 1e6, tf }'
