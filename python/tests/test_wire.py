"""What each call puts on the wire, what it reads back, and what a bad
argument or a closed robot does (nothing sent)."""

import math

import pytest
from conftest import DRIVE_POWER, KILL_POWER, UPDATE, K, packet, packet_l, power

import rovikdrive


def init_axis(axis):
    return [
        packet(axis, 0x39),
        packet(axis, 0x75, 256),
        packet(axis, 0x80, 0),
        packet(axis, 0x77, 0),
        packet(axis, 0xA0, 1),
        packet_l(axis, 0x90, 176),
        packet_l(axis, 0x91, 176),
        packet_l(axis, 0x13, 53021371),
    ]


def velocity(axis, value):
    return packet_l(axis, 0x11, value)


WIRE_CASES = [
    ("wheel_init", (), init_axis(1) + init_axis(0) + UPDATE),
    ("wheel_update", (), UPDATE),
    ("wheel_set_power", (0x1234,), power(0x1234)),
    ("wheel_set_velocity", (1000,), power(DRIVE_POWER) + [velocity(1, -1000), velocity(0, 1000)]),
    # Either sign of the same 32-bit pattern, and the extremes of the range.
    ("wheel_set_velocity", (-1,), power(DRIVE_POWER) + [velocity(1, 1), velocity(0, -1)]),
    ("wheel_set_velocity", (2**32 - 1,), power(DRIVE_POWER) + [velocity(1, 1), velocity(0, -1)]),
    ("wheel_set_velocity", (-(2**31),), power(DRIVE_POWER) + [velocity(1, 2**31), velocity(0, 2**31)]),
    ("l_wheel_set_velocity", (5,), power(DRIVE_POWER) + [velocity(1, -5)]),
    ("r_wheel_set_velocity", (5,), power(DRIVE_POWER) + [velocity(0, 5)]),
    ("wheel_set_turn", (-7,), power(DRIVE_POWER) + [velocity(1, -7), velocity(0, -7)]),
    ("wheel_kill_power", (), KILL_POWER),
    (
        "move",
        (0.5, 0.0),
        power(DRIVE_POWER) + [velocity(0, int(K * 0.5)), velocity(1, int(-K * 0.5))] + UPDATE,
    ),
    ("left_wheel", (-0.25,), power(DRIVE_POWER) + [velocity(1, int(K * 0.25))] + UPDATE),
    ("right_wheel", (0.25,), power(DRIVE_POWER) + [velocity(0, int(K * 0.25))] + UPDATE),
]


def hexed(packets):
    return [p.hex(" ") for p in packets]


@pytest.mark.parametrize("name, args, expected", WIRE_CASES, ids=lambda c: repr(c)[:40])
def test_call_sends_these_packets(rcm, robot, name, args, expected):
    getattr(robot, name)(*args)
    assert hexed(rcm.packets()) == hexed(expected)


def test_encoder_values_are_signed(rcm, robot):
    for right, left in [(-2, 2**31 - 1), (-(2**31), 7)]:
        rcm.set_encoder_position(0, right)
        rcm.set_encoder_position(1, left)
        assert robot.encoder_position() == (right, left)
    robot.wheel_set_velocity(-1000)
    robot.wheel_update()
    assert robot.encoder_velocity() == (-1000, 1000)


STOP_ONE = [velocity(0, 0)]
NON_FINITE_CASES = [
    ("move", (math.nan, 0.0), power(DRIVE_POWER) + [velocity(0, 0), velocity(1, 0)] + UPDATE),
    ("move", (0.2, math.inf), power(DRIVE_POWER) + [velocity(0, 0), velocity(1, 0)] + UPDATE),
    ("left_wheel", (math.nan,), power(DRIVE_POWER) + [velocity(1, 0)] + UPDATE),
    # The driver would clamp an infinite speed to full speed; the package stops instead.
    ("left_wheel", (math.inf,), power(DRIVE_POWER) + [velocity(1, 0)] + UPDATE),
    ("right_wheel", (-math.inf,), power(DRIVE_POWER) + [velocity(0, 0)] + UPDATE),
]


@pytest.mark.parametrize("name, args, expected", NON_FINITE_CASES, ids=lambda c: repr(c)[:40])
def test_non_finite_speed_stops_then_raises(rcm, robot, name, args, expected):
    robot.move(0.3, 0.0)
    rcm.clear_packets()
    with pytest.raises(ValueError, match="finite"):
        getattr(robot, name)(*args)
    assert hexed(rcm.packets()) == hexed(expected)


BAD_ARGUMENTS = [
    ("wheel_set_velocity", (2**32,), OverflowError),
    ("wheel_set_velocity", (-(2**31) - 1,), OverflowError),
    ("r_wheel_set_velocity", (10**30,), OverflowError),
    ("wheel_set_velocity", (1.0,), TypeError),
    ("wheel_set_turn", ("1",), TypeError),
    ("l_wheel_set_velocity", (None,), TypeError),
    ("wheel_set_power", (-1,), OverflowError),
    ("wheel_set_power", (2**16,), OverflowError),
    ("wheel_set_power", (0.5,), TypeError),
    ("move", ("fast", 0.0), TypeError),
    ("left_wheel", (None,), TypeError),
    ("odometry_init", (0,), ValueError),
    ("odometry_init", (-20,), ValueError),
    ("odometry_init", (math.nan,), ValueError),
    ("odometry_init", (math.inf,), ValueError),
    ("odometry_init", (1e-10,), ValueError),  # a period beyond 32 bits of milliseconds
    ("set_odometry", (0.0, math.nan, 0.0), ValueError),
]


@pytest.mark.parametrize("name, args, error", BAD_ARGUMENTS, ids=lambda c: repr(c)[:40])
def test_bad_argument_raises_and_sends_nothing(rcm, robot, name, args, error):
    with pytest.raises(error):
        getattr(robot, name)(*args)
    # Exchanges are synchronous: anything the bad call had sent would come first.
    robot.wheel_update()
    assert hexed(rcm.packets()) == hexed(UPDATE)


@pytest.mark.parametrize(
    "options, error",
    [
        ({"reply_timeout": 0}, ValueError),
        ({"reply_timeout": -1.0}, ValueError),
        ({"reply_timeout": math.nan}, ValueError),
        ({"reply_timeout": "1"}, TypeError),
        ({"reply_timeout": 1e10}, OverflowError),
        ({"command_timeout": 0.0}, ValueError),
        ({"command_timeout": math.inf}, ValueError),
    ],
    ids=repr,
)
def test_bad_option_raises_before_the_port_opens(rcm, options, error):
    with pytest.raises(error):
        rovikdrive.Robot(rcm.port, **options)
    # The port is free: the refused robot never held it.
    with rovikdrive.Robot(rcm.port, stop_on_close=False) as robot:
        robot.wheel_update()
    assert hexed(rcm.packets()) == hexed(UPDATE)


ALL_CALLS = [(name, args) for name, args, _ in WIRE_CASES] + [
    ("encoder_position", ()),
    ("encoder_velocity", ()),
    ("velocity", ()),
    ("odometry_init", (20,)),
    ("set_odometry", (1.0, 2.0, 0.5)),
    ("position", ()),
    ("statistics", ()),
]


def test_closed_robot_raises_value_error_and_sends_nothing(rcm):
    robot = rovikdrive.Robot(rcm.port, stop_on_close=False)
    robot.close()
    robot.close()  # idempotent
    assert robot.closed
    for name, args in ALL_CALLS:
        with pytest.raises(ValueError, match="closed"):
            getattr(robot, name)(*args)
    with pytest.raises(ValueError, match="closed"):
        robot.trace = True
    assert rcm.packets() == []
