#!/usr/bin/env bash
# The program's own cost in four figures, each as a ratio against a peer
# measured in the same run on the same machine:
#   1. start-up: `wattwarden --version` and `--power`, wall time, against
#      `acpi -b` (hyperfine, 30 runs each, no shell);
#   2. `wattwarden --dump`, CPU time, against `ps -e -o pid,ppid,uid,comm`
#      with about 2000 extra processes on the machine (perf stat, 20 runs);
#   3. the running tray application with Eco Mode on, on a private X11
#      desktop with about 600 processes, CPU over a minute against
#      `top -b -d 1` over the same minute (bench/tray_cost.sh);
#   4. the tray application's resident memory in that run, against the
#      same governor without the toolkit (the headless run, same minute count).
# Prints figures and never fails on them.
#
#   bench/cost.sh [WATTWARDEN_BINARY] [SECONDS]
# Needs hyperfine, acpi, perf (linux-perf) and what bench/tray_cost.sh needs
# (xvfb, openbox, trayer, xterm, x11-apps, xdotool, procps).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../build/wattwarden}")"
secs="${2:-60}"
for tool in hyperfine acpi perf ps top Xvfb; do
  command -v "$tool" >/dev/null || { echo "cost.sh: $tool is missing" >&2; exit 2; }
done
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
count() { ls -d /proc/[0-9]* | wc -l; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

echo "machine: $(nproc) CPUs, $(count) processes, binary $bin"

# 1. Start-up. hyperfine's CSV: command,mean,stddev,median,user,system,min,max (s).
hyperfine -N --warmup 3 --runs 30 --export-csv "$work/start.csv" \
  "acpi -b" "$bin --version" "$bin --power" >/dev/null 2>&1
mean() { awk -F, -v c="$1" '$1 == c { printf "%.2f", $2 * 1000 }' "$work/start.csv"; }
acpi_ms=$(mean "acpi -b")
version_ms=$(mean "$bin --version")
power_ms=$(mean "$bin --power")
printf '1. start-up, wall (30 runs): --version %s ms (%sx acpi -b), --power %s ms (%sx), acpi -b %s ms; goal <= 2x\n' \
  "$version_ms" "$(ratio "$version_ms" "$acpi_ms")" "$power_ms" "$(ratio "$power_ms" "$acpi_ms")" "$acpi_ms"

# 2. --dump against ps, with about 2000 processes more.
for _ in $(seq 1 2000); do sleep 100000 & pids+=($!); done
task_clock() {
  perf stat -x, -e task-clock -r 20 "$@" 2>&1 >/dev/null | awk -F, '/task-clock/ { print $1; exit }'
}
dump_ms=$(task_clock "$bin" --dump)
ps_ms=$(task_clock ps -e -o pid,ppid,uid,comm)
printf '2. --dump, CPU (20 runs, %s processes): %.2f ms against ps %.2f ms: %sx; goal <= 0.25x\n' \
  "$(count)" "$dump_ms" "$ps_ms" "$(ratio "$dump_ms" "$ps_ms")"
for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
wait 2>/dev/null || true
pids=()

# 3 and 4. The running application on about 600 processes.
extra=$(( 600 - $(count) ))
[ "$extra" -lt 0 ] && extra=0
"$here/tray_cost.sh" "$bin" "$secs" "$extra" "eco headless" | tee "$work/tray.txt" | sed 's/^/   /'
eco_line=$(grep '^Eco Mode on' "$work/tray.txt" || true)
headless_line=$(grep '^headless' "$work/tray.txt" || true)
share() { sed -n 's/.*wattwarden CPU [0-9.]* s (\([0-9.]*\) %).*/\1/p' <<<"$1"; }
against_top() { sed -n 's/.*| ratio \([0-9.]*\).*/\1/p' <<<"$1"; }
rss() { sed -n 's/.*RSS max \([0-9.]*\) MB.*/\1/p' <<<"$1"; }
printf '3. running, Eco Mode on, X11: %s %% of a core, %sx top -b -d 1; goal <= 0.35x and <= 0.5 %%\n' \
  "$(share "$eco_line")" "$(against_top "$eco_line")"
printf '4. resident, tray application: %s MB, %sx the headless governor (%s MB); goal <= 20 MB\n' \
  "$(rss "$eco_line")" "$(ratio "$(rss "$eco_line")" "$(rss "$headless_line")")" "$(rss "$headless_line")"
