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
#   files_to_remove+=
#                   (optional) files and directories removed at exit, after
#                   the wait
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
files_to_remove=()
session_log=""
session_log_label=""
session_log_lines=20
cleanup() {
  local p
  for p in "${pids_to_kill[@]}"; do kill "$p" 2>/dev/null || true; done
  if declare -F cleanup_session >/dev/null; then cleanup_session; fi
  wait 2>/dev/null || true
  for p in "${files_to_remove[@]}"; do rm -rf "$p"; done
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

# ---- media in the session ----

# Starts a headless PipeWire session on $XDG_RUNTIME_DIR (made already, mode
# 0700, owned by the session's user): a session bus of its own, the daemon,
# WirePlumber (its Dummy Output sink) and pipewire-pulse. The arguments are
# the command prefix that runs a program as the session's user (none for
# ourselves): the daemons must be that user's, as wattwarden and the players
# are. Only the daemons see the bus and their state directory; wattwarden
# finds the daemon by its socket. Everything is killed and removed at exit.
# Sets pipewire_pid, the daemon's.
# Returns 1 (and says why) when a tool is missing, 2 when a daemon did not
# come up.
start_pipewire() {
  local tool
  for tool in pipewire wireplumber pipewire-pulse pw-play pw-dump dbus-daemon jq; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "note: no media checks, $tool is not installed"
      return 1
    fi
  done
  unset PIPEWIRE_REMOTE PULSE_SERVER
  local run=$XDG_RUNTIME_DIR
  files_to_remove+=("$run/pipewire-0" "$run/pipewire-0.lock" "$run/pulse" "$run/pw-bus"
    "$run/pw-state" "$run/dbus-1")
  local env=(env DBUS_SESSION_BUS_ADDRESS="unix:path=$run/pw-bus" XDG_STATE_HOME="$run/pw-state")
  "${env[@]}" "$@" dbus-daemon --session --address="unix:path=$run/pw-bus" --nofork --nopidfile \
    >"$out/pw-bus.log" 2>&1 &
  pids_to_kill+=($!)
  pw_bus_up() { [ -S "$XDG_RUNTIME_DIR/pw-bus" ]; }
  within 10 pw_bus_up || { echo "the PipeWire session's bus did not start" >&2; return 2; }
  "${env[@]}" "$@" pipewire >"$out/pipewire.log" 2>&1 &
  pipewire_pid=$!
  pids_to_kill+=($pipewire_pid)
  pw_up() { [ -S "$XDG_RUNTIME_DIR/pipewire-0" ]; }
  within 10 pw_up || { echo "pipewire did not start" >&2; return 2; }
  "${env[@]}" "$@" wireplumber >"$out/wireplumber.log" 2>&1 &
  pids_to_kill+=($!)
  "${env[@]}" "$@" pipewire-pulse >"$out/pipewire-pulse.log" 2>&1 &
  pids_to_kill+=($!)
  pulse_up() { [ -S "$XDG_RUNTIME_DIR/pulse/native" ]; }
  within 10 pulse_up || { echo "pipewire-pulse did not start" >&2; return 2; }
  return 0
}

# Writes a player script: endless silence (a wav header that claims 2 GB of
# 16-bit mono at 8 kHz, then /dev/zero) played by pw-play, a native client,
# for as long as it runs.
write_player() {
  cat >"$1" <<'EOF'
#!/bin/sh
{
  printf 'RIFF\377\377\377\177WAVEfmt \020\000\000\000\001\000\001\000\100\037\000\000\200\076\000\000\002\000\020\000data\377\377\377\177'
  exec cat /dev/zero
} | pw-play -
EOF
  chmod 755 "$1"
}

# Whether pid $1 has a running playback stream in the session's PipeWire: a
# Stream/Output/Audio node in state running whose client says it is pid $1.
plays_audio() {
  pw-dump 2>/dev/null | jq -e --arg pid "$1" '
    [.[] | select(.type == "PipeWire:Interface:Client"
                  and ((.info.props["application.process.id"] // "") | tostring) == $pid)
         | .id] as $clients
    | any(.[]; .type == "PipeWire:Interface:Node"
               and .info.props["media.class"] == "Stream/Output/Audio"
               and .info.state == "running"
               and ((.info.props["client.id"] // -1) as $c | $clients | index($c)) != null)
  ' >/dev/null
}

# The pid of the process named $2 (its comm) in $1's tree, if any.
find_in_tree() {
  local p
  for p in $(tree "$1"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = "$2" ] && { echo "$p"; return 0; }
  done
  return 0
}

# Holds for $2 seconds (looked at once, then every 0.1 s) that no process
# of $1's tree is in the band; fails at once when one is.
stays_out_of_band() {
  local pid=$1 seconds=$2
  local deadline=$(( $(date +%s%N) + seconds * 1000000000 ))
  none_in_band "$pid" || return 1
  while [ "$(date +%s%N)" -lt "$deadline" ]; do
    sleep 0.1
    none_in_band "$pid" || return 1
  done
  return 0
}
