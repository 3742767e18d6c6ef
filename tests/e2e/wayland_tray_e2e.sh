#!/usr/bin/env bash
# The tray application on a real Wayland desktop: headless sway, the waybar
# panel as status-notifier watcher and host, two Wayland clients (foot with
# a shell and a sleep under it, and weston-terminal), and wattwarden --eco
# with its tray icon through Qt's Wayland plugin, on the real Linux backend.
# sway refuses to run as root: as root, the whole desktop and wattwarden run
# as "nobody".
#
# Checked: the icon registers with the watcher; its menu, read over the
# menu protocol, has the mode switches and the quit item; the background
# client's whole tree is in the background band (I/O priority idle) and the
# front one is not, and they swap when the focus moves; the quit item,
# activated over the menu protocol, and SIGTERM both restore everything and
# end with status 0 and nothing on standard output. Last, sway is killed
# under the application: a process it slowed that outlives the compositor
# must be back to normal.
#
#   wayland_tray_e2e.sh WATTWARDEN_BINARY [OUTPUT_DIR]
# Exits 77 (skipped) when a tool is missing.
set -euo pipefail
# In the sanitizer build: whole stacks for leak reports, so that the
# suppressions of Qt's own Wayland and D-Bus allocations can match them.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
. "$(dirname "$0")/lib.sh"

bin="$(realpath "$1")"
require_tools sway waybar foot weston-terminal swaymsg dbus-daemon busctl setpriv ionice python3

work="$(mktemp -d /tmp/ww-tray-XXXXXX)"
out="${2:-$work}"
mkdir -p "$out"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chown nobody:nogroup "$work"
fi
run() { "${as_user[@]}" "$@"; }
runtime="$work/runtime"
run mkdir -m 700 "$runtime" "$work/home"
run mkdir -p "$work/home/.config/waybar"
printf '%s\n' '{ "layer": "top", "height": 24, "modules-right": ["tray"], "tray": {"spacing": 4} }' |
  run tee "$work/home/.config/waybar/config" >/dev/null
echo 'xwayland disable' | run tee "$work/home/sway.conf" >/dev/null

session_log="$runtime/sway.log" session_log_label=sway session_log_lines=5

# ---- the desktop ----
export HOME="$work/home" XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$work/home/.config"
export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK I3SOCK QT_QPA_PLATFORM XDG_CURRENT_DESKTOP
export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
"${as_user[@]}" dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" >"$work/bus.log" 2>&1 &
pids_to_kill+=($!)
bus_up() { [ -S "$runtime/bus" ]; }
within 10 bus_up || fail "dbus-daemon did not start"

"${as_user[@]}" sway -c "$work/home/sway.conf" >"$runtime/sway.log" 2>&1 &
sway_pid=$!
pids_to_kill+=($sway_pid)
sway_up() { ls "$runtime"/sway-ipc.*.sock >/dev/null 2>&1 && ls "$runtime"/wayland-? >/dev/null 2>&1; }
within 10 sway_up || fail "sway did not start"
export SWAYSOCK="$(ls "$runtime"/sway-ipc.*.sock | head -n 1)"
export WAYLAND_DISPLAY="$(basename "$(ls "$runtime"/wayland-? | head -n 1)")"

"${as_user[@]}" waybar >"$work/waybar.log" 2>&1 &
pids_to_kill+=($!)
watcher_up() { run busctl --user status org.kde.StatusNotifierWatcher >/dev/null 2>&1; }
within 15 watcher_up || fail "waybar's status-notifier watcher did not appear"

"${as_user[@]}" foot sh -c 'setsid sleep 100000 & sleep 100000' >"$work/foot.log" 2>&1 &
foot_pid=$!
pids_to_kill+=($foot_pid)
"${as_user[@]}" weston-terminal >"$work/weston.log" 2>&1 &
weston_pid=$!
pids_to_kill+=($weston_pid)
has_window() { run swaymsg -t get_tree 2>/dev/null | grep -q "\"pid\": $1,"; }
within 10 has_window "$foot_pid" || fail "foot did not map a window"
within 10 has_window "$weston_pid" || fail "weston-terminal did not map a window"

clients="$foot_pid $weston_pid"
foot_tree_complete() { [ "$(tree "$foot_pid" | wc -l)" -ge 4 ]; }
within 5 foot_tree_complete || fail "foot's shell and sleeps are missing"
focus() { run swaymsg "[pid=$1] focus" >/dev/null; }

# The item wattwarden registered, as "busname/path".
item() {
  run busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null |
    grep -o '"[^"]*"' | tr -d '"' | while read -r entry; do
      name="${entry%%/*}"
      pid="$(run busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
        GetConnectionUnixProcessID s "$name" 2>/dev/null | awk '{ print $2 }')"
      [ "$pid" = "$app" ] && echo "$entry"
    done | head -n 1
}
registered() { [ -n "$(item)" ]; }

# The menu's entries as "id<TAB>label" lines, read over the menu protocol.
menu_entries() {
  local entry=$1 name path
  name="${entry%%/*}"
  path="$(run busctl --user get-property "$name" "/${entry#*/}" org.kde.StatusNotifierItem Menu |
    awk '{ print $2 }' | tr -d '"')"
  run busctl --user --json=short call "$name" "$path" com.canonical.dbusmenu GetLayout iias 0 -- -1 1 label |
    python3 -c '
import json, sys
def walk(node):
    ident, props, children = node
    label = props.get("label", {}).get("data")
    if label is not None:
        print(f"{ident}\t{label}")
    for child in children:
        walk(child["data"])
walk(json.load(sys.stdin)["data"][1])'
  echo "$name $path" >"$work/menu_address"
}

run_once() {
  local way=$1
  : >"$out/stdout.txt"
  "${as_user[@]}" "$bin" --eco >"$out/stdout.txt" 2>"$out/stderr.txt" &
  app=$!
  within 15 registered || fail "[$way] the icon did not register with the watcher"

  focus "$weston_pid"
  within 5 front_kept_other_slowed "$weston_pid" "$foot_pid" ||
    fail "[$way] weston-terminal in front: foot's tree not in the band, or weston-terminal in it"
  focus "$foot_pid"
  within 5 front_kept_other_slowed "$foot_pid" "$weston_pid" ||
    fail "[$way] foot in front: weston-terminal not in the band, or foot's tree in it"

  if [ "$way" = quit ]; then
    local entries quit_id name path
    entries="$(menu_entries "$(item)")"
    for label in "Eco Mode" "Match Charger" "Launch at Login" "Quit (restores all apps)"; do
      printf '%s\n' "$entries" | cut -f 2 | grep -qxF "$label" ||
        fail "[$way] the menu has no \"$label\" entry: $(printf '%s' "$entries" | cut -f 2 | tr '\n' '|')"
    done
    quit_id="$(printf '%s\n' "$entries" | awk -F '\t' '$2 == "Quit (restores all apps)" { print $1 }')"
    read -r name path <"$work/menu_address"
    run busctl --user call "$name" "$path" com.canonical.dbusmenu Event isvu "$quit_id" clicked i 0 0 ||
      fail "[$way] activating the quit entry failed"
  else
    kill -s "$way" "$app"
  fi
  check_clean_end "$way"
  echo "ok: $way — the icon registered, the trees swapped, everything restored, status 0"
}

for way in quit SIGTERM; do run_once "$way"; done

# The compositor goes away under the application (a crash, or a session
# ended without a signal). The sleep foot's shell started in a session of
# its own outlives foot; it was slowed and must not stay slowed.
detached="$(for p in $(tree "$foot_pid"); do
  if [ "$(ps -o comm= -p "$p")" = sleep ] && [ "$(ps -o sid= -p "$p" | tr -d ' ')" = "$p" ]; then
    echo "$p"
  fi
done | head -n 1)"
[ -n "$detached" ] || fail "foot's detached sleep is missing"
pids_to_kill+=("$detached")
"${as_user[@]}" "$bin" --eco >"$out/stdout.txt" 2>"$out/stderr.txt" &
app=$!
within 15 registered || fail "[compositor gone] the icon did not register"
focus "$weston_pid"
within 5 in_band "$detached" || fail "[compositor gone] foot's tree did not enter the band"
kill "$sway_pid"
status=0
wait "$app" || status=$?
restored() { ! in_band "$detached"; }
[ -d "/proc/$detached" ] || fail "[compositor gone] process $detached did not outlive sway"
within 10 restored ||
  fail "[compositor gone] process $detached stayed in the band (wattwarden exited with $status)"
echo "ok: compositor gone — wattwarden exited with status $status, every process it slowed is back to normal"
