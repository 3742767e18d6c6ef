#!/usr/bin/env bash
# The tray application on a real X desktop: Xvfb, the openbox window manager,
# the trayer system tray, two X clients (xterm with a shell, a busy `yes` and
# a sleep under it, and xcalc; xclock will not take the focus), and
# wattwarden --eco on the real Linux backend.
#
# For each way out (SIGTERM, SIGINT, SIGHUP, the quit item picked from the
# open menu, its key equivalent Ctrl+Q typed while the menu is open): start wattwarden --eco, bring one client to the front and
# check, as the kernel reports it (the I/O priority class), that the other's
# whole process tree is in the background band within 3 s and the front one
# is not; swap the front and check the trees swap; end it; check every
# process is back to normal, the exit status is 0 and nothing was printed on
# standard output. The first run also saves a screenshot of the open menu.
# Where the band has a CPU budget through cgroup v1 (root, no systemd), the
# background tree must also be in a budget group of ours and the front one
# not, the busy `yes` must run at no more than the budget plus 5 points,
# and no group may be left at the end.
# With a headless PipeWire session of ours (when it is installed), a third
# client, an xterm whose pw-play plays endless silence, stays out of the band
# in every run while the busy `yes` in the other xterm is in it, and gets no
# CPU budget.
# Then the application is killed with SIGKILL while it holds budgets: the
# next start must release them before it does anything else.
# Last, the X server is killed under the application: what it slowed and
# outlives the server must be back to normal.
#
#   desktop_e2e.sh WATTWARDEN_BINARY [OUTPUT_DIR]
# Exits 77 (skipped) when a tool is missing.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bin="$(realpath "$1")"
out="${2:-$(mktemp -d)}"
mkdir -p "$out"
rm -f "$out/menu.png"  # this run takes its own
require_tools Xvfb openbox trayer xdotool xterm xcalc xwd xwdtopnm pnmtopng ionice xprop

# ---- the desktop ----
: >"$out/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$out/display" >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
pids_to_kill+=($xvfb_pid)
display_known() { grep -q '[0-9]' "$out/display"; }
within 10 display_known || fail "Xvfb did not start"
export DISPLAY=":$(tr -dc 0-9 <"$out/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
# The power history goes to a state directory of the run's own, never the
# test runner's.
export XDG_CONFIG_HOME="$out/config" XDG_RUNTIME_DIR="$out/runtime" XDG_STATE_HOME="$out/state"
rm -rf "$XDG_STATE_HOME"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

openbox >"$out/openbox.log" 2>&1 &
pids_to_kill+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
within 10 wm_running || fail "openbox did not start"

trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
  --transparent false --tint 0x303030 >"$out/trayer.log" 2>&1 &
pids_to_kill+=($!)
tray_running() { xdotool search --class trayer >/dev/null 2>&1; }
within 10 tray_running || fail "trayer did not start"

xterm -geometry 80x20+10+60 -e sh -c 'yes >/dev/null & sleep 100000' >"$out/xterm.log" 2>&1 &
xterm_pid=$!
pids_to_kill+=($xterm_pid)
xcalc -geometry 200x200+600+60 >"$out/xcalc.log" 2>&1 &
xcalc_pid=$!
pids_to_kill+=($xcalc_pid)
# By class: xcalc, like many older clients, does not state its pid on its window.
xterm_win="$(timeout 10 xdotool search --sync --onlyvisible --class '^xterm$' | head -n 1)"
xcalc_win="$(timeout 10 xdotool search --sync --onlyvisible --class '^xcalc$' | head -n 1)"
[ -n "$xterm_win" ] && [ -n "$xcalc_win" ] || fail "the X clients did not map their windows"

clients="$xterm_pid $xcalc_pid"
xterm_tree_complete() { [ "$(tree "$xterm_pid" | wc -l)" -ge 4 ]; }
within 5 xterm_tree_complete || fail "xterm's shell, yes and sleep are missing"
busy_pid="$(pgrep -x yes -P "$(pgrep -P "$xterm_pid" | head -n 1)" | head -n 1)"
[ -n "$busy_pid" ] || fail "xterm's busy child is missing"

# ---- media: a background terminal playing audio ----
# Started after the first xterm's window is known, and never looked for by
# class. Its pw-play is our own process, as wattwarden is.
media=0
media_pid=""
media_win=""
pw_status=0
start_pipewire || pw_status=$?
[ "$pw_status" -le 1 ] || fail "the headless PipeWire session did not come up (see $out/pipewire.log)"
if [ "$pw_status" -eq 0 ]; then
  media=1
  write_player "$out/player"
  files_to_remove+=("$out/player")
  xterm -geometry 80x10+10+600 -e "$out/player" >"$out/xterm-media.log" 2>&1 &
  media_pid=$!
  pids_to_kill+=($media_pid)
  media_win="$(timeout 10 xdotool search --sync --onlyvisible --pid "$media_pid" | head -n 1)"
  [ -n "$media_win" ] || fail "the media xterm did not map its window"
  player_pid=""
  player_started() { player_pid="$(find_in_tree "$media_pid" pw-play)"; [ -n "$player_pid" ]; }
  within 5 player_started || fail "the media xterm's pw-play is missing"
  pids_to_kill+=($(tree "$media_pid" | tail -n +2))
  within 10 plays_audio "$player_pid" || fail "pw-play ($player_pid) has no running playback stream in PipeWire"
  clients="$clients $media_pid"
  echo "ok: PipeWire up, the media xterm's pw-play ($player_pid) plays"
fi
# The terminal playing audio, in the background: out of the band (held for
# $1 seconds), with no CPU budget. $2 says what is in front.
media_kept() {
  local hold=$1 step=$2
  [ "$media" -eq 1 ] || return 0
  stays_out_of_band "$media_pid" "$hold" ||
    fail "[$step] the background xterm playing audio (pw-play $player_pid) is in the band"
  if [ "$budgets" -eq 1 ]; then
    none_budgeted "$media_pid" || fail "[$step] the background xterm playing audio has a CPU budget"
  fi
}

# The CPU budget, where this machine gives the band one through cgroup v1.
cpu_cgroups=/sys/fs/cgroup/cpu
budget_percent=25
budgets=0
if [ "$(id -u)" -eq 0 ] && [ -e "$cpu_cgroups/cpu.cfs_quota_us" ] && [ ! -d /run/systemd/system ]; then
  budgets=1
fi
cpu_group() { sed -n 's/^[0-9]*:\([^:]*,\)\{0,1\}cpu\(,[^:]*\)\{0,1\}:\(.*\)$/\3/p' "/proc/$1/cgroup" 2>/dev/null; }
budgeted() { cpu_group "$1" | grep -q '^/wattwarden/band-'; }
all_budgeted() { for p in $(tree "$1"); do budgeted "$p" || return 1; done; }
none_budgeted() { for p in $(tree "$1"); do budgeted "$p" && return 1; done; return 0; }
no_groups_left() { [ ! -e "$cpu_cgroups/wattwarden" ]; }
# Percent of one CPU the process used over two seconds.
cpu_percent() {
  local t0 t1
  t0=$(awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat")
  sleep 2
  t1=$(awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat")
  echo $(( (t1 - t0) * 100 / $(getconf CLK_TCK) / 2 ))
}

activate() { xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true; }

# The tray icon: the window of wattwarden that the tray embedded.
icon_window() {
  xdotool search --pid "$app" 2>/dev/null | while read -r w; do
    xprop -id "$w" _XEMBED_INFO 2>/dev/null | grep -q '=' && echo "$w"
  done | head -n 1
}
# The open menu: a visible window of wattwarden besides the icon.
menu_open() { xdotool search --onlyvisible --pid "$app" 2>/dev/null | grep -vqx "$icon"; }
icon_docked() { icon="$(icon_window)"; [ -n "$icon" ]; }
open_menu() {
  within 5 icon_docked || fail "no tray icon of wattwarden"
  xdotool mousemove --window "$icon" 8 8 click 1
  within 5 menu_open || fail "the menu did not open"
}

run_once() {
  local way=$1
  : >"$out/stdout.txt"
  "$bin" --eco >"$out/stdout.txt" 2>"$out/stderr.txt" &
  app=$!

  activate "$xterm_win"
  within 3 front_kept_other_slowed "$xterm_pid" "$xcalc_pid" ||
    fail "[$way] xterm in front: xcalc not in the band, or xterm's tree in it"
  if [ "$budgets" -eq 1 ]; then
    within 3 all_budgeted "$xcalc_pid" || fail "[$way] xterm in front: xcalc has no CPU budget"
    none_budgeted "$xterm_pid" || fail "[$way] xterm in front: xterm's tree has a CPU budget"
  fi
  media_kept 0 "$way, xterm in front"
  activate "$xcalc_win"
  within 3 front_kept_other_slowed "$xcalc_pid" "$xterm_pid" ||
    fail "[$way] xcalc in front: xterm's tree not in the band, or xcalc in it"
  in_band "$busy_pid" || fail "[$way] xcalc in front: the busy yes in the background is not in the band"
  # Held a second in the first run, looked at once in the others.
  media_kept "$([ "$way" = SIGTERM ] && echo 1 || echo 0)" "$way, xcalc in front"
  if [ "$budgets" -eq 1 ]; then
    within 3 all_budgeted "$xterm_pid" || fail "[$way] xcalc in front: xterm's tree has no CPU budget"
    none_budgeted "$xcalc_pid" || fail "[$way] xcalc in front: xcalc has a CPU budget"
    if [ "$way" = SIGTERM ]; then
      used=$(cpu_percent "$busy_pid")
      [ "$used" -le $((budget_percent + 5)) ] ||
        fail "[$way] the background yes used $used % of a CPU under a $budget_percent % budget"
      echo "ok: the background yes used $used % of a CPU under a $budget_percent % budget"
    fi
  fi

  if [ "$way" = quit ] || [ "$way" = ctrl+q ] || [ ! -s "$out/menu.png" ]; then
    open_menu
    if [ ! -s "$out/menu.png" ]; then
      sleep 0.3  # let the menu finish drawing before the picture
      xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$out/menu.png"
    fi
    if [ "$way" = quit ]; then
      # Up from an open menu selects its last item, the quit item.
      xdotool key Up Return
    elif [ "$way" = ctrl+q ]; then
      xdotool key ctrl+q  # the quit item's key equivalent, typed while the menu is open
    else
      xdotool key Escape
    fi
  fi

  case "$way" in
    SIGTERM | SIGINT | SIGHUP) kill -s "$way" "$app" ;;
  esac
  check_clean_end "$way"
  if [ "$budgets" -eq 1 ]; then
    none_budgeted "$xterm_pid" && none_budgeted "$xcalc_pid" && no_groups_left ||
      fail "[$way] CPU budgets or cgroup directories left after the end"
  fi
  echo "ok: $way — the trees swapped, everything restored, status 0"
  [ "$media" -eq 0 ] || echo "ok: $way — the background xterm playing audio stayed out of the band, the busy yes was in it"
}

for way in SIGTERM SIGINT SIGHUP quit ctrl+q; do run_once "$way"; done

# The application dies without a chance to restore (SIGKILL) while it holds
# the background tree in the band; the next start, with both modes off,
# releases it before anything else.
"$bin" --eco >"$out/stdout.txt" 2>"$out/stderr.txt" &
app=$!
activate "$xcalc_win"
within 3 all_in_band "$xterm_pid" || fail "[SIGKILL] xterm's tree did not enter the band"
if [ "$budgets" -eq 1 ]; then
  within 3 all_budgeted "$xterm_pid" || fail "[SIGKILL] xterm's tree has no CPU budget"
fi
kill -s KILL "$app"
wait "$app" 2>/dev/null || true
all_in_band "$xterm_pid" || fail "[SIGKILL] the tree left the band though nothing restored it"
"$bin" >"$out/stdout.txt" 2>"$out/stderr.txt" &
app=$!
within 3 none_in_band "$xterm_pid" || fail "[SIGKILL] the next start did not release what the killed run left"
if [ "$budgets" -eq 1 ]; then
  none_budgeted "$xterm_pid" && no_groups_left ||
    fail "[SIGKILL] the next start left the killed run's CPU budgets"
fi
# The release comes before the application is up; a SIGTERM before its
# handlers are in place would end it by the signal. Its tray icon shows it up.
within 5 icon_docked || fail "[SIGKILL] the next start showed no tray icon"
kill -s TERM "$app"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "[SIGKILL] the next start exited with status $status"
echo "ok: SIGKILL — the next start released what the killed run left"

# Last, the X server goes away under the application (a crash, or a session
# ended without a signal). A shell that ignores SIGHUP, and its sleep,
# outlive their terminal; they were slowed and must not stay slowed.
xterm -geometry 80x20+10+400 -e sh -c 'trap "" HUP; sleep 100000' >"$out/xterm2.log" 2>&1 &
xterm2_pid=$!
pids_to_kill+=($xterm2_pid)
xterm2_win=""
xterm2_mapped() {
  xterm2_win="$(xdotool search --onlyvisible --class '^xterm$' | grep -vx -e "$xterm_win" -e "${media_win:-none}" | head -n 1)"
  [ -n "$xterm2_win" ]
}
within 10 xterm2_mapped || fail "the second xterm did not map its window"
survivors() { tree "$xterm2_pid" | tail -n +2; }
within 5 eval '[ "$(survivors | wc -l)" -ge 2 ]' || fail "the second xterm's shell and sleep are missing"
mapfile -t outliving < <(survivors)
pids_to_kill+=("${outliving[@]}")
"$bin" --eco >"$out/stdout.txt" 2>"$out/stderr.txt" &
app=$!
activate "$xcalc_win"
within 3 each_in_band "${outliving[@]}" || fail "[X server gone] the second xterm's tree did not enter the band"
kill "$xvfb_pid"
status=0
wait "$app" || status=$?
check_outliving_restored "X server gone" "the X server" "$status"
echo "ok: X server gone — wattwarden exited with status $status, every process it slowed is back to normal"
echo "screenshot of the open menu: $out/menu.png"
