// rovikdrive.Robot: one RCMotion with Python's idiom around it. Arguments are
// checked before anything is sent, the GIL is released around every call into
// the driver, and the driver's lines reach the `rovikdrive` logger on the
// caller's thread.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "MessageQueue.h"
#include "RovikDrive/RCMotion.h"

namespace RovikDrivePython {

namespace py = pybind11;

// rovikdrive.Statistics, the record type statistics() returns; set at import.
extern PyObject* statisticsRecord;
// rovikdrive.OdometrySample, the record type of odometry() and wait_odometry(); set at import.
extern PyObject* odometrySampleRecord;

class Robot {
 public:
  // Raises PortError when the port does not open; ValueError, TypeError or
  // OverflowError for bad options, before the port is touched.
  Robot(const py::object& port, const py::object& replyTimeout, bool replyCheck,
        const py::object& commandTimeout, bool stopOnClose, bool trace);
  ~Robot();
  Robot(const Robot&) = delete;
  Robot& operator=(const Robot&) = delete;

  // Releases the port (stopping the wheels first when asked to), then raises
  // LinkError when the stop went unanswered; a second call does nothing.
  void Close();
  // Close for leaving a `with` block: while an exception is leaving it, an
  // unanswered stop is a RuntimeWarning, so that exception goes on.
  void Exit(bool exceptionLeaving);
  bool Closed() const;
  std::string Port() const { return port; }
  bool Trace() const { return trace; }
  void SetTrace(bool on);
  py::object Statistics();

  void WheelInit();
  void WheelSetPower(const py::object& power);
  void WheelUpdate();
  void WheelSetVelocity(const py::object& raw);
  void LWheelSetVelocity(const py::object& raw);
  void RWheelSetVelocity(const py::object& raw);
  void WheelSetTurn(const py::object& raw);
  void WheelKillPower();
  py::tuple EncoderPosition();
  py::tuple EncoderVelocity();

  void Move(double v, double w);
  void LeftWheel(double speed);
  void RightWheel(double speed);
  py::tuple Velocity();

  void OdometryInit(double rate);
  void SetOdometry(double x, double y, double theta);
  py::tuple Position();
  // The odometer's latest answered pass, or None before the first; never waits.
  py::object Odometry();
  // Waits up to `timeout` seconds for a pass with a sequence above `after`,
  // without the GIL; None when none came. Ctrl-C ends the wait.
  py::object WaitOdometry(const py::object& after, const py::object& timeout);

 private:
  // Runs `call` on the driver with the GIL released, then delivers the lines it
  // printed. Raises ValueError on a closed robot.
  template <typename Call>
  void Run(Call&& call);
  // Run for a call that talks to the RCM: also raises LinkError when one of
  // its own exchanges failed.
  template <typename Call>
  void Exchange(Call&& call);
  // The raw velocity setters' one way: `raw` checked, then `set` as an exchange.
  void SetRaw(const py::object& raw,
              void (RovikSerialWrapper::RCMotion::*set)(RovikSerialWrapper::RawVelocity));
  // Destroys the driver object, if any, with the GIL released: the outcome of its stop on close.
  RovikSerialWrapper::CallOutcome DestroyMotion();
  // DestroyMotion, then delivers its lines; false when the stop went unanswered.
  bool Release();

  const std::string port;
  // Outlives `motion`, whose message sink it is.
  MessageQueue messages;
  const std::uint32_t replyTimeoutMs;  // 0: no limit
  // Held shared by every call into the driver and exclusively by Close, so the
  // driver object never goes away under a call on another thread.
  mutable std::shared_mutex lifetime;
  std::unique_ptr<RovikSerialWrapper::RCMotion> motion;
  bool trace;
};

}  // namespace RovikDrivePython
