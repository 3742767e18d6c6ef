#!/usr/bin/env bash
# wattwarden --eco --headless in a GNOME session: a headless GNOME Shell
# (gnome-shell --headless --wayland with XWayland) on a private session bus
# and a stand-in system bus, WattWarden's GNOME Shell extension enabled, two
# native Wayland clients (weston-terminal running a shell with two sleeps
# under it, and foot) and one XWayland client (xcalc), and the real Linux
# backend picking GNOME Shell from the environment.
#
# For each way out (SIGTERM, SIGINT, SIGHUP): start wattwarden, bring each
# client to the front in turn (a test-only shell extension activates a
# process's window) and check, as the kernel reports it (the I/O priority
# class), that every other client's whole process tree is in the background
# band within 3 s and the front one is not; end it; check every process is
# back to normal, the exit status is 0 and nothing was printed on standard
# output.
# Then WattWarden's extension is disabled: the application must say so once
# on standard error, naming the extension to enable; enabled again while the
# application runs, the fronts must be followed again.
# Last, GNOME Shell is killed under the application: the terminal's shell and
# its sleeps, which ignore SIGHUP, outlive it; they were slowed and must not
# stay slowed, and the application must end.
#
#   gnome_e2e.sh WATTWARDEN_BINARY [OUTPUT_DIR]
# Exits 77 (skipped) when a tool is missing.
#
# GNOME Shell 43 here: it runs as root; it follows its settings in a keyfile
# (GSETTINGS_BACKEND=keyfile) while it runs, so writing enabled-extensions
# there enables and disables extensions at once; its Eval refuses everything
# outside unsafe mode, hence the test-only driver extension.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bin="$(realpath "$1")"
out="${2:-$(mktemp -d)}"
mkdir -p "$out"
src="$(cd "$(dirname "$0")/../.." && pwd)"
require_tools gnome-shell dbus-daemon gdbus weston-terminal foot xcalc ionice pgrep setsid

work="$(mktemp -d)"
shell_pid=""
cleanup_session() { [ -n "$shell_pid" ] && kill -- "-$shell_pid" 2>/dev/null || true; }
session_log="$out/gnome-shell.log" session_log_label=gnome-shell

# ---- the session ----
start_bus session-bus
start_bus system-bus
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/session-bus"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system-bus"

export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/glib-2.0/settings" "$XDG_DATA_HOME/gnome-shell/extensions"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK I3SOCK QT_QPA_PLATFORM
legacy=wattwarden-legacy@wattwarden.org
driver=wattwarden-test@wattwarden.org
cp -r "$src/packaging/gnome-shell/$legacy" "$src/tests/fixtures/gnome/$driver" \
  "$XDG_DATA_HOME/gnome-shell/extensions/"
# Writes enabled-extensions; the running shell follows at once.
set_extensions() {
  printf '[org/gnome/shell]\nenabled-extensions=[%s]\n' "$1" \
    >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile.tmp"
  mv "$XDG_CONFIG_HOME/glib-2.0/settings/keyfile.tmp" "$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
}
set_extensions "'$legacy', '$driver'"

# In a process group of its own, with XWayland, so that it can be killed whole.
setsid gnome-shell --headless --wayland --virtual-monitor 1280x800 \
  --wayland-display wayland-ww-e2e >"$out/gnome-shell.log" 2>&1 &
shell_pid=$!
# Activate(pid) of the driver: "(true,)" when the shell has a window of the process.
activate_pid() {
  gdbus call --session -d org.gnome.Shell -o /org/wattwarden/WattWarden/TestDriver \
    -m org.wattwarden.WattWarden.TestDriver.Activate "$1" 2>/dev/null | grep -q true
}
driver_answers() {
  gdbus call --session -d org.gnome.Shell -o /org/wattwarden/WattWarden/TestDriver \
    -m org.wattwarden.WattWarden.TestDriver.Activate 0 >/dev/null 2>&1
}
xwayland_display() {
  local xw
  xw="$(pgrep -P "$shell_pid" -x Xwayland | head -n 1)" || return 1
  tr '\0' '\n' <"/proc/$xw/cmdline" | sed -n '2p' | grep '^:[0-9]*$'
}
shell_up() {
  [ -S "$XDG_RUNTIME_DIR/wayland-ww-e2e" ] && driver_answers && xwayland_display >/dev/null &&
    compgen -G "$XDG_RUNTIME_DIR/.mutter-Xwaylandauth.*" >/dev/null
}
within 30 shell_up || fail "GNOME Shell did not come up"
export WAYLAND_DISPLAY=wayland-ww-e2e
DISPLAY="$(xwayland_display)"
XAUTHORITY="$(compgen -G "$XDG_RUNTIME_DIR/.mutter-Xwaylandauth.*" | head -n 1)"
export DISPLAY XAUTHORITY
echo "ok: GNOME Shell $(gnome-shell --version | sed 's/[^0-9.]//g') up on $WAYLAND_DISPLAY with XWayland on $DISPLAY"

# The terminal's shell ignores SIGHUP, so it and its sleeps outlive the
# terminal when the shell goes.
write_lasting_shell "$work/shell"
weston-terminal --shell="$work/shell" >"$out/terminal.log" 2>&1 &
terminal_pid=$!
pids_to_kill+=($terminal_pid)
foot >"$out/foot.log" 2>&1 &
foot_pid=$!
pids_to_kill+=($foot_pid)
xcalc >"$out/xcalc.log" 2>&1 &
xcalc_pid=$!
pids_to_kill+=($xcalc_pid)
for p in $terminal_pid $foot_pid $xcalc_pid; do
  within 20 activate_pid "$p" || fail "the shell has no window of process $p"
done

terminal_tree_complete() { [ "$(tree "$terminal_pid" | wc -l)" -ge 4 ]; }
within 10 terminal_tree_complete || fail "the terminal's shell and sleeps are missing"
clients="$terminal_pid $foot_pid $xcalc_pid"
bring_to_front() {
  activate_pid "$1" || fail "the driver found no window of process $1"
}
# The shell gives the focus to a window when it first shows it, which can
# come after an activation made while the window was being set up; so the
# activation is made again until the bands show the front asked for.
front_after_activating() { activate_pid "$1" && front_is "$1"; }

end_app() {
  local way=$1 signal=$2
  kill -s "$signal" "$app"
  check_clean_end "$way"
}

run_once() {
  local way=$1
  : >"$out/stdout.txt"
  "$bin" --eco --headless >"$out/stdout.txt" 2>"$out/stderr.txt" &
  app=$!
  within 3 front_after_activating "$terminal_pid" || fail "[$way] terminal in front: the others not in the band, or its tree in it"
  within 3 front_after_activating "$foot_pid" || fail "[$way] foot in front: the others not in the band, or it in it"
  within 3 front_after_activating "$xcalc_pid" || fail "[$way] xcalc (XWayland) in front: the others not in the band, or it in it"
  end_app "$way" "$way"
  grep -q 'extension is not enabled' "$out/stderr.txt" && fail "[$way] a notice of a missing extension while it is enabled"
  echo "ok: $way — the fronts swapped, everything restored, status 0"
}

for way in SIGTERM SIGINT SIGHUP; do run_once "$way"; done

# WattWarden's extension disabled: one notice on standard error naming the
# extension that fits GNOME 43; enabled again, the fronts are followed again.
set_extensions "'$driver'"
objects_gone() {
  ! gdbus call --session -d org.gnome.Shell -o /org/wattwarden/WattWarden/Windows \
    -m org.wattwarden.WattWarden.Windows1.GetWindows >/dev/null 2>&1
}
within 10 objects_gone || fail "[no extension] the extension did not go away"
: >"$out/stdout.txt"
"$bin" --eco --headless >"$out/stdout.txt" 2>"$out/stderr.txt" &
app=$!
notice="the WattWarden GNOME Shell extension is not enabled, so the front application is unknown (gnome-extensions enable $legacy)"
notice_count() { grep -cF -- "$notice" "$out/stderr.txt" || true; }
noticed() { [ "$(notice_count)" -ge 1 ]; }
within 10 noticed || fail "[no extension] no notice naming $legacy on standard error"
bring_to_front "$terminal_pid"
sleep 4  # past the application's next looks for the extension (every 3 s)
[ "$(notice_count)" -eq 1 ] || fail "[no extension] the notice was written $(notice_count) times, not once"
# The menu's status line says the same (the menu as text, from a second run).
status_line="The WattWarden GNOME Shell extension is not enabled, so the front application is unknown (gnome-extensions enable $legacy)"
"$bin" --menu-dump --eco 2>/dev/null | grep -qxF -- "$status_line" ||
  fail "[no extension] the menu's status line does not name the missing extension"
set_extensions "'$legacy', '$driver'"
within 10 front_after_activating "$foot_pid" || fail "[no extension] enabled again, foot in front was not followed"
within 3 front_after_activating "$terminal_pid" || fail "[no extension] enabled again, the terminal in front was not followed"
end_app "no extension" TERM
[ "$(notice_count)" -eq 1 ] || fail "[no extension] the notice was written $(notice_count) times in all, not once"
echo "ok: no extension — one notice naming $legacy, followed again once enabled, everything restored"

# Last, GNOME Shell goes away under the application. The terminal's shell and
# sleeps outlive it; they were slowed and must not stay slowed.
mapfile -t outliving < <(tree "$terminal_pid" | tail -n +2)
pids_to_kill+=("${outliving[@]}")
: >"$out/stdout.txt"
"$bin" --eco --headless >"$out/stdout.txt" 2>"$out/stderr.txt" &
app=$!
bring_to_front "$foot_pid"
within 3 each_in_band "${outliving[@]}" || fail "[shell gone] the terminal's shell and sleeps did not enter the band"
kill -s KILL -- "-$shell_pid"
wait "$shell_pid" 2>/dev/null || true
shell_pid=""
within 10 app_gone || fail "[shell gone] wattwarden did not end within 10 s of GNOME Shell's end"
status=0
wait "$app" || status=$?
check_outliving_restored "shell gone" "GNOME Shell" "$status"
[ ! -s "$out/stdout.txt" ] || fail "[shell gone] printed on standard output: $(head -c 200 "$out/stdout.txt")"
echo "ok: GNOME Shell gone — wattwarden exited with status $status, every process it slowed is back to normal"
