#!/usr/bin/env bash
# Installs the build into a scratch prefix and asks Octave, given only the
# installed folder, which ProxSense it finds. The fourth argument: the
# sanitizer runtime that an instrumented plug-in needs preloaded into Octave.
set -euo pipefail
build_dir=$1 matlab_dir=$2 octave_cli=$3 preload=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
# From the scratch folder, so that Octave does not find the plug-in of the build beside it.
cd "$work"
folder="$work/prefix/$matlab_dir"
octave=("$octave_cli")
if [ -n "$preload" ]; then
  # Octave's own leaks are not ours.
  octave=(env LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 "$octave_cli")
fi
found=$("${octave[@]}" --no-window-system --norc --quiet \
  --eval "addpath('$folder'); printf('%d %s\n', exist('ProxSense'), which('ProxSense'));")
expected="3 $folder/ProxSense.mex"
if [ "$found" != "$expected" ]; then
  echo "Octave found \"$found\", expected \"$expected\"; the prefix holds:"
  find "$work/prefix" -type f
  exit 1
fi
echo "$found"
