// rovikdrive's exception types and the conversions that raise Python's own.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace RovikDrivePython {

namespace py = pybind11;

// Creates PortError and LinkError (both subclasses of OSError) in `module`.
void AddErrors(py::module_& module);

// The port did not open; `reason` is the system's, e.g. "Permission denied".
// For a permission error the exception's `hint` says how to get access, as rovikctl does.
[[noreturn]] void RaisePortError(const std::string& port, const std::string& reason);
// An exchange of the call did not get its whole reply.
[[noreturn]] void RaiseLinkError(const std::string& message);

// A Python integer in [low, high]: TypeError for anything that is not an
// integer (a float included), OverflowError outside the range.
long long IntegerIn(const py::handle& value, long long low, long long high, const char* name,
                    const char* range);
// A Python number as a double: TypeError for anything that is not a number.
double Number(const py::handle& value);

}  // namespace RovikDrivePython
