#!/usr/bin/env bash
# Installs the Debian package with apt, runs the installed program, then
# purges the package and checks that nothing it installed is left (run as
# root, on a machine where wattwarden is not installed):
#   tests/package/install_check.sh build-package/wattwarden_<version>_<arch>.deb
# Removal must end a running instance (the package's prerm), with status 0,
# also one an upgrade left running on the replaced executable.
# The postinst must create the "wattwarden" system group with no member, a
# reinstall must keep it as it is, and a purge must leave it (a group this
# check saw created is deleted at the end).
set -euo pipefail
deb="$(realpath "$1")"
export DEBIAN_FRONTEND=noninteractive
fail() { echo "install_check: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run as root"
if dpkg-query -W -f='${Status}' wattwarden 2>/dev/null | grep -q installed; then
  fail "wattwarden is already installed; purge it first"
fi
work="$(mktemp -d)"
app=""
group=wattwarden
group_before="$(getent group "$group" || true)"
member_added=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$member_added" ] && gpasswd -d root "$group" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The package's directories that exist before it comes: they stay after.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^$' >"$work/paths"
while read -r p; do [ -d "$p" ] && echo "$p"; done <"$work/paths" >"$work/dirs-before"

# The libraries the program opens on first use are not seen by
# dpkg-shlibdeps: each must be in Depends by the name of its package here.
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
depends="$(dpkg-deb -f "$deb" Depends)"
needed="$(objdump -p "$work/unpacked/usr/bin/wattwarden" | awk '$1 == "NEEDED" { print $2 }')"
opened="$(grep -aoE 'lib[a-z0-9_.+-]+\.so\.[0-9]+' "$work/unpacked/usr/bin/wattwarden" | sort -u)"
[ -n "$opened" ] || fail "found no library the program opens by name"
for soname in $opened; do
  echo "$needed" | grep -qxF "$soname" && continue
  owner="$(dpkg -S "*/$soname" 2>/dev/null | head -n 1 | cut -d: -f1)"
  [ -n "$owner" ] || fail "no installed package ships $soname"
  echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$owner" ||
    fail "the program opens $soname (package $owner), which Depends does not name: $depends"
done
echo "Depends names every library opened on first use: $(echo $opened)"

apt-get install -y -o DPkg::Lock::Timeout=300 "$deb" >"$work/apt-install.log" 2>&1 ||
  { cat "$work/apt-install.log" >&2; fail "apt-get install failed"; }
echo "installed $(dpkg-query -W -f='${Package} ${Version}' wattwarden)"

bin=/usr/bin/wattwarden
[ "$(command -v wattwarden)" = "$bin" ] || fail "wattwarden is not $bin on PATH"
version="$(dpkg-query -W -f='${Version}' wattwarden)"
[ "$("$bin" --version)" = "wattwarden $version" ] || fail "--version does not print $version"
"$bin" --power >"$work/power.txt" || fail "--power failed"
head -n 1 "$work/power.txt" | grep -Eq '^battery (unavailable|[0-9]+%)' || fail "--power: $(cat "$work/power.txt")"
"$bin" --power --json >"$work/power.json" || fail "--power --json failed"
jq -e 'type == "object" and (.battery_available | type == "boolean")' "$work/power.json" >/dev/null ||
  fail "--power --json: $(cat "$work/power.json")"
echo "--version, --power, --power --json: ok ($(cat "$work/power.json"))"

# The group the energy counters' udev rule names: a system group (a gid at
# most SYS_GID_MAX, 999 unless login.defs says otherwise), with no member and
# nobody's primary group, unless it was there before the package.
entry="$(getent group "$group")" || fail "no group $group after install"
gid="$(echo "$entry" | cut -d: -f3)"
sys_gid_max="$(awk '$1 == "SYS_GID_MAX" { print $2 }' /etc/login.defs 2>/dev/null)"
[ "$gid" -le "${sys_gid_max:-999}" ] || fail "$group is not a system group: $entry"
if [ -n "$group_before" ]; then
  [ "$entry" = "$group_before" ] || fail "install changed the existing group: $group_before -> $entry"
else
  [ -z "$(echo "$entry" | cut -d: -f4)" ] || fail "install added members to $group: $entry"
  [ -z "$(getent passwd | awk -F: -v g="$gid" '$4 == g')" ] || fail "a user has $group as primary group"
fi
grep -q 'chgrp wattwarden' /usr/lib/udev/rules.d/99-wattwarden-powercap.rules ||
  fail "the installed udev rule does not name the group"

# A reinstall and a second configure keep the group, and the member the
# administrator added, as they are.
if [ -z "$(echo "$entry" | cut -d: -f4)" ]; then
  gpasswd -a root "$group" >/dev/null
  member_added=1
fi
entry="$(getent group "$group")"
apt-get install --reinstall -y -o DPkg::Lock::Timeout=300 "$deb" >"$work/apt-reinstall.log" 2>&1 ||
  { cat "$work/apt-reinstall.log" >&2; fail "apt-get install --reinstall failed"; }
[ "$(getent group "$group")" = "$entry" ] || fail "reinstall changed $group: $entry -> $(getent group "$group")"
/var/lib/dpkg/info/wattwarden.postinst configure "$version" || fail "postinst configure again failed"
[ "$(getent group "$group")" = "$entry" ] || fail "configure again changed $group: $(getent group "$group")"
if [ -n "$member_added" ]; then
  gpasswd -d root "$group" >/dev/null
  member_added=""
fi
entry="$(getent group "$group")"
echo "group: $entry (system group, reinstall and configure keep it): ok"

# The status-bar scripts run against the installed program.
/usr/share/wattwarden/statusbar/wattwarden-waybar >"$work/waybar.json"
jq -e '(.text | type == "string") and (.class | type == "string")' "$work/waybar.json" >/dev/null ||
  fail "waybar module: $(cat "$work/waybar.json")"
/usr/share/wattwarden/statusbar/wattwarden-statusbar >/dev/null || fail "status-bar script failed"
# The manual page and the completions where the tools look for them.
[ "$(man -w wattwarden)" = /usr/share/man/man1/wattwarden.1.gz ] || fail "man -w wattwarden"
[ -f /usr/share/bash-completion/completions/wattwarden ] || fail "no bash completion"
echo "status-bar scripts, manual page, completions: ok"

# The installed application finds the installed tray module (a tray on Qt's
# offscreen platform, on the simulated laptop), and removing the package
# ends it with status 0 after it restored what it slowed.
QT_QPA_PLATFORM=offscreen WATTWARDEN_PLATFORM=sim "$bin" --eco 2>"$work/app.err" &
app=$!
for _ in $(seq 100); do
  grep -q '/wattwarden/wattwarden-tray.so$' "/proc/$app/maps" 2>/dev/null && break
  sleep 0.1
done
grep -q '/wattwarden/wattwarden-tray.so$' "/proc/$app/maps" ||
  fail "the application did not load the installed tray module: $(cat "$work/app.err")"
echo "the application runs with the installed tray module (pid $app)"

# An upgrade (here a reinstall) replaces the program under the running
# application, which keeps running the old, now deleted, file; removal must
# still find and end it.
apt-get install --reinstall -y -o DPkg::Lock::Timeout=300 "$deb" >"$work/apt-upgrade.log" 2>&1 ||
  { cat "$work/apt-upgrade.log" >&2; fail "apt-get install --reinstall under the application failed"; }
kill -0 "$app" 2>/dev/null || fail "the upgrade ended the running application"
[ "$(readlink "/proc/$app/exe")" = "$bin (deleted)" ] ||
  fail "after the upgrade the application runs $(readlink "/proc/$app/exe"), not $bin (deleted)"
echo "after an upgrade the application runs $bin (deleted)"

dpkg -L wattwarden | grep -v '^/\.$' >"$work/listed"
apt-get purge -y -o DPkg::Lock::Timeout=300 wattwarden >"$work/apt-purge.log" 2>&1 ||
  { cat "$work/apt-purge.log" >&2; fail "apt-get purge failed"; }
for _ in $(seq 150); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "removing the package did not end the running application"
status=0
wait "$app" || status=$?
app=""
[ "$status" -eq 0 ] || fail "the running application ended with status $status on removal"
echo "removal ended the running application with status 0"

left=()
while read -r p; do
  if [ -e "$p" ] || [ -L "$p" ]; then
    if [ -d "$p" ] && grep -qxF "$p" "$work/dirs-before"; then continue; fi
    left+=("$p")
  fi
done <"$work/listed"
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
dpkg-query -W -f='${Status}' wattwarden 2>/dev/null | grep -q 'config-files\|installed' &&
  fail "dpkg still knows the package"
echo "purged: none of its $(wc -l <"$work/listed") paths is left"

# Purging leaves the system group: files may still carry its gid.
[ "$(getent group "$group")" = "$entry" ] || fail "purge changed $group: $entry -> $(getent group "$group")"
echo "purged: the group $group is left, unchanged"
[ -z "$group_before" ] && groupdel "$group"
exit 0
