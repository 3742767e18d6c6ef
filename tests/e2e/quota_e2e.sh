#!/usr/bin/env bash
# Match Charger's CPU-quota actuator with the real binary as root on the
# cgroup v1 path: no budget group outlives the run that made it.
#
# The bed is tests/e2e/charger_bed.sh: a recorded laptop on a 15 W charger
# whose battery runs down, a cgroup v1 cpu subtree of this run's own
# (/sys/fs/cgroup/cpu/wattwarden-e2e-PID, never the machine's /wattwarden,
# which other checkouts' tests sweep), xcalc in front and four busy loops of
# wwtest. `wattwarden --headless --match --match-actuator quota` runs there
# as wwtest; "held" means a busy loop sits in one of its budget groups
# (SUBTREE/wattwarden/band-*). Every check starts from a subtree with no
# group in it, so a group there is the running program's.
#
# The bed's battery drains whatever the loops do, so the duty climbs to 1
# within seconds and every quota comes down to the band's budget. What a run
# killed at a low duty leaves above the budget, the test writes into the
# groups the killed run left, before the next start.
#
# Checks, each from a fresh start until all the loops are held:
#   (a) SIGTERM, SIGINT and SIGHUP each end the run with status 0, every
#       group gone (nothing left under the subtree) and no loop in the band;
#   (b) after kill -9 the groups stay, with the loops in them; a start with
#       `--match-actuator phases` then takes them back to the band's budget
#       or removes them: within 10 s of its start no group is above the
#       budget, nor afterwards while the phases move the loops into groups
#       of their own at the budget, and after SIGTERM none is left;
#   (c) after kill -9, `wattwarden --restore-all` releases what was left.
# Switching the actuator from the menu, or Match Charger off, has no headless
# way in but ending the run; the simulated laptop's governor tests cover them.
#
#   quota_e2e.sh WATTWARDEN_BINARY [OUTPUT_DIR]
# Exits 77 (skipped) unless root, wwtest, the X tools and a cgroup v1 cpu
# controller without systemd are there.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bin="$(realpath "$1")"
out="${2:-$(mktemp -d)}"
mkdir -p "$out"
die() { fail "$@"; }
. "$(dirname "$0")/charger_bed.sh"
if ! why="$(bed_missing)"; then
  echo "SKIP: $why"
  exit 77
fi
case "$("$bin" --help 2>&1 || true)" in
  *--match-actuator*) ;;
  *) fail "this build has no --match-actuator" ;;
esac

work="$(mktemp -d)"
chmod 755 "$work"
# The groups go once what ran in them has ended.
cleanup_session() {
  wait 2>/dev/null || true
  bed_remove_groups
}
trap 'exit 143' TERM INT HUP
bed_setup "$work" "wattwarden-e2e-$$" 4
groups="$bed_subtree/wattwarden"
started=$(date +%s)

# The band's budget per group, in microseconds per 100 ms, from --dump's
# "background band:" line (its percent of one CPU).
"${in_laptop[@]}" "${as_user[@]}" "$bin" --dump >"$out/dump.txt" 2>/dev/null || true
budget_pct="$(sed -n 's/^background band: CPU budget \([0-9][0-9]*\)%.*/\1/p' "$out/dump.txt" | head -n 1)"
[ -n "$budget_pct" ] || fail "--dump names no CPU budget for the band: $(grep "^background band:" "$out/dump.txt" || true)"
budget_us=$((budget_pct * 1000))

in_group() { grep -q ':cpu:.*/wattwarden/band-' "/proc/$1/cgroup" 2>/dev/null; }
held() { local p; for p in "${busy[@]}"; do in_group "$p" && return 0; done; return 1; }
all_held() { local p; for p in "${busy[@]}"; do in_group "$p" || return 1; done; return 0; }
groups_left() { find "$bed_subtree" -mindepth 1 -type d | wc -l; }
loops_in_groups() { local p n=0; for p in "${busy[@]}"; do in_group "$p" && n=$((n + 1)); done; echo "$n"; }
loops_in_band() { local p n=0; for p in "${busy[@]}"; do in_band "$p" && n=$((n + 1)); done; echo "$n"; }
quotas() { cat "$groups"/band-*/cpu.cfs_quota_us 2>/dev/null | sort -n | tr '\n' ' '; }
# Every group of the band has its budget.
at_budget() {
  local f
  for f in "$groups"/band-*/cpu.cfs_quota_us; do
    [ -e "$f" ] || continue
    [ "$(cat "$f" 2>/dev/null || echo 0)" -le "$budget_us" ] || return 1
  done
  return 0
}
no_groups() { [ "$(groups_left)" -eq 0 ]; }

start() {
  "${in_laptop[@]}" "${as_user[@]}" "$bin" --headless --match --match-actuator "$1" \
    >"$out/stdout.txt" 2>"$out/stderr.txt" &
  app=$!
  pids_to_kill+=($app)
}
# Starts the quota and waits until it holds the loops.
start_held() {
  local step=$1 t0
  t0=$(date +%s%N)
  start quota
  within 30 all_held || fail "[$step] $(loops_in_groups) of ${#busy[@]} loops held in a budget group after 30 s"
  echo "[$step] held after $(awk -v a="$t0" -v b="$(date +%s%N)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }') s:" \
    "$(loops_in_groups) of ${#busy[@]} loops in groups, quotas (us per 100 ms) $(quotas)"
}
check_released() {
  local step=$1
  within 5 no_groups || fail "[$step] $(groups_left) cgroup directories left: $(find "$bed_subtree" -mindepth 1 -type d)"
  [ "$(loops_in_groups)" -eq 0 ] || fail "[$step] loops still in a budget group"
  [ "$(loops_in_band)" -eq 0 ] || fail "[$step] $(loops_in_band) loops still in the band"
}

echo "band's budget: $budget_us us per 100 ms ($(grep '^background band:' "$out/dump.txt" || echo "not reported"))"

# (a) each signal
for sig in TERM INT HUP; do
  start_held "SIG$sig"
  kill -"$sig" "$app"
  status=0
  wait "$app" || status=$?
  [ "$status" -eq 0 ] || fail "[SIG$sig] exit status $status"
  check_released "SIG$sig"
  echo "[SIG$sig] ended with status 0, no group left"
done

# (b) kill -9, then the phases
start_held "kill -9, phases"
kill -KILL "$app"
wait "$app" 2>/dev/null || true
[ "$(groups_left)" -gt 0 ] && [ "$(loops_in_groups)" -gt 0 ] ||
  fail "[kill -9, phases] nothing was left to release: the check would prove nothing"
echo "[kill -9, phases] left behind: $(groups_left) directories, $(loops_in_groups) loops in groups, quotas $(quotas)"
above=$((budget_us * 3))
for f in "$groups"/band-*/cpu.cfs_quota_us; do echo "$above" >"$f"; done
echo "[kill -9, phases] written into the groups left: $(quotas)"
start phases
within 10 at_budget || fail "[kill -9, phases] the groups above the band's budget stayed: $(quotas)"
echo "[kill -9, phases] at the budget after the start: quotas $(quotas)"
# The phases bring the loops into groups of their own, at the budget.
phases_held() { held && at_budget; }
within 20 phases_held || fail "[kill -9, phases] no loop in a group at the band's budget within 20 s: $(quotas)"
for _ in $(seq 20); do
  at_budget || fail "[kill -9, phases] a group above the band's budget under the phases: $(quotas)"
  sleep 0.1
done
echo "[kill -9, phases] under the phases: $(loops_in_groups) loops in groups, quotas $(quotas)"
kill -TERM "$app"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "[kill -9, phases] exit status $status"
check_released "kill -9, phases"

# (c) kill -9, then --restore-all
start_held "kill -9, --restore-all"
kill -KILL "$app"
wait "$app" 2>/dev/null || true
[ "$(groups_left)" -gt 0 ] || fail "[kill -9, --restore-all] nothing was left to release"
"${in_laptop[@]}" "${as_user[@]}" "$bin" --restore-all >"$out/restore.txt" 2>&1 ||
  fail "[kill -9, --restore-all] --restore-all failed: $(cat "$out/restore.txt")"
check_released "kill -9, --restore-all"
echo "[kill -9, --restore-all] released: $(tr '\n' ' ' <"$out/restore.txt")"

echo "PASS in $(( $(date +%s) - started )) s"
