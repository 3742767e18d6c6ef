#!/usr/bin/env bash
# What Match Charger itself costs on Linux: the program's CPU while it holds a
# duty set of ten busy processes, with each actuator (the duty-cycle phases,
# and the CPU quota where the build has it), each as a ratio to
# `top -b -d 1` watching the same machine over the same interval. Prints
# figures; never fails on them.
#
#   bench/match_charger_cost.sh [WATTWARDEN_BINARY] [SECONDS]
# SECONDS (default 60, or $WW_BENCH_SECONDS) is the measured interval of each
# run; 10 makes a quick check. Needs root (it makes a mount namespace and a
# cgroup of its own), the account wwtest (scripts/test creates it), Xvfb,
# openbox, xcalc, xprop, ionice, top, setpriv and unshare.
#
# The laptop, the band's subtree and the session are tests/e2e/charger_bed.sh:
# a 15 W charger with the battery running down at about 10 W, a cgroup v1 cpu
# subtree of its own (/sys/fs/cgroup/cpu/wattwarden-bench-PID) where the
# program's groups go, nowhere near the machine's /wattwarden groups.
#
# The session: Xvfb, openbox and xcalc in front (Match Charger never slows
# the front application), and ten busy shell loops of wwtest named
# "wwbusyspin", all in the subtree. A run starts `wattwarden --headless
# --match` (with `--match-actuator phases|quota` when the build knows the
# option), waits until every busy process has been seen in the band (at most
# 90 s), then measures for SECONDS: the CPU time of wattwarden and of a
# `top -b -d 1` started with the interval, both from /proc/PID/stat
# (utime + stime, all threads); once a second, how many busy processes are in
# the band (I/O class idle) and in one of its budget groups. SIGTERM ends the
# run; what it left in the band or the subtree is reported. Tests of other
# checkouts that run `--restore-all` as wwtest at the same time clear the
# I/O class of every wwtest process, this run's too: the group count is the
# mark that only this run's program sets.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../build/wattwarden}")"
secs="${2:-${WW_BENCH_SECONDS:-60}}"
busy_count=10

die() { echo "match_charger_cost: $*" >&2; exit 2; }
. "$here/../tests/e2e/charger_bed.sh"
why="$(bed_missing)" || die "$why"
command -v top >/dev/null 2>&1 || die "top is not installed"

work="$(mktemp -d)"
chmod 755 "$work"
pids_to_kill=()
cleanup() {
  local p
  for p in "${pids_to_kill[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  bed_remove_groups
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

bed_setup "$work" "wattwarden-bench-$$" "$busy_count"
subtree="$bed_subtree"

ticks() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $12 + $13 }'; }
in_band() { ionice -p "$1" 2>/dev/null | grep -q '^idle'; }
busy_in_band() { local p n=0; for p in "${busy[@]}"; do in_band "$p" && n=$((n + 1)); done; echo "$n"; }
# In one of the band's budget groups.
busy_in_group() { local p n=0; for p in "${busy[@]}"; do grep -q ':cpu:.*/wattwarden/band-' "/proc/$p/cgroup" 2>/dev/null && n=$((n + 1)); done; echo "$n"; }
busy_ticks() { local p s=0; for p in "${busy[@]}"; do s=$((s + $(ticks "$p"))); done; echo "$s"; }
hz="$(getconf CLK_TCK)"

actuator_option=0
case "$("$bin" --help 2>&1 || true)" in *--match-actuator*) actuator_option=1 ;; esac
"${in_laptop[@]}" "${as_user[@]}" "$bin" --dump >"$work/dump.txt" 2>/dev/null || true
mechanism="$(grep '^background band:' "$work/dump.txt" || true)"
echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg), $(ls -d /proc/[0-9]* | wc -l) processes; binary $bin"
echo "laptop: 15 W USB-C PD contract, battery running down at about 10 W; $busy_count busy processes of $bed_user, xcalc in front"
echo "${mechanism:-background band: (not reported)}"
echo "as the program reads the laptop: $("${in_laptop[@]}" "${as_user[@]}" "$bin" --power --json 2>&1 || true)"
echo "measured interval: $secs s per run"

# One run: prints a line of figures; sets run_ratio and run_cpu.
run_ratio=""
measure() {
  local label=$1
  shift
  if [ "$#" -gt 0 ]; then
    "${in_laptop[@]}" "${as_user[@]}" "$bin" --dump "$@" >"$work/dump-$label.txt" 2>/dev/null || true
    echo "$label: --dump $*: $(grep -i 'actuator' "$work/dump-$label.txt" || echo "(no actuator line)")"
  fi
  "${in_laptop[@]}" "${as_user[@]}" "$bin" --headless --match "$@" >/dev/null 2>"$work/stderr-$label" &
  local app=$!
  pids_to_kill+=($app)
  # Until every busy process has been seen in the band.
  local seen=() p held=0 t_start
  t_start=$(date +%s%N)
  while [ "$(date +%s%N)" -lt $(( t_start + 90000000000 )) ]; do
    for p in "${busy[@]}"; do in_band "$p" && seen[$p]=1; done
    [ "${#seen[@]}" -ge "$busy_count" ] && { held=1; break; }
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  local warm_s
  warm_s=$(awk -v a="$t_start" -v b="$(date +%s%N)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }')
  if ! kill -0 "$app" 2>/dev/null; then
    echo "$label: wattwarden ended by itself: $(tail -n 3 "$work/stderr-$label" | tr '\n' ' ')"
    run_ratio=""
    return
  fi
  [ "$held" -eq 1 ] || echo "$label: only ${#seen[@]} of $busy_count busy processes were seen in the band within 90 s"

  top -b -d 1 >/dev/null &
  local top_pid=$!
  pids_to_kill+=($top_pid)
  local t0 a0 p0 b0 samples=0 in_sum=0 group_sum=0 n
  t0=$(date +%s%N)
  a0=$(ticks "$app")
  p0=$(ticks "$top_pid")
  b0=$(busy_ticks)
  local end=$(( t0 + secs * 1000000000 ))
  while [ "$(date +%s%N)" -lt "$end" ]; do
    sleep 1
    n=$(busy_in_band)
    in_sum=$((in_sum + n))
    n=$(busy_in_group)
    group_sum=$((group_sum + n))
    samples=$((samples + 1))
  done
  local a1 p1 b1 t1
  a1=$(ticks "$app")
  p1=$(ticks "$top_pid")
  b1=$(busy_ticks)
  t1=$(date +%s%N)
  kill "$top_pid" 2>/dev/null || true
  wait "$top_pid" 2>/dev/null || true
  local quotas
  quotas="$(cat "$subtree"/wattwarden/band-*/cpu.cfs_quota_us 2>/dev/null | sort -n | uniq -c |
    awk '{ printf "%s%s x %s", sep, $1, $2; sep = ", " }')"
  kill -TERM "$app" 2>/dev/null || true
  local status=0
  wait "$app" || status=$?
  local left=0
  for p in "${busy[@]}"; do in_band "$p" && left=$((left + 1)); done
  local groups_left
  groups_left=$(find "$subtree" -mindepth 1 -type d | wc -l)
  awk -v label="$label" -v app=$((a1 - a0)) -v top=$((p1 - p0)) -v busy=$((b1 - b0)) -v hz="$hz" \
      -v wall="$(( (t1 - t0) / 1000000 ))" -v inb="$in_sum" -v ing="$group_sum" -v samples="$samples" -v warm="$warm_s" \
      -v quotas="${quotas:-none}" 'BEGIN {
    w = wall / 1000
    printf "%-8s wall %.1f s (held after %s s) | wattwarden CPU %.2f s (%.3f %% of a CPU) | top -b -d 1 CPU %.2f s (%.3f %%)",
           label, w, warm, app / hz, 100 * app / hz / w, top / hz, 100 * top / hz / w
    if (top > 0) printf " | ratio %.2f", app / top; else printf " | ratio n/a"
    printf " | busy processes: %.1f CPUs, on average %.1f of 10 in the band (I/O class idle), %.1f in a budget group | group quotas (us per 100 ms) at the end: %s\n",
           busy / hz / w, samples ? inb / samples : 0, samples ? ing / samples : 0, quotas
  }'
  echo "$label: exit status $status after SIGTERM; afterwards $left busy processes in the band, $groups_left cgroup directories left in the subtree"
  run_ratio=$(awk -v a=$((a1 - a0)) -v b=$((p1 - p0)) 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "" }')
  run_cpu=$((a1 - a0))
}

if [ "$actuator_option" -eq 1 ]; then
  measure phases --match-actuator phases
else
  echo "(this build has no --match-actuator: the phases run without it)"
  measure phases
fi
phases_ratio=$run_ratio
phases_cpu=${run_cpu:-0}
if [ "$actuator_option" -eq 1 ]; then
  measure quota --match-actuator quota
  quota_ratio=$run_ratio
  quota_cpu=${run_cpu:-0}
  echo "summary: phases ${phases_ratio:-n/a}x top, quota ${quota_ratio:-n/a}x top (goal for quota <= 0.3x);" \
    "quota against phases $(awk -v a="$quota_cpu" -v b="$phases_cpu" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')x"
else
  echo "summary: phases ${phases_ratio:-n/a}x top; quota not measured (this build has no --match-actuator)"
fi
