# Types of the rovikdrive extension. Times are in seconds, distances in metres,
# angles in radians (counter-clockwise positive). Raw values are the
# controller's own units. Every call on a Robot releases the GIL while it talks
# to the robot control module; the driver's lines go to the logger
# "rovikdrive" (the trace at DEBUG, "failure on read!" and the driver's own
# stops at WARNING) when the call returns, and those of the odometer's and
# watchdog's threads at the next call; at most 10000 wait between two calls.
from os import PathLike
from types import TracebackType
from typing import NamedTuple, SupportsFloat, SupportsIndex

__version__: str

class PortError(OSError):
    """The port did not open; the text is the system's reason
    ("Permission denied", "No such file or directory", "Device or resource busy", ...)."""

    # For a permission error, how to get access (the device's group, e.g.
    # dialout, to join with sudo usermod -aG, then log in again), as rovikctl
    # says it; it ends the text too. None otherwise.
    hint: str | None

class LinkError(OSError):
    """One of the call's own exchanges got no usable reply: the reply time-out
    ran out, the line failed, replies came out of step with their packets, or
    (with reply_check) a reply came garbled; the text says which. The
    odometer's exchanges do not count."""

class Statistics(NamedTuple):
    """Link counters since the robot was opened."""

    exchanges: int  # packets written and answered or failed
    failures: int  # exchanges whose reply did not arrive in full
    timeouts: int  # failures because the reply time-out ran out
    last_round_trip: float  # seconds, write start to complete reply, last good exchange
    max_round_trip: float  # seconds
    bad_replies: int  # failures because reply_check refused the reply
    out_of_step: int  # failures because other bytes came with the reply

class OdometrySample(NamedTuple):
    """One answered pass of the odometer: the pose and the speed from the same
    two encoder readings."""

    sequence: int  # answered passes since odometry_init(), the first being 1
    stamp: float  # the system clock at the reading, seconds since the epoch (as time.time())
    x: float  # metres
    y: float  # metres
    theta: float  # radians, counter-clockwise positive, not wrapped
    v: float  # m/s forward, from the encoders since the previous pass (0 on the first)
    w: float  # rad/s counter-clockwise, likewise

class SerialPort(NamedTuple):
    """A serial port with hardware behind it, as `rovikctl ports` lists it."""

    path: str  # e.g. /dev/ttyUSB0
    usb_id: str | None  # vendor:product in hexadecimal for a USB adapter
    product: str | None  # the USB adapter's product string

class Robot:
    """The robot base on a serial port. Axis 0 is the right wheel, axis 1 the left.

    reply_timeout: seconds to wait for each reply, None to wait without limit (a
    call blocked on a silent line cannot be interrupted). reply_check: a reply
    whose bytes do not sum to 0 modulo 256 fails its exchange (LinkError, the
    value reads 0) instead of being taken as it came. command_timeout: the
    wheels stop when no drive command came for this long (None: never).
    stop_on_close: close() stops the wheels first. trace: log every packet and
    reply at DEBUG. Raises PortError when the port does not open.
    """

    def __init__(
        self,
        port: str | bytes | PathLike[str] | PathLike[bytes],
        *,
        reply_timeout: float | None = 1.0,
        reply_check: bool = True,
        command_timeout: float | None = None,
        stop_on_close: bool = True,
        trace: bool = False,
    ) -> None: ...
    def __enter__(self) -> Robot: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> bool: ...
    def close(self) -> None:
        """Releases the port, stopping the wheels first with stop_on_close; idempotent.
        Raises LinkError once the port is released when the stop was not
        answered; leaving a `with` block by an exception warns of it instead
        (RuntimeWarning) and lets that exception go on, as does a robot
        dropped unclosed. Any other call on a closed robot raises ValueError."""
    @property
    def closed(self) -> bool: ...
    @property
    def port(self) -> str: ...
    @property
    def trace(self) -> bool:
        """Whether every packet and reply is logged (DEBUG)."""
    @trace.setter
    def trace(self, on: bool) -> None: ...
    def statistics(self) -> Statistics: ...

    # Raw operations. Each raises LinkError when one of its exchanges failed;
    # raw velocities are ints in [-2**31, 2**32) and travel as their 32-bit
    # pattern; they take effect at the next wheel_update().
    def wheel_init(self) -> None:
        """The controller's initialisation sequence; once after switching the robot on."""
    def wheel_set_power(self, p: SupportsIndex) -> None:
        """Drive power of both axes, in [0, 2**16)."""
    def wheel_update(self) -> None:
        """Makes the velocities set since the last update take effect."""
    def wheel_set_velocity(self, raw: SupportsIndex) -> None:
        """Both wheels forward at `raw` (the left axis gets its negation)."""
    def l_wheel_set_velocity(self, raw: SupportsIndex) -> None: ...
    def r_wheel_set_velocity(self, raw: SupportsIndex) -> None: ...
    def wheel_set_turn(self, raw: SupportsIndex) -> None:
        """The same value to both axes: the robot spins on the spot."""
    def wheel_kill_power(self) -> None:
        """Stops both wheels and cuts the drive power."""
    def encoder_position(self) -> tuple[int, int]:
        """(right, left) signed 32-bit counts; the left one runs backwards when driving forward."""
    def encoder_velocity(self) -> tuple[int, int]:
        """(right, left) in the controller's units."""

    # Motion in physical units; each takes effect at once. A speed is limited
    # to 1.75 m/s per wheel. NaN or infinite speeds stop the wheels the call
    # drives and then raise ValueError.
    def move(self, v: SupportsFloat, w: SupportsFloat) -> None:
        """v in m/s forward, w in rad/s counter-clockwise."""
    def left_wheel(self, speed: SupportsFloat) -> None:
        """The left wheel's ground speed in m/s."""
    def right_wheel(self, speed: SupportsFloat) -> None:
        """The right wheel's ground speed in m/s."""
    def velocity(self) -> tuple[float, float]:
        """The measured (v, w) in m/s and rad/s."""

    # The odometer: a background thread that dead-reckons the pose.
    def odometry_init(self, rate: SupportsFloat) -> None:
        """(Re)starts the odometer at `rate` updates per second, pose (0, 0, 0).
        The rate must be positive and finite (ValueError)."""
    def set_odometry(self, x: SupportsFloat, y: SupportsFloat, theta: SupportsFloat) -> None:
        """Sets the pose; ignored before odometry_init(), as the driver does."""
    def position(self) -> tuple[float, float, float]:
        """The pose (x, y, theta); (0, 0, 0) before odometry_init()."""
    def odometry(self) -> OdometrySample | None:
        """The odometer's latest answered pass; None until the first since
        odometry_init(). Never waits for the robot."""
    def wait_odometry(self, after: SupportsIndex, timeout: SupportsFloat) -> OdometrySample | None:
        """Waits up to `timeout` seconds (at least 0) for a pass whose sequence
        is above `after` and returns the latest; None when none came in time,
        as from a silent robot. The GIL is released meanwhile and Ctrl-C ends
        the wait; a close() from another thread makes it raise ValueError."""

class SensorBoardError(OSError):
    """The sensor board is not there (none found, or unplugged and not back
    yet), or it went away during the call; the text says which."""

class SensorBoard:
    """The infrared sensor board, found as read_sensors() finds it and kept
    open for many reads. Every read releases the GIL while it waits.

    rate: readings a second when iterating (more than 0, at most 100).
    reopen: a board unplugged and plugged in again is found again by the next
    read (False: it stays closed). Raises SensorBoardError when no board is
    found, ValueError for a rate out of range.

        with rovikdrive.SensorBoard(rate=20) as board:
            for left, middle, right in board:
                ...
    """

    def __init__(self, *, rate: SupportsFloat = 20.0, reopen: bool = True) -> None: ...
    def __enter__(self) -> SensorBoard: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> bool: ...
    def close(self) -> None:
        """Closes the board; idempotent. Any other call then raises ValueError."""
    @property
    def closed(self) -> bool: ...
    def read(self, timeout: SupportsFloat) -> tuple[int, int, int]:
        """The next report's three readings (0 to 255), waiting at most
        `timeout` seconds (0 to 3600): TimeoutError when none came,
        SensorBoardError when the board went away or is not there."""
    def __iter__(self) -> SensorBoard: ...
    def __next__(self) -> tuple[int, int, int]:
        """The readings due next, one every 1/rate seconds from the opening (a
        late one does not delay the others), each waiting at most 0.5 s for
        the board's report; errors as read()."""

def read_sensors() -> tuple[int, int, int] | None:
    """The infrared sensor board's three readings (0 to 255), or None when no
    board answered. Waits for the board's report."""

def serial_ports() -> list[SerialPort]:
    """The serial ports present, in natural name order (ttyS2 before ttyS10)."""
