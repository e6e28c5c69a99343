"""Driving: the odometer's pose against the simulator's true one, the wheels
stopped on the way out, and the example."""

import gc
import logging
import math
import os
import subprocess
import sys
import time

import pytest
import simulated_rcm
from conftest import KILL_POWER

import rovikdrive

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "examples", "square.py")


def test_pose_after_a_drive_matches_the_true_pose(rcm):
    with rovikdrive.Robot(rcm.port) as robot:
        robot.odometry_init(50)
        robot.move(0.4, 0.8)
        time.sleep(1.0)
        robot.move(0.3, -0.5)
        time.sleep(0.5)
        robot.wheel_kill_power()
        time.sleep(0.2)  # a few odometer passes with the wheels still
        x, y, theta = robot.position()
    true_x, true_y, true_theta = rcm.true_pose()
    assert math.hypot(true_x, true_y) > 0.4
    assert math.hypot(x - true_x, y - true_y) < 0.01
    assert abs(theta - true_theta) < 0.01


class Interrupted(Exception):
    pass


@pytest.mark.parametrize(
    "stop_on_close, leave", [(True, "with"), (True, "raise"), (False, "with")]
)
def test_wheels_on_the_way_out(rcm, stop_on_close, leave):
    try:
        with rovikdrive.Robot(rcm.port, stop_on_close=stop_on_close) as robot:
            robot.move(0.3, 0.0)
            rcm.clear_packets()
            if leave == "raise":
                raise Interrupted
    except Interrupted:
        assert leave == "raise"
    if stop_on_close:
        assert [p.hex(" ") for p in rcm.packets()] == [p.hex(" ") for p in KILL_POWER]
        assert (rcm.active_velocity(0), rcm.active_velocity(1)) == (0, 0)
    else:
        assert rcm.packets() == []
        assert rcm.active_velocity(0) != 0


def test_dropped_robot_stops_the_wheels(rcm):
    robot = rovikdrive.Robot(rcm.port)
    robot.move(0.3, 0.0)
    rcm.clear_packets()
    del robot
    gc.collect()
    assert [p.hex(" ") for p in rcm.packets()] == [p.hex(" ") for p in KILL_POWER]


def test_example_drives_a_square(rcm):
    run = subprocess.run(
        [sys.executable, EXAMPLE, rcm.port, "--speed", "1.0"],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert run.returncode == 0, run.stderr
    assert len(run.stdout.splitlines()) == 4
    x, y, theta = rcm.true_pose()
    assert math.hypot(x, y) < 0.1
    assert abs(math.remainder(theta, 2 * math.pi)) < 0.1


def test_command_timeout_stops_the_wheels(rcm, caplog):
    with rovikdrive.Robot(rcm.port, command_timeout=0.2) as robot:
        robot.move(0.3, 0.0)
        rcm.clear_packets()
        # No further command: the watchdog stops the wheels on its own thread...
        assert rcm.wait_for_packets(len(KILL_POWER), 5.0)
        assert [p.hex(" ") for p in rcm.packets()] == [p.hex(" ") for p in KILL_POWER]
        assert (rcm.active_velocity(0), rcm.active_velocity(1)) == (0, 0)
        # ...and its line, once the stop has gone out, is logged at the next call.
        said = []
        deadline = time.monotonic() + 5.0
        while not said and time.monotonic() < deadline:
            robot.position()
            said = [(r.levelno, r.getMessage()) for r in caplog.records]
            time.sleep(0.01)
        assert said == [
            (logging.WARNING, "RCMotion: no wheel command for 0.2 s; stopping the wheels.")
        ]


@pytest.mark.parametrize("fault", ["stopped", "killed"])
def test_example_ends_when_the_robot_goes_silent(fault):
    rcm = simulated_rcm.SimulatedRcm()
    example = subprocess.Popen(
        [sys.executable, EXAMPLE, rcm.port, "--speed", "0.1"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    time.sleep(1.5)
    if fault == "stopped":
        rcm.hold_replies(True)
        rcm.clear_packets()
    else:
        del rcm
        gc.collect()
    try:
        out, err = example.communicate(timeout=30)
    finally:
        example.kill()
    assert example.returncode == 1, err
    assert "square.py: the robot stopped answering" in err
    if fault == "stopped":
        # The wheels were told to stop, though nobody answered; the odometer's
        # position queries (0x1D) may come between.
        sent = [p.hex(" ") for p in rcm.packets() if p[3] != 0x1D]
        assert sent == [p.hex(" ") for p in KILL_POWER]
