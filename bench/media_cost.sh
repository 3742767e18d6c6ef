#!/usr/bin/env bash
# The running program's CPU with media watched: `wattwarden --headless --eco`
# for SECONDS in a session whose headless PipeWire carries five streams (four
# `paplay --raw /dev/zero` through pipewire-pulse, one `pw-record`), against
# the same program for the same time in a session without PipeWire (the
# daemon stopped), in one run; CPU time of all its threads from
# /proc/PID/task/*/schedstat. ROUNDS rounds (default 2), in turns: with then
# without, without then with, and so on. Prints each measurement, the means
# and their ratio, and says whether the program saw the daemon and how many
# streams ran; never fails on the figures.
#
#   bench/media_cost.sh [WATTWARDEN_BINARY] [SECONDS] [ROUNDS]
# Needs pipewire, wireplumber, pipewire-pulse, pulseaudio-utils, dbus-daemon.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../build/wattwarden}")"
secs="${2:-30}"
rounds="${3:-2}"
for tool in pipewire wireplumber pipewire-pulse paplay pw-record dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "media_cost.sh: $tool is missing" >&2; exit 2; }
done
work="$(mktemp -d)"
daemons=()
clients=()
stop() { for p in "$@"; do kill "$p" 2>/dev/null || true; done; for p in "$@"; do wait "$p" 2>/dev/null || true; done; }
cleanup() {
  stop "${clients[@]}" "${daemons[@]}"
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" && chmod 700 "$XDG_RUNTIME_DIR"
unset PIPEWIRE_REMOTE PULSE_SERVER
dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork --nopidfile \
  >/dev/null 2>&1 & daemons+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"

wait_for() { for _ in $(seq 100); do [ -e "$1" ] && return 0; sleep 0.1; done; return 1; }
cpu_ns() {
  local sum=0
  for t in /proc/"$1"/task/*/schedstat; do sum=$(( sum + $(cut -d' ' -f1 "$t") )); done
  echo "$sum"
}
# The program's CPU over SECONDS after two seconds to settle, in microseconds a second.
measure() {
  "$bin" --headless --eco >/dev/null 2>"$work/stderr.$1" &
  local pid=$!
  sleep 2
  local a; a=$(cpu_ns "$pid")
  sleep "$secs"
  local b; b=$(cpu_ns "$pid")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  echo $(( (b - a) / 1000 / secs ))
}

# The playback and capture streams running in the session (? without jq).
running_streams() {
  command -v jq >/dev/null || { echo "?"; return; }
  pw-dump 2>/dev/null | jq '[.[] | select(.type == "PipeWire:Interface:Node"
    and ((.info.props["media.class"] // "") | startswith("Stream/"))
    and .info.state == "running")] | length'
}
session_up() {
  pipewire >/dev/null 2>&1 & daemons+=($!)
  wait_for "$XDG_RUNTIME_DIR/pipewire-0"
  wireplumber >/dev/null 2>&1 & daemons+=($!)
  pipewire-pulse >/dev/null 2>&1 & daemons+=($!)
  wait_for "$XDG_RUNTIME_DIR/pulse/native"
  for _ in 1 2 3 4; do paplay --raw /dev/zero >/dev/null 2>&1 & clients+=($!); done
  pw-record "$work/capture.wav" >/dev/null 2>&1 & clients+=($!)
  sleep 2
}
session_down() {
  stop "${clients[@]}" "${daemons[@]:1}"
  clients=()
  daemons=("${daemons[0]}")
  rm -rf "$XDG_RUNTIME_DIR/pipewire-0" "$XDG_RUNTIME_DIR/pipewire-0.lock" "$XDG_RUNTIME_DIR/pulse" \
    "$work/capture.wav"
}
echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg) at the start, binary $bin, $rounds x ${secs} s each"
with=0
without=0
seen=0
for round in $(seq "$rounds"); do
  order="with without"
  [ $(( round % 2 )) -eq 0 ] && order="without with"
  for run in $order; do
    if [ "$run" = with ]; then
      session_up
      figure=$(measure with)
      streams=$(running_streams)
      with=$(( with + figure ))
      grep -q "no PipeWire" "$work/stderr.with" || seen=$(( seen + 1 ))
      session_down
      echo "  round $round, with:    $figure us CPU a second ($streams streams running)"
    else
      figure=$(measure without)
      without=$(( without + figure ))
      echo "  round $round, without: $figure us CPU a second"
    fi
  done
done
with=$(( with / rounds ))
without=$(( without / rounds ))

echo "load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
echo "with PipeWire and five streams: ${with} us CPU a second (the program saw the daemon in $seen of $rounds runs)"
echo "without PipeWire:               ${without} us CPU a second"
if grep -q "PipeWire" "$work/stderr.without"; then
  echo "  (without: $(grep -m1 PipeWire "$work/stderr.without"))"
fi
awk -v a="$with" -v b="$without" 'BEGIN { if (b > 0) printf "ratio %.3f (goal <= 1.05)\n", a / b; else print "ratio n/a" }'
