// bench_line: the simulated line of the Python benchmark, and the driver's own
// EncoderPosition timed on it from C++ in the same process, so that Python's
// and C++'s calls share the line, the simulator and the machine's moment.
#include <RovikDrive/RCMotion.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "RcmSim/SimulatedRcm.h"

namespace {

namespace py = pybind11;
using Clock = std::chrono::steady_clock;

// Seconds that `calls` EncoderPosition calls take after `warmUp` untimed ones,
// on a fresh RCMotion set up as rovikdrive.Robot sets up its own.
double TimeEncoderPosition(const RcmSim::SimulatedRcm& sim, int warmUp, int calls,
                           std::uint32_t replyTimeoutMs) {
  RovikSerialWrapper::RCMotion motion;
  RovikSerialWrapper::LinkOptions options;
  options.replyTimeoutMs = replyTimeoutMs;
  options.replyCheck = true;
  motion.Apply(options);
  if (!motion.RCMInit(sim.PortPath().c_str())) throw std::runtime_error("RCMInit failed");
  RovikSerialWrapper::EncoderCount right = 0;
  RovikSerialWrapper::EncoderCount left = 0;
  for (int i = 0; i < warmUp; ++i) motion.EncoderPosition(right, left);
  const auto begin = Clock::now();
  for (int i = 0; i < calls; ++i) motion.EncoderPosition(right, left);
  const auto spent = Clock::now() - begin;
  if (motion.Statistics().failures != 0) throw std::runtime_error("an exchange failed");
  return std::chrono::duration<double>(spent).count();
}

}  // namespace

PYBIND11_MODULE(bench_line, module) {
  py::class_<RcmSim::SimulatedRcm>(module, "BenchLine")
      .def(py::init<>())
      .def_property_readonly("port", &RcmSim::SimulatedRcm::PortPath)
      .def("packet_count", &RcmSim::SimulatedRcm::PacketCount)
      .def("faults", &RcmSim::SimulatedRcm::Faults)
      .def("time_cpp_encoder_position", &TimeEncoderPosition, py::arg("warm_up"), py::arg("calls"),
           py::arg("reply_timeout_ms"), py::call_guard<py::gil_scoped_release>());
}
