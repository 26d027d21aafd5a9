#!/usr/bin/env bash
# The demo's data path on a database of 100 000 tenants: how long the generator takes to
# make it (once; it is kept beside the benchmark build), the time and peak memory of reading
# the three report statements through the data layer, and the tenants report end to end
# through the demo's handler, split into its queries and its build; the build is set against
# the zlib floor of its output (zlib level 6 on the result's word/document.xml).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${DOCMILL_BIN:?run through bench/run}
db="$bin/../bench-data/zu_lakeside_100k.fdb"
if [ ! -e "$db" ]; then
  /usr/bin/time -f "create-db --tenants 100000: %e s, peak memory %M KiB" \
    "$root/db/create-db" --tenants 100000 "$db" >/dev/null
fi
echo "database: $(du -hL "$db" | cut -f1)"
/usr/bin/time -f "whole run: %e s, peak memory %M KiB" "$bin/ibx_fetch_bench" "$db"

[ -x "$bin/report_bench" ] || { echo "tenants report: not built (the demo needs Qt)"; exit 0; }
# A base folder as the demo expects it, over the large database and the built templates.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/db"
ln -s "$(cd "$(dirname "$db")" && pwd)/$(basename "$db")" "$work/db/zu_lakeside.fdb"
ln -s "$(cd "$bin/../template" && pwd)" "$work/template"
if ! line=$(/usr/bin/time -f "%M" -o "$work/rss" "$bin/report_bench" "$work" "$work/tenants.docx" 2>"$work/err"); then
  echo "tenants report: failed: $(cat "$work/err")"
  exit 1
fi
read -r records queries build floor xml <<<"$line"
awk -v r="$records" -v q="$queries" -v b="$build" -v f="$floor" -v x="$xml" -v k="$(cat "$work/rss")" 'BEGIN {
  printf "tenants report, %d records: queries %.2f s, build %.2f s, zlib floor %.3f s -> %.1fx (target <= 2.5x); document.xml %.0f MB, peak RSS %.0f MB\n",
    r, q, b, f, (f > 0 ? b / f : 0), x / 1048576, k / 1024 }'
# The command a user runs: a copy of MergeDemo inside the base folder finds it from its own path.
cp "$bin/MergeDemo" "$work/bin/MergeDemo"
/usr/bin/time -f "MergeDemo --report tenants, whole process: %e s, peak memory %M KiB" \
  "$work/bin/MergeDemo" --report tenants --out "$work/command.docx" 2>&1 >/dev/null | grep -v '^QStandardPaths' || true
