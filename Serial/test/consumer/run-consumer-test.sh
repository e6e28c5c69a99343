#!/usr/bin/env bash
# Installs the library into a scratch prefix, builds the consumer against it
# with CMake and with pkg-config, and drives the installed simulated controller
# with both; the same for the sensor board's library among the installed
# simulated boards.
set -euo pipefail
# The third argument: the compiler flags of the library's build (a sanitizer's, say).
build_dir=$1 source_dir=$2 cxx_flags=${3:-}
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$cxx_flags" >/dev/null
cmake --build "$work/build" >/dev/null

pc_dir=$(dirname "$(find "$work/prefix" -name rovikdrive.pc)")
libdir=$(dirname "$pc_dir")
# shellcheck disable=SC2046,SC2086
c++ -std=c++17 $cxx_flags -o "$work/consumer-pc" "$source_dir/main.cpp" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs rovikdrive)

# shellcheck disable=SC2046,SC2086
c++ -std=c++17 $cxx_flags -o "$work/sensors-pc" "$source_dir/sensors.cpp" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs proxsense)

# The simulators are installed beside rovikctl, as tools for users' own scripts;
# the consumers below talk to the installed rcm-sim.
for program in rcm-sim hid-sim; do
  "$work/prefix/bin/$program" --help >/dev/null || { echo "the installed $program does not run"; exit 1; }
done
grep -qx 'License: Apache-2.0' "$pc_dir/rovikdrive.pc" || { echo "no licence in rovikdrive.pc"; exit 1; }

coproc SIM { exec "$work/prefix/bin/rcm-sim"; }
sim_pid=$SIM_PID
read -r port <&"${SIM[0]}"

for consumer in "$work/build/consumer" "$work/consumer-pc"; do
  out=$(LD_LIBRARY_PATH="$libdir" "$consumer" "$port")
  echo "$out"
  [[ "$out" =~ ^encoders\ -?[0-9]+\ -?[0-9]+$ ]] || { echo "unexpected output from $consumer"; exit 1; }
done

# The sensor board's stream, from the CMake package and from pkg-config,
# among the installed simulator's boards.
for consumer in "$work/build/sensors" "$work/sensors-pc"; do
  out=$(LD_LIBRARY_PATH="$libdir" "$work/prefix/bin/hid-sim" --board 0:DEEE:0302:010A80FF00 -- \
    "$consumer")
  echo "$out"
  [ "$out" = "readings 10 128 255" ] || { echo "unexpected output from $consumer"; exit 1; }
done
