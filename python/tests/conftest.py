"""Fixtures for the rovikdrive tests: the simulated controller on a
pseudo-terminal (the simulated_rcm helper built beside the package) and
packets written out from the wire format."""

import struct

import pytest
import simulated_rcm

import rovikdrive

K = 1644830.3336845355  # controller velocity units per m/s of wheel ground speed
DRIVE_POWER = 0x4CC0


def packet(axis: int, opcode: int, *words: int) -> bytes:
    """A command packet: axis, checksum, 0, opcode, then 16-bit words, most significant byte first."""
    body = bytes([axis, 0, 0, opcode]) + b"".join(struct.pack(">H", w) for w in words)
    return bytes([axis, -sum(body) & 0xFF]) + body[2:]


def packet_l(axis: int, opcode: int, value: int) -> bytes:
    """A packet carrying a 32-bit value as its bit pattern."""
    value &= 0xFFFFFFFF
    return packet(axis, opcode, value >> 16, value & 0xFFFF)


def power(p: int) -> list[bytes]:
    return [packet(1, 0x77, p), packet(0, 0x77, p)]


UPDATE = [packet(1, 0x1A), packet(0, 0x1A)]
KILL_POWER = power(DRIVE_POWER) + [packet_l(1, 0x11, 0), packet_l(0, 0x11, 0)] + power(0) + UPDATE


@pytest.fixture
def rcm():
    return simulated_rcm.SimulatedRcm()


@pytest.fixture
def robot(rcm):
    with rovikdrive.Robot(rcm.port) as robot:
        yield robot
