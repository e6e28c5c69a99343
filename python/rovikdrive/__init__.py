"""RovikDrive for Python: drive the two-wheeled robot through its robot control
module (RCM) over a serial line, read its infrared sensor board, list the
serial ports.

    import rovikdrive
    with rovikdrive.Robot("/dev/ttyUSB0") as robot:
        robot.wheel_init()
        robot.move(0.2, 0.0)      # 0.2 m/s straight ahead
        print(robot.encoder_position())
"""

from ._rovikdrive import (
    LinkError,
    OdometrySample,
    PortError,
    Robot,
    SensorBoard,
    SensorBoardError,
    SerialPort,
    Statistics,
    __version__,
    read_sensors,
    serial_ports,
)

__all__ = [
    "LinkError",
    "OdometrySample",
    "PortError",
    "Robot",
    "SensorBoard",
    "SensorBoardError",
    "SerialPort",
    "Statistics",
    "read_sensors",
    "serial_ports",
]
