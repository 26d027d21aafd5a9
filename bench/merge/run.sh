#!/usr/bin/env bash
# docmill merge at scale: 10 000 one-page letters (a letter of 8 report variables and a table
# of the tenant's 5 plots, make_letters.py) with --jobs 8, beside a loop in Node.js that fills
# the same letters from the same data with docxtemplater (letters.js, the template in the
# peer's tag syntax), and beside the floor of writing those letters at all: deflating every
# letter's XML parts that differ from the template's at level 6 on the same 8 threads
# (merge_bench floor). Each time is the whole process's, on 8 cores (taskset -c 0-7), the
# fastest over the rounds that run every command in turn (support/fastest.sh). Both sides'
# letters are counted and the first ones read back with python-docx. The peer's packages are
# those of bench/peers, installed with `npm ci` under the benchmark build; without node or npm
# the peer is skipped.
set -euo pipefail
. "$(dirname "$0")/../support/fastest.sh"
here=$(cd "$(dirname "$0")" && pwd)
bin="${DOCMILL_BIN:?set by bench/run}"
python=/usr/bin/python3
letters=${DOCMILL_BENCH_LETTERS:-10000}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$python" "$here/make_letters.py" "$work" "$letters"

peer=yes
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "docxtemplater: skipped, node or npm is not installed"
  peer=""
else
  peers="$(dirname "$bin")/peers"
  if ! cmp -s "$here/../peers/package-lock.json" "$peers/installed.lock" || [ ! -d "$peers/node_modules" ]; then
    rm -rf "$peers"
    mkdir -p "$peers"
    cp "$here/../peers/package.json" "$here/../peers/package-lock.json" "$peers/"
    if ! npm ci --prefix "$peers" --ignore-scripts --no-audit --no-fund >"$peers/npm.log" 2>&1; then
      echo "npm ci failed:"
      tail -n 20 "$peers/npm.log"
      exit 1
    fi
    cp "$here/../peers/package-lock.json" "$peers/installed.lock"
  fi
  export NODE_PATH="$peers/node_modules"
fi

declare -A secs
# timed NAME FOLDER COMMAND...: one run into a fresh FOLDER; keeps the fastest in secs[NAME].
timed() {
  local name=$1 folder=$2 start elapsed
  shift 2
  rm -rf "$folder"
  mkdir -p "$folder"
  start=$EPOCHREALTIME
  if ! taskset -c 0-7 "$@" >/dev/null 2>"$work/stderr"; then
    echo "$name failed: $(tail -n 5 "$work/stderr")"
    exit 1
  fi
  elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
  last=$elapsed
  if faster "$elapsed" "${secs[$name]:-}"; then secs[$name]=$elapsed; fi
}

floor="" spread="" last=""
for _ in $(seq "$runs"); do
  timed DocMill "$work/docmill" "$bin/docmill" merge "$work/letter.docx" --each Tenants --key ID \
    --data "$work/letters.json" --out "$work/docmill/{ID}.docx" --jobs 8
  line=$(taskset -c 0-7 "$bin/merge_bench" floor "$work/letter.docx" "$work/docmill" 8)
  read -r f parts bytes <<<"$line"
  if faster "$f" "$floor"; then floor=$f; fi
  spread="$spread $(printf %.2f "$last")"
  [ -n "$peer" ] && timed docxtemplater "$work/peer" node "$here/letters.js" "$work/letter-peer.docx" "$work/peer" \
    "$work/letters.json"
done

# Both wrote every letter, and the same text in the first ones.
for side in docmill ${peer:+peer}; do
  count=$(find "$work/$side" -name '*.docx' | wc -l)
  [ "$count" -eq "$letters" ] || { echo "$side wrote $count letters, not $letters"; exit 1; }
done
text() {
  "$python" -c 'import docx, sys
d = docx.Document(sys.argv[1])
print("|".join([p.text for p in d.paragraphs] + [c.text for t in d.tables for r in t.rows for c in r.cells]))' "$1"
}
if [ -n "$peer" ]; then
  for n in 1 2 "$letters"; do
    [ "$(text "$work/docmill/$n.docx")" = "$(text "$work/peer/$n.docx")" ] || {
      echo "letter $n differs: DocMill $(text "$work/docmill/$n.docx") / docxtemplater $(text "$work/peer/$n.docx")"
      exit 1
    }
  done
fi

awk -v n="$letters" -v s="${secs[DocMill]}" 'BEGIN { printf "DocMill        %d letters, --jobs 8: %.2f s (%.0f letters/s)\n", n, s, n / s }'
[ -n "$peer" ] && awk -v n="$letters" -v s="${secs[docxtemplater]}" 'BEGIN {
  printf "docxtemplater  %d letters, a loop in node: %.2f s\n", n, s }'
echo "DocMill runs (s):$spread"
[ -n "$peer" ] && awk -v s="${secs[DocMill]}" -v p="${secs[docxtemplater]}" 'BEGIN {
  printf "DocMill / docxtemplater: %.3fx (target <= 0.05x)\n", s / p }'
awk -v s="${secs[DocMill]}" -v f="$floor" -v parts="$parts" -v bytes="$bytes" 'BEGIN {
  printf "DocMill / floor (deflating %d changed parts, %.1f MB, level 6 on 8 threads: %.3f s): %.1fx (target <= 3x)\n",
    parts, bytes / 1048576, f, s / f }'
