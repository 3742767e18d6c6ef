#!/bin/sh
# The layers hold: a scratch copy of the tree with one include that reaches
# upwards (the util layer including the app layer) is refused when it is
# configured, and, in a copy configured clean, by the next build once the
# include is added to a file already in the build.
#   upward_include_check.sh SOURCE_DIR
set -eu
src=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

copy() {
  mkdir -p "$1"
  (cd "$src" && tar --exclude='./build*' --exclude=./.git -cf - .) | (cd "$1" && tar -xf -)
}
# Configures the tree quickly: no tests, benchmarks or simulator.
configure() {
  cmake -S "$1" -B "$1/build" -DBUILD_TESTING=OFF -DWW_BENCH=OFF -DWW_SIM_TOOL=OFF >"$1/configure.log" 2>&1
}
upward='#include "app/warden.h"'
victim=src/util/format.cpp

copy "$scratch/a"
printf '%s\n' "$upward" >>"$scratch/a/$victim"
if configure "$scratch/a"; then
  echo "FAIL: a tree whose util layer includes app/warden.h was configured"
  exit 1
fi
grep -q 'The util layer may include only util' "$scratch/a/configure.log" || {
  echo "FAIL: the configure step failed for another reason:"; cat "$scratch/a/configure.log"; exit 1; }
grep -q "format.cpp: #include \"app/warden.h\" (layer app)" "$scratch/a/configure.log" || {
  echo "FAIL: the refusal does not name the include:"; cat "$scratch/a/configure.log"; exit 1; }
echo "ok: configuring refuses the upward include"

copy "$scratch/b"
configure "$scratch/b" || { echo "FAIL: the clean tree does not configure:"; cat "$scratch/b/configure.log"; exit 1; }
printf '%s\n' "$upward" >>"$scratch/b/$victim"
if cmake --build "$scratch/b/build" --target ww_util_layer_check >"$scratch/b/build.log" 2>&1; then
  echo "FAIL: the build accepted an upward include added after configuring"
  exit 1
fi
grep -q "format.cpp: #include \"app/warden.h\" (layer app)" "$scratch/b/build.log" || {
  echo "FAIL: the build failed for another reason:"; cat "$scratch/b/build.log"; exit 1; }
echo "ok: the build refuses an upward include added later"
