#include "Errors.h"

#include <cerrno>
#include <cstring>

#include "RovikDrive/Ports.h"

namespace RovikDrivePython {

namespace {

// Created once at import and kept for the life of the process, as the module holds them.
PyObject* portError = nullptr;
PyObject* linkError = nullptr;

// The driver gives the system's reason as text; its errno makes the
// exception a proper OSError (errno, strerror, filename).
int ErrnoFor(const std::string& reason) {
  for (int code = 1; code < 256; ++code) {
    if (reason == std::strerror(code)) return code;
  }
  return 0;
}

}  // namespace

void AddErrors(py::module_& module) {
  portError = PyErr_NewExceptionWithDoc("rovikdrive.PortError",
                                        "The serial port did not open; the text is the reason.",
                                        PyExc_OSError, nullptr);
  linkError = PyErr_NewExceptionWithDoc(
      "rovikdrive.LinkError",
      "An exchange with the robot control module failed or timed out during the call.",
      PyExc_OSError, nullptr);
  if (portError == nullptr || linkError == nullptr) throw py::error_already_set();
  const py::handle portErrorType(portError);
  portErrorType.attr("hint") = py::none();
  // The system's reason alone does not say what to do; the hint, when there is one, does.
  portErrorType.attr("__str__") = py::cpp_function(
      [](const py::object& self) {
        py::str text = py::handle(PyExc_OSError).attr("__str__")(self);
        const py::object hint = self.attr("hint");
        if (hint.is_none()) return text;
        return py::str(text + py::str("\n  ") + hint);
      },
      py::is_method(portErrorType), py::name("__str__"));
  module.attr("PortError") = portErrorType;
  module.attr("LinkError") = py::handle(linkError);
}

void RaisePortError(const std::string& port, const std::string& reason) {
  const int code = ErrnoFor(reason);
  if (code == 0) {
    PyErr_SetString(portError, reason.c_str());
    throw py::error_already_set();
  }
  const py::object error = py::handle(portError)(code, reason, port);
  // The driver's other hints point at rovikctl's commands; the access one is the user's to fix.
  if (code == EACCES || code == EPERM) {
    const std::string hint = RovikSerialWrapper::OpenFailureHint(port, reason);
    if (!hint.empty()) error.attr("hint") = hint;
  }
  PyErr_SetObject(portError, error.ptr());
  throw py::error_already_set();
}

void RaiseLinkError(const std::string& message) {
  PyErr_SetString(linkError, message.c_str());
  throw py::error_already_set();
}

long long IntegerIn(const py::handle& value, long long low, long long high, const char* name,
                    const char* range) {
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (number == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  if (overflow != 0 || number < low || number > high) {
    PyErr_Format(PyExc_OverflowError, "%s must be in %s, not %R", name, range, index.ptr());
    throw py::error_already_set();
  }
  return number;
}

double Number(const py::handle& value) {
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  return number;
}

}  // namespace RovikDrivePython
