/*
 * Binds a proximity board to Python as an object that can be read on demand or iterated at a
 * steady rate. Both ways end in ReadWithin, which waits for a report without the GIL and turns the
 * driver's status into a tuple or a Python exception. Iteration first sleeps until the sample's
 * slot, counted from the moment the board was opened. AddSensorBoard must run before a board is
 * constructed, because it creates the exception type that failures raise.
 */
#include "SensorBoard.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <thread>

#include "Errors.h"

namespace RovikDrivePython {

namespace {

constexpr double kHighestRate = 100.0;        // readings a second, as rovikctl's stream takes
constexpr double kLongestTimeout = 3600.0;    // seconds
constexpr std::uint32_t kStreamWaitMs = 500;  // an iteration's wait for the board's report
constexpr auto kSignalLook = std::chrono::milliseconds(50);  // Ctrl-C is noticed this soon

// Null until AddSensorBoard sets it; the reference is then kept for the life of the process.
PyObject* sensorBoardError = nullptr;

// Needs the GIL, so call it only after a gil_scoped_release block has ended.
[[noreturn]] void RaiseSensorBoardError(const std::string& message) {
  PyErr_SetString(sensorBoardError, message.c_str());
  throw py::error_already_set();
}

// Sleeps until `deadline` without the GIL, looking for signals now and then.
void SleepUntil(std::chrono::steady_clock::time_point deadline) {
  // A deadline 120 ms away is slept in slices of 50, 50 and 20 ms; one already past returns at
  // once.
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    {
      py::gil_scoped_release release;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(deadline - now, kSignalLook));
    }
    // Runs with the GIL held again, since the release ended with the block above; a
    // KeyboardInterrupt raised by the handler leaves through here.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

}  // namespace

SensorBoard::SensorBoard(const py::object& rateObject, bool reopen) : rate(Number(rateObject)) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(rate > 0 && rate <= kHighestRate)) {
    throw py::value_error("rate must be more than 0 and at most 100 readings a second");
  }
  board.SetReopen(reopen);
  ProxSense::BoardStatus status = ProxSense::BoardStatus::NotFound;
  {
    py::gil_scoped_release release;
    status = board.Open();
  }
  if (status != ProxSense::BoardStatus::Ok) {
    RaiseSensorBoardError(
        "no sensor board (USB vendor DEEE, product 0302) found among the "
        "HID devices; is it plugged in, and may this user open it?");
  }
  // Taken after the open, so time spent finding the board does not make the first samples late.
  start = std::chrono::steady_clock::now();
}

void SensorBoard::Close() {
  board.Close();
  closed = true;
}

std::tuple<int, int, int> SensorBoard::Read(const py::object& timeoutObject) {
  const double timeout = Number(timeoutObject);
  if (!(timeout >= 0 && timeout <= kLongestTimeout)) {
    throw py::value_error("timeout must be from 0 to 3600 seconds");
  }
  // Rounds to whole milliseconds: 0.25 gives 250 and 0.0004 gives 0. The limit of 3600 seconds
  // gives 3600000, well within 32 bits.
  return ReadWithin(static_cast<std::uint32_t>(std::lround(timeout * 1000.0)));
}

std::tuple<int, int, int> SensorBoard::Next() {
  if (closed) throw py::value_error("the sensor board is closed");
  // Each slot is computed from the start, so delays do not add up: at rate 20, sample 3 is due 150
  // ms after the start however late sample 2 came.
  const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(static_cast<double>(sample) / rate));
  // Counted before the sleep and the read, so a call that raises still uses up its slot.
  ++sample;
  SleepUntil(due);
  return ReadWithin(kStreamWaitMs);
}

std::tuple<int, int, int> SensorBoard::ReadWithin(std::uint32_t timeoutMs) {
  // Checked again after Next's own check, because another Python thread may call Close while
  // SleepUntil has released the GIL.
  if (closed) throw py::value_error("the sensor board is closed");
  std::array<std::uint8_t, 3> readings{};
  ProxSense::BoardStatus status = ProxSense::BoardStatus::NotFound;
  {
    py::gil_scoped_release release;
    status = board.Read(readings, timeoutMs);
  }
  switch (status) {
    case ProxSense::BoardStatus::Ok:
      return {readings[0], readings[1], readings[2]};
    case ProxSense::BoardStatus::TimedOut:
      // TimeoutError derives from OSError, as SensorBoardError does, so a caller's `except
      // OSError` catches both.
      PyErr_SetString(PyExc_TimeoutError, "the sensor board sent no report in time");
      throw py::error_already_set();
    case ProxSense::BoardStatus::Gone:
      RaiseSensorBoardError("the sensor board went away");
    case ProxSense::BoardStatus::NotFound:
      break;
  }
  RaiseSensorBoardError(
      "the sensor board is not there; plug it in (with reopen=True it is "
      "found again by the next read)");
}

void AddSensorBoard(py::module_& module) {
  sensorBoardError = PyErr_NewExceptionWithDoc(
      "rovikdrive.SensorBoardError", "The sensor board is not there, or went away during the call.",
      PyExc_OSError, nullptr);
  if (sensorBoardError == nullptr) throw py::error_already_set();
  // The attribute takes its own reference, so deleting it from the module leaves the global
  // pointer valid.
  module.attr("SensorBoardError") = py::handle(sensorBoardError);

  py::class_<SensorBoard>(module, "SensorBoard")
      .def(py::init<const py::object&, bool>(), py::kw_only(), py::arg("rate") = 20.0,
           py::arg("reopen") = true)
      .def("close", &SensorBoard::Close)
      .def_property_readonly("closed", &SensorBoard::Closed)
      .def("read", &SensorBoard::Read, py::arg("timeout"))
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &SensorBoard::Next)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__",
           [](SensorBoard& board, const py::object&, const py::object&, const py::object&) {
             board.Close();
             // False lets an exception raised inside the `with` block carry on.
             return false;
           })
      .def("__repr__", [](const SensorBoard& board) {
        return std::string("<rovikdrive.SensorBoard") + (board.Closed() ? " closed>" : ">");
      });
}

}  // namespace RovikDrivePython
