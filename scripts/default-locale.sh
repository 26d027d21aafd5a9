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
  # This shell may have read the list of locales before scripts/setup generated the locale,
  # and would warn that it cannot use it; the programs it starts read the list anew. The
  # warning is kept for a locale that really is missing.
  if locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8'; then
    export LC_ALL=ru_RU.UTF-8 2>/dev/null
  else
    export LC_ALL=ru_RU.UTF-8
  fi
fi
