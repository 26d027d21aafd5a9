#!/usr/bin/env bash
# The demo's data path on a database of 100 000 tenants: how long the generator takes to
# make it (once; it is kept beside the benchmark build), the time and peak memory of reading
# the three report statements through the data layer, and the tenants report end to end
# through the demo's handler, split into its queries and its build; the build is set against
# the zlib floor of its output (zlib level 6 on the result's word/document.xml), and the
# whole MergeDemo command against the build of the same run, also with Firebird's own time
# for the command's two statements (fetched by a bare client program) taken away, each its
# fastest of three.
set -euo pipefail
. "$(dirname "$0")/../support/fastest.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${DOCMILL_BIN:?run through bench/run}
# The database is named after the scripts that make it, so a changed schema or generator
# makes it again; databases of older scripts are removed.
key=$(cat "$root"/db/*.sql "$root/db/create-db" | sha256sum | cut -c1-12)
data="$bin/../bench-data"
db="$data/zu_lakeside_100k-$key.fdb"
if [ ! -e "$db" ]; then
  mkdir -p "$data"
  find "$data" -maxdepth 1 -name 'zu_lakeside_100k*.fdb' -delete
  /usr/bin/time -f "create-db --tenants 100000: %e s, peak memory %M KiB" \
    "$root/db/create-db" --tenants 100000 "$db" >/dev/null
fi
echo "database: $(du -hL "$db" | cut -f1)"
/usr/bin/time -f "whole run: %e s, peak memory %M KiB" "$bin/ibx_fetch_bench" "$db"
# What Firebird alone takes to hand over the rows, no data layer in between: the whole
# tenants command cannot take less than its build and its two statements' share of this. It
# is measured again in every round below, beside the command and its build.
firebird_alone() {
  local out
  out=$("$bin/ibx_fetch_bench" --firebird-alone "$db") || return 1
  awk '/^(tenants|totals) / { s += $(NF - 1) } END { print s + 0 }' <<<"$out"
}

[ -x "$bin/report_bench" ] || { echo "tenants report: not built (the demo needs Qt)"; exit 0; }
# A base folder as the demo expects it, over the large database and the built templates.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/db"
ln -s "$(cd "$(dirname "$db")" && pwd)/$(basename "$db")" "$work/db/zu_lakeside.fdb"
ln -s "$(cd "$bin/../template" && pwd)" "$work/template"
# The report, the whole command (a copy of MergeDemo inside the base folder finds it from its
# own path) and Firebird alone run in turn, three rounds, and each counts its fastest run
# (support/fastest.sh): one run of Firebird's statements on a loaded machine may take twice
# its usual time, and taking the three in turn lets a slow moment fall on all. Each round's
# own figure of the command, (whole - Firebird alone) / build, shows the spread.
cp "$bin/MergeDemo" "$work/bin/MergeDemo"
line="" build="" rss=0 whole="" peak=0 firebird="" rounds=""
for _ in $(seq "$runs"); do
  if ! run_line=$(/usr/bin/time -f "%M" -o "$work/rss" "$bin/report_bench" "$work" "$work/tenants.docx" 2>"$work/err"); then
    echo "tenants report: failed: $(cat "$work/err")"
    exit 1
  fi
  run_build=$(cut -d' ' -f3 <<<"$run_line")
  if faster "$run_build" "$build"; then
    line=$run_line
    build=$run_build
  fi
  [ "$(cat "$work/rss")" -gt "$rss" ] && rss=$(cat "$work/rss")
  if ! /usr/bin/time -f "%e %M" -o "$work/whole" "$work/bin/MergeDemo" --report tenants --out "$work/command.docx" \
    >/dev/null 2>"$work/err"; then
    echo "MergeDemo --report tenants: failed: $(grep -v '^QStandardPaths' "$work/err")"
    exit 1
  fi
  read -r run_whole run_peak <"$work/whole"
  if faster "$run_whole" "$whole"; then whole=$run_whole; fi
  [ "$run_peak" -gt "$peak" ] && peak=$run_peak
  if ! run_firebird=$(firebird_alone); then
    echo "Firebird alone: failed"
    exit 1
  fi
  if faster "$run_firebird" "$firebird"; then firebird=$run_firebird; fi
  rounds+="$run_whole $run_firebird $run_build "
done
read -r records queries build floor xml <<<"$line"
awk -v r="$records" -v q="$queries" -v b="$build" -v f="$floor" -v x="$xml" -v k="$rss" 'BEGIN {
  printf "tenants report, %d records: queries %.2f s, build %.2f s, zlib floor %.3f s -> %.1fx (target <= 2.5x); document.xml %.0f MB, peak RSS %.0f MB\n",
    r, q, b, f, (f > 0 ? b / f : 0), x / 1048576, k / 1024 }'
awk -v w="$whole" -v b="$build" -v k="$peak" -v f="$firebird" -v rounds="$rounds" 'BEGIN {
  printf "MergeDemo --report tenants: whole process %.2f s, build %.2f s -> %.2fx (target <= 1.5x); peak memory %d KiB\n",
    w, b, (b > 0 ? w / b : 0), k
  n = split(rounds, v, " "); lo = 1e9; hi = 0
  for (i = 1; i + 2 <= n; i += 3) { q = (v[i] - v[i + 1]) / v[i + 2]; if (q < lo) lo = q; if (q > hi) hi = q }
  printf "  Firebird alone fetches its two statements in %.2f s: (whole - Firebird alone) / build = %.2fx (rounds %.2f-%.2fx; target <= 1.2x)\n",
    f, (b > 0 ? (w - f) / b : 0), lo, hi }'
