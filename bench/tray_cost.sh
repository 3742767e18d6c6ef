#!/usr/bin/env bash
# What the running tray application costs: resident memory, and CPU time
# over a minute with Eco Mode on and with both modes off, each beside
# `top -b -d 1` watching the same machine for the same minute. Runs on a
# private Xvfb desktop (openbox, trayer, an xterm and an xcalc) with the
# real Linux backend. Prints figures; never fails on them.
#
#   bench/tray_cost.sh [WATTWARDEN_BINARY] [SECONDS] [EXTRA_PROCESSES] [RUNS]
# EXTRA_PROCESSES idle processes are started first, to bring the machine to
# the process count of a desktop session (a few hundred). RUNS picks the
# runs, any of "eco off headless" (all three by default).
set -euo pipefail
bin="$(realpath "${1:-build/wattwarden}")"
secs="${2:-60}"
extra="${3:-0}"
runs="${4:-eco off headless}"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 1 "$extra"); do sleep 100000 & pids+=($!); done
: >"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
until grep -q '[0-9]' "$work/display"; do sleep 0.1; done
export DISPLAY=":$(tr -dc 0-9 <"$work/display")"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
openbox >/dev/null 2>&1 & pids+=($!)
trayer --edge top --align right --widthtype request --height 28 --SetDockType true >/dev/null 2>&1 & pids+=($!)
xterm -e sh -c 'sleep 100000' >/dev/null 2>&1 & pids+=($!)
xcalc >/dev/null 2>&1 & pids+=($!)
sleep 2
xdotool windowactivate --sync "$(xdotool search --class '^xcalc$' | head -n 1)" >/dev/null 2>&1 || true

# CPU time in nanoseconds, all threads (schedstat is finer than stat's ticks).
cpu_ns() {
  local sum=0 t
  for t in /proc/"$1"/task/*/schedstat; do sum=$(( sum + $(cut -d' ' -f1 "$t") )); done
  echo "$sum"
}

measure() {
  local label=$1
  shift
  "$bin" "$@" >/dev/null 2>"$work/stderr" &
  local app=$!
  sleep 3  # past the launch
  local a0 t_start
  a0=$(cpu_ns "$app")
  t_start=$(date +%s%N)
  top -b -d 1 -n "$secs" >/dev/null &
  local top_pid=$!
  local t0
  t0=$(cpu_ns "$top_pid" 2>/dev/null || echo 0)
  local top_ns=0 rss_max=0
  while kill -0 "$top_pid" 2>/dev/null; do
    local now_ns
    now_ns=$(cpu_ns "$top_pid" 2>/dev/null) && top_ns=$(( now_ns - t0 ))
    local rss
    rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$app/status")
    [ "$rss" -gt "$rss_max" ] && rss_max=$rss
    sleep 0.5
  done
  wait "$top_pid" 2>/dev/null || true
  local a1 t_end
  a1=$(cpu_ns "$app")
  t_end=$(date +%s%N)
  local pss
  pss=$(awk '/^Pss:/ { print $2 }' "/proc/$app/smaps_rollup")
  kill -TERM "$app"
  wait "$app" || true
  local wall_ms=$(( (t_end - t_start) / 1000000 ))
  awk -v label="$label" -v app=$((a1 - a0)) -v top="$top_ns" -v hz=1000000000 \
      -v wall="$wall_ms" -v rss="$rss_max" -v pss="$pss" 'BEGIN {
    printf "%-24s wall %.1f s | wattwarden CPU %.2f s (%.3f %%) | top -b -d 1 CPU %.2f s (%.3f %%)",
           label, wall / 1000, app / hz, 100 * app / hz / (wall / 1000),
           top / hz, 100 * top / hz / (wall / 1000)
    if (top > 0) printf " | ratio %.2f", app / top
    printf " | RSS max %.1f MB, PSS %.1f MB\n", rss / 1024, pss / 1024
  }'
}

echo "machine: $(nproc) CPUs, $(ls -d /proc/[0-9]* | wc -l) processes; ${secs} s per run"
for run in $runs; do
  case "$run" in
    eco) measure "Eco Mode on" --eco ;;
    off) measure "both modes off" ;;
    headless) measure "headless, Eco Mode on" --headless --eco ;;
    *) echo "tray_cost.sh: unknown run \"$run\" (eco, off or headless)" >&2; exit 2 ;;
  esac
done
