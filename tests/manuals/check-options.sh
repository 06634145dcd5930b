#!/usr/bin/env bash
# Checks that a program's manual page still tells the options the program accepts:
#   check-options.sh PROGRAM PAGE SOURCE...
# The long options of `PROGRAM --help` must be those of the page (which is made from --help: a
# page from an older build, or one edited by hand, differs), and those the parser SOURCEs compare
# arguments with ("--name" literals): an option the parser takes but --help leaves out, or one
# --help names that the parser no longer knows, fails.
set -euo pipefail
program=$1 page=$2
shift 2

long_options() { grep -o -- '--[a-z][a-z0-9-]*' | sed 's/-$//' | sort -u; }

# The options' own lines: in --help those that begin with an option, in the page the option
# paragraphs help2man made of them (prose, examples and other programs' options stay out).
help=$(ASAN_OPTIONS=detect_leaks=0 "$program" --help | grep -E '^ *-' | long_options)
manual=$(grep -E '^\\fB\\-' "$page" | sed 's/\\-/-/g; s/\\f[BIRP]//g' | long_options)
parsed=$(sed 's://.*$::' "$@" | grep -o -- '"--[a-z][a-z0-9-]*' | tr -d '"' | sort -u)

status=0
report() {
  local what=$1 left=$2 right=$3 missing
  missing=$(comm -23 <(echo "$left") <(echo "$right"))
  if [[ -n "$missing" ]]; then
    echo "$(basename "$program"): $what:" $missing
    status=1
  fi
}
report "in --help but not in the manual page" "$help" "$manual"
report "in the manual page but not in --help" "$manual" "$help"
report "accepted but not in --help" "$parsed" "$help"
report "in --help but not accepted" "$help" "$parsed"
[[ $status -eq 0 ]] && echo "$(basename "$program"): $(echo "$help" | wc -l) options, the same in --help, the page and the parser"
exit $status
