"""The line: ports that do not open, replies that do not come, and calls from
several Python threads."""

import errno
import gc
import json
import os
import pwd
import random
import threading
import time
import tty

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
        assert error.hint is None and str(error) == f"[Errno {code}] {os.strerror(code)}: {port!r}"
    holder.close()


def port_error_without_access(port):
    """What Robot(port) raises in a child process that may not open the port:
    this user's own after taking away its access, or for root, which opens
    anything, nobody's. The group may open it, the owner may not."""
    root = os.geteuid() == 0
    os.chmod(port, 0o660 if root else 0o060)
    read, write = os.pipe()
    child = os.fork()
    if child == 0:
        try:
            os.close(read)
            if root:
                nobody = pwd.getpwnam("nobody")
                os.setgroups([])
                os.setgid(nobody.pw_gid)
                os.setuid(nobody.pw_uid)
            try:
                rovikdrive.Robot(port).close()
                result = "opened"
            except rovikdrive.PortError as error:
                result = [error.errno, error.filename, error.strerror, error.hint, str(error)]
            os.write(write, json.dumps(result).encode())
        finally:
            os._exit(0)
    os.close(write)
    with os.fdopen(read) as pipe:
        text = pipe.read()
    os.waitpid(child, 0)
    return json.loads(text)


def test_permission_error_says_how_to_get_access():
    master, slave = os.openpty()
    port = os.ttyname(slave)
    try:
        code, filename, strerror, hint, text = port_error_without_access(port)
    finally:
        os.close(slave)
        os.close(master)
    assert (code, filename, strerror) == (errno.EACCES, port, os.strerror(errno.EACCES))
    # Which fix depends on this machine's groups; each names the device's group.
    fixes = [
        "; join it with 'sudo usermod -aG ",
        "after this session began; log out and in again",
        "although this session is in its group",
    ]
    assert any(fix in hint for fix in fixes), hint
    assert text == f"[Errno {errno.EACCES}] {strerror}: {port!r}\n  {hint}"


def test_held_reply_raises_link_error_within_the_time_out(rcm, caplog):
    rcm.set_encoder_position(0, 5)
    with rovikdrive.Robot(rcm.port, reply_timeout=0.2) as robot:
        rcm.hold_replies(True)
        start = time.monotonic()
        with pytest.raises(rovikdrive.LinkError) as caught:
            robot.encoder_position()
        # A time-out, and only a time-out, names the limit: a longer one may be the fix.
        assert str(caught.value) == (
            "the robot did not answer (2 of 2 exchanges failed); reply_timeout is 0.2 s"
        )
        elapsed = time.monotonic() - start
        # Two queries, each waiting out its own time-out.
        assert 0.2 <= elapsed < 2.0
        assert "failure on read!" in caplog.messages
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


@pytest.mark.parametrize(
    "fault, message, out_of_step",
    [
        (
            lambda rcm: rcm.hang_up_after(0),
            "the line to the robot failed (2 of 2 exchanges): "
            "the port hung up or its device went away",
            0,
        ),
        (
            lambda rcm: rcm.duplicate_replies(1),
            "the robot's replies were out of step with its packets (1 of 2 exchanges): "
            "replies came late or twice; is anything else on the line?",
            1,
        ),
    ],
    ids=["hung up", "reply twice"],
)
def test_link_error_says_how_the_line_failed(rcm, fault, message, out_of_step):
    with rovikdrive.Robot(rcm.port, reply_timeout=0.2, stop_on_close=False) as robot:
        fault(rcm)
        with pytest.raises(rovikdrive.LinkError) as caught:
            robot.encoder_position()
        assert str(caught.value) == message
        assert robot.statistics().out_of_step == out_of_step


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


STOP_UNANSWERED = "the stop was not answered; the wheels may still be turning"


def test_silent_robot_costs_a_call_one_time_out(rcm):
    robot = rovikdrive.Robot(rcm.port, reply_timeout=0.5)
    rcm.hold_replies(True)
    calls = [
        # (call, packets it sends): every command still goes out, however many went unanswered.
        (robot.wheel_init, 18),
        # The next call waits the whole time-out again, but writes no query while
        # the line still owes replies: one could be taken for another's.
        (robot.encoder_position, 0),
        (robot.close, 8),  # the stop sequence, in full
    ]
    for call, count in calls:
        rcm.clear_packets()
        start = time.monotonic()
        expected = STOP_UNANSWERED if call == robot.close else "0.5 s"
        with pytest.raises(rovikdrive.LinkError, match=expected):
            call()
        elapsed = time.monotonic() - start
        assert 0.5 <= elapsed < 1.5, call.__name__
        assert rcm.wait_for_packets(count, 5.0) and len(rcm.packets()) == count, call.__name__


def test_unanswered_stop_on_close_raises_after_releasing_the_port(rcm):
    robot = rovikdrive.Robot(rcm.port, reply_timeout=0.2)
    rcm.hold_replies(True)
    with pytest.raises(rovikdrive.LinkError, match=STOP_UNANSWERED):
        robot.close()
    assert robot.closed
    robot.close()  # said once: the second close has nothing left to stop
    # Without a stop on close, nothing is sent that could go unanswered.
    rovikdrive.Robot(rcm.port, stop_on_close=False).close()


@pytest.mark.parametrize("leaving", [RuntimeError("lost"), KeyboardInterrupt()], ids=repr)
def test_unanswered_stop_on_leaving_by_an_exception_is_a_warning(rcm, leaving):
    with pytest.warns(RuntimeWarning, match=STOP_UNANSWERED):
        with pytest.raises(type(leaving)) as caught:
            with rovikdrive.Robot(rcm.port, reply_timeout=0.2):
                rcm.hold_replies(True)
                raise leaving
    assert caught.value is leaving
    assert rcm.wait_for_packets(8, 5.0) and len(rcm.packets()) == 8


def test_unanswered_stop_of_a_dropped_robot_is_a_warning(rcm):
    robot = rovikdrive.Robot(rcm.port, reply_timeout=0.2)
    rcm.hold_replies(True)
    with pytest.warns(RuntimeWarning, match=STOP_UNANSWERED):
        del robot
        gc.collect()


class GarblingLine:
    """The far end of a pseudo-terminal that answers each 4-byte query with 6
    random bytes whose sum is not 0 modulo 256, as a wrong line rate or another
    device would. Only queries may be sent through it."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.port = os.ttyname(self.slave)
        self.replies = []
        self.thread = threading.Thread(target=self._answer)
        self.thread.start()

    def _answer(self):
        rng = random.Random(7)
        pending = b""
        while True:
            try:
                pending += os.read(self.master, 64)
            except OSError:  # EIO: every other end is closed
                return
            while len(pending) >= 4:
                pending = pending[4:]
                reply = bytearray(rng.randbytes(6))
                if sum(reply) % 256 == 0:
                    reply[5] ^= 1
                self.replies.append(bytes(reply))
                os.write(self.master, reply)

    def close(self):
        os.close(self.slave)
        self.thread.join(10.0)
        os.close(self.master)


@pytest.fixture
def garbling_line():
    line = GarblingLine()
    yield line
    line.close()


GARBLED = (
    "the robot's replies were garbled (2 of 2 exchanges); is the line at 250000 baud "
    "and is anything else on it?"
)


@pytest.mark.parametrize("options", [{}, {"reply_check": True}], ids=repr)
def test_garbled_replies_raise_link_error(garbling_line, options):
    with rovikdrive.Robot(garbling_line.port, stop_on_close=False, **options) as robot:
        with pytest.raises(rovikdrive.LinkError) as caught:
            robot.encoder_position()
        assert str(caught.value) == GARBLED
        assert robot.statistics().bad_replies == 2


def test_garbled_replies_are_read_as_they_came_without_the_check(garbling_line):
    with rovikdrive.Robot(garbling_line.port, stop_on_close=False, reply_check=False) as robot:
        right, left = robot.encoder_position()
        assert robot.statistics().bad_replies == 0
    # Each value is the reply's last four bytes, right axis first.
    sent = [int.from_bytes(reply[2:], "big", signed=True) for reply in garbling_line.replies]
    assert [right, left] == sent
