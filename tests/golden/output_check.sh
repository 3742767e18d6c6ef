#!/usr/bin/env bash
# The program's reports, byte for byte, on every recorded machine we keep:
#   - the simulated laptop (WATTWARDEN_PLATFORM=sim): --power, --power --json,
#     --menu-dump (plain, --eco, --match), --dump, --dump --json;
#   - every recorded /sys tree under tests/fixtures/sysfs, and every sample of
#     every recorded laptop under tests/fixtures/laptops (the samples laid
#     out one on top of the other, as the firmware refreshes them), in place
#     of /sys through umockdev's preload library: --power, --power --json and
#     --menu-dump. /proc stays the real one there, so the menu's lines that
#     come from the machine's processes (the live line and the top consumers)
#     are replaced by a marker before the comparison; --dump, which lists
#     nothing but processes, runs on the simulated laptop only;
#   - the first sysfs tree with each recorded backlight beside it: --menu-dump;
#   - every scenario under scenarios/ through wattwarden-sim in each mode,
#     its JSON summary without the figures of real time (real_s, speedup).
# Each case's output (standard output, then standard error, then the exit
# status) is compared with tests/golden/expected/<case>.txt.
#
#   output_check.sh WATTWARDEN WATTWARDEN_SIM            compare
#   output_check.sh WATTWARDEN WATTWARDEN_SIM --update   rewrite the expected files
# Exits 77 (skipped) when umockdev is not installed.
set -euo pipefail

bin="$(realpath "$1")"
sim="$(realpath "$2")"
update="${3:-}"
here="$(cd "$(dirname "$0")" && pwd)"
fixtures="$here/../fixtures"
scenarios="$here/../../scenarios"
expected="$here/expected"

command -v umockdev-wrapper >/dev/null 2>&1 || { echo "umockdev is not installed"; exit 77; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
actual="$work/actual"
mkdir -p "$actual"

# A clean environment of our own: no settings, history or desktop of the user.
clean_env=(env -i PATH="$PATH" HOME="$work/home" LC_ALL=C.UTF-8 LANG=C.UTF-8 TZ=UTC)
mkdir -p "$work/home"

# Lays out samples 1..n of a recorded laptop under $2/class/power_supply.
lay_out_samples() {
  local file="$1" root="$2" n="$3" sample=0 supply="" line
  mkdir -p "$root/class/power_supply"
  while IFS= read -r line; do
    case "$line" in
      "== sample "*) sample=$((sample + 1)); continue ;;
      "#"* | "") continue ;;
    esac
    [ "$sample" -le "$n" ] || break
    case "$line" in
      "["*"]") supply="${line:1:${#line}-2}"; mkdir -p "$root/class/power_supply/$supply" ;;
      *=*) printf '%s\n' "${line#*=}" >"$root/class/power_supply/$supply/${line%%=*}" ;;
    esac
  done <"$file"
}

# The menu's lines that follow the real processes of this machine.
mask_processes() {
  awk '
    /^Live: / { print "<live line>"; next }
    /^Top CPU energy/ { print "<top consumers>"; skipping = 1; next }
    skipping && /^  / { next }
    { skipping = 0; print }'
}

# run CASE FILTER COMMAND...: the case's output into $actual/CASE.txt.
run() {
  local name="$1" filter="$2"
  shift 2
  local out="$work/$name.out" err="$work/$name.err" status=0
  "$@" >"$out" 2>"$err" || status=$?
  {
    "$filter" <"$out"
    echo "-- stderr"
    cat "$err"
    echo "-- status $status"
  } >"$actual/$name.txt"
}
as_is() { cat; }
# The summary's figures of real time (and the scenario's path) left out, the
# rest exactly as printed.
sim_json() { sed -E 's/"file":"[^"]*",//; s/"real_s":[^,]*,//; s/"speedup":[^,]*,//'; }

in_bed() {
  local bed="$1"
  shift
  # A sanitizer build's runtime must come first among the libraries;
  # umockdev's preload comes before it, which is harmless here.
  "${clean_env[@]}" ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 \
    LD_PRELOAD=libumockdev-preload.so.0 UMOCKDEV_DIR="$bed" "$bin" "$@"
}

# Cases run in the background, a few at a time (a menu dump takes a few seconds
# of real time on the real backend).
jobs_max=8
spawn() {
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
  run "$@" &
}

# ---- the simulated laptop ----
for args in "--power" "--power --json" "--menu-dump" "--menu-dump --eco" "--menu-dump --match" \
            "--dump" "--dump --json"; do
  name="sim${args// /}"
  # shellcheck disable=SC2086
  spawn "$name" as_is "${clean_env[@]}" WATTWARDEN_PLATFORM=sim "$bin" $args
done

# ---- recorded /sys trees ----
bed_for() {  # NAME: a fresh bed directory, its /sys made by the caller
  local bed="$work/bed/$1"
  mkdir -p "$bed/sys"
  echo "$bed"
}
linux_cases() {  # NAME BED
  spawn "$1-power" as_is in_bed "$2" --power
  spawn "$1-power-json" as_is in_bed "$2" --power --json
  spawn "$1-menu" mask_processes in_bed "$2" --menu-dump
}
for tree in "$fixtures"/sysfs/*/; do
  name="sysfs-$(basename "$tree")"
  bed="$(bed_for "$name")"
  cp -r "$tree". "$bed/sys/"
  linux_cases "$name" "$bed"
done
for laptop in "$fixtures"/laptops/*.txt; do
  samples="$(grep -c '^== sample ' "$laptop")"
  for n in $(seq 1 "$samples"); do
    name="laptop-$(basename "$laptop" .txt)-$n"
    bed="$(bed_for "$name")"
    lay_out_samples "$laptop" "$bed/sys" "$n"
    linux_cases "$name" "$bed"
  done
done
first_tree="$(ls -d "$fixtures"/sysfs/*/ | head -1)"
for light in "$fixtures"/backlight/*/; do
  name="backlight-$(basename "$light")"
  bed="$(bed_for "$name")"
  cp -r "$first_tree". "$bed/sys/"
  cp -r "$light". "$bed/sys/"
  spawn "$name-menu" mask_processes in_bed "$bed" --menu-dump
done

# ---- scenarios of the simulated laptop ----
for scenario in "$scenarios"/*.toml; do
  for mode in off eco match match-quota band-all; do
    spawn "scenario-$(basename "$scenario" .toml)-$mode" sim_json \
      "${clean_env[@]}" "$sim" "$scenario" --mode "$mode" --json
  done
done
wait

if [ "$update" = "--update" ]; then
  rm -rf "$expected"
  mkdir -p "$expected"
  cp "$actual"/*.txt "$expected/"
  echo "wrote $(ls "$expected" | wc -l) expected outputs"
  exit 0
fi

failed=0
for file in "$actual"/*.txt; do
  name="$(basename "$file")"
  if [ ! -f "$expected/$name" ]; then
    echo "NEW CASE $name (no expected output)"
    failed=1
  elif ! cmp -s "$expected/$name" "$file"; then
    echo "DIFFERS $name:"
    diff -u "$expected/$name" "$file" | head -40 || true
    failed=1
  fi
done
for file in "$expected"/*.txt; do
  [ -f "$actual/$(basename "$file")" ] || { echo "MISSING CASE $(basename "$file")"; failed=1; }
done
echo "$(ls "$actual" | wc -l) cases compared"
exit "$failed"
