#!/usr/bin/env bash
# The tray application on a real X desktop: Xvfb, the openbox window manager,
# the trayer system tray, two X clients (xterm with a shell and a sleep under
# it, and xcalc; xclock will not take the focus), and wattwarden --eco on the real Linux backend.
#
# For each way out (SIGTERM, SIGINT, SIGHUP, the quit item picked from the
# open menu, its key equivalent Ctrl+Q typed while the menu is open): start wattwarden --eco, bring one client to the front and
# check, as the kernel reports it (the I/O priority class), that the other's
# whole process tree is in the background band within 3 s and the front one
# is not; swap the front and check the trees swap; end it; check every
# process is back to normal, the exit status is 0 and nothing was printed on
# standard output. The first run also saves a screenshot of the open menu.
# Last, the X server is killed under the application: what it slowed and
# outlives the server must be back to normal.
#
#   desktop_e2e.sh WATTWARDEN_BINARY [OUTPUT_DIR]
# Exits 77 (skipped) when a tool is missing.
set -euo pipefail

bin="$(realpath "$1")"
out="${2:-$(mktemp -d)}"
mkdir -p "$out"
rm -f "$out/menu.png"  # this run takes its own
for tool in Xvfb openbox trayer xdotool xterm xcalc xwd xwdtopnm pnmtopng ionice xprop; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/deps installs it)"
    exit 77
  fi
done

pids_to_kill=()
cleanup() {
  for p in "${pids_to_kill[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -s "$out/stderr.txt" ] && sed 's/^/  wattwarden stderr: /' "$out/stderr.txt" >&2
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

# ---- the desktop ----
: >"$out/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$out/display" >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
pids_to_kill+=($xvfb_pid)
display_known() { grep -q '[0-9]' "$out/display"; }
within 10 display_known || fail "Xvfb did not start"
export DISPLAY=":$(tr -dc 0-9 <"$out/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export XDG_CONFIG_HOME="$out/config" XDG_RUNTIME_DIR="$out/runtime"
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

xterm -geometry 80x20+10+60 -e sh -c 'sleep 100000' >"$out/xterm.log" 2>&1 &
xterm_pid=$!
pids_to_kill+=($xterm_pid)
xcalc -geometry 200x200+600+60 >"$out/xcalc.log" 2>&1 &
xcalc_pid=$!
pids_to_kill+=($xcalc_pid)
# By class: xcalc, like many older clients, does not state its pid on its window.
xterm_win="$(timeout 10 xdotool search --sync --onlyvisible --class '^xterm$' | head -n 1)"
xcalc_win="$(timeout 10 xdotool search --sync --onlyvisible --class '^xcalc$' | head -n 1)"
[ -n "$xterm_win" ] && [ -n "$xcalc_win" ] || fail "the X clients did not map their windows"

# A process and all its descendants.
tree() {
  local p=$1
  echo "$p"
  for c in $(pgrep -P "$p"); do tree "$c"; done
}
in_band() { ionice -p "$1" 2>/dev/null | grep -q '^idle'; }
all_in_band() { for p in $(tree "$1"); do in_band "$p" || return 1; done; }
none_in_band() { for p in $(tree "$1"); do in_band "$p" && return 1; done; return 0; }
front_kept_other_slowed() { none_in_band "$1" && all_in_band "$2"; }
nobody_in_band() { none_in_band "$xterm_pid" && none_in_band "$xcalc_pid"; }
[ "$(tree "$xterm_pid" | wc -l)" -ge 3 ] || fail "xterm's shell and sleep are missing"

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
  activate "$xcalc_win"
  within 3 front_kept_other_slowed "$xcalc_pid" "$xterm_pid" ||
    fail "[$way] xcalc in front: xterm's tree not in the band, or xcalc in it"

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
  local status=0
  wait "$app" || status=$?
  [ "$status" -eq 0 ] || fail "[$way] exit status $status"
  nobody_in_band || fail "[$way] processes still in the band after the end"
  [ ! -s "$out/stdout.txt" ] || fail "[$way] printed on standard output: $(head -c 200 "$out/stdout.txt")"
  echo "ok: $way — the trees swapped, everything restored, status 0"
}

for way in SIGTERM SIGINT SIGHUP quit ctrl+q; do run_once "$way"; done

# Last, the X server goes away under the application (a crash, or a session
# ended without a signal). A shell that ignores SIGHUP, and its sleep,
# outlive their terminal; they were slowed and must not stay slowed.
xterm -geometry 80x20+10+400 -e sh -c 'trap "" HUP; sleep 100000' >"$out/xterm2.log" 2>&1 &
xterm2_pid=$!
pids_to_kill+=($xterm2_pid)
xterm2_win=""
xterm2_mapped() {
  xterm2_win="$(xdotool search --onlyvisible --class '^xterm$' | grep -vx "$xterm_win" | head -n 1)"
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
in_band_all() { for p in "${outliving[@]}"; do in_band "$p" || return 1; done; }
within 3 in_band_all || fail "[X server gone] the second xterm's tree did not enter the band"
kill "$xvfb_pid"
status=0
wait "$app" || status=$?
for p in "${outliving[@]}"; do
  [ -d "/proc/$p" ] || fail "[X server gone] process $p did not outlive the X server"
  in_band "$p" && fail "[X server gone] process $p stayed in the band (wattwarden exited with $status)"
done
echo "ok: X server gone — wattwarden exited with status $status, every process it slowed is back to normal"
echo "screenshot of the open menu: $out/menu.png"
