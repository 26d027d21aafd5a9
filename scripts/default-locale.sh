# Sourced by the demo's scripts: dates and numbers follow the user's locale, and when the
# environment names none but C/POSIX the demo runs under ru_RU.UTF-8, the Russian application
# it is (scripts/setup generates that locale). LC_ALL, when set, decides alone; otherwise
# LC_TIME, LC_NUMERIC and LANG.
docmill_names_a_locale() {
  local v names=("${LC_TIME:-}" "${LC_NUMERIC:-}" "${LANG:-}")
  [ -n "${LC_ALL:-}" ] && names=("$LC_ALL")
  for v in "${names[@]}"; do
    case "$v" in '' | C | C.* | POSIX) ;; *) return 0 ;; esac
  done
  return 1
}
if ! docmill_names_a_locale; then
  export LC_ALL=ru_RU.UTF-8
fi
