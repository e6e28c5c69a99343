"""The driver's lines reach sys.stdout, so capsys and notebooks see them."""

import rovikdrive

UPDATE_TRACE = [
    "Command: size= 4, cmd=01 e5 00 1a",
    "Reply:   Status= 00, Check= 00, Data=",
    "Command: size= 4, cmd=00 e6 00 1a",
    "Reply:   Status= 00, Check= 00, Data=",
]


def test_trace_lines_go_to_sys_stdout(rcm, capsys):
    with rovikdrive.Robot(rcm.port, trace=True, stop_on_close=False) as robot:
        assert robot.trace
        robot.wheel_update()
        assert capsys.readouterr().out.splitlines() == UPDATE_TRACE
        robot.trace = False
        robot.wheel_update()
        assert capsys.readouterr().out == ""


def test_odometer_lines_are_written_at_the_next_call(rcm, capsys):
    with rovikdrive.Robot(rcm.port, trace=True) as robot:
        robot.odometry_init(200)
        capsys.readouterr()
        # The odometer's own queries, traced on its thread meanwhile.
        rcm.clear_packets()
        assert rcm.wait_for_packets(4, 5.0)
        assert capsys.readouterr().out == ""
        robot.position()
        out = capsys.readouterr().out.splitlines()
        assert "Command: size= 4, cmd=00 e3 00 1d" in out
        assert "Command: size= 4, cmd=01 e2 00 1d" in out
