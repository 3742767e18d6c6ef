# A laptop on a charger that cannot carry the load, with a busy session and
# a cgroup v1 cpu subtree of its own, for running the real binary as root
# with Match Charger. Sourced (after `set -euo pipefail`) by
# bench/match_charger_cost.sh and tests/e2e/quota_e2e.sh; the script defines
# die (what a failed step calls), keeps the pids this file starts in
# pids_to_kill, and at exit kills them and calls bed_remove_groups.
#
# The laptop: the recorded Framework Laptop 16 power-supply tree
# (tests/fixtures/laptops/ucsi_pd.txt, its first sample) on a 15 W USB-C PD
# contract, the battery running down at about 10 W, the adapter measuring
# about 14.6 W, new gauge figures every 1.5 s. It is bind-mounted over
# /sys/class/power_supply in a private mount namespace, where the program
# runs.
#
# The band's budget: in that namespace the cgroup v1 cpu hierarchy is a
# subtree of the real one, $bed_subtree (/sys/fs/cgroup/cpu/NAME), owned by
# wwtest, who runs the program and the busy processes. The program then
# budgets through cgroupfs as a user with a delegated subtree would, and its
# groups are $bed_subtree/wattwarden/band-*; nothing it does reaches the
# machine's /wattwarden groups, which the band's tests of other checkouts
# create and sweep at the same time.
#
# The session: Xvfb, openbox and xcalc in front (Match Charger never slows
# the front application), and busy shell loops of wwtest named "wwbusyspin"
# in the subtree.
#
#   bed_missing                  prints why this machine cannot have the bed and
#                                returns 1, or returns 0
#   bed_setup WORK NAME COUNT    makes it in WORK (mode 755, removed by the
#                                caller), the subtree named NAME, COUNT loops
# bed_setup sets:
#   as_user       the command prefix running a command as wwtest in a clean
#                 environment with the session's DISPLAY; started with &, the
#                 command keeps the pid in $! (setpriv and env exec it)
#   in_laptop     the command prefix running a command in the laptop's mount
#                 namespace; the command keeps the pid (unshare and sh exec it)
#   busy          the busy loops' pids
#   bed_user bed_subtree bed_cpu_root bed_display

bed_user=wwtest
bed_cpu_root=/sys/fs/cgroup/cpu
bed_subtree=""
bed_fixture="$(cd "$(dirname "${BASH_SOURCE[0]}")/../fixtures/laptops" && pwd)/ucsi_pd.txt"

bed_missing() {
  local tool
  if [ "$(id -u)" -ne 0 ]; then echo "needs root (a mount namespace and a cgroup of its own)"; return 1; fi
  if ! id "$bed_user" >/dev/null 2>&1; then
    echo "the account $bed_user is missing (useradd --system --no-create-home $bed_user)"; return 1
  fi
  for tool in Xvfb openbox xcalc xprop ionice setpriv unshare; do
    if ! command -v "$tool" >/dev/null 2>&1; then echo "$tool is not installed"; return 1; fi
  done
  if [ ! -f "$bed_cpu_root/cpu.cfs_quota_us" ]; then
    echo "no cgroup v1 cpu controller with CFS bandwidth at $bed_cpu_root"; return 1
  fi
  if [ -e /run/systemd/system ]; then echo "systemd manages the cgroups here; the bed writes cgroupfs"; return 1; fi
  return 0
}

# Empties a group of the subtree into the real root and removes it, deepest first.
bed_remove_groups() {
  local dir=${1:-$bed_subtree} sub p
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  for sub in "$dir"/*/; do [ -d "$sub" ] && bed_remove_groups "${sub%/}"; done
  # (the program may remove it meanwhile)
  { while read -r p; do echo "$p" >"$bed_cpu_root/cgroup.procs" 2>/dev/null || true; done <"$dir/cgroup.procs"; } 2>/dev/null || true
  rmdir "$dir" 2>/dev/null || true
}

as_user=()
bed_set_as_user() {
  as_user=(setpriv --reuid="$bed_user" --regid="$bed_gid" --init-groups --
           env -i PATH="$PATH" HOME="$bed_home" XDG_CONFIG_HOME="$bed_home/.config"
           XDG_RUNTIME_DIR="$bed_runtime" DISPLAY="${1:-}" LANG=C.UTF-8)
}

bed_set_attr() {
  printf '%s\n' "$3" >"$bed_supplies/$1/.$2.new"
  mv -f "$bed_supplies/$1/.$2.new" "$bed_supplies/$1/$2"
}

bed_publish() {
  local i=0
  while :; do
    i=$((i + 1))
    bed_set_attr BAT1 current_now $((650000 + (i % 2) * 10000))
    bed_set_attr BAT1 voltage_now $((15400000 - (i % 3) * 5000))
    bed_set_attr ACAD power_now $((14600000 - (i % 2) * 50000))
    sleep 1.5
  done
}

bed_setup() {
  local work=$1 name=$2 count=$3
  bed_gid="$(id -g "$bed_user")"
  bed_home="$work/home"
  bed_runtime="$work/runtime"
  mkdir -m 700 "$bed_home" "$bed_home/.config" "$bed_runtime"
  chown -R "$bed_user:$bed_gid" "$bed_home" "$bed_runtime"
  bed_set_as_user

  # ---- the laptop ----
  bed_supplies="$work/bed/power_supply"
  mkdir -p "$bed_supplies"
  local sample=0 supply="" line
  while IFS= read -r line; do
    case "$line" in
      "== sample "*) sample=$((sample + 1)); continue ;;
      "#"* | "") continue ;;
    esac
    [ "$sample" -eq 1 ] || continue
    case "$line" in
      "["*"]") supply="${line:1:${#line}-2}"; mkdir -p "$bed_supplies/$supply" ;;
      *=*) printf '%s\n' "${line#*=}" >"$bed_supplies/$supply/${line%%=*}" ;;
    esac
  done <"$bed_fixture"
  local port="ucsi-source-psy-USBC000:001"
  bed_set_attr "$port" voltage_max 5000000
  bed_set_attr "$port" voltage_now 5000000
  bed_set_attr "$port" current_max 3000000
  bed_set_attr "$port" current_now 3000000
  bed_set_attr ACAD power_now 14600000
  bed_set_attr BAT1 present 1
  bed_set_attr BAT1 voltage_now 15400000
  bed_set_attr BAT1 current_now 650000
  bed_set_attr BAT1 charge_full 5491000
  bed_set_attr BAT1 charge_now 3679000
  chmod -R a+rX "$work/bed"
  bed_publish &
  pids_to_kill+=($!)

  # ---- the band's subtree ----
  bed_subtree="$bed_cpu_root/$name"
  mkdir "$bed_subtree"
  chown "$bed_user:$bed_gid" "$bed_subtree" "$bed_subtree/cgroup.procs" "$bed_subtree/tasks"
  mkdir "$work/cpu-mount"
  in_laptop=(unshare -m --propagation private -- sh -c '
      mount --bind "$1" "$2" && umount -l "$3" && mount --move "$2" "$3" &&
        mount --bind "$4" /sys/class/power_supply || exit 125
      shift 4
      exec "$@"' sh "$bed_subtree" "$work/cpu-mount" "$bed_cpu_root" "$bed_supplies")

  # ---- the session ----
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  pids_to_kill+=($!)
  local _
  for _ in $(seq 100); do grep -q '[0-9]' "$work/display" && break; sleep 0.1; done
  bed_display=":$(tr -dc 0-9 <"$work/display")"
  [ "$bed_display" != ":" ] || die "Xvfb did not start"
  bed_set_as_user "$bed_display"
  "${as_user[@]}" openbox >/dev/null 2>&1 &
  pids_to_kill+=($!)
  for _ in $(seq 100); do
    "${as_user[@]}" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  "${as_user[@]}" xcalc -geometry 200x200+100+100 >/dev/null 2>&1 &
  pids_to_kill+=($!)
  local front="" w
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
  for _ in $(seq "$count"); do
    "${as_user[@]}" "$work/bin/wwbusyspin" -c 'while :; do :; done' &
    busy+=($!)
    pids_to_kill+=($!)
  done
  sleep 0.2
  local p
  for p in "${busy[@]}"; do echo "$p" >"$bed_subtree/cgroup.procs"; done
}
