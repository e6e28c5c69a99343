// simulated_rcm: the simulated robot control module for the package's tests
// and benchmark, on a pseudo-terminal in this process. Not part of the package.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "RcmSim/SimulatedRcm.h"

namespace {

namespace py = pybind11;
using RcmSim::SimulatedRcm;

// Fractions of a microsecond are cut off, not rounded: 0.25 gives 250000 and 0.0000019 gives 1.
std::chrono::microseconds Micros(double seconds) {
  return std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6));
}

}  // namespace

// The calls that wait or may block carry a gil_scoped_release guard, so that other Python threads,
// such as one driving the robot under test, keep running meanwhile. pybind11 converts arguments
// before the guard and results after it, so a guarded body must not touch Python objects itself.
PYBIND11_MODULE(simulated_rcm, module) {
  py::class_<SimulatedRcm>(module, "SimulatedRcm")
      .def(py::init([](bool pace) {
             RcmSim::Options options;
             // The other options keep their defaults; pacing is the one choice offered to Python.
             options.paceAsWire = pace;
             return std::make_unique<SimulatedRcm>(options);
           }),
           py::arg("pace") = false)
      .def_property_readonly("port", &SimulatedRcm::PortPath)
      .def("packets",
           [](const SimulatedRcm& rcm) {
             // Creates Python objects, so this binding has no GIL release guard.
             py::list packets;
             for (const std::vector<std::uint8_t>& packet : rcm.Packets()) {
               // Packets are handed over as bytes, not str, because they may hold any value, zeros
               // included; the explicit size keeps those zeros.
               packets.append(
                   py::bytes(reinterpret_cast<const char*>(packet.data()), packet.size()));
             }
             return packets;
           })
      .def("clear_packets", &SimulatedRcm::ClearPackets)
      .def(
          "wait_for_packets",
          [](const SimulatedRcm& rcm, std::size_t count, double timeout) {
            // Cut down to whole milliseconds: 0.0125 seconds waits 12 ms, and anything under 0.001
            // becomes 0.
            const auto milliseconds =
                std::chrono::duration_cast<std::chrono::milliseconds>(Micros(timeout));
            return rcm.WaitForPackets(count, milliseconds);
          },
          py::arg("count"), py::arg("timeout"), py::call_guard<py::gil_scoped_release>())
      .def(
          "wait_for_replies",
          [](const SimulatedRcm& rcm, double timeout) {
            // The simulator records when each reply went out; poll for the last one.
            const auto deadline = std::chrono::steady_clock::now() + Micros(timeout);
            for (;;) {
              // Stays true when no timings are recorded, so with nothing to wait for the call
              // returns True at once.
              bool allSent = true;
              for (const SimulatedRcm::Timing& timing : rcm.Timings()) {
                // A default time_point marks a packet whose reply has not gone out; a single one
                // keeps the loop waiting. The timings are fetched anew on every pass, so packets
                // that arrive during the wait count as well.
                allSent = allSent && timing.replied != std::chrono::steady_clock::time_point{};
              }
              if (allSent) return true;
              // Tested after the replies, so even a timeout of 0 looks once before giving up, and
              // replies complete on the last pass still give True.
              if (std::chrono::steady_clock::now() > deadline) return false;
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
          },
          py::arg("timeout"), py::call_guard<py::gil_scoped_release>())
      .def("faults", &SimulatedRcm::Faults)
      .def("power", &SimulatedRcm::Power, py::arg("axis"))
      .def("pending_velocity", &SimulatedRcm::PendingVelocity, py::arg("axis"))
      .def("active_velocity", &SimulatedRcm::ActiveVelocity, py::arg("axis"))
      .def("encoder_position", &SimulatedRcm::EncoderPosition, py::arg("axis"))
      .def("set_encoder_position", &SimulatedRcm::SetEncoderPosition, py::arg("axis"),
           py::arg("counts"))
      .def("true_pose",
           [](const SimulatedRcm& rcm) {
             // Read once into a local, so that x, y and theta come from the same call and not from
             // three moments of a moving robot.
             const RcmSim::Pose pose = rcm.TruePose();
             return py::make_tuple(pose.x, pose.y, pose.theta);
           })
      .def("hold_replies", &SimulatedRcm::HoldReplies, py::arg("on"),
           py::call_guard<py::gil_scoped_release>())
      .def("release_held_replies", &SimulatedRcm::ReleaseHeldReplies, py::arg("count"),
           py::call_guard<py::gil_scoped_release>())
      .def("hang_up_after", &SimulatedRcm::HangUpAfter, py::arg("bytes"))
      .def("duplicate_replies", &SimulatedRcm::DuplicateReplies, py::arg("count"))
      .def(
          "delay_replies",
          [](SimulatedRcm& rcm, double seconds) { rcm.DelayReplies(Micros(seconds)); },
          py::arg("seconds"));
}
