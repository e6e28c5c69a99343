"""The sensor board among simulated HID devices, and the serial port list."""

import os
import subprocess
import sys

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
