#!/bin/sh
# The fish completion as fish runs it (complete -C): the option list against
# the program's own, a table of command lines, and the user's pids with
# their names after --throttle-pid (the fish shell's own among them).
# usage: fish_completion_check.sh COMPLETION WATTWARDEN
set -u
command -v fish >/dev/null 2>&1 || { echo "fish is not installed"; exit 77; }
[ $# -eq 2 ] || { echo "usage: $0 COMPLETION WATTWARDEN" >&2; exit 2; }
completion=$1
options=$(sh "$(dirname "$0")/help_options.sh" "$2") || exit 1
[ -n "$options" ] || { echo "no options from $2 --help"; exit 1; }

# The candidates (first column), sorted, for a command line.
complete_line() {
  fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$completion" "$1" |
    cut -f1 | LC_ALL=C sort
}

status=0
fail() { echo "FAIL: $*"; status=1; }

got=$(complete_line "wattwarden --")
[ "$got" = "$options" ] || fail "options offered [$(echo $got)], the program's [$(echo $options)]"

# line | the candidates, sorted, space-separated
while IFS='|' read -r line expected; do
  got=$(complete_line "$line" | tr '\n' ' ')
  [ "${got% }" = "$expected" ] || fail "[$line] gave [${got% }], expected [$expected]"
done <<'CASES'
wattwarden --p|--plot --power
wattwarden --power --|--json
wattwarden --json --|--dump --history --history-file --live --match-actuator --power --since --summary
wattwarden --history --|--csv --dark --history-file --json --plot --since --summary
wattwarden --history --csv --|--history-file --since --summary
wattwarden --history --since |1d 1h 6h 7d
wattwarden --history --plot chart.png --|--dark --history-file --since
wattwarden --history --plot chart.svg --dark --since 1d --|--history-file
wattwarden --history --since 6h --|--csv --dark --history-file --json --plot --summary
wattwarden --live --json --|
wattwarden --menu-dump --|--eco --match --match-actuator --no-history
wattwarden --eco --|--headless --match --match-actuator --menu-dump --no-history
wattwarden --headless --|--eco --match --match-actuator --no-history
wattwarden --no-history --|--eco --headless --match --match-actuator --menu-dump
wattwarden --history --history-file h.sqlite --plot c.png --|--dark --since
wattwarden --throttle-pid 12 --|
wattwarden --charger-watts |reported
wattwarden --match-actuator |phases quota
wattwarden --match-actuator q|quota
wattwarden --dump --match-actuator quota --|--json
wattwarden --charger-watts 6|
wattwarden --cpu-budget |
wattwarden nonsense --po|--power
CASES

# Someone else's process, where the test can start one.
other=
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  setpriv --reuid=65534 --regid=65534 --clear-groups sleep 60 &
  other=$!
  trap 'kill "$other" 2>/dev/null' EXIT
  # It is ours until setpriv has changed its user.
  tries=0
  until [ "$(stat -c %u "/proc/$other" 2>/dev/null)" = 65534 ] || [ $tries -ge 100 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
  [ "$(stat -c %u "/proc/$other")" = 65534 ] || fail "the process of user 65534 did not start"
elif [ "$(id -u)" != 0 ]; then
  other=1 # init
fi

# The pids, each with its name: the fish shell itself is "<pid>\tfish".
for option in --throttle-pid --restore-pid; do
  out=$(fish --no-config -c 'source $argv[1]; complete -C "wattwarden $argv[2] "; echo "self $fish_pid"' \
    "$completion" "$option")
  self=$(printf '%s\n' "$out" | sed -n 's/^self //p')
  printf '%s\n' "$out" | grep -qx "$self	fish" || fail "$option: no line \"$self<TAB>fish\""
  # (A process that ended meanwhile has no name.)
  bad=$(printf '%s\n' "$out" | grep -v '^self ' | grep -Ev '^[0-9]+(	|$)' | head -3)
  [ -z "$bad" ] || fail "$option: not a pid: $bad"
  [ -z "$other" ] || ! printf '%s\n' "$out" | grep -q "^$other	" ||
    fail "$option: another user's pid $other is offered"
done
exit $status
