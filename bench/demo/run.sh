#!/usr/bin/env bash
# The demo's data path on a database of 100 000 tenants: how long the generator takes to
# make it (once; it is kept beside the benchmark build), and the time and peak memory of
# reading the three report statements through the data layer.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${DOCMILL_BIN:?run through bench/run}
db="$bin/../bench-data/zu_lakeside_100k.fdb"
if [ ! -e "$db" ]; then
  /usr/bin/time -f "create-db --tenants 100000: %e s, peak memory %M KiB" \
    "$root/db/create-db" --tenants 100000 "$db" >/dev/null
fi
echo "database: $(du -h "$db" | cut -f1)"
/usr/bin/time -f "whole run: %e s, peak memory %M KiB" "$bin/ibx_fetch_bench" "$db"
