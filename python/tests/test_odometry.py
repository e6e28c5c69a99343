"""The odometer's passes as values: the speed they measure, their numbering
and clock, and waiting for one, from a robot that answers and one that does not."""

import _thread
import statistics
import threading
import time

import pytest

import rovikdrive

RATE = 10  # passes a second: a slow pass on a loaded machine changes little


def next_passes(robot, count):
    """The next `count` passes, each waited for, from the one under way now."""
    latest = robot.wait_odometry(0, 5.0)
    assert latest is not None
    passes = []
    for _ in range(count):
        sample = robot.wait_odometry(latest.sequence, 5.0)
        assert sample is not None and sample.sequence > latest.sequence
        passes.append(sample)
        latest = sample
    return passes


@pytest.mark.parametrize(
    "v, w", [(0.3, 0.0), (0.0, 1.0), (-0.2, -0.5)], ids=["straight", "turn in place", "arc back"]
)
def test_passes_measure_the_speed_driven(rcm, v, w):
    with rovikdrive.Robot(rcm.port) as robot:
        assert robot.odometry() is None  # no odometer yet
        before = time.time()
        robot.odometry_init(RATE)
        robot.move(v, w)
        # The pass under way and the next may have read the encoders before the
        # move; the ones after measure the drive alone.
        passes = next_passes(robot, 7)[2:]
        after = time.time()
    # The median, so that one pass late on a loaded machine does not decide.
    assert statistics.median(s.v for s in passes) == pytest.approx(v, abs=0.03)
    assert statistics.median(s.w for s in passes) == pytest.approx(w, abs=0.05)
    stamps = [s.stamp for s in passes]
    assert before <= stamps[0] and stamps == sorted(stamps) and stamps[-1] <= after
    # The pose comes from the same readings: it moved the way the speeds say.
    first, last = passes[0], passes[-1]
    assert (last.theta - first.theta) == pytest.approx(w * (last.stamp - first.stamp), abs=0.1)


def test_a_silent_robot_gives_no_pass(rcm):
    with rovikdrive.Robot(rcm.port, reply_timeout=0.2, stop_on_close=False) as robot:
        robot.odometry_init(50)
        latest = robot.wait_odometry(0, 5.0)
        assert latest is not None and latest.sequence >= 1
        rcm.hold_replies(True)
        # A pass whose replies had already come may still be published; none after it.
        for _ in range(2):
            start = time.monotonic()
            sample = robot.wait_odometry(latest.sequence, 0.5)
            if sample is None:
                break
            latest = sample
        assert sample is None
        assert time.monotonic() - start >= 0.5
        # The last answered pass stays the latest.
        assert robot.odometry() == latest


@pytest.mark.parametrize(
    "interrupt, raised",
    [
        (lambda robot: _thread.interrupt_main(), KeyboardInterrupt),
        (lambda robot: robot.close(), ValueError),
    ],
    ids=["Ctrl-C", "close on another thread"],
)
def test_a_wait_ends_early(rcm, interrupt, raised):
    robot = rovikdrive.Robot(rcm.port, stop_on_close=False)
    # No odometer: nothing would end the wait before its time-out but these.
    timer = threading.Timer(0.3, interrupt, args=(robot,))
    timer.start()
    start = time.monotonic()
    with pytest.raises(raised):
        robot.wait_odometry(0, 30.0)
    assert time.monotonic() - start < 10.0
    timer.join()
    robot.close()


@pytest.mark.parametrize(
    "after, timeout, raised",
    [
        (-1, 1.0, OverflowError),
        (1.5, 1.0, TypeError),
        (0, -0.1, ValueError),
        (0, float("nan"), ValueError),
        (0, 2.0**32 / 1000, OverflowError),
    ],
)
def test_wait_refuses_bad_arguments(robot, after, timeout, raised):
    with pytest.raises(raised):
        robot.wait_odometry(after, timeout)
