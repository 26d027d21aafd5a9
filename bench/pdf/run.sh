#!/usr/bin/env bash
# PDFs through LibreOffice. 100 one-page letters through a pool of 4 LibreOffice processes
# against the same letters one after another with a fresh LibreOffice each (the one-off
# conversion), and the 1 000-row and the 10 000-row 5-column report (one table, a repeated
# header row; shapes.py) through one kept-running LibreOffice. Each is run once: a round of
# them keeps the machine's cores busy for several minutes. Prints the times, the spread of
# the single letters, and the ratios against their targets; a missed target fails the script.
set -euo pipefail
bin="${DOCMILL_BIN:?set by bench/run}"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

letters() {  # workers
  mkdir -p "$work/letters-$1"
  "$bin/pdf_bench" letters "$work/letters-$1" 100 "$1"
}
if pooled=$(letters 4) && oneoff=$(letters 0); then
  read -r n ps pf pw <<<"$pooled"
  read -r _ os of ow <<<"$oneoff"
  awk -v n="$n" -v ps="$ps" -v pf="$pf" -v pw="$pw" -v os="$os" -v of="$of" -v ow="$ow" 'BEGIN {
    printf "%d letters: pool of 4 %.1f s (one letter %.2f to %.2f s), one after another with a fresh LibreOffice %.1f s (%.2f to %.2f s) -> %.1fx as fast (target >= 4x)\n",
      n, ps, pf, pw, os, of, ow, os / ps
    exit !(os / ps >= 4) }' || status=1
else
  echo "letters: failed"
  status=1
fi

declare -A secs
for rows in 1000 10000; do
  /usr/bin/python3 "$here/shapes.py" "$work/report-$rows.docx" "$rows"
  if line=$("$bin/pdf_bench" convert "$work/report-$rows.docx" "$work/report-$rows.pdf" 1); then
    secs[$rows]=$(cut -d' ' -f2 <<<"$line")
    pages=$(pdfinfo "$work/report-$rows.pdf" | awk '/^Pages:/ { print $2 }')
    awk -v r="$rows" -v s="${secs[$rows]}" -v p="$pages" 'BEGIN {
      printf "report %5d rows: %.1f s, %d pages, %.0f rows/s\n", r, s, p, r / s }'
  else
    echo "report $rows rows: failed"
    status=1
  fi
done
if [ -n "${secs[1000]:-}" ] && [ -n "${secs[10000]:-}" ]; then
  awk -v a="${secs[1000]}" -v b="${secs[10000]}" 'BEGIN {
    printf "10000 rows: %.1f s (target <= 60 s), %.1fx the 1000 rows (target <= 12x)\n", b, b / a
    exit !(b <= 60 && b / a <= 12) }' || status=1
fi
exit $status
