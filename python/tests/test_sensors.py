"""The sensor board among simulated HID devices, and the serial port list."""

import os
import subprocess
import sys
import tempfile

import pytest

import rovikdrive

HID_SIM = os.environ.get("ROVIK_HID_SIM")
ROVIKCTL = os.environ.get("ROVIKCTL")
REPORT = "010A80FF00"


@pytest.mark.parametrize(
    "boards, expected, message",
    [
        (["0:DEEE:0001:" + REPORT, "3:DEEE:0302:" + REPORT], "(10, 128, 255)", ""),
        (["0:DEEE:0001:" + REPORT], "None", ""),
        (["0:DEEE:0302:" + REPORT + ":read-fails"], "None", ""),
        (["--no-hid-class"], "None", "Could not attach to PnP node\n"),
    ],
    ids=["board behind another", "no board", "board sends nothing", "no HID class"],
)
def test_read_sensors_among_simulated_boards(boards, expected, message):
    assert HID_SIM, "ROVIK_HID_SIM names the hid-sim command"
    arguments = []
    for board in boards:
        arguments += [board] if board.startswith("--") else ["--board", board]
    run = subprocess.run(
        [HID_SIM, *arguments, "--", sys.executable, "-c",
         "import rovikdrive; print(repr(rovikdrive.read_sensors()))"],
        capture_output=True, text=True, timeout=60,
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout == message + expected + "\n"


def test_serial_ports_lists_what_rovikctl_ports_lists():
    assert ROVIKCTL, "ROVIKCTL names the rovikctl command"
    listed = subprocess.run([ROVIKCTL, "ports"], capture_output=True, text=True, check=True)
    expected = []
    for line in listed.stdout.splitlines():
        fields = line.split("  ")
        usb = next((f[len("usb "):] for f in fields[1:] if f.startswith("usb ")), None)
        product = next((f for f in fields[2:] if not f.startswith("usb ")), None)
        expected.append((fields[0], usb, product))
    ports = rovikdrive.serial_ports()
    assert all(isinstance(port, rovikdrive.SerialPort) for port in ports)
    assert [tuple(port) for port in ports] == expected


def run_among_boards(boards, script, control=None):
    """Runs `script` in this python3 among simulated boards; its stdout."""
    assert HID_SIM, "ROVIK_HID_SIM names the hid-sim command"
    arguments = []
    for board in boards:
        arguments += ["--board", board]
    if control:
        arguments += ["--control", control]
    run = subprocess.run(
        [HID_SIM, *arguments, "--", sys.executable, "-c", script],
        capture_output=True, text=True, timeout=60,
    )
    assert run.returncode == 0, run.stderr
    return run.stdout


def test_sensor_board_streams_at_its_rate():
    out = run_among_boards(["0:DEEE:0302:" + REPORT], """
import time, rovikdrive
with rovikdrive.SensorBoard(rate=20) as board:
    start = time.monotonic()
    readings = [next(board) for _ in range(6)]
    print(readings == [(10, 128, 255)] * 6, time.monotonic() - start >= 0.25)
    print(board.read(5.0))
print(board.closed)
""")
    assert out == "True True\n(10, 128, 255)\nTrue\n"


def test_sensor_board_errors():
    out = run_among_boards(["0:DEEE:0302:" + REPORT + ":silent"], """
import rovikdrive
def outcome(call):
    try:
        call()
    except Exception as error:
        return type(error).__name__
    return "no error"
board = rovikdrive.SensorBoard()
print(outcome(lambda: board.read(0.3)), outcome(lambda: next(board)))
print(outcome(lambda: board.read(-1)), outcome(lambda: rovikdrive.SensorBoard(rate=0)))
board.close()
print(outcome(lambda: board.read(1)))
print(issubclass(rovikdrive.SensorBoardError, OSError))
""")
    assert out == ("TimeoutError TimeoutError\nValueError ValueError\nValueError\nTrue\n")
    out = run_among_boards(["0:DEEE:0001:" + REPORT], """
import rovikdrive
try:
    rovikdrive.SensorBoard()
except rovikdrive.SensorBoardError as error:
    print("no board:", error)
""")
    assert out.startswith("no board: no sensor board (USB vendor DEEE, product 0302) found")


def test_sensor_board_unplugged_and_back():
    # A Unix socket's path has at most 107 bytes; the test's own directory may be deeper.
    with tempfile.TemporaryDirectory(dir="/tmp") as directory:
        check_unplugged_and_back(os.path.join(directory, "control"))


def check_unplugged_and_back(control):
    out = run_among_boards(["0:DEEE:0302:" + REPORT], f"""
import socket, rovikdrive
def send(line):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect({control!r})
        s.sendall(line.encode() + b"\\n")
        return s.makefile().readline().strip()
def read(board):
    try:
        return board.read(5.0)
    except rovikdrive.SensorBoardError as error:
        return str(error)
with rovikdrive.SensorBoard() as board:
    print(read(board), send("remove 0"))
    print(read(board))
    print(read(board).startswith("the sensor board is not there"))
    print(send("add 0"), read(board))
""", control=control)
    assert out == ("(10, 128, 255) ok\nthe sensor board went away\nTrue\n"
                   "ok (10, 128, 255)\n")
