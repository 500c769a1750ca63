#!/usr/bin/env bash
# The manual pages against the programs they describe: every option that --help lists, short and
# long, is in the page of its program, and so is every logging category of the sources; both
# programs answer --version with their name and the version.
# Usage: man_pages_test.sh OSTREL VMATRIX MAN_DIR SOURCE_DIR VERSION
#   MAN_DIR holds the configured ostrel.1 and ostrel-vmatrix.1 (the build's packaging folder).
set -euo pipefail
ostrel=$1 vmatrix=$2 man_dir=$3 source_dir=$4 version=$5

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The page as a reader sees its words: roff's escaped hyphens and font changes taken out.
page_text() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$1"; }

# The options of a --help text: the option forms at the start of its option lines.
help_options() {
  grep -E '^ +-' | sed -E 's/^ +//; s/ {2,}.*$//; s/ [A-Za-z|<>.]+$//' | tr ',' '\n' |
    sed -E 's/^ +//; s/[ =].*$//' | grep -E '^--?[A-Za-z]'
}

check_page() {
  local program=$1 page=$2
  local text options
  text=$(page_text "$page")
  options=$("$program" --help | help_options)
  [ -n "$options" ] || fail "$(basename "$program") --help lists no options"
  for option in $options; do
    # The option as a word of its own: --http does not count for --http-raw.
    grep -qE -- "(^|[^A-Za-z-])$option([^A-Za-z-]|\$)" <<<"$text" ||
      fail "$(basename "$page") lacks $option (in $(basename "$program") --help)"
  done
  echo "$(basename "$page"): $(wc -w <<<"$options") options of --help"
}

check_page "$ostrel" "$man_dir/ostrel.1"
check_page "$vmatrix" "$man_dir/ostrel-vmatrix.1"

# Every logging category is named in ostrel(1), where QT_LOGGING_RULES is explained.
categories=$(grep -rhoE 'Q_LOGGING_CATEGORY\([A-Za-z_]+, *"[^"]+"' "$source_dir/src" |
  sed -E 's/.*"([^"]+)"/\1/' | sort -u)
[ -n "$categories" ] || fail "no logging categories found in $source_dir/src"
text=$(page_text "$man_dir/ostrel.1")
for category in $categories; do
  grep -qF -- "$category" <<<"$text" || fail "ostrel.1 lacks the logging category $category"
done
echo "ostrel.1: $(wc -w <<<"$categories") logging categories"

for program in "$ostrel" "$vmatrix"; do
  status=0
  out=$("$program" --version 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "$(basename "$program") --version exited with $status: $out"
  [ "$out" = "$(basename "$program") $version" ] ||
    fail "$(basename "$program") --version printed '$out'"
done

[ "$failures" -eq 0 ] || exit 1
echo PASS
