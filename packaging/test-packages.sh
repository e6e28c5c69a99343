#!/usr/bin/env bash
# Installs the packages of scripts/package with apt, checks that every part
# works from the installed files alone, then removes them and checks that
# nothing of them is left. It changes the system it runs on: run it as root on
# a throwaway machine, for example
#   FRESH_COMMAND='scripts/package && packaging/test-packages.sh' fresh-debian
#   packaging/test-packages.sh [PACKAGE_DIR]    (default build/packages)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "test-packages: installs and removes system packages: run it as root on a throwaway machine" >&2
  exit 2
fi
dir=$(readlink -f "${1:-build/packages}")
shopt -s nullglob
debs=("$dir"/*.deb)
if [ ${#debs[@]} -eq 0 ]; then
  echo "test-packages: no packages in $dir: run scripts/package first" >&2
  exit 2
fi
packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done

failures=0
pass() { echo "ok: $*"; }
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null
# A user of find_package(RovikDrive) brings a compiler and CMake.
apt-get install -y -qq --no-install-recommends g++ cmake make pkg-config >/dev/null
# man and systemd-analyze, for the manual pages and the unit.
apt-get install -y -qq --no-install-recommends man-db systemd >/dev/null

# Away from the source tree and its build, with the system's own paths only.
work=$(mktemp -d)
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
unset LD_LIBRARY_PATH PYTHONPATH OCTAVE_PATH
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch
matlab=$libdir/rovikdrive/matlab

check "rovikctl, rcm-sim, hid-sim and rovikd are installed in /usr/bin" \
  test "$(command -v rovikctl rcm-sim hid-sim rovikd | tr '\n' ' ')" = \
  "/usr/bin/rovikctl /usr/bin/rcm-sim /usr/bin/hid-sim /usr/bin/rovikd "
linked=$(ldd /usr/bin/rovikctl | sed -n 's/^\tlibRovikDrive.so.1 => \(.*\) (0x.*/\1/p')
check "rovikctl links the installed library" \
  test "$(readlink -f "$linked")" = "$(readlink -f "$libdir/libRovikDrive.so.1")"
check "rovikctl demo drives the simulated robot" rovikctl demo --svg "$work/demo.svg"
check "rovikctl demo drew its picture" grep -q "<svg" "$work/demo.svg"
check "rovikd --help" bash -c 'rovikd --help | grep -q "^usage: rovikd"'
check "the udev rules are where udev reads them" test -f /usr/lib/udev/rules.d/60-rovikdrive.rules
check "the manual pages" test -f /usr/share/man/man1/rovikctl.1.gz -a -f /usr/share/man/man1/rovikd.1.gz
check "man rovikctl shows its page" bash -c 'man -P cat rovikctl 2>/dev/null | grep -q "check and drive the two-wheeled robot"'
check "rovikd@.service is where systemd reads it, and verifies" bash -c \
  'test -f /lib/systemd/system/rovikd@.service &&
   ! systemd-analyze verify --man=no /lib/systemd/system/rovikd@.service 2>&1 | grep .'
check "the example configuration and the opt-in udev rule" \
  test -f /usr/share/rovikdrive/rovikd.conf.example -a -f /usr/share/rovikdrive/udev/61-rovikd-autostart.rules

check "python3 imports rovikdrive from dist-packages" \
  test "$(python3 -I -c 'import rovikdrive; print(rovikdrive.__file__)')" = \
  /usr/lib/python3/dist-packages/rovikdrive/__init__.py

rcm-sim --link "$work/robot" >"$work/rcm-sim.out" &
sim=$!
for _ in $(seq 100); do [ -e "$work/robot" ] && break; sleep 0.1; done

# The class from the installed folder drives the simulated robot forward.
octave_script="addpath('$matlab');
assert(strcmp(fileparts(which('RovikDrive')), '$matlab/@RovikDrive'));
r = RovikDrive('$work/robot');
r.WheelInit(); r.OdometryInit(20);
r.Move(0.3, 0); pause(1); r.Move(0, 0);
[x, y, theta] = r.Position();
r.close();
printf('x=%g\n', x);
assert(x > 0.05, 'the robot did not move forward');"
check "the Octave class drives rcm-sim" \
  octave-cli --norc --quiet --no-history --eval "$octave_script"
check "ProxSense reads a simulated board" bash -c "hid-sim --board 0:DEEE:0302:010A80FF00 -- \
  octave-cli --norc --quiet --no-history \
  --eval \"addpath('$matlab'); v = ProxSense(); assert(isequal(v, [10; 128; 255]))\""

mkdir -p "$work/user"
cat >"$work/user/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(RobotUser CXX)
find_package(RovikDrive 1 REQUIRED)
add_executable(robot-user main.cpp)
target_link_libraries(robot-user PRIVATE RovikDrive::RovikDrive)
CMAKE
cat >"$work/user/main.cpp" <<'CPP'
#include <RovikDrive/RCMotion.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  RovikSerialWrapper::RCMotion robot;
  if (!robot.RCMInit(argv[1])) return 1;
  robot.SetReplyTimeout(2000, 1);
  robot.WheelInit();
  return RovikSerialWrapper::RCMotion::LastCall().failures == 0 ? 0 : 1;
}
CPP
check "find_package(RovikDrive) builds against the installed package" bash -c "
  cmake -S '$work/user' -B '$work/user-build' -DCMAKE_BUILD_TYPE=Release >'$work/user.log' &&
  grep -qx 'RovikDrive_DIR:PATH=$libdir/cmake/RovikDrive' '$work/user-build/CMakeCache.txt' &&
  cmake --build '$work/user-build' >>'$work/user.log' || { cat '$work/user.log' >&2; false; }"
check "the program built with find_package drives rcm-sim" "$work/user-build/robot-user" "$work/robot"
check "pkg-config builds against the installed package" bash -c \
  "g++ -std=c++17 '$work/user/main.cpp' -o '$work/robot-pc' \$(pkg-config --cflags --libs rovikdrive) &&
   '$work/robot-pc' '$work/robot'"

kill "$sim"
wait "$sim" 2>/dev/null || true
sim=

# What dpkg says each package holds (its directories may be shared) must go with it.
dpkg -L "${packages[@]}" | sort -u | while read -r path; do
  [ -d "$path" ] || echo "$path"
done >"$work/files"
apt-get remove -y -qq "${packages[@]}" >/dev/null
check "apt remove leaves no installed file" bash -c "! while read -r f; do [ -e \"\$f\" ] && echo \"left: \$f\"; done <'$work/files' | grep ."
check "apt remove takes the Octave and Python folders" test ! -e "$libdir/rovikdrive" -a ! -e /usr/lib/python3/dist-packages/rovikdrive
check "rovikctl is gone" bash -c '! command -v rovikctl'
check "rovikdrive no longer imports" bash -c "! python3 -I -c 'import rovikdrive' 2>/dev/null"
check "the installed files were listed" test -s "$work/files"

if [ $failures -ne 0 ]; then
  echo "test-packages: $failures checks failed" >&2
  exit 1
fi
echo "test-packages: all checks passed"
