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

bin="$(realpath "$1")"
out="${2:-$(mktemp -d)}"
mkdir -p "$out"
for tool in sway swaymsg foot weston-terminal xcalc Xwayland ionice pgrep setpriv; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/deps installs it)"
    exit 77
  fi
done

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
pids_to_kill=()
sway_pid=""
cleanup() {
  for p in "${pids_to_kill[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$sway_pid" ] && kill -s KILL -- "-$sway_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -s "$out/stderr.txt" ] && sed 's/^/  wattwarden stderr: /' "$out/stderr.txt" >&2
  [ -s "$out/sway.log" ] && tail -n 20 "$out/sway.log" | sed 's/^/  sway: /' >&2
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
cat >"$work/shell" <<'EOS'
#!/bin/sh
trap "" HUP
sleep 100000 &
sleep 100000
EOS
chmod 755 "$work/shell"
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

# A process and all its descendants.
tree() {
  local p=$1
  echo "$p"
  for c in $(pgrep -P "$p"); do tree "$c"; done
}
trees_complete() { [ "$(tree "$foot_pid" | wc -l)" -ge 4 ] && [ "$(tree "$terminal_pid" | wc -l)" -ge 4 ]; }
within 10 trees_complete || fail "the terminals' shells and sleeps are missing"
in_band() { ionice -p "$1" 2>/dev/null | grep -q '^idle'; }
all_in_band() { for p in $(tree "$1"); do in_band "$p" || return 1; done; }
none_in_band() { for p in $(tree "$1"); do in_band "$p" && return 1; done; return 0; }
# The front client's tree out of the band, every other client's tree in it.
front_is() {
  local front=$1 c
  none_in_band "$front" || return 1
  for c in $clients; do
    [ "$c" = "$front" ] || all_in_band "$c" || return 1
  done
}
nobody_in_band() { local c; for c in $clients; do none_in_band "$c" || return 1; done; }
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
  local status=0
  wait "$app" || status=$?
  [ "$status" -eq 0 ] || fail "[$way] exit status $status"
  nobody_in_band || fail "[$way] processes still in the band after the end"
  [ ! -s "$out/stdout.txt" ] || fail "[$way] printed on standard output: $(head -c 200 "$out/stdout.txt")"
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
in_band_all() { for p in "${outliving[@]}"; do in_band "$p" || return 1; done; }
within 3 in_band_all || fail "[sway gone] the terminal's shell and sleeps did not enter the band"
kill -s KILL -- "-$sway_pid"
wait "$sway_pid" 2>/dev/null || true
sway_pid=""
app_gone() { ! kill -0 "$app" 2>/dev/null; }
within 10 app_gone || fail "[sway gone] wattwarden did not end within 10 s of sway's end"
status=0
wait "$app" || status=$?
for p in "${outliving[@]}"; do
  [ -d "/proc/$p" ] || fail "[sway gone] process $p did not outlive sway"
  in_band "$p" && fail "[sway gone] process $p stayed in the band (wattwarden exited with $status)"
done
[ ! -s "$out/stdout.txt" ] || fail "[sway gone] printed on standard output: $(head -c 200 "$out/stdout.txt")"
echo "ok: sway gone — wattwarden exited with status $status, every process it slowed is back to normal"
