// rovikdrive.SensorBoard: the sensor board opened once and read many times,
// over ProxSense::SensorBoard.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <tuple>

#include "ProxSense/SensorBoard.h"

namespace RovikDrivePython {

namespace py = pybind11;

class SensorBoard {
 public:
  // Opens the board; SensorBoardError when there is none.
  SensorBoard(const py::object& rate, bool reopen);
  void Close();
  bool Closed() const { return closed; }
  // The next report's readings within `timeout` seconds.
  std::tuple<int, int, int> Read(const py::object& timeout);
  // One reading every 1/rate seconds, on a schedule that a late one does not shift.
  std::tuple<int, int, int> Next();

 private:
  std::tuple<int, int, int> ReadWithin(std::uint32_t timeoutMs);

  ProxSense::SensorBoard board;
  double rate;
  bool closed = false;
  long sample = 0;
  std::chrono::steady_clock::time_point start;
};

// Adds SensorBoardError and SensorBoard to `module`.
void AddSensorBoard(py::module_& module);

}  // namespace RovikDrivePython
