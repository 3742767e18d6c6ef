#!/bin/sh
# Prints, one a line and sorted, every option wattwarden knows: the ones its
# --help text names, and --json, the switch the help text does not list.
# usage: help_options.sh WATTWARDEN
set -eu
[ $# -eq 1 ] || { echo "usage: $0 WATTWARDEN" >&2; exit 2; }
# The simulated laptop: --help needs nothing of the machine.
help=$(WATTWARDEN_PLATFORM=sim "$1" --help)
{
  printf '%s\n' "$help" | grep -o -- '--[a-z][a-z-]*'
  echo --json
} | LC_ALL=C sort -u
