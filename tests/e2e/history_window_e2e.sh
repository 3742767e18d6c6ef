#!/usr/bin/env bash
# The "Power History…" window of the running tray application, opened from
# its menu on two desktops, over six recorded hours of the simulated laptop
# (scenarios/history/evening_at_the_desk.toml: Eco Mode, the charger pulled
# and plugged back, Match Charger) that wattwarden-sim writes and this script
# moves to end a minute ago, as the session user's own history:
#
#   - X11: Xvfb, openbox and the trayer system tray. The icon is clicked,
#     the item picked from the open menu with the keyboard, the window
#     photographed (xwd) and the picture checked not to be blank (its
#     colours and the spread of its grey levels), then closed with the
#     window manager's Alt+F4;
#   - Wayland: a headless sway with waybar's status-notifier watcher. The
#     item is activated over the menu protocol, the window must appear in
#     sway's tree with a size, be photographed where grim is installed, and
#     close when sway asks it to.
#
# Each time the application must outlive its window and end with status 0
# on SIGTERM. No mode is on, so nothing is slowed; the user is wwtest (X11)
# and nobody (sway) when run as root, with a HOME and XDG directories of the
# run's own, so no history is written anywhere else.
#
#   history_window_e2e.sh WATTWARDEN_BINARY [OUTPUT_DIR]
# wattwarden-sim is looked for beside the binary. Exits 77 (skipped) when a
# tool is missing; a missing sway skips only its half.
set -euo pipefail
# In a sanitizer build the application's leak check at exit is off here: the
# session user's libdbus (under Qt) keeps its connection data, which the
# suppressions cannot name from the stack it leaves. This checks the window
# on real desktops; the tray's own tests check its memory.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
. "$(dirname "$0")/lib.sh"

bin="$(realpath "$1")"
out="${2:-$(mktemp -d)}"
mkdir -p "$out"
rm -f "$out/history-window-x11.png" "$out/history-window-sway.png"
require_tools Xvfb openbox trayer xdotool xwd xwdtopnm pnmtopng pngtopnm ppmhist ppmtopgm pgmhist sqlite3 setpriv
sim_tool="$(dirname "$bin")/wattwarden-sim"
[ -x "$sim_tool" ] || { echo "SKIP: no wattwarden-sim beside $bin"; exit 77; }
scenario="$(cd "$(dirname "$0")/../../scenarios/history" && pwd)/evening_at_the_desk.toml"

work="$(mktemp -d /tmp/ww-history-window-XXXXXX)"
chmod 755 "$work"
clients=""

# A user of the run's own: the command prefix, their home and runtime
# directories (made here), and the history file in their state directory.
as_user=()
home="" runtime="" history_file=""
make_user() {
  local user=$1 name=$2 gid
  home="$work/$name/home"
  runtime="$work/$name/runtime"
  mkdir -p "$home/.config" "$home/.local/state/wattwarden" "$runtime"
  chmod 700 "$runtime" "$home/.local/state" "$home/.local/state/wattwarden"
  history_file="$home/.local/state/wattwarden/history.sqlite"
  as_user=(env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/.config"
           XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$runtime" LANG=C.UTF-8)
  # A sanitizer build's options go through.
  as_user+=(ASAN_OPTIONS="$ASAN_OPTIONS")
  if [ -n "${LSAN_OPTIONS:-}" ]; then as_user+=(LSAN_OPTIONS="$LSAN_OPTIONS"); fi
  if [ "$(id -u)" -eq 0 ]; then
    gid="$(id -g "$user")"
    chown -R "$user:$gid" "$work/$name"
    as_user=(setpriv --reuid="$user" --regid="$gid" --init-groups -- "${as_user[@]}")
  fi
}
as_user() { "${as_user[@]}" "$@"; }

# The recorded hours, ending a minute ago, with the spans the window shows.
recorded=0
record_history() {
  as_user "$sim_tool" "$scenario" --mode off --history "$history_file" >"$out/sim.txt" ||
    fail "wattwarden-sim did not record the scenario's history"
  local shift_s spans
  shift_s=$(( $(date +%s) - 60 - $(as_user sqlite3 "$history_file" 'SELECT MAX(time) FROM point') ))
  as_user sqlite3 "$history_file" \
    "UPDATE point SET time = time + $shift_s; UPDATE app_energy SET time = time + $shift_s;"
  recorded=$(as_user sqlite3 "$history_file" 'SELECT COUNT(*) FROM point')
  [ "$recorded" -ge 2000 ] || fail "only $recorded points in the recorded history"
  spans=$(as_user sqlite3 "$history_file" 'SELECT SUM(eco), SUM(match_charger), SUM(on_charger = 0) FROM point')
  case "$spans" in
    0\|* | *\|0\|* | *\|0) fail "the recorded history lacks a span (Eco Mode|Match Charger|off the charger: $spans)" ;;
  esac
}

# A picture that is not blank: many colours and a spread of grey levels
# (netpbm: the colours from ppmhist, the grey levels' spread from pgmhist).
check_picture() {
  local file=$1 step=$2 colours deviation size pnm="$work/picture.pnm"
  pngtopnm "$file" >"$pnm" 2>/dev/null || fail "[$step] the picture is not a PNG"
  colours=$(ppmhist -noheader "$pnm" | wc -l)
  deviation=$(ppmtopgm "$pnm" | pgmhist -machine 2>/dev/null | awk '
    { n += $2; s += $1 * $2; q += $1 * $1 * $2 }
    END { if (n > 0) { m = s / n; printf "%.3f", sqrt(q / n - m * m) / 255 } else print 0 }')
  size=$(sed -n '2{s/ /x/;p;q}' "$pnm")
  awk -v c="$colours" -v d="$deviation" 'BEGIN { exit !(c >= 50 && d >= 0.05) }' ||
    fail "[$step] the window's picture looks blank ($colours colours, grey deviation $deviation, $size)"
  echo "ok: [$step] the Power History window's picture: $size, $colours colours, grey deviation $deviation"
}

end_cleanly() {
  local step=$1
  [ -d "/proc/$app" ] || fail "[$step] the application ended with its window"
  kill -s TERM "$app"
  check_clean_end "$step"
  local after
  after=$(as_user sqlite3 "$history_file" 'SELECT COUNT(*) FROM point')
  [ "$after" -ge "$recorded" ] || fail "[$step] the history lost points: $recorded, then $after"
}

# ---- X11 ----
if [ "$(id -u)" -eq 0 ]; then
  id wwtest >/dev/null 2>&1 || { echo "SKIP: the account wwtest is missing (scripts/test creates it)"; exit 77; }
  make_user wwtest x11
else
  make_user "$(id -un)" x11
fi
as_user test -x "$bin" || fail "the session user cannot run $bin"
record_history
: >"$out/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$out/display" >"$out/xvfb.log" 2>&1 &
pids_to_kill+=($!)
display_known() { grep -q '[0-9]' "$out/display"; }
within 10 display_known || fail "Xvfb did not start"
display=":$(tr -dc 0-9 <"$out/display")"
as_user=("${as_user[@]}" DISPLAY="$display")
export DISPLAY="$display"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
as_user openbox >"$out/openbox.log" 2>&1 &
pids_to_kill+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
within 10 wm_running || fail "openbox did not start"
as_user trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
  --transparent false --tint 0x303030 >"$out/trayer.log" 2>&1 &
pids_to_kill+=($!)
tray_running() { xdotool search --class trayer >/dev/null 2>&1; }
within 10 tray_running || fail "trayer did not start"

: >"$out/stdout.txt"
"${as_user[@]}" "$bin" >"$out/stdout.txt" 2>"$out/stderr.txt" &
app=$!
pids_to_kill+=($app)
icon=""
icon_docked() {
  icon="$(xdotool search --pid "$app" 2>/dev/null | while read -r w; do
    xprop -id "$w" _XEMBED_INFO 2>/dev/null | grep -q '=' && echo "$w"
  done | head -n 1)"
  [ -n "$icon" ]
}
within 10 icon_docked || fail "[x11] no tray icon of wattwarden"
menu_open() { xdotool search --onlyvisible --pid "$app" 2>/dev/null | grep -vqx "$icon"; }
xdotool mousemove --window "$icon" 8 8 click 1
within 5 menu_open || fail "[x11] the menu did not open"
# Up from the open menu: Quit, Launch at Login, Record Power History, Power History….
xdotool key Up Up Up Up Return
history_win=""
history_shown() {
  history_win="$(xdotool search --all --onlyvisible --pid "$app" --name 'Power History' 2>/dev/null | head -n 1)"
  [ -n "$history_win" ]
}
within 5 history_shown || fail "[x11] the Power History window did not open"
# The "6 h" button, second of the four above the chart: all the recorded hours.
xdotool mousemove --window "$history_win" 137 21 click 1
sleep 0.5  # let it finish drawing before the picture
xwd -silent -id "$history_win" | xwdtopnm 2>/dev/null | pnmtopng >"$out/history-window-x11.png"
check_picture "$out/history-window-x11.png" x11
xdotool windowactivate --sync "$history_win" key --clearmodifiers alt+F4 >/dev/null 2>&1 || true
history_closed() { ! xdotool search --all --onlyvisible --pid "$app" --name 'Power History' >/dev/null 2>&1; }
within 5 history_closed ||
  fail "[x11] the Power History window did not close (still shown: $(for w in $(xdotool search --all --onlyvisible --pid "$app" --name 'Power History'); do echo "$w=$(xdotool getwindowname "$w" 2>&1)"; done | tr '\n' ' '); ours: $history_win)"
end_cleanly x11
echo "ok: x11 — the window opened from the menu over $recorded recorded points, closed, and the application ended with status 0"

# ---- Wayland (sway) ----
for tool in sway waybar swaymsg dbus-daemon busctl python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: the sway half ($tool is not installed)"
    exit 0
  fi
done
unset DISPLAY
if [ "$(id -u)" -eq 0 ]; then make_user nobody sway; else make_user "$(id -un)" sway; fi
record_history
mkdir -p "$home/.config/waybar"
printf '%s\n' '{ "layer": "top", "height": 24, "modules-right": ["tray"], "tray": {"spacing": 4} }' \
  >"$home/.config/waybar/config"
echo 'xwayland disable' >"$home/sway.conf"
[ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$home"
session_log="$runtime/sway.log" session_log_label=sway session_log_lines=5
bus="unix:path=$runtime/bus"
as_user=("${as_user[@]}" DBUS_SESSION_BUS_ADDRESS="$bus" WLR_BACKENDS=headless
         WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman)
"${as_user[@]}" dbus-daemon --session --nofork --address="$bus" >"$out/bus.log" 2>&1 &
pids_to_kill+=($!)
bus_up() { [ -S "$runtime/bus" ]; }
within 10 bus_up || fail "dbus-daemon did not start"
"${as_user[@]}" sway -c "$home/sway.conf" >"$runtime/sway.log" 2>&1 &
pids_to_kill+=($!)
sway_up() { ls "$runtime"/sway-ipc.*.sock >/dev/null 2>&1 && ls "$runtime"/wayland-? >/dev/null 2>&1; }
within 10 sway_up || fail "sway did not start"
as_user=("${as_user[@]}" SWAYSOCK="$(ls "$runtime"/sway-ipc.*.sock | head -n 1)"
         WAYLAND_DISPLAY="$(basename "$(ls "$runtime"/wayland-? | head -n 1)")")
"${as_user[@]}" waybar >"$out/waybar.log" 2>&1 &
pids_to_kill+=($!)
watcher_up() { as_user busctl --user status org.kde.StatusNotifierWatcher >/dev/null 2>&1; }
within 15 watcher_up || fail "waybar's status-notifier watcher did not appear"

: >"$out/stdout.txt"
"${as_user[@]}" "$bin" >"$out/stdout.txt" 2>"$out/stderr.txt" &
app=$!
pids_to_kill+=($app)
# The item wattwarden registered, as "busname/path".
item() {
  as_user busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null |
    grep -o '"[^"]*"' | tr -d '"' | while read -r entry; do
      name="${entry%%/*}"
      pid="$(as_user busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
        GetConnectionUnixProcessID s "$name" 2>/dev/null | awk '{ print $2 }')"
      [ "$pid" = "$app" ] && echo "$entry"
    done | head -n 1
}
registered() { [ -n "$(item)" ]; }
within 15 registered || fail "[sway] the icon did not register with the watcher"
entry="$(item)"
name="${entry%%/*}"
path="$(as_user busctl --user get-property "$name" "/${entry#*/}" org.kde.StatusNotifierItem Menu |
  awk '{ print $2 }' | tr -d '"')"
entries="$(as_user busctl --user --json=short call "$name" "$path" com.canonical.dbusmenu GetLayout iias 0 -- -1 1 label |
  python3 -c '
import json, sys
def walk(node):
    ident, props, children = node
    label = props.get("label", {}).get("data")
    if label is not None:
        print(f"{ident}\t{label}")
    for child in children:
        walk(child["data"])
walk(json.load(sys.stdin)["data"][1])')"
history_id="$(printf '%s\n' "$entries" | awk -F '\t' '$2 ~ /^Power History/ { print $1 }' | head -n 1)"
[ -n "$history_id" ] || fail "[sway] the menu has no Power History entry: $(printf '%s' "$entries" | cut -f 2 | tr '\n' '|')"
printf '%s\n' "$entries" | cut -f 2 | grep -qxF "Record Power History" ||
  fail "[sway] the menu has no Record Power History entry"
as_user busctl --user call "$name" "$path" com.canonical.dbusmenu Event isvu "$history_id" clicked i 0 0 ||
  fail "[sway] activating the Power History entry failed"
# The window in sway's tree: "W H" of the node of our pid whose name says it.
window_size() {
  as_user swaymsg -t get_tree -r 2>/dev/null | python3 -c '
import json, sys
def walk(node):
    if node.get("pid") == int(sys.argv[1]) and "Power History" in (node.get("name") or ""):
        r = node["rect"]
        print(r["width"], r["height"])
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))' "$app" | head -n 1
}
history_mapped() { local s; s="$(window_size)"; [ -n "$s" ] && [ "${s% *}" -gt 100 ] && [ "${s#* }" -gt 100 ]; }
within 10 history_mapped || fail "[sway] the Power History window did not appear in sway's tree with a size"
echo "ok: [sway] the Power History window is in sway's tree, $(window_size | tr ' ' x)"
if command -v grim >/dev/null 2>&1; then
  sleep 0.5
  as_user grim "$out/history-window-sway.png" || fail "[sway] grim could not take the picture"
  check_picture "$out/history-window-sway.png" sway
else
  echo "note: grim is not installed; no picture under sway"
fi
as_user swaymsg "[pid=$app title=\"Power History\"] kill" >/dev/null ||
  fail "[sway] sway could not ask the window to close"
history_gone() { [ -z "$(window_size)" ]; }
within 5 history_gone || fail "[sway] the Power History window did not close"
end_cleanly sway
echo "ok: sway — the window opened from the menu over the protocol, closed, and the application ended with status 0"
