#!/usr/bin/env bash
# The real binary on a laptop whose energy counters (RAPL) cannot be read, on
# a charger that cannot carry the load, as an unprivileged user.
#
# The laptop: the recorded Framework Laptop 16 tree
# (tests/fixtures/laptops/ucsi_pd.txt, its first sample) laid out in a scratch
# directory that umockdev's preload library puts in place of /sys
# (LD_PRELOAD=libumockdev-preload.so.0, UMOCKDEV_DIR=<the scratch directory>):
# every open, openat, opendir and stat of a path under /sys is redirected
# there, so the program finds that tree and nothing else under /sys: no
# powercap zones (no RAPL), no cgroup hierarchy, no backlight. /proc stays the
# real one. Figures changed from the recording, so that the load clearly
# exceeds the charger:
#   - the port's PD contract is 5 V / 3 A, a 15 W charger (recorded: 20 V /
#     3.75 A);
#   - BAT1 runs down at about 10 W (15.4 V, 0.65 A; the recording gives only
#     67 % and "running down");
#   - ACAD measures its input, about 14.6 W (power_now; the recorded adapter
#     states none), so the system load (input plus drain, about 24.6 W) is
#     measured rather than assumed.
# A writer rewrites the battery's current and voltage and the adapter's power
# a little every 1.5 s, so the program (which reads every second) sees new
# gauge publications, some of them more than a second apart.
#
# The session: Xvfb, openbox and xcalc in front (Match Charger never slows the
# front application, and without one it slows nothing), and a busy process
# of the user, a shell loop run through a link named "wwbusyspin" (the
# kernel's name for it), started before the program. As root, everything but
# Xvfb runs as the system account wwtest (scripts/test creates it); as anyone
# else, as that user; either way with a private HOME, XDG_CONFIG_HOME and
# XDG_RUNTIME_DIR and no session bus. Such a user's background band is the
# per-thread controls only; its mark seen from outside is the I/O priority
# class idle, which `--throttle-pid` and `--restore-pid` are first seen to
# set and clear.
#
# Checks:
#   (a) `--dump` has the line `energy: estimated from CPU time…` right after
#       its `background band:` line, and `--dump --json` the same text in
#       `energy_meter`;
#   (b) `--menu-dump --match` lists wwbusyspin among the top consumers;
#   (c) `--headless --match` puts wwbusyspin into the background band (at some
#       point of the duty cycle) within 20 s, never the front application;
#       after SIGTERM it is out of the band and the exit status is 0.
# Every check runs; the failures are listed at the end.
#
#   model_meter_e2e.sh WATTWARDEN_BINARY [OUTPUT_DIR]
# Exits 77 (skipped) when umockdev is not installed.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bin="$(realpath "$1")"
out="${2:-$(mktemp -d)}"
mkdir -p "$out"
fixture="$(cd "$(dirname "$0")/../fixtures/laptops" && pwd)/ucsi_pd.txt"
require_tools umockdev-run
preload=libumockdev-preload.so.0
for tool in Xvfb openbox xcalc xprop ionice pgrep timeout; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/deps test installs it)"
done

work="$(mktemp -d)"
chmod 755 "$work"

# ---- the user ----
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null 2>&1 || fail "setpriv is not installed (scripts/deps test installs it)"
  id wwtest >/dev/null 2>&1 || fail "the account wwtest is missing (scripts/test creates it when run as root)"
  user=wwtest
else
  user="$(id -un)"
fi
uid="$(id -u "$user")"
home="$work/home"
runtime="$work/runtime"
mkdir -m 700 "$home" "$home/.config" "$runtime"
if [ "$(id -u)" -eq 0 ]; then chown -R "$user:$(id -g "$user")" "$home" "$runtime"; fi
# The command prefix that runs a command as the user, in a clean environment
# of the test's own; a simple command with it, started with &, leaves the
# command's own pid in $! (setpriv and env exec it).
as_user=()
set_as_user() {
  as_user=(env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/.config"
           XDG_RUNTIME_DIR="$runtime" DISPLAY="${1:-}" LANG=C.UTF-8 SHELL=/bin/sh
           # A sanitizer build's runtime must come first among the libraries;
           # umockdev's preload comes before it, which is harmless here.
           ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0)
  if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups -- "${as_user[@]}")
  fi
}
set_as_user
as_user() { "${as_user[@]}" "$@"; }
as_user test -x "$bin" || fail "$user cannot run $bin"

# ---- the laptop ----
bed="$work/bed"
supplies="$bed/sys/class/power_supply"
mkdir -p "$supplies"
# Lays out the first sample of a recorded tree: [supply] is a directory,
# attr=value a file holding the value and a newline, as sysfs gives it.
lay_out_first_sample() {
  local sample=0 supply="" line
  while IFS= read -r line; do
    case "$line" in
      "== sample "*) sample=$((sample + 1)); continue ;;
      "#"* | "") continue ;;
    esac
    [ "$sample" -eq 1 ] || continue
    case "$line" in
      "["*"]") supply="${line:1:${#line}-2}"; mkdir -p "$supplies/$supply" ;;
      *=*) printf '%s\n' "${line#*=}" >"$supplies/$supply/${line%%=*}" ;;
      *) fail "unreadable line in $fixture: $line" ;;
    esac
  done <"$1"
}
# Writes one attribute whole (a rename), so that no read sees it half written.
set_attr() {
  printf '%s\n' "$3" >"$supplies/$1/.$2.new"
  mv -f "$supplies/$1/.$2.new" "$supplies/$1/$2"
}
lay_out_first_sample "$fixture"
port="ucsi-source-psy-USBC000:001"
for supply in ACAD BAT1 "$port"; do
  [ -d "$supplies/$supply" ] || fail "$fixture has no supply $supply"
done
set_attr "$port" voltage_max 5000000
set_attr "$port" voltage_now 5000000
set_attr "$port" current_max 3000000
set_attr "$port" current_now 3000000
set_attr ACAD power_now 14600000
set_attr BAT1 present 1
set_attr BAT1 voltage_now 15400000
set_attr BAT1 current_now 650000
set_attr BAT1 charge_full 5491000
set_attr BAT1 charge_now 3679000
chmod -R a+rX "$bed"

# The gauge: a new publication every 1.5 s (the program reads every second).
publish() {
  local i=0
  while :; do
    i=$((i + 1))
    set_attr BAT1 current_now $((650000 + (i % 2) * 10000))
    set_attr BAT1 voltage_now $((15400000 - (i % 3) * 5000))
    set_attr ACAD power_now $((14600000 - (i % 2) * 50000))
    sleep 1.5
  done
}
publish &
pids_to_kill+=($!)

# What a program started like wattwarden sees.
in_bed() { "${as_user[@]}" env LD_PRELOAD="$preload" UMOCKDEV_DIR="$bed" "$@"; }
ww() { in_bed timeout 30 "$bin" "$@"; }

listed="$(in_bed ls /sys/class/power_supply 2>&1 | tr '\n' ' ')"
[ "$listed" = "$(ls "$supplies" | tr '\n' ' ')" ] ||
  fail "under umockdev /sys/class/power_supply lists \"$listed\", not the scratch tree"
for hidden in /sys/class/powercap /sys/devices/virtual/powercap /sys/fs/cgroup; do
  if in_bed ls -d "$hidden" >/dev/null 2>&1; then fail "under umockdev $hidden is still there"; fi
done
[ "$(in_bed cat /proc/self/status | awk '/^Uid:/ { print $2 }')" = "$uid" ] ||
  fail "under umockdev /proc is not the real one"

ww --power --json >"$out/power.json" 2>"$out/stderr.txt" || fail "--power failed"
for field in '"battery_percent":67' '"ac_attached":true' '"charger_rated_w":15' \
  '"charger_description":"USB-C PD"' '"charger_rating_source":"machine"' \
  '"battery_w":-10\.[0-9]*' '"system_load_w":2[45]\.[0-9]*'; do
  grep -q "$field" "$out/power.json" ||
    fail "--power --json does not report the scratch laptop ($field): $(cat "$out/power.json")"
done
echo "ok: wattwarden reads the scratch laptop: $(cat "$out/power.json")"

# ---- the session ----
: >"$out/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$out/display" >"$out/xvfb.log" 2>&1 &
pids_to_kill+=($!)
display_known() { grep -q '[0-9]' "$out/display"; }
within 10 display_known || fail "Xvfb did not start"
set_as_user ":$(tr -dc 0-9 <"$out/display")"
"${as_user[@]}" openbox >"$out/openbox.log" 2>&1 &
pids_to_kill+=($!)
wm_running() { as_user xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
within 10 wm_running || fail "openbox did not start"
"${as_user[@]}" xcalc -geometry 200x200+100+100 >"$out/xcalc.log" 2>&1 &
xcalc_pid=$!
pids_to_kill+=($xcalc_pid)
xcalc_in_front() {
  local w
  w="$(as_user xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p')"
  [ -n "$w" ] && [ "$((w))" -ne 0 ] && as_user xprop -id "$w" WM_CLASS 2>/dev/null | grep -qi xcalc
}
within 10 xcalc_in_front || fail "xcalc did not come to the front"

mkdir "$work/bin"
ln -s "$(command -v sh)" "$work/bin/wwbusyspin"
"${as_user[@]}" "$work/bin/wwbusyspin" -c 'while :; do :; done' &
busy=$!
pids_to_kill+=($busy)
busy_running() {
  [ "$(cat "/proc/$busy/comm" 2>/dev/null)" = wwbusyspin ] && [ "$(stat -c %u "/proc/$busy")" = "$uid" ]
}
within 5 busy_running || fail "the busy process did not start as $user"
in_band "$busy" && fail "the busy process is in the background band before wattwarden runs"

ww --dump >"$out/dump.txt" 2>"$out/stderr.txt" || fail "--dump failed"
grep "^frontmost (never throttled): " "$out/dump.txt" | grep -vq ': nil$' ||
  fail "--dump sees no front application: $(cat "$out/dump.txt")"
grep -q "^background band: priority only" "$out/dump.txt" ||
  fail "the band is more than priority here: $(grep '^background band' "$out/dump.txt")"
# The band's mark is seen from outside: the program's own command puts the
# busy process in and takes it out.
ww --throttle-pid "$busy" >"$out/throttle.txt" 2>"$out/stderr.txt" || fail "--throttle-pid failed: $(cat "$out/throttle.txt")"
in_band "$busy" || fail "--throttle-pid left no idle I/O class on the busy process: $(ionice -p "$busy")"
ww --restore-pid "$busy" >"$out/throttle.txt" 2>"$out/stderr.txt" || fail "--restore-pid failed: $(cat "$out/throttle.txt")"
if in_band "$busy"; then fail "--restore-pid left the busy process in the band"; fi
echo "ok: the session: $(sed -n 's/^frontmost (never throttled): //p' "$out/dump.txt") in front," \
  "wwbusyspin (pid $busy) busy as $user, $(grep '^background band:' "$out/dump.txt")"

# ---- the checks ----
problems=0
problem() {
  echo "FAIL: $1" >&2
  [ -z "${2:-}" ] || sed 's/^/  | /' "$2" >&2
  problems=$((problems + 1))
}

# (a) the energy meter named by --dump, text and JSON
meter_line="$(awk 'prev ~ /^background band: / { print; exit } { prev = $0 }' "$out/dump.txt")"
if [[ "$meter_line" == "energy: estimated from CPU time"* ]]; then
  echo "ok: --dump: $meter_line"
else
  problem "--dump has no 'energy: estimated from CPU time' line after its background band line" "$out/dump.txt"
fi
ww --dump --json >"$out/dump.json" 2>"$out/stderr.txt" || fail "--dump --json failed"
if grep -q '"energy_meter":"\(energy: \)\{0,1\}estimated from CPU time' "$out/dump.json"; then
  echo "ok: --dump --json: $(grep -o '"energy_meter":"[^"]*"' "$out/dump.json")"
else
  problem "--dump --json has no energy_meter 'estimated from CPU time'" "$out/dump.json"
fi

# (b) the busy process among the top consumers
ww --menu-dump --match >"$out/menu.txt" 2>"$out/stderr.txt" || fail "--menu-dump --match failed"
awk '/^Top CPU energy/ { top = 1; next } top && /^--$/ { exit } top' "$out/menu.txt" >"$out/top_rows.txt"
if grep -q '^ *wwbusyspin  *~\{0,1\}[0-9.]* W$' "$out/top_rows.txt"; then
  echo "ok: --menu-dump --match: $(grep wwbusyspin "$out/top_rows.txt" | sed 's/  */ /g')"
else
  problem "--menu-dump --match does not list wwbusyspin among the top consumers" "$out/menu.txt"
fi

# (c) Match Charger puts it into the band, and SIGTERM takes it out
: >"$out/stdout.txt"
"${as_user[@]}" env LD_PRELOAD="$preload" UMOCKDEV_DIR="$bed" "$bin" --headless --match \
  >"$out/stdout.txt" 2>"$out/stderr.txt" &
app=$!
front_seen_in_band=0
busy_in_band_front_not() {
  if in_band "$xcalc_pid"; then front_seen_in_band=1; fi
  in_band "$busy"
}
if within 20 busy_in_band_front_not; then
  echo "ok: --headless --match put wwbusyspin into the background band"
else
  problem "--headless --match did not put wwbusyspin into the background band within 20 s" "$out/stderr.txt"
fi
[ "$front_seen_in_band" -eq 0 ] || problem "--headless --match put the front application (xcalc) into the band"
kill -0 "$app" 2>/dev/null || fail "wattwarden --headless --match ended by itself"
kill -s TERM "$app"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || problem "--headless --match exited with status $status after SIGTERM" "$out/stderr.txt"
if in_band "$busy"; then problem "wwbusyspin stayed in the background band after SIGTERM"; fi
[ ! -s "$out/stdout.txt" ] || problem "--headless --match printed on standard output" "$out/stdout.txt"
[ "$status" -ne 0 ] || echo "ok: SIGTERM ended --headless --match with status 0"

[ "$problems" -eq 0 ] || { echo "FAIL: $problems check(s) failed" >&2; exit 1; }
echo "ok: all checks passed"
