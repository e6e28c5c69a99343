"""The line: ports that do not open, replies that do not come, and calls from
several Python threads."""

import errno
import os
import threading
import time

import pytest
import simulated_rcm
from conftest import UPDATE

import rovikdrive


def test_port_error_gives_the_systems_reason(tmp_path, rcm):
    holder = rovikdrive.Robot(rcm.port, stop_on_close=False)
    cases = [
        (str(tmp_path / "absent"), errno.ENOENT),
        (str(tmp_path), errno.EISDIR),
        (rcm.port, errno.EBUSY),  # opened exclusively by `holder`
    ]
    for port, code in cases:
        with pytest.raises(rovikdrive.PortError) as caught:
            rovikdrive.Robot(port)
        error = caught.value
        assert isinstance(error, OSError)
        assert (error.errno, error.strerror, error.filename) == (code, os.strerror(code), port)
    holder.close()


def test_held_reply_raises_link_error_within_the_time_out(rcm, capsys):
    rcm.set_encoder_position(0, 5)
    with rovikdrive.Robot(rcm.port, reply_timeout=0.2) as robot:
        rcm.hold_replies(True)
        start = time.monotonic()
        with pytest.raises(rovikdrive.LinkError, match="0.2 s"):
            robot.encoder_position()
        elapsed = time.monotonic() - start
        # Two queries, each waiting out its own time-out.
        assert 0.2 <= elapsed < 2.0
        assert "failure on read!\n" in capsys.readouterr().out
        stats = robot.statistics()
        assert stats.failures >= 1 and stats.timeouts >= 1

        # The late replies, once they are on the line, are not taken for the next call's.
        rcm.hold_replies(False)
        assert rcm.wait_for_replies(5.0)
        assert robot.encoder_position() == (5, 0)
        after = robot.statistics()
        assert after.failures == stats.failures
        assert after.exchanges == stats.exchanges + 2
        assert 0 < after.last_round_trip <= after.max_round_trip < 2.0


def test_other_thread_runs_while_a_call_waits_on_the_line(rcm):
    robot = rovikdrive.Robot(rcm.port, reply_timeout=3.0)
    rcm.hold_replies(True)
    result = []
    caller = threading.Thread(target=lambda: result.append(robot.encoder_position()))
    caller.start()
    assert rcm.wait_for_packets(1, 5.0)
    # Were the GIL held while the caller waits, this thread would only get
    # here after the caller's time-outs, with its call over.
    steps = 0
    end = time.monotonic() + 0.2
    while time.monotonic() < end:
        steps += 1
    assert caller.is_alive() and result == [] and steps > 1000
    rcm.hold_replies(False)
    caller.join(10.0)
    assert result == [(0, 0)]
    robot.close()


def test_two_robots_from_two_threads():
    rcms = [simulated_rcm.SimulatedRcm() for _ in range(2)]
    robots = [rovikdrive.Robot(rcm.port) for rcm in rcms]
    for i, rcm in enumerate(rcms):
        rcm.set_encoder_position(0, 100 + i)
        rcm.set_encoder_position(1, -100 - i)
    start = threading.Barrier(2)
    results = [[], []]
    calls = 300

    def drive(i):
        start.wait()
        for _ in range(calls):
            results[i].append(robots[i].encoder_position())
            robots[i].wheel_update()

    threads = [threading.Thread(target=drive, args=(i,)) for i in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60.0)
    for i, rcm in enumerate(rcms):
        assert results[i] == [(100 + i, -100 - i)] * calls
        packets = rcm.packets()
        assert len(packets) == 4 * calls and packets[2:4] == UPDATE and rcm.faults() == []
        robots[i].close()


def test_silent_robot_costs_a_call_one_time_out(rcm):
    robot = rovikdrive.Robot(rcm.port, reply_timeout=0.5)
    rcm.hold_replies(True)
    calls = [
        # (call, packets it sends): every packet still goes out, however many went unanswered.
        (robot.wheel_init, 18),
        (robot.encoder_position, 2),  # the next call waits the whole time-out again
        (robot.close, 8),  # the stop sequence, in full
    ]
    for call, count in calls:
        rcm.clear_packets()
        start = time.monotonic()
        if call == robot.close:
            call()
        else:
            with pytest.raises(rovikdrive.LinkError, match="0.5 s"):
                call()
        elapsed = time.monotonic() - start
        assert 0.5 <= elapsed < 1.5, call.__name__
        assert rcm.wait_for_packets(count, 5.0) and len(rcm.packets()) == count, call.__name__
