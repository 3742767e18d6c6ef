#!/bin/sh
# The bash completion as bash-completion loads it: COMPREPLY for a table of
# command lines, the whole option list against the program's own, and the
# user's pids after --throttle-pid (the test shell's own among them, another
# user's not).
# usage: bash_completion_check.sh COMPLETION WATTWARDEN
command -v bash >/dev/null 2>&1 || { echo "bash is not installed"; exit 77; }
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"

set -u
completion=$1
bin=$2
framework=/usr/share/bash-completion/bash_completion
[[ -r $framework ]] || { echo "bash-completion is not installed"; exit 77; }
mapfile -t options < <(sh "$(dirname "$0")/help_options.sh" "$bin")
((${#options[@]} > 0)) || { echo "no options from $bin --help"; exit 1; }

source "$framework"
source "$completion"
read -r -a registration < <(complete -p wattwarden)
function=${registration[2]}
[[ ${registration[0]} == complete && ${registration[1]} == -F ]] || { echo "no -F completion: ${registration[*]}"; exit 1; }

# COMPREPLY for a command line as typed, completing its last word.
complete_line() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    read -r -a COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function" wattwarden "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}

status=0
fail() {
    echo "FAIL: $*"
    status=1
}
sorted() { printf '%s\n' "$@" | LC_ALL=C sort; }

# line | the completions, sorted, space-separated
while IFS='|' read -r line expected; do
    complete_line "$line"
    got=$(sorted "${COMPREPLY[@]}" | tr '\n' ' ')
    [[ ${got% } == "$expected" ]] || fail "[$line] gave [${got% }], expected [$expected]"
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
wattwarden --restore-all --|
wattwarden --throttle-pid 12 --|
wattwarden --charger-watts |reported
wattwarden --match-actuator |phases quota
wattwarden --match-actuator q|quota
wattwarden --dump --match-actuator quota --|--json
wattwarden --charger-watts re|reported
wattwarden --charger-watts 6|
wattwarden --cpu-budget |
wattwarden --cpu-budget 25 --|
wattwarden nonsense --po|--power
wattwarden --never-slow |
wattwarden --allow-slow Firefox --|
wattwarden --never-slow Firefox --|
CASES

complete_line "wattwarden --"
[[ $(sorted "${COMPREPLY[@]}") == "$(sorted "${options[@]}")" ]] ||
    fail "options offered [${COMPREPLY[*]}], the program's [${options[*]}]"

# Someone else's process, where the test can start one.
other=
if [[ $(id -u) == 0 ]] && command -v setpriv >/dev/null; then
    setpriv --reuid=65534 --regid=65534 --clear-groups sleep 60 &
    other=$!
    trap 'kill "$other" 2>/dev/null' EXIT
    # It is ours until setpriv has changed its user.
    for _ in {1..100}; do
        [[ $(stat -c %u "/proc/$other" 2>/dev/null) == 65534 ]] && break
        sleep 0.05
    done
    [[ $(stat -c %u "/proc/$other") == 65534 ]] || fail "the process of user 65534 did not start"
elif [[ $(id -u) != 0 ]]; then
    other=1 # init
fi

for option in --throttle-pid --restore-pid; do
    complete_line "wattwarden $option "
    pids=" ${COMPREPLY[*]} "
    [[ $pids == *" $$ "* ]] || fail "$option: the shell's own pid $$ is not among [${COMPREPLY[*]}]"
    [[ -z $other || $pids != *" $other "* ]] || fail "$option: another user's pid $other is offered"
    for pid in "${COMPREPLY[@]}"; do
        [[ $pid =~ ^[0-9]+$ ]] || fail "$option: [$pid] is not a pid"
    done
    # A typed prefix narrows the list.
    complete_line "wattwarden $option ${$:0:2}"
    for pid in "${COMPREPLY[@]}"; do
        [[ $pid == "${$:0:2}"* ]] || fail "$option ${$:0:2}: $pid offered"
    done
    [[ " ${COMPREPLY[*]} " == *" $$ "* ]] || fail "$option ${$:0:2}: $$ is missing"
done
exit $status
