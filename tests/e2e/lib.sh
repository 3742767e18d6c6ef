# What the end-to-end scripts share; each sources it right after
# `set -euo pipefail`:
#
#   . "$(dirname "$0")/lib.sh"
#
# It installs the exit trap at once. A script sets:
#   out             where wattwarden's stdout.txt and stderr.txt go (fail shows the latter)
#   work            (optional) a scratch directory removed at exit
#   pids_to_kill+=  every process it starts, killed at exit
#   session_log, session_log_label, session_log_lines
#                   (optional) the compositor's log, whose last lines fail shows
#   clients         the pids of the desktop's clients, for front_is and nobody_in_band
#   outliving       (array) the processes meant to outlive the compositor
#   app             the pid of the running wattwarden
# and may define cleanup_session, run at exit after pids_to_kill are killed
# and before the wait for them (a compositor started in a process group of
# its own is killed whole there).
#
# Functions used as conditions end with a status they mean (`return 0`), not
# with a test that failed: under set -e a function whose last command fails
# makes its caller fail.

# Exits 77 (skipped) unless every tool named is on PATH.
require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIP: $tool is not installed (scripts/deps installs it)"
      exit 77
    fi
  done
}

pids_to_kill=()
session_log=""
session_log_label=""
session_log_lines=20
cleanup() {
  local p
  for p in "${pids_to_kill[@]}"; do kill "$p" 2>/dev/null || true; done
  if declare -F cleanup_session >/dev/null; then cleanup_session; fi
  wait 2>/dev/null || true
  if [ -n "${work:-}" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -s "$out/stderr.txt" ] && sed 's/^/  wattwarden stderr: /' "$out/stderr.txt" >&2
  if [ -n "$session_log" ] && [ -s "$session_log" ]; then
    tail -n "$session_log_lines" "$session_log" | sed "s/^/  $session_log_label: /" >&2
  fi
  exit 1
}

# Polls a condition every 0.1 s until it holds or the time is up.
within() {
  local seconds=$1
  shift
  local deadline=$(( $(date +%s%N) + seconds * 1000000000 ))
  until "$@"; do
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# A process and all its descendants.
tree() {
  local p=$1 c
  echo "$p"
  for c in $(pgrep -P "$p"); do tree "$c"; done
}

# In the background band: the I/O priority class idle, as the kernel reports it.
in_band() { ionice -p "$1" 2>/dev/null | grep -q '^idle'; }
all_in_band() { local p; for p in $(tree "$1"); do in_band "$p" || return 1; done; }
none_in_band() { local p; for p in $(tree "$1"); do in_band "$p" && return 1; done; return 0; }
each_in_band() { local p; for p in "$@"; do in_band "$p" || return 1; done; }
front_kept_other_slowed() { none_in_band "$1" && all_in_band "$2"; }
# The front client's tree out of the band, every other client's tree in it.
front_is() {
  local front=$1 c
  none_in_band "$front" || return 1
  for c in $clients; do
    [ "$c" = "$front" ] || all_in_band "$c" || return 1
  done
}
nobody_in_band() { local c; for c in $clients; do none_in_band "$c" || return 1; done; }

app_gone() { ! kill -0 "$app" 2>/dev/null; }

# Waits for wattwarden to end and checks the end of the run named $1: exit
# status 0, nobody left in the band, nothing on standard output.
check_clean_end() {
  local way=$1 status=0
  wait "$app" || status=$?
  [ "$status" -eq 0 ] || fail "[$way] exit status $status"
  nobody_in_band || fail "[$way] processes still in the band after the end"
  [ ! -s "$out/stdout.txt" ] || fail "[$way] printed on standard output: $(head -c 200 "$out/stdout.txt")"
}

# After the compositor went: every process in outliving still runs and is
# out of the band. $1 names the step, $2 the compositor, $3 is wattwarden's
# exit status.
check_outliving_restored() {
  local step=$1 compositor=$2 status=$3 p
  for p in "${outliving[@]}"; do
    [ -d "/proc/$p" ] || fail "[$step] process $p did not outlive $compositor"
    if in_band "$p"; then
      fail "[$step] process $p stayed in the band (wattwarden exited with $status)"
    fi
  done
}

# Starts a dbus-daemon of our own, with everything allowed, listening on
# $work/NAME; its log is $out/NAME.log.
start_bus() {
  local name=$1
  cat >"$work/$name.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/$name</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$work/$name.conf" --nofork >"$out/$name.log" 2>&1 &
  pids_to_kill+=($!)
  bus_up() { [ -S "$work/$name" ]; }
  within 10 bus_up || fail "dbus-daemon ($name) did not start"
}

# A shell for a terminal that ignores SIGHUP, so that it and its two sleeps
# outlive the terminal when the compositor goes.
write_lasting_shell() {
  cat >"$1" <<'EOF'
#!/bin/sh
trap "" HUP
sleep 100000 &
sleep 100000
EOF
  chmod 755 "$1"
}
