#!/usr/bin/env bash
# What the power history costs the running program: `wattwarden --headless`
# recording its history, against the same program with `--no-history`, for
# SECONDS each, in one run. ROUNDS rounds (default 2), in turns: recording
# then not, not then recording, and so on.
#
# The program runs on the real Linux backend over a laptop of its own: the
# recorded Framework Laptop 16 power-supply tree (tests/fixtures/laptops/
# ucsi_pd.txt, its first sample) in a scratch directory that umockdev puts in
# place of /sys, the battery running down at about 10 W on a 15 W charger,
# new gauge figures every 1.5 s, so that every power tick has a reading to
# record. Neither mode is on: nothing of the machine is slowed.
#
# Figures, for each run and as means with their ratio:
#   - CPU: all of the program's threads, /proc/PID/task/*/schedstat, over
#     SECONDS after 3 s to settle (goal: at most 1.05 x);
#   - resident memory at the end (VmRSS), the difference (goal: at most
#     +2 MB);
#   - disk: write() calls (syscw) and bytes the program sent to the storage
#     layer (write_bytes) from /proc/PID/io over SECONDS, and how many times
#     the history's WAL changed, looked at every second: each change is one
#     transaction (goal: at most one a minute).
# The history lives on the file system of TMPDIR (default /var/tmp), so that
# write_bytes counts real writes. Never fails on the figures.
#
#   bench/history_cost.sh [WATTWARDEN_BINARY] [SECONDS] [ROUNDS]
# Needs umockdev (umockdev-run's preload library).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../build/wattwarden}")"
secs="${2:-120}"
rounds="${3:-2}"
preload=libumockdev-preload.so.0
command -v umockdev-run >/dev/null || { echo "history_cost.sh: umockdev is missing" >&2; exit 2; }
fixture="$here/../tests/fixtures/laptops/ucsi_pd.txt"
work="$(mktemp -d -p "${TMPDIR:-/var/tmp}" ww-history-cost.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the laptop ----
supplies="$work/bed/sys/class/power_supply"
mkdir -p "$supplies"
sample=0 supply=""
while IFS= read -r line; do
  case "$line" in
    "== sample "*) sample=$((sample + 1)); continue ;;
    "#"* | "") continue ;;
  esac
  [ "$sample" -eq 1 ] || continue
  case "$line" in
    "["*"]") supply="${line:1:${#line}-2}"; mkdir -p "$supplies/$supply" ;;
    *=*) printf '%s\n' "${line#*=}" >"$supplies/$supply/${line%%=*}" ;;
  esac
done <"$fixture"
set_attr() {
  printf '%s\n' "$3" >"$supplies/$1/.$2.new"
  mv -f "$supplies/$1/.$2.new" "$supplies/$1/$2"
}
port="ucsi-source-psy-USBC000:001"
set_attr "$port" voltage_max 5000000
set_attr "$port" voltage_now 5000000
set_attr "$port" current_max 3000000
set_attr "$port" current_now 3000000
set_attr ACAD power_now 14600000
set_attr BAT1 present 1
set_attr BAT1 voltage_now 15400000
set_attr BAT1 current_now 650000
set_attr BAT1 charge_full 5491000
set_attr BAT1 charge_now 3679000
publish() {
  local i=0
  while :; do
    i=$((i + 1))
    set_attr BAT1 current_now $((650000 + (i % 2) * 10000))
    set_attr BAT1 voltage_now $((15400000 - (i % 3) * 5000))
    set_attr ACAD power_now $((14600000 - (i % 2) * 50000))
    sleep 1.5
  done
}
publish &
pids+=($!)

# The environment of a run named $1; env execs the program, so $! of a
# command started with it in the background is the program's pid.
bed_env=()
set_bed_env() {
  bed_env=(env -u DISPLAY -u WAYLAND_DISPLAY LD_PRELOAD="$preload" UMOCKDEV_DIR="$work/bed"
           XDG_CONFIG_HOME="$work/config.$1" XDG_STATE_HOME="$work/state.$1")
}
set_bed_env check
"${bed_env[@]}" "$bin" --power --json >"$work/power.json" 2>/dev/null || true
grep -q '"battery_percent":67' "$work/power.json" ||
  { echo "history_cost.sh: the program does not see the scratch laptop: $(cat "$work/power.json")" >&2; exit 1; }

cpu_ns() {
  local sum=0
  for t in /proc/"$1"/task/*/schedstat; do sum=$(( sum + $(cut -d' ' -f1 "$t" 2>/dev/null || echo 0) )); done
  echo "$sum"
}
io_field() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/io"; }
mtime() { stat -c %Y.%y "$1" 2>/dev/null || echo none; }

# One run; prints "cpu_us_per_s rss_kb syscw write_bytes wal_changes".
measure() {
  local run=$1 args=(--headless)
  [ "$run" = off ] && args+=(--no-history)
  rm -rf "$work/state.$run" "$work/config.$run"
  set_bed_env "$run"
  "${bed_env[@]}" "$bin" "${args[@]}" >/dev/null 2>"$work/stderr.$run" &
  local pid=$!
  sleep 3
  local wal="$work/state.$run/wattwarden/history.sqlite-wal"
  local c0 w0 b0 c1 w1 b1 last now changes=0
  c0=$(cpu_ns "$pid"); w0=$(io_field "$pid" syscw); b0=$(io_field "$pid" write_bytes)
  last=$(mtime "$wal")
  for _ in $(seq "$secs"); do
    sleep 1
    now=$(mtime "$wal")
    [ "$now" != "$last" ] && changes=$((changes + 1))
    last=$now
  done
  c1=$(cpu_ns "$pid"); w1=$(io_field "$pid" syscw); b1=$(io_field "$pid" write_bytes)
  local rss; rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  echo "$(( (c1 - c0) / 1000 / secs )) $rss $((w1 - w0)) $((b1 - b0)) $changes"
}

echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg) at the start, binary $bin, $rounds x ${secs} s each, history on $(df -T "$work" | awk 'NR == 2 { print $2 }')"
declare -A cpu rss syscw bytes wal
for run in on off; do cpu[$run]=0; rss[$run]=0; syscw[$run]=0; bytes[$run]=0; wal[$run]=0; done
for round in $(seq "$rounds"); do
  order="on off"
  [ $(( round % 2 )) -eq 0 ] && order="off on"
  for run in $order; do
    read -r c r w b t < <(measure "$run")
    cpu[$run]=$(( cpu[$run] + c )); rss[$run]=$(( rss[$run] + r ))
    syscw[$run]=$(( syscw[$run] + w )); bytes[$run]=$(( bytes[$run] + b )); wal[$run]=$(( wal[$run] + t ))
    label=$([ "$run" = on ] && echo "recording:   " || echo "--no-history:")
    echo "  round $round, $label $c us CPU a second, $r kB resident, $w write calls, $b bytes written, WAL changed $t times"
  done
done
points="?"
if command -v sqlite3 >/dev/null && [ -f "$work/state.on/wattwarden/history.sqlite" ]; then
  points=$(sqlite3 "$work/state.on/wattwarden/history.sqlite" 'SELECT COUNT(*) FROM point' 2>/dev/null || echo "?")
fi
off_file=absent
[ -e "$work/state.off/wattwarden/history.sqlite" ] && off_file=present
echo "load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
minutes=$(awk -v s="$secs" -v r="$rounds" 'BEGIN { printf "%.2f", s * r / 60 }')
for run in on off; do
  label=$([ "$run" = on ] && echo "recording:   " || echo "--no-history:")
  echo "$label $(( cpu[$run] / rounds )) us CPU a second, $(( rss[$run] / rounds )) kB resident," \
    "$(awk -v n="${syscw[$run]}" -v m="$minutes" 'BEGIN { printf "%.1f", n / m }') write calls and" \
    "$(awk -v n="${bytes[$run]}" -v m="$minutes" 'BEGIN { printf "%.0f", n / m }') bytes a minute," \
    "$(awk -v n="${wal[$run]}" -v m="$minutes" 'BEGIN { printf "%.2f", n / m }') WAL changes a minute"
done
echo "the last recording run's file holds $points points; the --no-history runs' history file: $off_file"
awk -v a="$(( cpu[on] / rounds ))" -v b="$(( cpu[off] / rounds ))" \
  'BEGIN { if (b > 0) printf "CPU ratio %.3f (goal <= 1.05)\n", a / b; else print "CPU ratio n/a" }'
awk -v a="$(( rss[on] / rounds ))" -v b="$(( rss[off] / rounds ))" \
  'BEGIN { printf "resident memory +%.2f MB (goal <= +2 MB)\n", (a - b) / 1024 }'
awk -v n="${wal[on]}" -v m="$minutes" \
  'BEGIN { printf "history transactions %.2f a minute (goal <= 1)\n", n / m }'
