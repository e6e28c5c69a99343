"""The driver's lines reach the `rovikdrive` logger on the caller's thread,
never the process's standard output, and only as many as are kept."""

import logging
import threading

import rovikdrive

UPDATE_TRACE = [
    "Command: size= 4, cmd=01 e5 00 1a",
    "Reply:   Status= 00, Check= 00, Data=",
    "Command: size= 4, cmd=00 e6 00 1a",
    "Reply:   Status= 00, Check= 00, Data=",
]
LINES_KEPT = 10000  # between two calls, as the package's documentation says


def logged(caplog):
    """(level, text) of each record of the rovikdrive logger, then forgets them."""
    records = [(r.levelno, r.getMessage()) for r in caplog.records if r.name == "rovikdrive"]
    caplog.clear()
    return records


def test_trace_lines_are_debug_records(rcm, caplog, capfd):
    caplog.set_level(logging.DEBUG, logger="rovikdrive")
    with rovikdrive.Robot(rcm.port, trace=True, stop_on_close=False) as robot:
        assert robot.trace
        robot.wheel_update()
        assert logged(caplog) == [(logging.DEBUG, line) for line in UPDATE_TRACE]
        robot.trace = False
        robot.wheel_update()
        assert logged(caplog) == []
    assert capfd.readouterr() == ("", "")


def test_a_failed_exchange_is_a_warning(rcm, caplog):
    with rovikdrive.Robot(rcm.port, reply_timeout=0.1, stop_on_close=False) as robot:
        rcm.hold_replies(True)
        try:
            robot.wheel_update()
        except rovikdrive.LinkError:
            pass
        assert logged(caplog) == [(logging.WARNING, "failure on read!")] * 2


def test_odometer_lines_are_logged_at_the_next_call_on_its_thread(rcm, caplog):
    caplog.set_level(logging.DEBUG, logger="rovikdrive")
    with rovikdrive.Robot(rcm.port, trace=True) as robot:
        robot.odometry_init(200)
        logged(caplog)
        # The odometer's own queries, traced on its thread meanwhile.
        rcm.clear_packets()
        assert rcm.wait_for_packets(4, 5.0)
        assert logged(caplog) == []
        robot.position()
        records = [r for r in caplog.records if r.name == "rovikdrive"]
        assert {r.thread for r in records} == {threading.get_ident()}
        texts = [r.getMessage() for r in records]
        assert "Command: size= 4, cmd=00 e3 00 1d" in texts
        assert "Command: size= 4, cmd=01 e2 00 1d" in texts


def test_lines_beyond_those_kept_are_dropped_oldest_first_and_counted(rcm, caplog):
    caplog.set_level(logging.DEBUG, logger="rovikdrive")
    with rovikdrive.Robot(rcm.port, trace=True, stop_on_close=False) as robot:
        # Passes back to back, with no call between: a line for each packet
        # and one for each reply, twice as many as are kept.
        robot.odometry_init(1e6)
        logged(caplog)
        rcm.clear_packets()
        assert rcm.wait_for_packets(LINES_KEPT, 60.0)
        robot.position()
        records = logged(caplog)
    (level, warning), kept = records[0], records[1:]
    assert level == logging.WARNING
    dropped = int(warning.split()[0])
    assert warning == (
        f"{dropped} earlier lines were dropped; at most {LINES_KEPT} are kept between two calls"
    )
    assert dropped > 0
    # The newest lines, all of the odometer's trace, in one unbroken run of passes.
    assert len(kept) == LINES_KEPT
    assert all(level == logging.DEBUG for level, _ in kept)
    commands = [text for _, text in kept if text.startswith("Command:")]
    assert len(commands) >= LINES_KEPT // 2 - 1
    axes = [text.split("cmd=")[1][:2] for text in commands]
    assert all(a != b for a, b in zip(axes, axes[1:]))
