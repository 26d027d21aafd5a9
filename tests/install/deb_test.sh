#!/usr/bin/env bash
# The Debian package on this machine: scripts/package builds it, apt-get installs it, the
# installed docmill builds a report from the installed template, MergeDemo writes a report
# from the database made on installation, tests/consumer builds against /usr, and apt-get
# removes the package again. Exits 77 (skipped) with the reason when it cannot run here.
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

cmake -S "$source_dir/tests/consumer" -B "$work/consumer" -G Ninja -DDOCMILL_TEMPLATE="$source_dir/template/СписокАрендаторов.docx" >/dev/null
cmake --build "$work/consumer" >/dev/null
ctest --test-dir "$work/consumer" --output-on-failure

apt remove --purge docmill >/dev/null
installed=0
[ ! -e /usr/bin/docmill ] || fail "/usr/bin/docmill is still there after removal"
[ ! -e /var/lib/docmill/zu_lakeside.fdb ] || fail "the demo database is still there after removal"
echo "installed, used and removed $deb"
