// The rovikdrive._rovikdrive extension: the robot, the sensor board and the
// serial port list. The stubs in rovikdrive/_rovikdrive.pyi document each call.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Errors.h"
#include "ProxSense/BoardSearch.h"
#include "ProxSense/HidEnumerator.h"
#include "Robot.h"
#include "RovikDrive/Ports.h"
#include "SensorBoard.h"

namespace RovikDrivePython {

namespace {

// Record types made with collections.namedtuple at import, kept as the module keeps them.
PyObject* serialPortRecord = nullptr;

// Calls Python's namedtuple with the field names and stores the type in the module under `name`.
// The module attribute holds its own reference and the returned object carries another, so a
// caller that releases the latter keeps the type alive even if the attribute is deleted.
py::object NamedTuple(py::module_& module, const char* name, const std::vector<const char*>& fields,
                      const char* doc) {
  py::list names;
  for (const char* field : fields) names.append(field);
  py::object record = py::module_::import("collections").attr("namedtuple")(name, names);
  // Replaces the module name namedtuple worked out for itself. Pickle finds a record's type by
  // this name and the type's own, so the type must be importable from there.
  record.attr("__module__") = "rovikdrive";
  record.attr("__doc__") = doc;
  module.attr(name) = record;
  return record;
}

// The board search's one message, kept until the GIL is back.
class CollectingPrinter : public ProxSense::MessagePrinter {
 public:
  // Runs while the GIL is released, so it copies the text into a std::string and touches no Python
  // object.
  void Print(const char* message) override { messages.emplace_back(message); }
  std::vector<std::string> messages;
};

// Searches and reads without the GIL, then prints what was collected, then builds the result,
// since the last two need the GIL back.
py::object ReadSensors() {
  double values[3] = {0, 0, 0};
  CollectingPrinter printer;
  ProxSense::SearchOutcome outcome = ProxSense::SearchOutcome::kBoardNotFound;
  {
    // The report read waits for the board without limit.
    py::gil_scoped_release release;
    // Declared inside the block so that the enumerator is also destroyed before the GIL is taken
    // back.
    const std::unique_ptr<ProxSense::HidEnumerator> hid = ProxSense::CreatePlatformHidEnumerator();
    outcome = ProxSense::ReadSensors(values, *hid, printer);
  }
  // Written before the outcome is looked at, so a failed search still prints its message. Going
  // through sys.stdout honours a redirection made in Python.
  if (!printer.messages.empty()) {
    const py::object out = py::module_::import("sys").attr("stdout");
    for (const std::string& message : printer.messages) {
      // sys.stdout can be None in a process without a console; the message is then dropped.
      if (!out.is_none()) out.attr("write")(message + "\n");
    }
  }
  if (outcome != ProxSense::SearchOutcome::kBoardRead) return py::none();
  // The casts cut off the fraction towards zero: 12.9 becomes 12.
  return py::make_tuple(static_cast<int>(values[0]), static_cast<int>(values[1]),
                        static_cast<int>(values[2]));
}

py::list SerialPorts() {
  std::vector<RovikSerialWrapper::SerialPortInfo> ports;
  {
    // The list is filled with plain C++ data here; Python objects are made only after this block
    // ends.
    py::gil_scoped_release release;
    ports = RovikSerialWrapper::ListSerialPorts();
  }
  // A borrowed handle: the reference kept since import holds the type alive.
  const py::handle record(serialPortRecord);
  py::list result;
  for (const RovikSerialWrapper::SerialPortInfo& port : ports) {
    // Turns an empty text into None. Both branches are spelled as py::object because the
    // conditional needs a single type.
    const auto optional = [](const std::string& text) -> py::object {
      return text.empty() ? py::object(py::none()) : py::object(py::str(text));
    };
    // Filled by position, so the order must stay that of the fields given to NamedTuple for
    // SerialPort.
    result.append(record(port.devicePath, optional(port.usbId), optional(port.product)));
  }
  return result;
}

}  // namespace

}  // namespace RovikDrivePython

// Runs once at import. The record types are stored in globals before any function that builds a
// record can be called; an exception on the way makes the import fail.
PYBIND11_MODULE(_rovikdrive, module) {
  using namespace RovikDrivePython;
  namespace py = pybind11;

  module.attr("__version__") = ROVIKDRIVE_VERSION;
  AddErrors(module);
  // Robot::Statistics fills this by position, so both orders must change together. It divides the
  // driver's microseconds by 1e6: 2500 becomes 0.0025.
  RovikDrivePython::statisticsRecord =
      NamedTuple(module, "Statistics",
                 {"exchanges", "failures", "timeouts", "last_round_trip", "max_round_trip",
                  "bad_replies", "out_of_step"},
                 "Link counters since the robot was opened; round trips in seconds.")
          .release()
          .ptr();
  // SampleRecord passes its values in this same order. release() gives up ownership without
  // dropping the reference, so the raw pointer stays valid.
  RovikDrivePython::odometrySampleRecord =
      NamedTuple(module, "OdometrySample", {"sequence", "stamp", "x", "y", "theta", "v", "w"},
                 "One pass of the odometer: its number since odometry_init(), the system "
                 "clock's seconds at the reading, the pose (m, m, rad) and the speed (m/s, "
                 "rad/s) from the same readings.")
          .release()
          .ptr();
  // SerialPorts turns an empty usb_id or product into the None promised here.
  RovikDrivePython::serialPortRecord =
      NamedTuple(module, "SerialPort", {"path", "usb_id", "product"},
                 "A serial port: its device path, the USB adapter's vendor:product in "
                 "hexadecimal (or None) and its product string (or None).")
          .release()
          .ptr();

  // The types in py::init and the arguments after them pair up by position. A reply_timeout of 1.0
  // reaches the driver as 1000 ms, while None becomes 0, which means no limit.
  py::class_<Robot>(module, "Robot")
      .def(py::init<const py::object&, const py::object&, bool, const py::object&, bool, bool>(),
           py::arg("port"), py::kw_only(), py::arg("reply_timeout") = 1.0,
           py::arg("reply_check") = true, py::arg("command_timeout") = py::none(),
           py::arg("stop_on_close") = true, py::arg("trace") = false)
      .def("close", &Robot::Close)
      .def_property_readonly("closed", &Robot::Closed)
      .def_property_readonly("port", &Robot::Port)
      .def_property("trace", &Robot::Trace, &Robot::SetTrace)
      .def("statistics", &Robot::Statistics)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__",
           [](Robot& robot, const py::object& type, const py::object&, const py::object&) {
             // `type` is None when the block ended normally; an unanswered stop then raises
             // LinkError. With an exception already leaving it only warns, and returning false
             // lets that exception go on.
             robot.Exit(!type.is_none());
             return false;
           })
      .def("__repr__",
           [](const Robot& robot) {
             // py::repr adds the quotes and escapes, giving for example <rovikdrive.Robot
             // '/dev/ttyUSB0' closed>. Closed() takes the lifetime lock, so this waits while
             // another thread is closing the robot.
             return "<rovikdrive.Robot " + std::string(py::repr(py::str(robot.Port()))) +
                    (robot.Closed() ? " closed>" : ">");
           })
      .def("wheel_init", &Robot::WheelInit)
      .def("wheel_set_power", &Robot::WheelSetPower, py::arg("p"))
      .def("wheel_update", &Robot::WheelUpdate)
      .def("wheel_set_velocity", &Robot::WheelSetVelocity, py::arg("raw"))
      .def("l_wheel_set_velocity", &Robot::LWheelSetVelocity, py::arg("raw"))
      .def("r_wheel_set_velocity", &Robot::RWheelSetVelocity, py::arg("raw"))
      .def("wheel_set_turn", &Robot::WheelSetTurn, py::arg("raw"))
      .def("wheel_kill_power", &Robot::WheelKillPower)
      .def("encoder_position", &Robot::EncoderPosition)
      .def("encoder_velocity", &Robot::EncoderVelocity)
      .def("move", &Robot::Move, py::arg("v"), py::arg("w"))
      .def("left_wheel", &Robot::LeftWheel, py::arg("speed"))
      .def("right_wheel", &Robot::RightWheel, py::arg("speed"))
      .def("velocity", &Robot::Velocity)
      .def("odometry_init", &Robot::OdometryInit, py::arg("rate"))
      .def("set_odometry", &Robot::SetOdometry, py::arg("x"), py::arg("y"), py::arg("theta"))
      .def("position", &Robot::Position)
      .def("odometry", &Robot::Odometry)
      .def("wait_odometry", &Robot::WaitOdometry, py::arg("after"), py::arg("timeout"));

  AddSensorBoard(module);
  module.def("read_sensors", &ReadSensors);
  module.def("serial_ports", &SerialPorts);
}
