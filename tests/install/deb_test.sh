#!/usr/bin/env bash
# The Debian package on this machine: scripts/package builds it, apt-get installs it, the
# installed docmill builds a report from the installed template, MergeDemo writes a report
# from the database made on installation, the user nobody runs MergeDemo and docmill --db
# (each on a copy of the database of nobody's own), tests/consumer builds against /usr, and
# apt-get removes the package again. Exits 77 (skipped) with the reason when it cannot run here.
# Usage: deb_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work=$2

# The reason also goes where scripts/skipped-tests looks for it.
skip() {
  echo "SKIPPED: $*"
  mkdir -p "$(dirname "$work")/test-results"
  echo "$*" >"$(dirname "$work")/test-results/deb_test.skipped"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v apt-get >/dev/null || skip "apt-get is not available"
if dpkg-query -W -f='${Status}' docmill 2>/dev/null | grep -q 'install ok installed'; then
  skip "the package docmill is installed on this machine already; the test would replace and remove it"
fi

rm -rf "$work"
mkdir -p "$work"
deb=$(DOCMILL_JOBS=${DOCMILL_JOBS:-4} "$source_dir/scripts/package" "$work/build")
echo "package: $deb"

# Another dpkg run (a helper's apt-get) may hold the lock for a while.
apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"; }
installed=0
cleanup() { [ "$installed" = 1 ] && apt remove --purge docmill >/dev/null || true; }
trap cleanup EXIT
apt install "$deb" >/dev/null
installed=1

fail() { echo "FAILED: $*" >&2; exit 1; }
dpkg-query -W -f='${Version}\n' docmill

template=/usr/lib/docmill/MergeDemo/template/СписокДоговоров.docx
[ -f "$template" ] || fail "the package has no $template"
/usr/bin/docmill build "$template" "$work/contracts.docx" --set Rdate1=01.01.2011 --set Rdate2=31.12.2011
/usr/bin/docmill find "$work/contracts.docx" 31.12.2011 | grep -q . || fail "the built report lacks its date"

LC_ALL=ru_RU.UTF-8 DOCMILL_VIEWER=none /usr/bin/MergeDemo --report tenants --out "$work/tenants.docx"
[ -s "$work/tenants.docx" ] || fail "MergeDemo wrote no report"

# An ordinary user: nobody, outside the firebird group, with a home of the test's own and no
# runtime folder (as runuser leaves it).
database=/var/lib/docmill/zu_lakeside.fdb
[ -z "$(find "$database" -perm -o+w)" ] || fail "$database is world-writable ($(stat -c %a "$database"))"
home="$work/nobody"
mkdir -p "$home"
chown nobody "$home"
as_nobody() { runuser -u nobody -- env -u XDG_RUNTIME_DIR -u XDG_DATA_HOME -u FIREBIRD_LOCK HOME="$home" "$@"; }
as_nobody env LC_ALL=ru_RU.UTF-8 DOCMILL_VIEWER=none /usr/bin/MergeDemo --report contracts --out "$home/contracts.docx" ||
  fail "MergeDemo failed for nobody"
[ -s "$home/contracts.docx" ] || fail "MergeDemo wrote no report for nobody"
own="$home/.local/share/docmill/zu_lakeside.fdb"
[ "$(stat -c '%U %a' "$own" 2>/dev/null)" = "nobody 600" ] || fail "nobody's copy of the demo database: $(ls -l "$own" 2>&1)"
printf '%s\n' '{"variables": {"Rdate1": "01.01.2011", "Rdate2": "31.12.2011"},' \
  ' "bands": {"C": {"dataset": "Q", "fields": {"num": "C_NUMBER", "name": "P_NAME", "odate": "C_ODATE",' \
  '                                            "cdate": "C_CDATE", "balance": ["TBALANCE", "%10.2f"]}}}}' \
  >"$home/contracts.json"
as_nobody /usr/bin/docmill build "$template" "$home/db.docx" --data "$home/contracts.json" --db "$own" \
  --query Q="SELECT c_number, p_name, c_odate, c_cdate, tbalance FROM vt_contracts" || fail "docmill --db failed for nobody"
[ -s "$home/db.docx" ] || fail "docmill --db wrote no report for nobody"
echo "nobody: MergeDemo and docmill --db against $own"

cmake -S "$source_dir/tests/consumer" -B "$work/consumer" -G Ninja -DDOCMILL_TEMPLATE="$source_dir/template/СписокАрендаторов.docx" >/dev/null
cmake --build "$work/consumer" >/dev/null
ctest --test-dir "$work/consumer" --output-on-failure

# Every report written above keeps to the schemas and Word's rules, as the demo's templates do.
validator=$source_dir/../shared/tools/validate_docx.py
reports=("$work/contracts.docx" "$work/tenants.docx" "$home/contracts.docx" "$home/db.docx" "$work/consumer/tenants.docx")
if [ -f "$validator" ] && /usr/bin/python3 -c 'import lxml' 2>/dev/null; then
  /usr/bin/python3 "$validator" "${reports[@]}" || fail "a report written by the installed programs breaks the .docx rules"
else
  reason="the .docx validation of ${#reports[@]} output(s): no validator at $validator or no python3-lxml"
  echo "SKIPPED: $reason"
  mkdir -p "$(dirname "$work")/test-results"
  echo "$reason" >"$(dirname "$work")/test-results/deb_test.docx-validation.skipped"
fi

apt remove --purge docmill >/dev/null
installed=0
[ ! -e /usr/bin/docmill ] || fail "/usr/bin/docmill is still there after removal"
[ ! -e /var/lib/docmill/zu_lakeside.fdb ] || fail "the demo database is still there after removal"
echo "installed, used and removed $deb"
