#!/usr/bin/env python3
"""Drives a square (1 m sides by default) on the robot at PORT and prints the
odometer's pose after each leg. Try it on the simulated robot control module:

    build/default/Simulator/rcm-sim &        # prints the port, e.g. /dev/pts/7
    PYTHONPATH=build/default/python python3 python/examples/square.py /dev/pts/7
"""

import argparse
import math
import os
import sys
import time

import rovikdrive

POLL = 0.01  # seconds between looks at the odometer
TURN_RATE = 1.0  # rad/s, counter-clockwise


def drive_until(robot, v, w, done):
    """Drives at (v, w) until done(x, y, theta) says so, then stops."""
    robot.move(v, w)
    # The odometer talks to the robot on its own thread and raises nothing:
    # its failures show in the counters.
    failures = robot.statistics().failures
    while not done(*robot.position()):
        time.sleep(POLL)
        if robot.statistics().failures != failures:
            raise rovikdrive.LinkError("the odometer's exchanges got no whole reply")
    robot.move(0.0, 0.0)


def drive_square(robot, args):
    """Drives the square, printing the pose after each leg."""
    robot.wheel_init()
    robot.odometry_init(50)
    for leg in range(1, 5):
        start_x, start_y, heading = robot.position()
        drive_until(robot, args.speed, 0.0,
                    lambda x, y, _: math.hypot(x - start_x, y - start_y) >= args.side)
        target = heading + math.pi / 2
        drive_until(robot, 0.0, TURN_RATE, lambda _x, _y, theta: theta >= target)
        x, y, theta = robot.position()
        print(f"leg {leg}: x={x:+.3f} m  y={y:+.3f} m  heading={math.degrees(theta):.1f} deg")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("port", help="the robot's serial port, e.g. /dev/ttyUSB0")
    parser.add_argument("--side", type=float, default=1.0, help="side length in m (default 1)")
    parser.add_argument("--speed", type=float, default=0.25, help="speed in m/s (default 0.25)")
    args = parser.parse_args()
    if not (args.side > 0 and 0 < args.speed <= 1.75):
        parser.error("--side must be positive and --speed in (0, 1.75]")

    try:
        robot = rovikdrive.Robot(args.port)
    except rovikdrive.PortError as error:
        sys.exit(f"square.py: cannot open {args.port}: {error.strerror or error}")
    # Leaving the block stops the wheels, on an error or Ctrl-C too.
    try:
        with robot:
            drive_square(robot, args)
    except rovikdrive.LinkError as error:
        sys.exit(f"square.py: the robot stopped answering on {args.port} ({error}); "
                 "check that it is switched on and its cable is plugged in, then run again")


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
    except BrokenPipeError:
        # The reader went away (| head); the wheels were stopped on the way out.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(141)
