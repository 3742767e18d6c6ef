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
# With a headless PipeWire session of ours (when it is installed), run as the
# session's user, a fourth client, a foot whose pw-play plays endless
# silence, stays out of the band whatever is in front, while the busy `yes`
# in the first foot is in the band whenever that foot is not in front.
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
# The first foot's shell is busy: a `yes` beside its sleep.
printf '#!/bin/sh\nyes >/dev/null &\nsleep 100000\n' >"$work/busy_shell"
chmod 755 "$work/busy_shell"
"${as_user[@]}" foot "$work/busy_shell" >"$out/foot.log" 2>&1 &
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
# The terminal's shell and sleeps ignore SIGHUP: killed at exit whatever fails.
pids_to_kill+=($(tree "$terminal_pid" | tail -n +2))
busy_pid="$(find_in_tree "$foot_pid" yes)"
[ -n "$busy_pid" ] || fail "the first foot's busy yes is missing"
pids_to_kill+=($busy_pid)

# ---- media: a background terminal playing audio ----
# Not one of $clients: it is never brought to the front, and front_is would
# want it in the band.
media=0
media_pid=""
pw_status=0
start_pipewire "${as_user[@]}" || pw_status=$?
[ "$pw_status" -le 1 ] || fail "the headless PipeWire session did not come up (see $out/pipewire.log)"
if [ "$pw_status" -eq 0 ]; then
  media=1
  write_player "$work/player"
  "${as_user[@]}" foot "$work/player" >"$out/foot-media.log" 2>&1 &
  media_pid=$!
  pids_to_kill+=($media_pid)
  within 20 has_window "$media_pid" || fail "the media foot did not map a window"
  player_pid=""
  player_started() { player_pid="$(find_in_tree "$media_pid" pw-play)"; [ -n "$player_pid" ]; }
  within 5 player_started || fail "the media foot's pw-play is missing"
  pids_to_kill+=($(tree "$media_pid" | tail -n +2))
  within 10 plays_audio "$player_pid" || fail "pw-play ($player_pid) has no running playback stream in PipeWire"
  user_id="$("${as_user[@]}" id -u)"
  [ "$(stat -c %u "/proc/$player_pid")" = "$user_id" ] && [ "$(stat -c %u "/proc/$pipewire_pid")" = "$user_id" ] ||
    fail "pw-play or the PipeWire daemon is not the session user's own (uid $user_id)"
  echo "ok: PipeWire up, the media foot's pw-play ($player_pid) plays"
fi
# The terminal playing audio, in the background, out of the band (held for
# $1 seconds); $2 names the step.
media_kept() {
  [ "$media" -eq 1 ] || return 0
  stays_out_of_band "$media_pid" "$1" ||
    fail "[$2] the background foot playing audio (pw-play $player_pid) is in the band"
}
focus() { swaymsg "[pid=$1] focus" >/dev/null; }

run_once() {
  local way=$1 c
  : >"$out/stdout.txt"
  "${as_user[@]}" "$bin" --eco --headless >"$out/stdout.txt" 2>"$out/stderr.txt" &
  app=$!
  for c in $foot_pid $xcalc_pid $terminal_pid; do
    focus "$c"
    within 3 front_is "$c" || fail "[$way] $c in front: the others not in the band, or its tree in it"
    if [ "$c" = "$foot_pid" ]; then
      media_kept 0 "$way, $c in front"
    else
      in_band "$busy_pid" || fail "[$way] $c in front: the busy yes in the background is not in the band"
      # Held a second once, looked at once otherwise.
      media_kept "$([ "$way" = SIGTERM ] && [ "$c" = "$xcalc_pid" ] && echo 1 || echo 0)" "$way, $c in front"
    fi
  done

  kill -s "$way" "$app"
  check_clean_end "$way"
  [ "$media" -eq 0 ] || none_in_band "$media_pid" || fail "[$way] the foot playing audio is in the band after the end"
  echo "ok: $way — the fronts swapped, everything restored, status 0"
  [ "$media" -eq 0 ] || echo "ok: $way — the background foot playing audio stayed out of the band, the busy yes was in it"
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
