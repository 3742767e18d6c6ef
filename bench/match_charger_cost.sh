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
# The laptop: the recorded Framework Laptop 16 power-supply tree
# (tests/fixtures/laptops/ucsi_pd.txt, its first sample) on a 15 W USB-C PD
# contract, the battery running down at about 10 W, the adapter measuring
# about 14.6 W, new gauge figures every 1.5 s: a charger that cannot carry
# the load. It is bind-mounted over /sys/class/power_supply in a private
# mount namespace, where the program runs.
#
# The band's budget: in that namespace the cgroup v1 cpu hierarchy is a
# subtree of the real one, /sys/fs/cgroup/cpu/wattwarden-bench-PID, owned by
# wwtest, who runs the program and the busy processes. The program then
# budgets through cgroupfs as a user with a delegated subtree would, and
# nothing it does reaches the machine's /wattwarden groups, which the band's
# tests of other checkouts create and sweep at the same time.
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
user=wwtest
fixture="$here/../tests/fixtures/laptops/ucsi_pd.txt"

die() { echo "match_charger_cost: $*" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || die "needs root (a mount namespace and a cgroup of its own)"
id "$user" >/dev/null 2>&1 || die "the account $user is missing (useradd --system --no-create-home $user)"
for tool in Xvfb openbox xcalc xprop ionice top setpriv unshare; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is not installed"
done
cpu_root=/sys/fs/cgroup/cpu
[ -f "$cpu_root/cpu.cfs_quota_us" ] || die "no cgroup v1 cpu controller with CFS bandwidth at $cpu_root"
[ ! -e /run/systemd/system ] || die "systemd manages the cgroups here; this harness writes cgroupfs"

work="$(mktemp -d)"
chmod 755 "$work"
subtree="$cpu_root/wattwarden-bench-$$"
pids=()
# Empties a group of the subtree into the real root and removes it, deepest first.
remove_groups() {
  local dir=$1 sub p
  [ -d "$dir" ] || return 0
  for sub in "$dir"/*/; do [ -d "$sub" ] && remove_groups "${sub%/}"; done
  while read -r p; do echo "$p" >"$cpu_root/cgroup.procs" 2>/dev/null || true; done <"$dir/cgroup.procs"
  rmdir "$dir" 2>/dev/null || true
}
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  remove_groups "$subtree"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

uid="$(id -u "$user")"
gid="$(id -g "$user")"
home="$work/home"
runtime="$work/runtime"
mkdir -m 700 "$home" "$home/.config" "$runtime"
chown -R "$user:$gid" "$home" "$runtime"
# The command prefix that runs a command as the user in a clean environment
# of our own; started with &, the command keeps the pid in $! (setpriv and
# env exec it).
as_user=()
set_as_user() {
  as_user=(setpriv --reuid="$user" --regid="$gid" --init-groups --
           env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/.config"
           XDG_RUNTIME_DIR="$runtime" DISPLAY="${1:-}" LANG=C.UTF-8)
}
set_as_user

# ---- the laptop ----
bed="$work/bed"
supplies="$bed/power_supply"
mkdir -p "$supplies"
sample=0
supply=""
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
chmod -R a+rX "$bed"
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

# ---- the band's subtree ----
mkdir "$subtree"
chown "$user:$gid" "$subtree" "$subtree/cgroup.procs" "$subtree/tasks"
mkdir "$work/cpu-mount"
# The command prefix that runs a command in a mount namespace of its own
# that sees the laptop and the subtree in place of /sys/class/power_supply
# and the cpu hierarchy; the command keeps the pid (unshare and sh exec it).
in_laptop=(unshare -m --propagation private -- sh -c '
    mount --bind "$1" "$2" && umount -l "$3" && mount --move "$2" "$3" &&
      mount --bind "$4" /sys/class/power_supply || exit 125
    shift 4
    exec "$@"' sh "$subtree" "$work/cpu-mount" "$cpu_root" "$supplies")

# ---- the session ----
: >"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '[0-9]' "$work/display" && break; sleep 0.1; done
display=":$(tr -dc 0-9 <"$work/display")"
[ "$display" != ":" ] || die "Xvfb did not start"
set_as_user "$display"
"${as_user[@]}" openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  "${as_user[@]}" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
"${as_user[@]}" xcalc -geometry 200x200+100+100 >/dev/null 2>&1 &
pids+=($!)
front=""
for _ in $(seq 100); do
  w="$("${as_user[@]}" xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p' || true)"
  if [ -n "$w" ] && [ "$((w))" -ne 0 ] && "${as_user[@]}" xprop -id "$w" WM_CLASS 2>/dev/null | grep -qi xcalc; then
    front=xcalc
    break
  fi
  sleep 0.1
done
[ -n "$front" ] || die "xcalc did not come to the front"

mkdir "$work/bin"
ln -s "$(command -v sh)" "$work/bin/wwbusyspin"
busy=()
for _ in $(seq "$busy_count"); do
  "${as_user[@]}" "$work/bin/wwbusyspin" -c 'while :; do :; done' &
  busy+=($!)
  pids+=($!)
done
sleep 0.2
for p in "${busy[@]}"; do echo "$p" >"$subtree/cgroup.procs"; done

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
echo "laptop: 15 W USB-C PD contract, battery running down at about 10 W; $busy_count busy processes of $user, xcalc in front"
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
  pids+=($app)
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
  pids+=($top_pid)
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
