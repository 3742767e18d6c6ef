#!/bin/sh
# The zsh completion: its syntax (zsh -n), then real completions in an
# interactive zsh on a pseudo-terminal (zpty) with compinit, for a table of
# command lines, the whole option list against the program's own, and the
# pids after --throttle-pid (this test shell's own among them, another
# user's not). The matches are taken from compadd as the completion system
# adds them.
# usage: zsh_completion_check.sh COMPLETION WATTWARDEN
command -v zsh >/dev/null 2>&1 || { echo "zsh is not installed"; exit 77; }
[ -n "${ZSH_VERSION:-}" ] || exec zsh -f "$0" "$@"

emulate -L zsh
setopt no_unset
completion=${1:a} bin=$2
zsh -n $completion || { echo "FAIL: zsh -n $completion"; exit 1 }
zmodload zsh/zpty 2>/dev/null || { echo "zsh has no zpty module"; exit 77 }
known=(${(f)"$(sh ${0:h}/help_options.sh $bin)"})
(( $#known )) || { echo "no options from $bin --help"; exit 1 }

failed=0
fail() { print -r -- "FAIL: $*"; failed=1 }

work=$(mktemp -d)
mkdir $work/fpath && cp $completion $work/fpath/_wattwarden
log=$work/matches

# An interactive zsh without any start-up file; ^X completes the line typed
# so far, logs what compadd matched between two marker lines and clears it.
# zpty's own child runs the EXIT traps when the pty ends, so none is set
# before it starts.
zpty ww zsh -f -i || { echo "FAIL: zpty"; rm -rf $work; exit 1 }
zpty -w ww "PS1='' PS2='' RPS1=''; unsetopt beep; bindkey -e; fpath=(${(q)work}/fpath \$fpath)"
zpty -w ww "autoload -Uz compinit && compinit -u -D"
zpty -w ww "compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"\$@\"; return; fi
  local -a hits; builtin compadd -O hits \"\$@\"
  (( \$#hits )) && print -rl -- \$hits >> ${(q)log}
  builtin compadd \"\$@\"
}"
zpty -w ww "ww-capture() { print -r -- \"@@ \$BUFFER\" >> ${(q)log}; zle complete-word; BUFFER=; print -r -- @@ >> ${(q)log} }"
zpty -w ww "zle -N ww-capture; bindkey '^X' ww-capture"
other=
trap 'zpty -d ww 2>/dev/null; rm -rf $work; [[ -z $other || $other == 1 ]] || kill $other 2>/dev/null' EXIT

# Someone else's process, where the test can start one.
if [[ $EUID == 0 ]] && (( $+commands[setpriv] )); then
  setpriv --reuid=65534 --regid=65534 --clear-groups sleep 60 &
  other=$!
  # It is ours until setpriv has changed its user.
  repeat 100; do
    [[ $(stat -c %u /proc/$other 2>/dev/null) == 65534 ]] && break
    sleep 0.05
  done
  [[ $(stat -c %u /proc/$other) == 65534 ]] || fail "the process of user 65534 did not start"
elif [[ $EUID != 0 ]]; then
  other=1 # init
fi

# line | the matches, sorted, space-separated
cases=(
  'wattwarden --p|--plot --power'
  'wattwarden --power --|--json'
  'wattwarden --json --|--dump --history --history-file --live --match-actuator --power --since --summary'
  'wattwarden --history --|--csv --dark --history-file --json --plot --since --summary'
  'wattwarden --history --csv --|--history-file --since --summary'
  'wattwarden --history --since |1d 1h 6h 7d'
  'wattwarden --history --plot chart.png --|--dark --history-file --since'
  'wattwarden --live --json --|'
  'wattwarden --menu-dump --|--eco --match --match-actuator --no-history'
  'wattwarden --eco --|--headless --match --match-actuator --menu-dump --no-history'
  'wattwarden --headless --|--eco --match --match-actuator --no-history'
  'wattwarden --no-history --|--eco --headless --match --match-actuator --menu-dump'
  'wattwarden --history --history-file h.sqlite --plot c.png --|--dark --since'
  'wattwarden --throttle-pid 12 --|'
  'wattwarden --charger-watts |reported'
  'wattwarden --match-actuator |phases quota'
  'wattwarden --match-actuator q|quota'
  'wattwarden --dump --match-actuator quota --|--json'
  'wattwarden --cpu-budget |'
  'wattwarden --cpu-budget 25 --|'
)
lines=(${cases%%|*} 'wattwarden --' 'wattwarden --throttle-pid ' 'wattwarden --restore-pid ')
for line in $lines; zpty -w -n ww "$line"$'\C-x'
zpty -w ww "print -r -- @@end >> ${(q)log}"
repeat 200; do
  zpty -r -t ww junk 2>/dev/null || true
  [[ -f $log ]] && grep -qx @@end $log && break
  sleep 0.05
done
zpty -d ww
grep -qx @@end $log || { echo "FAIL: the interactive zsh did not finish"; exit 1 }

# The log, line by line: "@@ LINE", its matches, "@@".
typeset -A matched
current=
for entry in ${(f)"$(<$log)"}; do
  case $entry in
    ('@@ '*) current=${entry#@@ }; matched[$current]= ;;
    (@@|@@end) current= ;;
    (*) [[ -n $current ]] && matched[$current]+="$entry " ;;
  esac
done
sorted() {
  local -a words=(${=*})
  print -r -- ${(j: :)${(ou)words}}
}

for case in $cases; do
  line=${case%%|*} expected=${case#*|}
  (( $+matched[$line] )) || { fail "[$line] was never completed"; continue }
  got=$(sorted "$matched[$line]")
  [[ $got == $expected ]] || fail "[$line] gave [$got], expected [$expected]"
done

got=$(sorted "${matched[wattwarden --]-}")
[[ $got == ${(oj: :)known} ]] || fail "options offered [$got], the program's [${(oj: :)known}]"

for option in --throttle-pid --restore-pid; do
  pids=(${=matched[wattwarden $option ]-})
  (( ${pids[(Ie)$$]} )) || fail "$option: the shell's own pid $$ is not among [$pids]"
  [[ -z $other ]] || (( ! ${pids[(Ie)$other]} )) || fail "$option: another user's pid $other is offered"
  for pid in $pids; [[ $pid == <-> ]] || fail "$option: [$pid] is not a pid"
done
exit $failed
