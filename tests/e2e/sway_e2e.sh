#!/usr/bin/env bash
# wattwarden --eco --headless in a sway session: a headless sway with
# XWayland, two native Wayland clients (foot and weston-terminal, each running
# a shell with sleeps under it) and one XWayland client (xcalc, which states
# no pid on its window), and the real Linux backend picking sway's IPC
# socket from the environment ($SWAYSOCK).
#
# For each way out (SIGTERM, SIGINT, SIGHUP): start wattwarden, bring each
# client to the front in turn with sway's own command ('[pid=N] focus') and
# check, as the kernel reports it (the I/O priority class), that every other
# client's whole process tree is in the background band within 3 s and the
# front one is not; end it; check every process is back to normal, the exit
# status is 0 and nothing was printed on standard output.
# Last, sway is killed under the application: weston-terminal's shell and its
# sleeps, which ignore SIGHUP, outlive it (foot ends its own shell when it
# goes); they were slowed and must not stay slowed, and the application must
# end.
#
#   sway_e2e.sh WATTWARDEN_BINARY [OUTPUT_DIR]
# Exits 77 (skipped) when a tool is missing.
#
# sway refuses to run as root. As root, sway, its clients and wattwarden all
# run as "nobody" (wattwarden must be the session's own user: sway's
# XWayland lets in only that user); such a user gets no CPU budget for the
# band, but the I/O class checked here is the band's on every machine.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bin="$(realpath "$1")"
out="${2:-$(mktemp -d)}"
mkdir -p "$out"
require_tools sway swaymsg foot weston-terminal xcalc Xwayland ionice pgrep setpriv

work="$(mktemp -d)"
chmod 755 "$work"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  if ! "${as_user[@]}" test -x "$bin"; then
    echo "SKIP: nobody cannot run $bin"
    exit 77
  fi
fi
sway_pid=""
cleanup_session() { [ -n "$sway_pid" ] && kill -s KILL -- "-$sway_pid" 2>/dev/null || true; }
session_log="$out/sway.log" session_log_label=sway

# ---- the session ----
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME/.config"
chmod 700 "$XDG_RUNTIME_DIR"
[ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$XDG_RUNTIME_DIR" "$HOME"
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK I3SOCK XDG_CURRENT_DESKTOP QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS
export LANG=C.UTF-8 SHELL=/bin/sh
echo "xwayland enable" >"$work/config"
chmod 644 "$work/config"
# In a process group of its own, with XWayland, so that it can be killed whole.
setsid env WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway -c "$work/config" >"$out/sway.log" 2>&1 &
sway_pid=$!
ipc_socket() { ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -n 1; }
sway_up() {
  local s
  s="$(ipc_socket)"
  [ -n "$s" ] && swaymsg -s "$s" -t get_version >/dev/null 2>&1
}
within 20 sway_up || fail "sway did not come up"
export SWAYSOCK="$(ipc_socket)"
WAYLAND_DISPLAY="$(cd "$XDG_RUNTIME_DIR" && ls wayland-* | grep -v '\.lock$' | head -n 1)"
export WAYLAND_DISPLAY
# sway tells its clients the XWayland display; ask it through a command run in its environment.
swaymsg "exec echo \"\$DISPLAY\" > $XDG_RUNTIME_DIR/display.tmp && mv $XDG_RUNTIME_DIR/display.tmp $XDG_RUNTIME_DIR/display" >/dev/null
display_known() { [ -s "$XDG_RUNTIME_DIR/display" ]; }
within 10 display_known || fail "sway did not tell its X display"
DISPLAY="$(cat "$XDG_RUNTIME_DIR/display")"
export DISPLAY
echo "ok: sway up on $WAYLAND_DISPLAY with XWayland on $DISPLAY, IPC at $SWAYSOCK"

# The terminals' shells ignore SIGHUP, so they and their sleeps outlive the
# terminals when sway goes.
write_lasting_shell "$work/shell"
"${as_user[@]}" foot "$work/shell" >"$out/foot.log" 2>&1 &
foot_pid=$!
pids_to_kill+=($foot_pid)
"${as_user[@]}" weston-terminal --shell="$work/shell" >"$out/terminal.log" 2>&1 &
terminal_pid=$!
pids_to_kill+=($terminal_pid)
"${as_user[@]}" xcalc >"$out/xcalc.log" 2>&1 &
xcalc_pid=$!
pids_to_kill+=($xcalc_pid)
clients="$foot_pid $terminal_pid $xcalc_pid"
has_window() { swaymsg -t get_tree 2>/dev/null | grep -q "\"pid\": $1,"; }
for c in $clients; do
  within 20 has_window "$c" || fail "client $c did not map a window"
done

trees_complete() { [ "$(tree "$foot_pid" | wc -l)" -ge 4 ] && [ "$(tree "$terminal_pid" | wc -l)" -ge 4 ]; }
within 10 trees_complete || fail "the terminals' shells and sleeps are missing"
focus() { swaymsg "[pid=$1] focus" >/dev/null; }

run_once() {
  local way=$1 c
  : >"$out/stdout.txt"
  "${as_user[@]}" "$bin" --eco --headless >"$out/stdout.txt" 2>"$out/stderr.txt" &
  app=$!
  for c in $foot_pid $xcalc_pid $terminal_pid; do
    focus "$c"
    within 3 front_is "$c" || fail "[$way] $c in front: the others not in the band, or its tree in it"
  done

  kill -s "$way" "$app"
  check_clean_end "$way"
  echo "ok: $way — the fronts swapped, everything restored, status 0"
}

for way in SIGTERM SIGINT SIGHUP; do run_once "$way"; done

# Last, sway goes away under the application. weston-terminal's shell and
# sleeps outlive it; they were slowed and must not stay slowed.
mapfile -t outliving < <(tree "$terminal_pid" | tail -n +2)
pids_to_kill+=("${outliving[@]}")
"${as_user[@]}" "$bin" --eco --headless >"$out/stdout.txt" 2>"$out/stderr.txt" &
app=$!
focus "$xcalc_pid"
within 3 each_in_band "${outliving[@]}" || fail "[sway gone] the terminal's shell and sleeps did not enter the band"
kill -s KILL -- "-$sway_pid"
wait "$sway_pid" 2>/dev/null || true
sway_pid=""
within 10 app_gone || fail "[sway gone] wattwarden did not end within 10 s of sway's end"
status=0
wait "$app" || status=$?
check_outliving_restored "sway gone" sway "$status"
[ ! -s "$out/stdout.txt" ] || fail "[sway gone] printed on standard output: $(head -c 200 "$out/stdout.txt")"
echo "ok: sway gone — wattwarden exited with status $status, every process it slowed is back to normal"
