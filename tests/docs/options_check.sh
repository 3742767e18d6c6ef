#!/bin/sh
# Every option wattwarden knows (help_options.sh) is documented in the manual
# page's OPTIONS (a term line of its own) and offered by each completion, so
# that a new option cannot be left out of any of them.
# usage: options_check.sh WATTWARDEN PAGE.scd BASH ZSH FISH
set -eu
[ $# -eq 5 ] || { echo "usage: $0 WATTWARDEN PAGE.scd BASH ZSH FISH" >&2; exit 2; }
here=$(dirname "$0")
options=$(sh "$here/help_options.sh" "$1")
scd=$2 bash_file=$3 zsh_file=$4 fish_file=$5

# The list itself: a broken extraction must not pass as "nothing missing".
for known in --power --help --version --json; do
  printf '%s\n' "$options" | grep -qx -- "$known" || { echo "no $known among: $options"; exit 1; }
done

status=0
missing() { echo "$1: $2 is missing"; status=1; }
for option in $options; do
  # "*--power*", "*--cpu-budget* _PERCENT_", "*-h*, *--help*"
  grep -Eq -- "^\*(-[a-z]\*, \*)?$option\*" "$scd" || missing "$scd" "$option"
  # The word on its own, not inside a longer option name.
  grep -Eq -- "(^|[^a-z-])$option([^a-z-]|\$)" "$bash_file" || missing "$bash_file" "$option"
  grep -Eq -- "(^|[^a-z-])$option([^a-z-]|\$)" "$zsh_file" || missing "$zsh_file" "$option"
  grep -Eq -- "-l ${option#--}( |\$)" "$fish_file" || missing "$fish_file" "$option"
done
exit $status
