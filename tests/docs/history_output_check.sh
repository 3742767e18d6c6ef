#!/bin/sh
# The power history's machine-readable output as scripts read it: six hours
# the simulated laptop recorded (wattwarden-sim --history), printed by
# wattwarden --history --history-file as JSON lines and as CSV, each parsed
# with Python's json and csv modules; the two must say the same point for
# point, and every field and column must be named in the README's power
# history section. Likewise for --summary.
# usage: history_output_check.sh WATTWARDEN WATTWARDEN_SIM SCENARIO README
set -eu
[ $# -eq 4 ] || { echo "usage: $0 WATTWARDEN WATTWARDEN_SIM SCENARIO README" >&2; exit 2; }
command -v python3 >/dev/null 2>&1 || { echo "python3 is not installed"; exit 77; }
bin=$1 sim=$2 scenario=$3 readme=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$sim" "$scenario" --mode off --history "$work/history.sqlite" >/dev/null
for form in json csv; do
  TZ=UTC "$bin" --history --history-file "$work/history.sqlite" --since 6h --$form >"$work/points.$form"
  TZ=UTC "$bin" --history --history-file "$work/history.sqlite" --since 6h --summary --$form \
    >"$work/hours.$form"
done
exec python3 - "$work" "$readme" <<'EOF'
import csv, json, math, re, sys

work, readme = sys.argv[1], sys.argv[2]
failures = []
def fail(why):
    failures.append(why)

def read_json(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            try:
                rows.append(json.loads(line))
            except json.JSONDecodeError as e:
                fail(f"{path}:{n}: not JSON ({e})")
    return rows

def read_csv(path):
    with open(path, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    header, body = rows[0], rows[1:]
    for n, row in enumerate(body, 2):
        if len(row) != len(header):
            fail(f"{path}:{n}: {len(row)} cells under a header of {len(header)}")
    return header, body

# A cell says what the JSON value says: empty for null, 1/0 for a Boolean,
# the number to the cell's own precision.
def same(cell, value):
    if value is None:
        return cell == ""
    if isinstance(value, bool):
        return cell == ("1" if value else "0")
    if isinstance(value, (int, float)):
        if cell == "":
            return False
        places = len(cell.split(".")[1]) if "." in cell else 0
        return math.isclose(float(cell), value, abs_tol=0.51 * 10 ** -places + 1e-9)
    return cell == value

def compare(what, objects, header, body, expand):
    if len(objects) != len(body):
        fail(f"{what}: {len(objects)} JSON lines, {len(body)} CSV rows")
    keys = list(objects[0].keys()) if objects else []
    for i, (obj, row) in enumerate(zip(objects, body)):
        if list(obj.keys()) != keys:
            fail(f"{what} line {i + 1}: fields {list(obj.keys())}, not {keys}")
        cells = dict(zip(header, row))
        for key, value in expand(obj).items():
            if key not in cells:
                fail(f"{what}: the CSV has no column {key}")
            elif not same(cells[key], value):
                fail(f"{what} row {i + 1}: {key} is {cells[key]!r} in CSV, {value!r} in JSON")
    return keys

def point_cells(obj):
    flat = {k: v for k, v in obj.items() if k != "top_apps"}
    for k in range(1, 6):
        app = obj["top_apps"][k - 1] if k <= len(obj["top_apps"]) else None
        flat[f"app{k}_name"] = app["name"] if app else ""
        flat[f"app{k}_j"] = app["joules"] if app else None
    return flat

points = read_json(f"{work}/points.json")
header, body = read_csv(f"{work}/points.csv")
if len(points) < 2000:
    fail(f"only {len(points)} points over the scenario's six hours")
keys = compare("points", points, header, body, point_cells)
for obj in points:
    if not isinstance(obj["time"], str) or not isinstance(obj["time_unix"], int):
        fail(f"time {obj['time']!r}, time_unix {obj['time_unix']!r}")
        break
    if not all(isinstance(a["name"], str) and isinstance(a["joules"], (int, float)) for a in obj["top_apps"]):
        fail(f"top_apps {obj['top_apps']!r}")
        break
for flag in ("on_charger", "eco_mode", "match_charger"):
    seen = {obj[flag] for obj in points}
    if seen != {True, False}:
        fail(f"{flag} is {seen} over the scenario, which turns it on and off")
hours = read_json(f"{work}/hours.json")
hour_header, hour_body = read_csv(f"{work}/hours.csv")
if len(hours) != 6:
    fail(f"{len(hours)} hours in the summary of six")
hour_keys = compare("summary", hours, hour_header, hour_body, lambda o: o)

# Every field and column named in the README's power history section, as
# `name`; the CSV's app columns as the section writes them, app1 … app5.
with open(readme, encoding="utf-8") as f:
    text = f.read()
start = text.index("\n## Power history")
section = text[start:text.index("\n## ", start + 1)]
named = set(re.findall(r"`([a-z0-9_]+)`", section))
documented_apps = "app1_name" in named and "app5_name" in named and "app1_j" in named and "app5_j" in named
for name in keys + header + hour_keys + hour_header:
    if re.fullmatch(r"app[1-5]_(name|j)", name) and documented_apps:
        continue
    if name not in named:
        fail(f"{name} is not named in the README's power history section")

for why in failures[:20]:
    print("FAIL:", why)
if failures:
    sys.exit(1)
print(f"ok: {len(points)} points and {len(hours)} hours parse as JSON and CSV, agree, and are documented")
EOF
