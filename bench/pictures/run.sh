#!/usr/bin/env bash
# A band of 100 000 records, each showing one of 100 pictures, against the same band with
# the pictures' names as text: the pictures may cost at most 1.5 times the text, and the
# result holds the 100 pictures once each. The fastest of three rounds for each side,
# measured in turn (support/fastest.sh).
set -euo pipefail
. "$(dirname "$0")/../support/fastest.sh"
bin="${DOCMILL_BIN:?set by bench/run}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=${DOCMILL_PICTURE_RECORDS:-100000}
"$bin/pictures_bench" fixtures "$work"
text="" pictures="" media=0
for _ in $(seq "$runs"); do
  read -r _ s _ < <("$bin/pictures_bench" text "$work" "$n")
  if faster "$s" "$text"; then text=$s; fi
  read -r _ s m < <("$bin/pictures_bench" pictures "$work" "$n")
  if faster "$s" "$pictures"; then pictures=$s; fi
  media=$m
done
awk -v n="$n" -v t="$text" -v p="$pictures" -v m="$media" 'BEGIN {
  printf "%d records, one of 100 pictures each: %.2f s, as text %.2f s -> %.2fx (target <= 1.5x); %d media parts (target 100)\n",
    n, p, t, (t > 0 ? p / t : 0), m }'
