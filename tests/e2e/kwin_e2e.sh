#!/usr/bin/env bash
# wattwarden --eco --headless in a KDE Plasma session: a headless KWin
# (kwin_wayland --virtual with XWayland) on a private session bus, two native
# Wayland clients (weston-terminal running a shell with two sleeps under it,
# and weston-flower) and one XWayland client (xcalc, which states no pid on
# its window), and the real Linux backend picking KWin from the environment.
#
# For each way out (SIGTERM, SIGINT, SIGHUP): start wattwarden, bring one
# client to the front (a small KWin script activates a Wayland window, xdotool
# the X11 one) and check, as the kernel reports it (the I/O priority class),
# that every other client's whole process tree is in the background band
# within 3 s and the front one is not; swap the front and check again; end
# it; check every process is back to normal, the exit status is 0 and nothing
# was printed on standard output.
# Last, KWin is killed under the application: the terminal's shell and its
# sleeps, which ignore SIGHUP, outlive it; they were slowed and must not stay
# slowed, and the application must end.
#
#   kwin_e2e.sh WATTWARDEN_BINARY [OUTPUT_DIR]
# Exits 77 (skipped) when a tool is missing.
#
# KWin 5.27 here: /usr/bin/kwin_wayland carries a file capability the sandbox
# refuses to execute, so a copy (named kwin_wayland still) runs; KWIN_COMPOSE=Q
# picks the software compositor; programs named after the options are started
# once Wayland and XWayland are up, with DISPLAY set.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bin="$(realpath "$1")"
out="${2:-$(mktemp -d)}"
mkdir -p "$out"
require_tools kwin_wayland dbus-daemon dbus-send weston-terminal weston-flower xcalc xdotool ionice pgrep

work="$(mktemp -d)"
kwin_pid=""
cleanup_session() { [ -n "$kwin_pid" ] && kill -- "-$kwin_pid" 2>/dev/null || true; }
session_log="$out/kwin.log" session_log_label=kwin

# ---- the session ----
start_bus session-bus
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/session-bus"

export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
export XDG_CURRENT_DESKTOP=KDE
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK QT_QPA_PLATFORM
mkdir -p "$work/bin"
cp "$(command -v kwin_wayland)" "$work/bin/kwin_wayland"
cat >"$work/bin/report-display" <<EOF
#!/bin/sh
printf '%s\n' "\$DISPLAY" >"$work/display.tmp" && mv "$work/display.tmp" "$work/display"
EOF
chmod 755 "$work/bin/report-display"
# In a process group of its own, with XWayland, so that it can be killed whole.
setsid env KWIN_COMPOSE=Q "$work/bin/kwin_wayland" --virtual --width 1280 --height 800 \
  --socket wayland-ww-e2e --xwayland "$work/bin/report-display" >"$out/kwin.log" 2>&1 &
kwin_pid=$!
kwin_up() {
  [ -S "$XDG_RUNTIME_DIR/wayland-ww-e2e" ] && [ -s "$work/display" ] &&
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetNameOwner string:org.kde.KWin >/dev/null 2>&1
}
within 30 kwin_up || fail "KWin did not come up"
export WAYLAND_DISPLAY=wayland-ww-e2e
DISPLAY="$(cat "$work/display")"
export DISPLAY
echo "ok: KWin up on $WAYLAND_DISPLAY with XWayland on $DISPLAY"

# The terminal's shell ignores SIGHUP, so it and its sleeps outlive the
# terminal when KWin goes.
write_lasting_shell "$work/shell"
weston-terminal --shell="$work/shell" >"$out/terminal.log" 2>&1 &
terminal_pid=$!
pids_to_kill+=($terminal_pid)
weston-flower >"$out/flower.log" 2>&1 &
flower_pid=$!
pids_to_kill+=($flower_pid)
xcalc >"$out/xcalc.log" 2>&1 &
xcalc_pid=$!
pids_to_kill+=($xcalc_pid)
xcalc_win="$(timeout 20 xdotool search --sync --onlyvisible --class '^XCalc$' | head -n 1)"
[ -n "$xcalc_win" ] || fail "xcalc did not map its window"

terminal_tree_complete() { [ "$(tree "$terminal_pid" | wc -l)" -ge 4 ]; }
within 10 terminal_tree_complete || fail "the terminal's shell and sleeps are missing"
clients="$terminal_pid $flower_pid $xcalc_pid"

script_n=0
# Makes KWin activate the window of a Wayland client, through a script of our own.
activate_pid() {
  script_n=$((script_n + 1))
  local file="$work/activate-$script_n.js"
  cat >"$file" <<EOF
var ws = workspace;
var l = typeof ws.windowList === "function" ? ws.windowList() : ws.clientList();
for (var i = 0; i < l.length; i++) {
  if (l[i].pid !== $1) continue;
  if (ws.activeWindow !== undefined) ws.activeWindow = l[i]; else ws.activeClient = l[i];
}
EOF
  dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
    org.kde.kwin.Scripting.loadScript string:"$file" string:"ww-e2e-activate-$script_n" >/dev/null
  dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
    org.kde.kwin.Scripting.start >/dev/null
}
activate_xcalc() { xdotool windowactivate "$xcalc_win" >/dev/null 2>&1 || true; }

run_once() {
  local way=$1
  : >"$out/stdout.txt"
  "$bin" --eco --headless >"$out/stdout.txt" 2>"$out/stderr.txt" &
  app=$!

  activate_pid "$terminal_pid"
  within 3 front_is "$terminal_pid" || fail "[$way] terminal in front: the others not in the band, or its tree in it"
  activate_pid "$flower_pid"
  within 3 front_is "$flower_pid" || fail "[$way] flower in front: the others not in the band, or it in it"
  activate_xcalc
  within 3 front_is "$xcalc_pid" || fail "[$way] xcalc in front: the others not in the band, or it in it"

  kill -s "$way" "$app"
  check_clean_end "$way"
  echo "ok: $way — the fronts swapped, everything restored, status 0"
}

for way in SIGTERM SIGINT SIGHUP; do run_once "$way"; done

# Last, KWin goes away under the application. The terminal's shell and
# sleeps outlive it; they were slowed and must not stay slowed.
mapfile -t outliving < <(tree "$terminal_pid" | tail -n +2)
pids_to_kill+=("${outliving[@]}")
"$bin" --eco --headless >"$out/stdout.txt" 2>"$out/stderr.txt" &
app=$!
activate_xcalc
within 3 each_in_band "${outliving[@]}" || fail "[KWin gone] the terminal's shell and sleeps did not enter the band"
kill -s KILL -- "-$kwin_pid"
wait "$kwin_pid" 2>/dev/null || true
kwin_pid=""
within 10 app_gone || fail "[KWin gone] wattwarden did not end within 10 s of KWin's end"
status=0
wait "$app" || status=$?
check_outliving_restored "KWin gone" KWin "$status"
[ ! -s "$out/stdout.txt" ] || fail "[KWin gone] printed on standard output: $(head -c 200 "$out/stdout.txt")"
echo "ok: KWin gone — wattwarden exited with status $status, every process it slowed is back to normal"
